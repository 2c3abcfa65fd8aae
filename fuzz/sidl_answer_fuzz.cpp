// Arbitrary answer bodies, cut into packets by the framing, decoded one by one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud/sidl/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kLimit = 1 << 20;
  std::vector<uint8_t> buffer;
  size_t at = 0;
  while (at < size) {
    // The first byte of each round chooses how much arrives: pieces of arbitrary length.
    const size_t piece = 1 + data[at] % 64;
    ++at;
    const size_t take = piece < size - at ? piece : size - at;
    buffer.insert(buffer.end(), data + at, data + at + take);
    at += take;
    uint64_t total = 0;
    for (;;) {
      const auto framing = vek::sidl::FramePacket(buffer.data(), buffer.size(), kLimit, total);
      if (framing == vek::sidl::Framing::TooLarge) return 0;
      if (framing == vek::sidl::Framing::Incomplete) break;
      vek::sidl::DecodedPacket out;
      vek::sidl::DecodePacket(buffer.data(), total, kLimit, out);
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(total));
    }
  }
  return 0;
}
