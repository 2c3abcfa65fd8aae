// Small helpers of the path tests: texts of paths and strings as std::u16string, and UTF-8 for
// failure messages.
#pragma once

#include <veksys/path.h>

#include <cstdio>
#include <string>

namespace vek::test {

inline std::u16string TextOf(const QELSysPathImpl& p) {
  return p.getText() != nullptr ? std::u16string(p.getText(), p.getLength()) : std::u16string();
}

// Both unit types are 16 bits wide, which the cast relies on. A null buffer gives an empty text.
inline std::u16string TextOf(const VEKUnicodeString& s) {
  const unsigned short* units = s.ConvertToUCChar();
  return units != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(units), size_t(s.GetLengthInChar()))
                          : std::u16string();
}

// The result code is ignored: if GetAsString fails without writing, s is still empty and so is the
// text.
inline std::u16string TextOf(const QELSysPath& p) {
  VEKUnicodeString s;
  p.GetAsString(s);
  return TextOf(s);
}

inline VEKUnicodeString Vus(const std::u16string& text) {
  VEKUnicodeString s;
  s.BuildFromWChar(text.c_str(), text.size());
  return s;
}

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

}  // namespace vek::test
