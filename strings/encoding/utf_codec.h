// Code-point arithmetic shared by the UTF conversions, the UTF-8 checks and the text hashes: encoding,
// the lenient, bounded and validating UTF-8 decodings, surrogate pairing and the vectorised ASCII runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Bytes the lenient decoding takes for a lead byte; 80-BF and F8-FF stand for themselves.
inline unsigned LenientSequenceLength(uint8_t lead) {
  return lead < 0xC0u ? 1u : lead < 0xE0u ? 2u : lead < 0xF0u ? 3u : lead < 0xF8u ? 4u : 1u;
}

// Utf8DecodeCodePoint: the following bytes are not tested, only their low 6 bits used. The caller
// guarantees the whole sequence (LenientSequenceLength of the lead) lies in its range.
inline uint32_t Utf8DecodeCodePoint(const char*& p) {
  const auto* s = reinterpret_cast<const uint8_t*>(p);
  const uint32_t b0 = s[0];
  if (b0 < 0xC0u || b0 >= 0xF8u) [[unlikely]] {
    p += 1;
    return b0;
  }
  if (b0 < 0xE0u) {
    p += 2;
    return ((b0 & 0x1Fu) << 6) | (s[1] & 0x3Fu);
  }
  if (b0 < 0xF0u) [[likely]] {
    p += 3;
    return ((b0 & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
  }
  p += 4;
  return ((b0 & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
}

// One decoding for both checked forms: the bounded one (Utf8ValidateNext, which accepts overlong forms,
// surrogates and values up to 1FFFFF) and, with Full, the validating one. Never reads at or after end;
// the cursor moves only on success.
template <bool Full>
inline QELSysUTF8Status Utf8DecodeChecked(const char*& cursor, const char* end, uint32_t& codePoint) {
  if (cursor >= end) return QELSysUTF8_NoRoom;
  const auto* s = reinterpret_cast<const uint8_t*>(cursor);
  const uint32_t b0 = s[0];
  unsigned following;
  uint32_t value;
  if (b0 < 0x80u) {
    codePoint = b0;
    ++cursor;
    return QELSysUTF8_OK;
  } else if ((b0 & 0xE0u) == 0xC0u) {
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
  if constexpr (Full) {
    if (value > 0x10FFFFu || (value >= 0xD800u && value <= 0xDFFFu)) return QELSysUTF8_InvalidCodePoint;
    static constexpr uint32_t kShortestBelow[4] = {0, 0x80u, 0x800u, 0x10000u};
    if (value < kShortestBelow[following]) return QELSysUTF8_Overlong;
  }
  codePoint = value;
  cursor += following + 1;
  return QELSysUTF8_OK;
}

// The decoding step of the UTF-8 to UTF-16/32 conversions: lenient while 4 or more bytes remain, bounded
// in the last three. A failed tail sequence moves the cursor one byte and returns false.
inline bool Utf8NextForConversion(const char*& p, const char* end, uint32_t& cp) {
  if (end - p >= 4) {
    cp = Utf8DecodeCodePoint(p);
    return true;
  }
  if (Utf8DecodeChecked<false>(p, end, cp) == QELSysUTF8_OK) return true;
  ++p;
  return false;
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

// The unbounded stretch of the UTF-8 to UTF-16/32 conversions: lenient decoding while 4 or more bytes remain
// and, when Bounded, while 2 or more units of room remain before outEnd. ASCII goes 16 bytes at a time: a
// block is widened and stored whole and the cursors move past its leading ASCII bytes only; bounded, the
// whole block must lie where 2 units of room remain (unbounded the output has a unit per input byte).
template <bool Bounded, typename Out>
inline void Utf8ToWideRun(const char*& p, const char* end, Out*& out, std::type_identity_t<const Out*> outEnd) {
  while (end - p >= 4 && (!Bounded || outEnd - out >= 2)) {
#if defined(__SSE2__)
    if constexpr (sizeof(Out) == 2) {
      if (end - p >= 16 && (!Bounded || outEnd - out >= 17) && static_cast<uint8_t>(*p) < 0x80u) {
        const size_t limit = Bounded ? std::min<size_t>(end - p, outEnd - out - 1) : size_t(end - p);
        const size_t ascii = WidenAscii(p, limit, reinterpret_cast<uint16_t*>(out));
        p += ascii;
        out += ascii;
      }
    }
#endif
    // p < stop keeps 4 bytes before the end for the lenient decoding.
    const char* const stop = end - p - 3 > kScalarStretch ? p + kScalarStretch : end - 3;
    while (p < stop && (!Bounded || outEnd - out >= 2)) {
      const uint8_t lead = static_cast<uint8_t>(*p);
      if (lead < 0x80u) {
        *out++ = static_cast<Out>(lead);
        ++p;
        continue;
      }
      const uint32_t cp = Utf8DecodeCodePoint(p);
      if constexpr (sizeof(Out) == 2) {
        out = PutUtf16(cp, out);
      } else {
        *out++ = cp;
      }
    }
  }
}

// The unbounded stretch of the UTF-16 to UTF-8 conversions: while units remain and, when Bounded, while
// 4 or more bytes of room remain before outEnd. ASCII goes 16 units at a time, stored whole as above;
// bounded, the whole block must lie where 4 bytes of room remain (unbounded the output has 3 bytes per unit).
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
