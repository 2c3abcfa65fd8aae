// The legacy table-driven UTF-8 to UCS-2 converter, kept for callers that rely on its results.
#include <cstdint>
#include <cstring>

#include "veksys/ucalgorithm.h"

namespace QELSysUCAlgorithm {

namespace {

// Following bytes announced by a lead byte: 0 for 00-BF, 1 for C0-DF, 2 for E0-EF, 3 for F0-F7,
// 4 for F8-FB, 5 for FC-FF (the six-byte forms of the old definition of UTF-8).
unsigned FollowingBytes(uint8_t lead) {
  return lead < 0xC0u ? 0u : lead < 0xE0u ? 1u : lead < 0xF0u ? 2u : lead < 0xF8u ? 3u : lead < 0xFCu ? 4u : 5u;
}

// The tag bits that the accumulation leaves in place for k following bytes: the lead tag shifted by 6k
// plus 0x80 shifted by 6j for every j below k, modulo 2^32.
constexpr uint32_t TagOffset(unsigned k) {
  constexpr uint32_t kLeadTag[6] = {0x00u, 0xC0u, 0xE0u, 0xF0u, 0xF8u, 0xFCu};
  uint32_t offset = static_cast<uint32_t>(uint64_t{kLeadTag[k]} << (6 * k));
  for (unsigned j = 0; j < k; ++j) offset += 0x80u << (6 * j);
  return offset;
}
constexpr uint32_t kTagOffsets[6] = {TagOffset(0), TagOffset(1), TagOffset(2), TagOffset(3), TagOffset(4), TagOffset(5)};
static_assert(kTagOffsets[1] == 0x3080u && kTagOffsets[5] == 0x82082080u);

}  // namespace

int ConvertUTF8ToUCS2Legacy(const char* source, size_t n, unsigned short* out, int* outCount) {
  if (out == nullptr) return -1;
  if (source == nullptr) n = 0;
  if (n == static_cast<size_t>(-1)) n = std::strlen(source);
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  size_t at = 0;
  size_t written = 0;
  int result = 0;
  while (at < n) {
    const unsigned following = FollowingBytes(s[at]);
    if (following >= n - at) {
      result = -2;
      break;
    }
    if (written >= n) {
      result = -3;
      break;
    }
    uint32_t c = 0;
    for (unsigned i = 0; i < following; ++i) c = (c + s[at++]) << 6;
    c += s[at++];
    c -= kTagOffsets[following];
    out[written++] = c <= 0xFFFFu ? static_cast<unsigned short>(c) : static_cast<unsigned short>('?');
  }
  if (outCount != nullptr) *outCount = static_cast<int>(written);
  return result;
}

}  // namespace QELSysUCAlgorithm
