// Arbitrary answer bodies cut into pieces of arbitrary length: framed and decoded packet by packet,
// and handed the same way to the asynchronous reception adapter of a channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <veksys/sidlcommunication.h>
#include <veksys/tsdico.h>

#include "cloud/sidl/packets.h"

namespace {

class Receiver : public QELSysAsyncObject {
 public:
  bool IsChunked(int, void*, void*) override { return false; }
  bool IsAsynchronous(int, void*, void*) override { return false; }
  long GetNextPiece(int, QELSysAsyncRecord*) override { return 0; }
  long ReceiveCallBack(int, QELSysAsyncRecord* record) override {
    std::free(record->data);
    return 0;
  }
};

// The pieces of data: the first byte of each round chooses the length of the next piece.
std::vector<std::vector<uint8_t>> Pieces(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < size;) {
    const size_t piece = 1 + data[at] % 64;
    ++at;
    const size_t take = piece < size - at ? piece : size - at;
    pieces.emplace_back(data + at, data + at + take);
    at += take;
  }
  return pieces;
}

void Decode(const std::vector<std::vector<uint8_t>>& pieces) {
  constexpr uint64_t kLimit = 1 << 20;
  std::vector<uint8_t> buffer;
  for (const auto& piece : pieces) {
    buffer.insert(buffer.end(), piece.begin(), piece.end());
    uint64_t total = 0;
    for (;;) {
      const auto framing = vek::sidl::FramePacket(buffer.data(), buffer.size(), kLimit, total);
      if (framing == vek::sidl::Framing::TooLarge) return;
      if (framing == vek::sidl::Framing::Incomplete) break;
      vek::sidl::DecodedPacket out;
      vek::sidl::DecodePacket(buffer.data(), total, kLimit, out);
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(total));
    }
  }
}

void Receive(const std::vector<std::vector<uint8_t>>& pieces) {
  // A file-mode channel has no HTTP header to check: every piece reaches the decoder.
  auto* channel = new QELSysHTTPCommunication(2);
  QELSysTSDico parameters;
  parameters.Insert("SidlProcessorClass", "P");
  channel->SetConnectionParameters(&parameters);
  auto* receiver = new Receiver();
  auto* adapter = new VEKHttpCommunicationAsyncObject(channel, receiver);
  channel->Release();
  receiver->Release();
  for (const auto& piece : pieces) {
    VEKHttpBodyRecord record{};
    record.length = uint32_t(piece.size());
    record.data = static_cast<char*>(std::malloc(piece.size() + 1));
    if (!piece.empty()) std::memcpy(record.data, piece.data(), piece.size());
    adapter->ReceiveCallBack(0, &record);
    std::free(record.data);
  }
  VEKHttpBodyRecord end{};
  adapter->ReceiveCallBack(0, &end);
  adapter->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto pieces = Pieces(data, size);
  Decode(pieces);
  Receive(pieces);
  return 0;
}
