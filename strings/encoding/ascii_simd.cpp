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

[[gnu::target("ssse3")]] VectorRun EncodeBmpSsse3(const uint16_t* in, size_t limit, char* out, size_t room) {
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

// For each pattern of character ends in a block's first 12 bytes (bit i: byte i ends a character), the
// characters of up to 3 bytes that end there, at most 8: the bytes read, the units written and two
// shuffles that put each character's last byte and the byte before it (if any) into unit k of one
// vector and the lead of a 3-byte form into unit k of the other. A pattern that starts with a character
// of 4 or more bytes takes nothing.
struct Utf8Shuffles {
  alignas(16) uint8_t low[4096][16];
  alignas(16) uint8_t lead[4096][16];
  uint8_t read[4096];
  uint8_t written[4096];
};

constexpr Utf8Shuffles MakeUtf8Shuffles() {
  Utf8Shuffles t{};
  for (unsigned ends = 0; ends < 4096; ++ends) {
    unsigned start = 0;
    unsigned k = 0;
    for (unsigned e = 0; e < 12 && k < 8; ++e) {
      if (!(ends >> e & 1u)) continue;
      const unsigned length = e - start + 1;
      if (length > 3) break;
      t.low[ends][2 * k] = static_cast<uint8_t>(e);
      t.low[ends][2 * k + 1] = length >= 2 ? static_cast<uint8_t>(e - 1) : 0x80;
      t.lead[ends][2 * k] = length == 3 ? static_cast<uint8_t>(start) : 0x80;
      t.lead[ends][2 * k + 1] = 0x80;
      ++k;
      start = e + 1;
    }
    for (unsigned j = 2 * k; j < 16; ++j) t.low[ends][j] = t.lead[ends][j] = 0x80;
    t.read[ends] = static_cast<uint8_t>(start);
    t.written[ends] = static_cast<uint8_t>(k);
  }
  return t;
}

constexpr Utf8Shuffles kUtf8Shuffles = MakeUtf8Shuffles();

// What decides where the characters of 64 bytes end and whether they are well-formed, a bit a byte.
struct Utf8Masks {
  uint64_t starts;  // the bytes that are no continuation byte
  // Continuation bytes that a lead asks for and does not find (marked at the byte found instead) or that
  // no lead asks for, C0, C1 and F0-FF leads, overlong 3-byte forms (E0 80-9F) and surrogates (ED A0-BF).
  uint64_t flawed;
  bool ascii;
};

// Bytes are compared as signed: continuation bytes 80-BF are -128..-65, leads C0-EF -64..-17, F0-FF
// -16..-1. What a lead asks of the next two bytes comes across the 16-byte blocks by palignr; in at is
// where the characters start, so the byte before in asks for nothing.
[[gnu::target("ssse3"), gnu::always_inline]] inline Utf8Masks ClassifyUtf8(const char* in) {
  const __m128i zero = _mm_setzero_si128();
  __m128i prevLead = zero, prevLead3 = zero, prevE0 = zero, prevEd = zero, any = zero;
  uint64_t starts = 0, flawed = 0;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    any = _mm_or_si128(any, x);
    const __m128i cont = _mm_cmpgt_epi8(_mm_set1_epi8(-64), x);
    const __m128i fromF0 = _mm_cmpgt_epi8(x, _mm_set1_epi8(-17));
    const __m128i negative = _mm_cmpgt_epi8(zero, x);
    const __m128i four = _mm_and_si128(fromF0, negative);
    const __m128i lead = _mm_andnot_si128(fromF0, _mm_cmpgt_epi8(x, _mm_set1_epi8(-65)));   // C0-EF
    const __m128i lead3 = _mm_andnot_si128(fromF0, _mm_cmpgt_epi8(x, _mm_set1_epi8(-33)));  // E0-EF
    const __m128i e0 = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE0)));
    const __m128i ed = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xED)));
    const __m128i need = _mm_or_si128(_mm_alignr_epi8(lead, prevLead, 15), _mm_alignr_epi8(lead3, prevLead3, 14));
    const __m128i below9F = _mm_cmpgt_epi8(_mm_set1_epi8(-96), x);
    __m128i bad = _mm_xor_si128(need, cont);
    bad = _mm_or_si128(bad, four);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xFE))),
                                           _mm_set1_epi8(static_cast<char>(0xC0))));
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_alignr_epi8(e0, prevE0, 15), below9F));
    bad = _mm_or_si128(bad, _mm_andnot_si128(below9F, _mm_and_si128(_mm_alignr_epi8(ed, prevEd, 15), cont)));
    const unsigned shift = 16 * k;
    starts |= uint64_t(uint16_t(~_mm_movemask_epi8(cont))) << shift;
    flawed |= uint64_t(uint16_t(_mm_movemask_epi8(bad))) << shift;
    prevLead = lead;
    prevLead3 = lead3;
    prevE0 = e0;
    prevEd = ed;
  }
  return {starts, flawed, _mm_movemask_epi8(any) == 0};
}

