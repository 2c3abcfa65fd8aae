// Helpers of the string editing tests: UTF-16 strings from literals, their units, block facts.
#pragma once

#include <string>
#include <utility>

#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"

namespace edit_test {

// A UTF-16 string holding exactly the given units (lone surrogates included).
inline VEKUnicodeString Wide(std::u16string_view units) {
  VEKUnicodeString s;
  for (char16_t u : units) s += VEKUnicodeChar::BuildFromUCChar32(u);
  return s;
}

// The same ASCII text in a UTF-16 block.
inline VEKUnicodeString WideAscii(const char* text) {
  VEKUnicodeString s;
  for (const char* p = text; *p != 0; ++p) s += VEKUnicodeChar(*p);
  return s;
}

inline std::u16string Units(const VEKUnicodeString& s) {
  const unsigned short* p = s.ConvertToUCChar();
  return p == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(p), size_t(s.GetLengthInChar()));
}

template <class S>
S MovedFrom() {
  S s;
  S taker(std::move(s));
  return s;
}

template <class S>
const char* DataOf(const S& s) {
  return QELStringRepAccess::LayoutData(s);
}

template <class S>
int RefCount(const S& s) {
  return vek::strings::RepOf(DataOf(s))->refCount.load();
}

}  // namespace edit_test
