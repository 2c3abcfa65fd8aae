// The vector runs of the UTF conversions. The AVX2 and SSSE3 forms are compiled for those targets
// alone and chosen at run time, so the library still runs on any x86-64 processor. The AVX2 forms
// clear the upper register halves themselves before going on with SSE code or returning: the compiler
// leaves that out before their calls of the SSE forms, and SSE code run with dirty upper halves is
// several times slower, in the caller too, until something clears them.
#include "strings/encoding/ascii_simd.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#define VEK_ASCII_X86 1
#endif

namespace vek {

#if VEK_ASCII_X86

namespace {

// Both loops store a block before testing it: the stores of an ASCII block are then never
// waiting on the test, and a block with other elements only moves the cursor past its leading
// ASCII part.
size_t WidenSse2(const char* in, size_t limit, uint16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= limit; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    const unsigned other = unsigned(_mm_movemask_epi8(bytes));
    if (other != 0) return i + unsigned(__builtin_ctz(other));
  }
  return i;
}

size_t NarrowSse2(const uint16_t* in, size_t limit, char* out) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= limit; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    const __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
    const __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
    const unsigned other = unsigned(_mm_movemask_epi8(_mm_packs_epi16(asciiA, asciiB))) ^ 0xFFFFu;
    if (other != 0) return i + unsigned(__builtin_ctz(other));
  }
  return i;
}

[[gnu::target("avx2")]] size_t WidenAvx2(const char* in, size_t limit, uint16_t* out) {
  size_t i = 0;
  for (; i + 32 <= limit; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    const unsigned other = unsigned(_mm256_movemask_epi8(bytes));
    if (other != 0) {
      _mm256_zeroupper();
      return i + unsigned(__builtin_ctz(other));
    }
  }
  _mm256_zeroupper();
  return i + WidenSse2(in + i, limit - i, out + i);
}

[[gnu::target("avx2")]] size_t NarrowAvx2(const uint16_t* in, size_t limit, char* out) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0;
  for (; i + 32 <= limit; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16));
    // packus works within 128-bit lanes; the permute puts the 32 bytes back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    const __m256i wide = _mm256_or_si256(_mm256_and_si256(a, high), _mm256_and_si256(b, high));
    if (!_mm256_testz_si256(wide, wide)) {
      _mm256_zeroupper();
      return i + NarrowSse2(in + i, 32, out + i);
    }
  }
  _mm256_zeroupper();
  return i + NarrowSse2(in + i, limit - i, out + i);
}

// A block of 4 units widened to 32-bit lanes holds, in lane i's bytes 0-2, the last byte of unit i's
// UTF-8 form, the one before it and the lead of a 3-byte form. The shuffle for one mask (bit i: unit i
// is ASCII, bit 4 + i: below 0x800) takes from each lane the bytes of its form in order.
struct BmpShuffles {
  alignas(16) uint8_t row[256][16];
  uint8_t length[256];
};

constexpr BmpShuffles MakeBmpShuffles() {
  BmpShuffles t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned base = 4 * i;
      const unsigned bytes = (mask >> i & 1u) ? 1 : (mask >> (4 + i) & 1u) ? 2 : 3;
      for (unsigned b = bytes; b-- > 0;) t.row[mask][n++] = static_cast<uint8_t>(base + b);
    }
    t.length[mask] = static_cast<uint8_t>(n);
    for (unsigned k = n; k < 16; ++k) t.row[mask][k] = 0x80;  // zero
  }
  return t;
}

constexpr BmpShuffles kBmpShuffles = MakeBmpShuffles();

[[gnu::target("ssse3")]] EncodedRun EncodeBmpSsse3(const uint16_t* in, size_t limit, char* out, size_t room) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i cont = _mm_set1_epi16(0x80);
  const __m128i mid6 = _mm_set1_epi16(0x3F00);
  const __m128i midCont = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i midLead = _mm_set1_epi16(0x4000);  // turns 80|x into C0|x: the lead of a 2-byte form
  const __m128i lead3 = _mm_set1_epi16(0xE0);
  size_t i = 0;
  size_t o = 0;
  while (i + kBmpBlockReach <= limit && room - o >= 28) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_and_si128(v, top5);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, surrogate)) != 0) break;
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, notAscii), zero);
    const __m128i two = _mm_cmpeq_epi16(high, zero);
    const __m128i last = _mm_or_si128(_mm_and_si128(v, low6), cont);
    const __m128i byte0 = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, last));
    const __m128i byte1 = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 2), mid6), midCont),
                                       _mm_and_si128(two, midLead));
    const __m128i low = _mm_or_si128(byte0, byte1);
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), lead3);
    const unsigned mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(ascii, two)));
    const unsigned first = (mask & 0x0Fu) | (mask >> 4 & 0xF0u);
    const unsigned second = (mask >> 4 & 0x0Fu) | (mask >> 8 & 0xF0u);
    const __m128i* rows = reinterpret_cast<const __m128i*>(kBmpShuffles.row);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                     _mm_shuffle_epi8(_mm_unpacklo_epi16(low, lead), _mm_load_si128(rows + first)));
    o += kBmpShuffles.length[first];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                     _mm_shuffle_epi8(_mm_unpackhi_epi16(low, lead), _mm_load_si128(rows + second)));
    o += kBmpShuffles.length[second];
    i += 8;
    if ((mask & 0xFFu) == 0xFFu) break;
  }
  return {i, o};
}

// Zero (SSE2 only) for a conversion that runs before this unit is initialised.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

const bool kHasSsse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();

// AVX2 blocks pay off from a few blocks on; shorter runs stay with SSE2.
constexpr size_t kAvx2From = 64;

}  // namespace

size_t WidenAscii(const char* in, size_t limit, uint16_t* out) {
  return kHasAvx2 && limit >= kAvx2From ? WidenAvx2(in, limit, out) : WidenSse2(in, limit, out);
}

size_t NarrowAscii(const uint16_t* in, size_t limit, char* out) {
  return kHasAvx2 && limit >= kAvx2From ? NarrowAvx2(in, limit, out) : NarrowSse2(in, limit, out);
}

EncodedRun EncodeBmpBlocks(const uint16_t* in, size_t limit, char* out, size_t room) {
  if (!kHasSsse3) return {0, 0};
  return EncodeBmpSsse3(in, limit, out, room);
}

#else

EncodedRun EncodeBmpBlocks(const uint16_t*, size_t, char*, size_t) { return {0, 0}; }

size_t WidenAscii(const char* in, size_t limit, uint16_t* out) {
  size_t i = 0;
  for (; i < limit && static_cast<unsigned char>(in[i]) < 0x80u; ++i) out[i] = static_cast<unsigned char>(in[i]);
  return limit < 16 ? 0 : i;
}

size_t NarrowAscii(const uint16_t* in, size_t limit, char* out) {
  size_t i = 0;
  for (; i < limit && in[i] < 0x80u; ++i) out[i] = static_cast<char>(in[i]);
  return limit < 16 ? 0 : i;
}

#endif

}  // namespace vek
