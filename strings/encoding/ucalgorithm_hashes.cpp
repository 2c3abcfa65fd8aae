// The text hashes of QELSysUCAlgorithm: the sampled V2 hashes and the V3 hashes of UTF-16 units.
#include <cstdint>
#include <cstring>

#include "strings/encoding/utf_codec.h"
#include "veksys/ucalgorithm.h"

namespace QELSysUCAlgorithm {

using namespace vek;

namespace {

// Both V2 hashes: h = h * 37 + x over elements 0, step, 2 * step, ... of a signed 32-bit count.
template <typename Element, typename Widen>
uint32_t SampledHash(const Element* text, int32_t n, Widen widen) {
  const int32_t step = n < 400 ? 1 : n / 64;
  uint32_t h = 0;
  for (int32_t i = 0; i < n; i += step) h = h * 37u + widen(text[i]);
  return h;
}

template <typename Unit>
unsigned int HashV2Units(const Unit* units, size_t n) {
  const auto count = static_cast<int32_t>(n);
  if (units == nullptr || count <= 0) return 1;
  const uint32_t h = SampledHash(units, count, [](Unit u) { return static_cast<uint32_t>(static_cast<uint16_t>(u)); });
  return h == 0 ? 1u : h & 0x7FFFFFFFu;
}

// h * 37^4 + ... in one step per four units: the same value in wrapping arithmetic, with a shorter
// dependency chain.
template <typename Unit>
uint32_t HashUnits(const Unit* p, size_t n, uint32_t h) {
  if (p == nullptr) return h;
  constexpr uint32_t k1 = 37u, k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    h = h * k4 + static_cast<uint16_t>(p[i]) * k3 + static_cast<uint16_t>(p[i + 1]) * k2 +
        static_cast<uint16_t>(p[i + 2]) * k1 + static_cast<uint16_t>(p[i + 3]);
  }
  for (; i < n; ++i) h = h * k1 + static_cast<uint16_t>(p[i]);
  return h;
}

// The leading ASCII bytes of UTF-8 text are its first units: hashed straight from the bytes, a word
// at a time, so that short names (most keys) skip the decoding into a buffer. Stops before the first
// other byte, where the decoding takes over, and after kReach bytes: longer text goes faster through
// the decoding's vector run.
uint32_t HashAsciiPrefix(const char*& cursor, const char* end, uint32_t h) {
  constexpr uint32_t k1 = 37u, k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
  constexpr uint32_t k5 = k4 * k1, k6 = k5 * k1, k7 = k6 * k1, k8 = k7 * k1;
  constexpr ptrdiff_t kReach = 128;
  const auto* p = reinterpret_cast<const unsigned char*>(cursor);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end - cursor > kReach ? cursor + kReach : end);
  while (stop - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) break;
    h = h * k8 + (p[0] * k7 + p[1] * k6 + p[2] * k5 + p[3] * k4) + (p[4] * k3 + p[5] * k2 + p[6] * k1 + p[7]);
    p += 8;
  }
  if (stop - p >= 4 && ((p[0] | p[1] | p[2] | p[3]) & 0x80u) == 0) {
    h = h * k4 + p[0] * k3 + p[1] * k2 + p[2] * k1 + p[3];
    p += 4;
  }
  for (; p < stop && *p < 0x80u; ++p) h = h * k1 + *p;
  cursor = reinterpret_cast<const char*>(p);
  return h;
}

}  // namespace

unsigned int HashV2MBCS(const char* text, size_t n) {
  const auto count = static_cast<int32_t>(n);
  if (text == nullptr || count <= 0) return 0;
  // Bytes are signed chars widened with their sign, as the old callers stored them.
  const uint32_t h = SampledHash(text, count, [](char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); });
  return h & 0x7FFFFFFFu;
}

unsigned int HashV2UCS2(const unsigned short* units, size_t n) { return HashV2Units(units, n); }
unsigned int HashV2UCS2(const char16_t* units, size_t n) { return HashV2Units(units, n); }

unsigned int HashV3FromUCS2(const unsigned short* units, size_t n, unsigned int seed) {
  return HashUnits(units, n, seed);
}
unsigned int HashV3FromUCS2(const char16_t* units, size_t n, unsigned int seed) {
  return HashUnits(units, n, seed);
}

unsigned int HashV3FromUTF8(const char* bytes, size_t n, unsigned int seed) {
  if (bytes == nullptr) return seed;
  const char* p = bytes;
  const char* const end = bytes + n;
  uint32_t h = HashAsciiPrefix(p, end, seed);
  // The units of the one UTF-8 decoding, so that a narrow block and its UTF-16 view hash alike: decoded a
  // stretch at a time by the conversion's run (at most a unit per byte) and hashed as the view's units.
  constexpr ptrdiff_t kStretch = 256;
  uint16_t units[kStretch];
  while (end - p >= 4) {
    const char* const stop = end - p > kStretch ? p + kStretch : end;
    uint16_t* out = units;
    Utf8ToWideRun<false>(p, stop, out, nullptr);
    h = HashUnits(units, static_cast<size_t>(out - units), h);
  }
  while (p < end) {
    const uint32_t cp = Utf8NextForConversion(p, end);
    if (cp <= 0xFFFFu) {
      h = h * 37u + cp;
    } else {
      h = h * 37u + PairHigh(cp);
      h = h * 37u + PairLow(cp);
    }
  }
  return h;
}

}  // namespace QELSysUCAlgorithm
