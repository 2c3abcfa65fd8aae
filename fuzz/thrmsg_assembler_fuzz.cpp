// A stream of messages fed to the assembler in pieces of a size the input picks (its first two
// bytes), against the reader over the whole stream: the same messages and refusals in the same
// order, a refused header refused by both, a partial message left buffered, and the buffer never
// larger than what the message it holds announced.
#include <veksys/thrmessage.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/message_wire.h"

using vek::messaging::ReadStatus;

namespace {

constexpr size_t kQuietCapacity = 16384;

struct Outcome {
  ReadStatus status;
  std::string className;
  bool operator==(const Outcome& other) const { return status == other.status && className == other.className; }
};

Outcome Take(VEKThrMessage* message, ReadStatus status) {
  Outcome outcome{status, message ? message->IsA() : ""};
  if (message && message->Release() != 0) std::abort();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize < 2) return 0;
  const size_t chunk = 1 + ((size_t{input[0]} | size_t{input[1]} << 8) % 20000);
  const uint8_t* data = input + 2;
  const size_t size = inputSize - 2;

  std::vector<Outcome> expected;
  size_t at = 0;
  bool refusedHeader = false;
  while (at < size) {
    size_t consumed = 0;
    ReadStatus status = ReadStatus::kBroken;
    VEKThrMessage* message = vek::messaging::ReadMessageFromBytes(data + at, size - at, &consumed, &status);
    if (status == ReadStatus::kBroken) {
      refusedHeader = size - at >= vek::messaging::kHeaderSize &&
                      vek::messaging::MessageLength(vek::messaging::DecodeHeader(data + at)) == 0;
      break;
    }
    expected.push_back(Take(message, status));
    at += consumed;
  }
  const size_t partial = refusedHeader ? 0 : size - at;

  vek::messaging::MessageAssembler assembler;
  std::vector<Outcome> seen;
  bool broken = false;
  size_t fed = 0;
  while (fed < size && !broken) {
    size_t room = 0;
    char* space = assembler.Space(&room);
    if (space == nullptr || room == 0) std::abort();  // only a refused header, which Next reports first
    // The buffer holds one message's start: it is never larger than that message announced.
    const size_t buffered = assembler.Buffered();
    const size_t announced =
        buffered < vek::messaging::kHeaderSize
            ? 0
            : vek::messaging::MessageLength(vek::messaging::DecodeHeader(data + fed - buffered));
    if (assembler.Capacity() > std::max(kQuietCapacity, announced)) std::abort();
    const size_t piece = std::min({room, chunk, size - fed});
    std::memcpy(space, data + fed, piece);
    assembler.Commit(piece);
    fed += piece;
    for (;;) {
      ReadStatus status = ReadStatus::kBroken;
      VEKThrMessage* message = assembler.Next(&status);
      if ((message != nullptr) != (status == ReadStatus::kMessage)) std::abort();
      if (status == ReadStatus::kIncomplete) break;
      if (status == ReadStatus::kBroken) {
        broken = true;
        break;
      }
      seen.push_back(Take(message, status));
    }
  }
  if (seen != expected || broken != refusedHeader) std::abort();
  if (!broken && assembler.Buffered() != partial) std::abort();
  return 0;
}
