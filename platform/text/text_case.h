// Character case mapping, classification and collation of single code points, over the C.UTF-8
// locale (classification, case) and the current C locale (collation).
#pragma once

#include <cstdint>

namespace vek::platform {

// Lower- and upper-case mapping of one code point in C.UTF-8; unmapped values come back as given.
uint32_t ToLowerCodePoint(uint32_t codePoint);
uint32_t ToUpperCodePoint(uint32_t codePoint);
// Lower-case mapping under the calling thread's current C locale (towlower): in the "C" locale
// only A-Z change.
uint32_t ToLowerCodePointCurrentLocale(uint32_t codePoint);

enum class CharClass { Alnum, Alpha, Cntrl, Digit, Graph, Lower, Print, Punct, Space, Upper, XDigit };
// Wide classification of one code point in C.UTF-8.
bool IsCharClass(uint32_t codePoint, CharClass kind);

// wcscoll of the two one-character texts under the current C locale.
int CollateCodePoints(uint32_t a, uint32_t b);

}  // namespace vek::platform
