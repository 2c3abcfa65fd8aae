// Code-point arithmetic shared by the UTF conversions, the UTF-8 checks, the steppers and the text hashes:
// encoding, the one UTF-8 decoding and its validating form, surrogate pairing and the vectorised ASCII runs.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "strings/encoding/ascii_simd.h"
#include "veksys/unicodechar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek {

constexpr uint32_t kReplacementChar = 0xFFFD;

inline bool IsHighSurrogate(uint32_t u) { return u - 0xD800u < 0x400u; }
inline bool IsLowSurrogate(uint32_t u) { return u - 0xDC00u < 0x400u; }

// No range check: for values up to 10FFFF these are the standard surrogates.
inline uint16_t PairHigh(uint32_t v) { return static_cast<uint16_t>(0xD7C0u + (v >> 10)); }
inline uint16_t PairLow(uint32_t v) { return static_cast<uint16_t>(0xDC00u + (v & 0x3FFu)); }
inline uint32_t CombinePair(uint32_t high, uint32_t low) { return (high << 10) + low - 0x35FDC00u; }

// Writes v as one UTF-16 unit, or as a pair above FFFF.
template <typename Unit>
inline Unit* PutUtf16(uint32_t v, Unit* out) {
  if (v <= 0xFFFFu) [[likely]] {
    *out++ = static_cast<Unit>(v);
  } else {
    *out++ = static_cast<Unit>(PairHigh(v));
    *out++ = static_cast<Unit>(PairLow(v));
  }
  return out;
}

inline unsigned Utf16Length(uint32_t v) { return v <= 0xFFFFu ? 1u : 2u; }

inline unsigned Utf8Length(uint32_t v) { return v < 0x80u ? 1u : v < 0x800u ? 2u : v < 0x10000u ? 3u : 4u; }

// Utf8EncodeCodePoint: no range check, each byte taken as 8 bits.
inline char* Utf8EncodeCodePoint(uint32_t v, char* out) {
  if (v < 0x80u) {
    *out++ = static_cast<char>(v);
  } else if (v < 0x800u) {
    *out++ = static_cast<char>(0xC0u | (v >> 6));
    *out++ = static_cast<char>(0x80u | (v & 0x3Fu));
  } else if (v < 0x10000u) {
    *out++ = static_cast<char>(0xE0u | (v >> 12));
    *out++ = static_cast<char>(0x80u | ((v >> 6) & 0x3Fu));
    *out++ = static_cast<char>(0x80u | (v & 0x3Fu));
  } else {
    *out++ = static_cast<char>(0xF0u | (v >> 18));
    *out++ = static_cast<char>(0x80u | ((v >> 12) & 0x3Fu));
    *out++ = static_cast<char>(0x80u | ((v >> 6) & 0x3Fu));
    *out++ = static_cast<char>(0x80u | (v & 0x3Fu));
  }
  return out;
}

// Utf8Next below, off its fast path: the bytes of the maximal ill-formed subpart at s (room bytes readable).
[[gnu::cold, gnu::noinline]] inline unsigned Utf8SubpartLength(const uint8_t* s, ptrdiff_t room) {
  const uint32_t b0 = s[0];
  // C0 and C1 start only overlong forms, F5-FF only values above 10FFFF.
  if (b0 - 0xC2u > 0xF4u - 0xC2u || room < 2 || b0 < 0xE0u) return 1;
  // The second byte's range shuts out overlong forms (E0, F0), surrogates (ED) and values above 10FFFF (F4).
  const uint32_t b1 = s[1];
  const uint32_t low = b0 == 0xE0u ? 0xA0u : b0 == 0xF0u ? 0x90u : 0x80u;
  const uint32_t high = b0 == 0xEDu ? 0x9Fu : b0 == 0xF4u ? 0x8Fu : 0xBFu;
  if (b1 < low || b1 > high) return 1;
  if (room < 3 || (s[2] ^ 0x80u) >= 0x40u || b0 < 0xF0u) return 2;
  return 3;
}

