// Windows locale names of the C locale's categories.
#pragma once

#include <veksys/export.h>

// The Windows locale name ("en-US") of the calling thread's C locale for a category (Windows
// numbering: 1 collation, 2 character type, 3 monetary, 4 numeric, 5 time), copied into
// destination and returned. Category 0, a null destination or a size below 85 give a static
// empty text. Thread-safe.
VEK_API const char16_t* QELGetNormalizedLocaleNameFromCLocale(int category, char16_t* destination, int size);
