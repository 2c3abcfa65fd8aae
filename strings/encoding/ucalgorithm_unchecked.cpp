// The trusting UTF conversions of QELSysUCAlgorithm::unchecked: one template per direction, instantiated
// for the unsigned short and char16_t forms of UTF-16.
#include "strings/encoding/utf_codec.h"
#include "veksys/ucalgorithm.h"

namespace {

using namespace vek;

// Out is a UTF-16 unit type (writing units) or unsigned int (writing code points).
template <typename Out>
Out* Utf8ToWide(const char* p, const char* end, Out* out) {
  // Bounded is false, so the null outEnd is not read. The run returns with fewer than 4 bytes
  // left. It stores whole blocks and then advances past the ASCII part only, so out needs room for
  // one unit per input byte.
  Utf8ToWideRun<false>(p, end, out, nullptr);
  // The last three bytes, with bounds tests.
  while (p < end) {
    // A sequence cut off by end becomes U+FFFD: with E2 82 left, both bytes are taken as one
    // ill-formed subpart and a single replacement is written.
    const uint32_t cp = Utf8NextForConversion(p, end);
    if constexpr (sizeof(Out) == 2) {
      out = PutUtf16(cp, out);
    } else {
      *out++ = cp;
    }
  }
  return out;
}

template <typename Unit>
char* Utf16ToUtf8(const Unit* p, const Unit* end, char* out) {
  // The run consumes all input, so no tail loop follows. Room must be three bytes per unit; a lone
  // surrogate also takes three, D800 giving ED A0 80.
  Utf16ToUtf8Run<false>(p, end, out, nullptr);
  return out;
}

// A pair joins into one value, D83D DE00 giving 1F600, while a lone surrogate passes through
// unchanged.
template <typename Unit>
unsigned int* Utf16ToUtf32(const Unit* p, const Unit* end, unsigned int* out) {
  while (p < end) *out++ = NextUtf16(p, end);
  return out;
}

// Needs up to two units per value: 1F600 is written as D83D DE00.
template <typename Unit>
Unit* Utf32ToUtf16(const unsigned int* p, const unsigned int* end, Unit* out) {
  while (p < end) out = PutUtf16(*p++, out);
  return out;
}

}  // namespace

namespace QELSysUCAlgorithm::unchecked {

unsigned short* utf8to16(const char* begin, const char* end, unsigned short* out) {
  return Utf8ToWide(begin, end, out);
}
char16_t* utf8to16(const char* begin, const char* end, char16_t* out) { return Utf8ToWide(begin, end, out); }
unsigned int* utf8to32(const char* begin, const char* end, unsigned int* out) {
  return Utf8ToWide(begin, end, out);
}
char* utf16to8(const unsigned short* begin, const unsigned short* end, char* out) {
  return Utf16ToUtf8(begin, end, out);
}
char* utf16to8(const char16_t* begin, const char16_t* end, char* out) { return Utf16ToUtf8(begin, end, out); }
unsigned int* utf16to32(const unsigned short* begin, const unsigned short* end, unsigned int* out) {
  return Utf16ToUtf32(begin, end, out);
}
unsigned int* utf16to32(const char16_t* begin, const char16_t* end, unsigned int* out) {
  return Utf16ToUtf32(begin, end, out);
}
unsigned short* utf32to16(const unsigned int* begin, const unsigned int* end, unsigned short* out) {
  return Utf32ToUtf16(begin, end, out);
}
char16_t* utf32to16(const unsigned int* begin, const unsigned int* end, char16_t* out) {
  return Utf32ToUtf16(begin, end, out);
}
// Needs up to four bytes per value and checks no range, so surrogate values are encoded too.
char* utf32to8(const unsigned int* begin, const unsigned int* end, char* out) {
  while (begin < end) out = Utf8EncodeCodePoint(*begin++, out);
  return out;
}

}  // namespace QELSysUCAlgorithm::unchecked
