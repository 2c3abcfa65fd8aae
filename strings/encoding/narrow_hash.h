// The djb2 hash the string-keyed tables, the dictionary and the command-line arguments share:
// 5381, then hash * 33 + byte for each byte taken as a signed char (so bytes above 0x7F count as
// negative, as the stored tables were built), in 32 bits; 5381 for null.
#pragma once

#include <cstdint>

namespace vek {

inline uint32_t SignedDjb2(const char* text) {
  uint32_t hash = 5381;
  if (text == nullptr) return hash;
  for (const char* p = text; *p != '\0'; ++p) hash = hash * 33 + static_cast<uint32_t>(static_cast<signed char>(*p));
  return hash;
}

}  // namespace vek
