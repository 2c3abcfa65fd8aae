// Small helpers of the JSON tests: string texts in and out, and the text an element writes.
#pragma once

#include <veksys/json.h>

#include <string>
#include <string_view>

namespace vek::test {

// The narrow (UTF-8 in the tests' environment) bytes of a string.
inline std::string Narrow(const VEKUnicodeString& s) { return std::string(s.ConvertToChar(), size_t(s.GetLengthInByte())); }

inline std::u16string Units(const VEKUnicodeString& s) {
  const auto* units = reinterpret_cast<const char16_t*>(s.ConvertToUCChar());
  return units == nullptr ? std::u16string() : std::u16string(units, size_t(s.GetLengthInChar()));
}

// A UTF-16 string holding exactly the given units.
inline VEKUnicodeString Wide(std::u16string_view units) {
  VEKUnicodeString s;
  for (char16_t u : units) s += VEKUnicodeChar::BuildFromUCChar32(u);
  return s;
}

inline std::string Written(QELSysJSONBase& element, bool compact, HRESULT expected = S_OK) {
  VEKUnicodeString out;
  const HRESULT hr = element.SaveAsJSON(out, compact, VEKUnicodeString());
  return hr == expected ? Narrow(out) : "unexpected result " + std::to_string(hr) + ": " + Narrow(out);
}

}  // namespace vek::test
