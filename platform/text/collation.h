// Locale collation of UTF-16 texts through ICU.
#pragma once

namespace vek::platform {

constexpr int kCollateUnavailable = -2;

// -1, 0 or 1 by the ICU collator of the BCP-47 locale name (for example "en-US"), default
// strength; kCollateUnavailable when no collator can be opened. Collators are built once per
// name and kept for the life of the process. Thread-safe.
int CollateUtf16(const char* localeName, const char16_t* a, int na, const char16_t* b, int nb);

}  // namespace vek::platform
