// Locale collation of UTF-16 texts and the full-width fold, for the string orderings and the
// number conversions. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include <veksys/export.h>

namespace vek::strings {

// The half-width form of a full-width unit (U+FF01-FF5E to ASCII, U+3000 to a blank, the
// full-width signs U+FFE0-FFE6 and U+FF5F-FF60 to theirs); any other unit is returned as it is.
VEK_API uint16_t FoldFullWidth(uint16_t unit);

// -1, 0 or 1 by the collation of the C locale's collation locale, full and half width equal;
// kCollationFailed when no collator is available.
constexpr int kCollationFailed = -2;
int CollateIgnoringWidth(const unsigned short* a, int na, const unsigned short* b, int nb);

}  // namespace vek::strings