// The one UTF-8 decoding of the library (Unicode chapter 3, Table 3-7 and "U+FFFD substitution of maximal
// subparts"): a well-formed sequence gives its code point and true; otherwise the maximal subpart (the
// longest start of a well-formed sequence, at least one byte) gives U+FFFD and false. A byte that cannot
// continue the sequence is never taken, so overlong forms, surrogates, values above 10FFFF and F5-FF leads
// never decode. Bytes are read in order, each only after the one before continued the sequence: Bounded
// reads nothing at or after end; unbounded (end unused) needs 4 bytes at p or a NUL after the sequence.
template <bool Bounded>
[[gnu::always_inline]] inline bool Utf8Next(const char*& p, const char* end, uint32_t& cp) {
  const auto* s = reinterpret_cast<const uint8_t*>(p);
  const uint32_t b0 = s[0];
  if (b0 < 0x80u) [[likely]] {
    cp = b0;
    p += 1;
    return true;
  }
  const ptrdiff_t room = Bounded ? end - p : 4;
  // Decoded first and the value checked after: the shortest form and no surrogate, within 10FFFF.
  if (b0 < 0xE0u) {
    if (b0 >= 0xC2u && room >= 2 && (s[1] & 0xC0u) == 0x80u) {
      cp = ((b0 & 0x1Fu) << 6) | (s[1] & 0x3Fu);
      p += 2;
      return true;
    }
  } else if (b0 < 0xF0u) {
    if (room >= 3 && (s[1] & 0xC0u) == 0x80u && (s[2] & 0xC0u) == 0x80u) {
      const uint32_t v = ((b0 & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
      if (v >= 0x800u && v - 0xD800u >= 0x800u) {
        cp = v;
        p += 3;
        return true;
      }
    }
  } else if (b0 <= 0xF4u && room >= 4 && (s[1] & 0xC0u) == 0x80u && (s[2] & 0xC0u) == 0x80u &&
             (s[3] & 0xC0u) == 0x80u) {
    const uint32_t v = ((b0 & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    if (v - 0x10000u < 0x100000u) {
      cp = v;
      p += 4;
      return true;
    }
  }
  cp = kReplacementChar;
  p += Utf8SubpartLength(s, room);
  return false;
}

// Table 3-7 row by row for each lead byte (rows 00-7F unused), on the word w = b0 | b1 << 8 | b2 << 16 |
// b3 << 24: the sequence is well-formed when (w & mask) == expect, except that F0 and F4 also need the
// 4-byte value within 10000-10FFFF. Continuation bytes, C0, C1 and F5-FF never match.
struct Utf8Lead {
  uint32_t mask;
  uint32_t expect;
};

constexpr Utf8Lead Utf8LeadFor(uint32_t b0) {
  if (b0 >= 0xC2u && b0 <= 0xDFu) return {0xC000u, 0x8000u};
  if (b0 == 0xE0u) return {0xC0E000u, 0x80A000u};      // b1 A0-BF: no overlong form
  if (b0 == 0xEDu) return {0xC0E000u, 0x808000u};      // b1 80-9F: no surrogate
  if (b0 >= 0xE1u && b0 <= 0xEFu) return {0xC0C000u, 0x808000u};
  if (b0 >= 0xF0u && b0 <= 0xF4u) return {0xC0C0C000u, 0x80808000u};
  return {0u, 1u};
}

struct Utf8LeadTable {
  Utf8Lead row[256];
};

constexpr Utf8LeadTable MakeUtf8LeadTable() {
  Utf8LeadTable t{};
  for (uint32_t b = 0; b < 256; ++b) t.row[b] = Utf8LeadFor(b);
  return t;
}

inline constexpr Utf8LeadTable kUtf8Leads = MakeUtf8LeadTable();

// Utf8Next with 4 bytes readable at p, for a sink that takes the code point of each form (BMP when the form
// is shorter than 4 bytes): one table test of the word decides the form, and once it passed the value is
// the bytes' weighted sum less the weight of their fixed bits.
template <typename Sink>
[[gnu::always_inline]] inline void Utf8DecodeAhead(const char*& p, Sink&& sink) {
  const auto* s = reinterpret_cast<const uint8_t*>(p);
  const uint32_t b0 = s[0];
  if (b0 < 0x80u) [[likely]] {
    p += 1;
    return sink.Bmp(b0);
  }
  uint32_t w;
  std::memcpy(&w, s, sizeof w);
  if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap32(w);
  const Utf8Lead lead = kUtf8Leads.row[b0];
  if ((w & lead.mask) == lead.expect) [[likely]] {
    const uint32_t b1 = s[1];
    if (b0 < 0xE0u) {
      p += 2;
      return sink.Bmp((b0 << 6) + b1 - 0x3080u);
    }
    const uint32_t b2 = s[2];
    if (b0 < 0xF0u) [[likely]] {
      p += 3;
      return sink.Bmp((b0 << 12) + (b1 << 6) + b2 - 0xE2080u);
    }
    const uint32_t v = (b0 << 18) + (b1 << 12) + (b2 << 6) + s[3] - 0x3C82080u;
    if (v - 0x10000u < 0x100000u) {
      p += 4;
      return sink.Supplementary(v);
    }
  }
  p += Utf8SubpartLength(s, 4);
  return sink.Bmp(kReplacementChar);
}

struct CodePointSink {
  uint32_t& cp;
  void Bmp(uint32_t v) { cp = v; }
  void Supplementary(uint32_t v) { cp = v; }
};

template <typename Out>
struct WideSink {
  Out*& out;
  void Bmp(uint32_t v) { *out++ = static_cast<Out>(v); }
  void Supplementary(uint32_t v) {
    if constexpr (sizeof(Out) == 2) {
      out = PutUtf16(v, out);
    } else {
      *out++ = v;
    }
  }
};

// Why the sequence at cursor (before end) is not a well-formed character, for the validating decoding.
inline QELSysUTF8Status Utf8Flaw(const char* cursor, const char* end) {
  const auto* s = reinterpret_cast<const uint8_t*>(cursor);
  const uint32_t b0 = s[0];
  unsigned following;
  uint32_t value;
  if ((b0 & 0xE0u) == 0xC0u) {
    following = 1;
    value = b0 & 0x1Fu;
  } else if ((b0 & 0xF0u) == 0xE0u) {
    following = 2;
    value = b0 & 0x0Fu;
  } else if ((b0 & 0xF8u) == 0xF0u) {
    following = 3;
    value = b0 & 0x07u;
  } else {
    return QELSysUTF8_InvalidLead;
  }
  const size_t room = static_cast<size_t>(end - cursor);
  for (unsigned i = 1; i <= following; ++i) {
    if (i >= room) return QELSysUTF8_NoRoom;
    if ((s[i] & 0xC0u) != 0x80u) return QELSysUTF8_Incomplete;
    value = (value << 6) | (s[i] & 0x3Fu);
  }
  if (value > 0x10FFFFu || (value >= 0xD800u && value <= 0xDFFFu)) return QELSysUTF8_InvalidCodePoint;
  return QELSysUTF8_Overlong;
}

// The validating decoding of one character: the decoding above, which decides, and on failure the reason.
// Never reads at or after end; the cursor moves only on success.
inline QELSysUTF8Status Utf8Validate(const char*& cursor, const char* end, uint32_t& codePoint) {
  if (cursor >= end) return QELSysUTF8_NoRoom;
  const char* p = cursor;
  uint32_t value;
  if (!Utf8Next<true>(p, end, value)) return Utf8Flaw(cursor, end);
  codePoint = value;
  cursor = p;
  return QELSysUTF8_OK;
}

// One decoding step of the conversions, the steppers and the hashes (p < end): the bounds are tested
// only in the last three bytes.
[[gnu::always_inline]] inline uint32_t Utf8NextForConversion(const char*& p, const char* end) {
  uint32_t cp;
  if (end - p >= 4) {
    Utf8DecodeAhead(p, CodePointSink{cp});
  } else {
    Utf8Next<true>(p, end, cp);
  }
  return cp;
}

// A code point from UTF-16 at p (p < end): a high surrogate pairs only with a following low one.
template <typename Unit>
inline uint32_t NextUtf16(const Unit*& p, const Unit* end) {
  const uint32_t u = static_cast<uint16_t>(*p++);
  if (IsHighSurrogate(u) && p < end && IsLowSurrogate(static_cast<uint16_t>(*p))) {
    return CombinePair(u, static_cast<uint16_t>(*p++));
  }
  return u;
}

// Between vector attempts the conversions go element by element for this many elements: on short runs of
// ASCII between other characters the vector blocks cost more than they save.
constexpr ptrdiff_t kScalarStretch = 32;

// Widens the 8 bytes at p into 8 units stored whole at out and moves both cursors past the leading ASCII
// bytes only (at least one when *p is ASCII): a word of them per step where ASCII runs are too short for
// the 16-byte blocks.
template <typename Out>
[[gnu::always_inline]] inline void PassAsciiWord(const char*& p, Out*& out) {
  uint64_t q;
  std::memcpy(&q, p, sizeof q);
  if constexpr (std::endian::native != std::endian::little) q = __builtin_bswap64(q);
  // Bit 63 stands in for a non-ASCII eighth byte: at most 7 bytes pass, without a test for a word all ASCII.
  const unsigned ascii = static_cast<unsigned>(__builtin_ctzll((q | 1ull << 63) & 0x8080808080808080ull)) >> 3;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i units = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(q)), zero);
  if constexpr (sizeof(Out) == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(units, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(units, zero));
  }
#else
  for (unsigned i = 0; i < 8; ++i) out[i] = static_cast<Out>((q >> (8 * i)) & 0xFFu);
#endif
  p += ascii;
  out += ascii;
}

// The unbounded stretch of the UTF-8 to UTF-16/32 conversions: decoding without bounds tests while 4 or
// more bytes remain and, when Bounded, while 2 or more units of room remain before outEnd. ASCII goes 16
// bytes at a time, or 8 between other characters: a block is widened and stored whole and the cursors move
// past its leading ASCII bytes only; bounded, the whole block must lie where 2 units of room remain
// (unbounded the output has a unit per input byte).
template <bool Bounded, typename Out>
[[gnu::always_inline]] inline void Utf8ToWideRun(const char*& cursor, const char* end, Out*& outCursor,
                          std::type_identity_t<const Out*> outEnd) {
  // Local cursors, which the compiler keeps in registers whatever the callers' cursors may alias.
  const char* p = cursor;
  Out* out = outCursor;
  while (end - p >= 8 && (!Bounded || outEnd - out >= 8)) {
#if defined(__SSE2__)
    if constexpr (sizeof(Out) == 2) {
      if (end - p >= 16 && (!Bounded || outEnd - out >= 17) && static_cast<uint8_t>(*p) < 0x80u) {
        const size_t limit = Bounded ? std::min<size_t>(end - p, outEnd - out - 1) : size_t(end - p);
        const size_t ascii = WidenAscii(p, limit, reinterpret_cast<uint16_t*>(out));
        p += ascii;
        out += ascii;
      }
      if (end - p >= static_cast<ptrdiff_t>(kUtf8ChunkReach)) {
        const size_t room = Bounded ? size_t(outEnd - out) : size_t(end - p);
        const VectorRun run = DecodeUtf8Blocks(p, size_t(end - p), reinterpret_cast<uint16_t*>(out), room);
        p += run.read;
        out += run.written;
        // Stopped before an ASCII block (for the run above), or before a form or flaw decoded one by one.
        if (run.read != 0) continue;
      }
    }
#endif
    // p < stop keeps 8 bytes before the end for the ASCII words and the decoding without bounds tests.
    const char* const stop = end - p - 7 > kScalarStretch ? p + kScalarStretch : end - 7;
    while (p < stop && (!Bounded || outEnd - out >= 8)) {
      if (static_cast<uint8_t>(*p) < 0x80u) {
        PassAsciiWord(p, out);
      } else {
        Utf8DecodeAhead(p, WideSink<Out>{out});
      }
    }
  }
  while (end - p >= 4 && (!Bounded || outEnd - out >= 2)) Utf8DecodeAhead(p, WideSink<Out>{out});
  cursor = p;
  outCursor = out;
}

// The unbounded stretch of the UTF-16 to UTF-8 conversions: while units remain and, when Bounded, while
// 4 or more bytes of room remain before outEnd. ASCII goes 16 units at a time, stored whole as above;
// bounded, the whole block must lie where 4 bytes of room remain (unbounded the output has 3 bytes per unit).
// Other text without surrogates goes 8 units a block; surrogates and the last units go one by one.
template <bool Bounded, typename Unit>
inline void Utf16ToUtf8Run(const Unit*& p, const Unit* end, char*& out, const char* outEnd) {
  static_assert(sizeof(Unit) == 2);
  while (p < end && (!Bounded || outEnd - out >= 4)) {
#if defined(__SSE2__)
    if (end - p >= 16 && (!Bounded || outEnd - out >= 19) && static_cast<uint16_t>(*p) < 0x80u) {
      const size_t limit = Bounded ? std::min<size_t>(end - p, outEnd - out - 3) : size_t(end - p);
      const size_t ascii = NarrowAscii(reinterpret_cast<const uint16_t*>(p), limit, out);
      p += ascii;
      out += ascii;
    }
#endif
    if (end - p >= static_cast<ptrdiff_t>(kBmpBlockReach)) {
      const size_t room = Bounded ? size_t(outEnd - out) : SIZE_MAX;
      const VectorRun run = EncodeBmpBlocks(reinterpret_cast<const uint16_t*>(p), size_t(end - p), out, room);
      p += run.read;
      out += run.written;
      // Stopped after an ASCII block (for the ASCII run above), or before a surrogate or the end.
      if (run.read != 0) continue;
    }
    const Unit* const stop = end - p > kScalarStretch ? p + kScalarStretch : end;
    while (p < stop && (!Bounded || outEnd - out >= 4)) {
      const uint32_t u = static_cast<uint16_t>(*p);
      if (u < 0x80u) {
        *out++ = static_cast<char>(u);
        ++p;
      } else if (u < 0x800u) {
        out[0] = static_cast<char>(0xC0u | (u >> 6));
        out[1] = static_cast<char>(0x80u | (u & 0x3Fu));
        out += 2;
        ++p;
      } else if (u - 0xD800u >= 0x800u) {
        out[0] = static_cast<char>(0xE0u | (u >> 12));
        out[1] = static_cast<char>(0x80u | ((u >> 6) & 0x3Fu));
        out[2] = static_cast<char>(0x80u | (u & 0x3Fu));
        out += 3;
        ++p;
      } else [[unlikely]] {
        // Surrogates go through the pairing rule.
        out = Utf8EncodeCodePoint(NextUtf16(p, end), out);
      }
    }
  }
}

}  // namespace vek
