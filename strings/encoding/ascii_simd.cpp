// The vector ASCII runs of the UTF conversions. The AVX2 forms are compiled for that target alone
// and chosen at run time, so the library still runs on any x86-64 processor.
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
    if (other != 0) return i + unsigned(__builtin_ctz(other));
  }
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
    if (!_mm256_testz_si256(wide, wide)) return i + NarrowSse2(in + i, 32, out + i);
  }
  return i + NarrowSse2(in + i, limit - i, out + i);
}

// Zero (SSE2 only) for a conversion that runs before this unit is initialised.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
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

#else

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
