// The string hash of the HTTP caches and the cookie store.
#pragma once

#include <veksys/export.h>

// h = h * 37 + byte (as a signed 8-bit value) over every byte of a text shorter than 128 bytes,
// over every (n / 64)-th byte of a longer one, masked to 31 bits; 0 for an empty or null text.
VEK_API unsigned int VEKHttpStringHash(const char* text);

namespace vek::http {

// The same hash over the text with A-Z taken as a-z, for keys compared ignoring case.
unsigned int FoldedStringHash(const char* text);

}  // namespace vek::http
