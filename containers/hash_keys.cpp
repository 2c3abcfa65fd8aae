// The byte hash of the string-keyed maps, read from the string's own block where it can be.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <veksys/hashmaps.h>

#include "strings/block/string_access.h"

namespace {

using namespace vek::strings;

// The fold of the bytes b0..bn-1: h = h * 131 + b, each byte sign-widened. Four bytes a step:
// h * 131^4 + b0 * 131^3 + b1 * 131^2 + b2 * 131 + b3 is the same sum with one multiply of h.
unsigned int FoldBytes(const char* bytes, unsigned int size) {
  const auto b = [bytes](unsigned int i) { return static_cast<unsigned int>(static_cast<signed char>(bytes[i])); };
  unsigned int h = 0;
  unsigned int i = 0;
  for (; i + 4 <= size; i += 4)
    h = h * (131u * 131u * 131u * 131u) + (b(i) * (131u * 131u * 131u) + b(i + 1) * (131u * 131u) + b(i + 2) * 131u + b(i + 3));
  for (; i < size; ++i) h = h * 131u + b(i);
  return h;
}

// 131^k on unsigned 32 bits, the weights of the fold.
constexpr unsigned int Pow131(int k) {
  unsigned int p = 1;
  while (k-- > 0) p *= 131u;
  return p;
}

// The bytes of a word loaded from unaligned text.
inline uint64_t WordAt(const unsigned char* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// Lane j of eight characters weighs 131^(15-2j). Each weight is taken as low + 65536 * high
// halves for the 16-bit multiplies; the low half is a signed factor, so a low half of 32768 and up
// (negative there) is made up for by one more in the high half.
struct alignas(16) LaneWeights {
  short low[8];
  short high[8];
  short ones[8];
};
constexpr LaneWeights MakeLaneWeights() {
  LaneWeights w{};
  for (int j = 0; j < 8; ++j) {
    const unsigned int k = Pow131(15 - 2 * j);
    const unsigned int low = k & 0xFFFFu;
    w.low[j] = static_cast<short>(low);
    w.high[j] = static_cast<short>(((k >> 16) + (low >= 0x8000u ? 1u : 0u)) & 0xFFFFu);
    w.ones[j] = 1;
  }
  return w;
}
constexpr LaneWeights kLaneWeights = MakeLaneWeights();

// The sum over the eight characters (bytes 0..127) of a word of c_j * 131^(15-2j), on unsigned 32
// bits: the low halves' products summed in pairs exactly, the high halves' only modulo 2^16.
inline unsigned int WeighWord(uint64_t word) {
#if defined(__SSE2__)
  const __m128i lows = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneWeights.low));
  const __m128i highs = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneWeights.high));
  const __m128i ones = _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneWeights.ones));
  const __m128i chars = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(word)), _mm_setzero_si128());
  const __m128i low = _mm_madd_epi16(chars, lows);
  const __m128i high = _mm_madd_epi16(_mm_mullo_epi16(chars, highs), ones);
  __m128i sum = _mm_add_epi32(low, _mm_slli_epi32(high, 16));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<unsigned int>(_mm_cvtsi128_si32(sum));
#else
  unsigned int sum = 0;
  for (int j = 0; j < 8; ++j) sum += static_cast<unsigned int>((word >> (8 * j)) & 0xFFu) * Pow131(15 - 2 * j);
  return sum;
#endif
}

// 131^(2r) for a tail of r characters.
constexpr unsigned int kTailScale[8] = {Pow131(0), Pow131(2), Pow131(4), Pow131(6), Pow131(8), Pow131(10), Pow131(12), Pow131(14)};

// A narrow text of ASCII characters 1 to 127 has the same bytes as unit values in every code
// page, so its UTF-16 bytes are c, 0 for each character c: the fold without the UTF-16 view (a
// second block, a dependent read of cold memory in a rehash). False, and h untouched, for any
// other byte, which the view then converts.
//
// Character c_i of n adds c_i * 131^(2(n-1-i)+1), so a word of eight characters is one step of
// independent products, and the last r characters are the word ending the text with its first
// 8 - r lanes cleared. A look-up waits on cache misses; the fewer instructions its hash takes, the
// more look-ups the processor keeps in flight at once.
bool FoldAsciiAsUnits(const unsigned char* text, int n, unsigned int& h) {
  // Bit 7 of a byte of w | (w - 0x01...) is set for a byte of 0 or of 0x80 and above: without such
  // a byte no borrow crosses a byte, and with one the lowest of them shows.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  if (n < 8) {
    uint64_t outside = 0;
    unsigned int sum = 0;
    for (int i = 0; i < n; ++i) {
      outside |= text[i] | (text[i] - uint64_t{1});
      sum = sum * Pow131(2) + text[i] * Pow131(1);
    }
    if ((outside & kHigh) != 0) return false;
    h = sum;
    return true;
  }
  const int whole = n & ~7;
  const int r = n & 7;
  const uint64_t last = WordAt(text + n - 8);  // overlaps the last whole word unless r == 0
  uint64_t outside = last | (last - kOnes);
  unsigned int sum = 0;
  for (int i = 0; i < whole; i += 8) {
    const uint64_t w = WordAt(text + i);
    outside |= w | (w - kOnes);
    sum = sum * Pow131(16) + WeighWord(w);
  }
  if ((outside & kHigh) != 0) return false;
  if (r != 0) sum = sum * kTailScale[r] + WeighWord(last & (~uint64_t{0} << (8 * (8 - r))));
  h = sum;
  return true;
}

}  // namespace

namespace vek {

unsigned int ByteHash::Of(const VEKSysTSUnicodeString& key) {
  const char* data = QELStringRepAccess::LayoutData(key);
  if (data == nullptr) return 0;
  Rep* rep = RepOf(data);
  if (!IsWide(rep)) {
    unsigned int h = 0;
    if (FoldAsciiAsUnits(reinterpret_cast<const unsigned char*>(NarrowChars(rep)), rep->length, h))
      return h & 0x7FFFFFFFu;
  }
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(rep, &length);
  return FoldBytes(reinterpret_cast<const char*>(units), 2u * static_cast<unsigned int>(length)) & 0x7FFFFFFFu;
}

void ByteHash::Prefetch(const VEKSysTSUnicodeString& key) {
  const char* data = QELStringRepAccess::LayoutData(key);
  if (data == nullptr) return;
  __builtin_prefetch(RepOf(data));
  __builtin_prefetch(data + 16);
}

}  // namespace vek
