// Locale-independent number reading: the C locale's decimal point whatever the process locale.
#pragma once

namespace vek::platform {

// Reads the longest decimal or hexadecimal floating prefix of text (leading blanks, optional sign,
// inf and nan included) in the C locale, as atof does: 0.0 without digits, +-HUGE_VAL on overflow.
// Thread-safe.
double ParseDoubleC(const char* text);

}  // namespace vek::platform