// Decodes in chunks of 64 bytes: their masks first, then window after window of up to 12 bytes, the
// next window's place taken from the masks alone, so that it never waits on the vector work of the last.
[[gnu::target("ssse3")]] VectorRun DecodeUtf8Ssse3(const char* in, size_t limit, uint16_t* out, size_t room) {
  const __m128i low7 = _mm_set1_epi16(0x7F);
  const __m128i mid6 = _mm_set1_epi16(0x3F00);
  const __m128i top4 = _mm_set1_epi16(0x0F);
  size_t i = 0;
  size_t o = 0;
  // A chunk's windows start within its first 52 bytes (their 12 bytes and the start after them lie
  // within the masks) and read 16 bytes each.
  while (i + kUtf8ChunkReach <= limit) {
    const Utf8Masks m = ClassifyUtf8(in + i);
    if (m.ascii) break;  // ASCII alone goes faster through WidenAscii
    unsigned pos = 0;
    bool stop = false;
    while (pos <= 51) {
      const unsigned ends = unsigned(m.starts >> (pos + 1)) & 0xFFFu;
      const unsigned read = kUtf8Shuffles.read[ends];
      // A lead of the last character asks for continuations at or after its end: checked a byte further
      // (a flaw that starts the next character stops the run a window early, which is harmless).
      const uint64_t flaws = (m.flawed >> pos) & ((2u << read) - 1u);
      if (read == 0 || flaws != 0 || room - o < 10) {
        stop = true;
        break;
      }
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + pos));
      const __m128i low = _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Shuffles.low[ends])));
      const __m128i lead = _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Shuffles.lead[ends])));
      // Last byte's 6 bits (7 for ASCII, whose byte is its own last), the byte before's 6 (5 of a 2-byte
      // lead, whose sixth bit is 0) and a 3-byte lead's 4.
      const __m128i units = _mm_or_si128(_mm_or_si128(_mm_and_si128(low, low7), _mm_srli_epi16(_mm_and_si128(low, mid6), 2)),
                                         _mm_slli_epi16(_mm_and_si128(lead, top4), 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), units);
      pos += read;
      o += kUtf8Shuffles.written[ends];
    }
    i += pos;
    if (stop) break;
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

VectorRun EncodeBmpBlocks(const uint16_t* in, size_t limit, char* out, size_t room) {
  if (!kHasSsse3) return {0, 0};
  return EncodeBmpSsse3(in, limit, out, room);
}

VectorRun DecodeUtf8Blocks(const char* in, size_t limit, uint16_t* out, size_t room) {
  if (!kHasSsse3) return {0, 0};
  return DecodeUtf8Ssse3(in, limit, out, room);
}

#else

VectorRun EncodeBmpBlocks(const uint16_t*, size_t, char*, size_t) { return {0, 0}; }
VectorRun DecodeUtf8Blocks(const char*, size_t, uint16_t*, size_t) { return {0, 0}; }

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
