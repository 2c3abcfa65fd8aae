// Text helpers of the usage files and the writer of one record line.
#include <veksys/json.h>
#include <veksys/jsonescape.h>
#include <veksys/tracerotate.h>
#include <veksys/tsunicodestring.h>

#include <cstdio>

#include "usage/usage_internal.h"

namespace vek::usage {

std::string Utf8Of(const VEKUnicodeString& text) {
  size_t size = 0;
  text.ConvertToUTF8(nullptr, &size);
  if (size == 0) return {};
  std::string bytes(size, '\0');
  text.ConvertToUTF8(bytes.data(), &size);
  bytes.resize(size);
  return bytes;
}

VEKUnicodeString FromUnits(const char16_t* units, size_t n) {
  VEKUnicodeString out;
  if (n > 0) out.BuildFromWChar(units, n);
  return out;
}

VEKUnicodeString EscapedCopy(const VEKUnicodeString& text) {
  VEKUnicodeString copy = text;
  QELSysJSONStringEscape(copy);
  return copy;
}

namespace {

// Compact JSON has control characters only inside strings, where the string escaping leaves all
// but \b \t \n \f \r as they are: a NUL would cut the write short of its "\n" and the others
// are not valid JSON. Each becomes its \u escape.
std::string WithControlsEscaped(std::string text) {
  size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20) ++at;
  if (at == text.size()) return text;
  std::string out(text, 0, at);
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20) {
      out += char(c);
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", c);
    out += escape;
  }
  return out;
}

}  // namespace

bool WriteRecordLine(QELSysTraceRotate& file, QELSysJSONObject& object) {
  VEKUnicodeString json;
  if (FAILED(object.Stringify(json, true, VEKUnicodeString()))) return false;
  std::string line = WithControlsEscaped(Utf8Of(json));
  if (line.empty()) return false;
  line += '\n';
  return file.Write(line.c_str()) >= 0;
}

VEKUnicodeString DecimalHash(const VEKUnicodeString& text) {
  VEKSysTSUnicodeString hashed;
  QEL::Copy(hashed, text);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", hashed.HashFunc());
  return VEKUnicodeString(digits);
}

bool HoldsPathSeparator(const VEKUnicodeString& text) {
  const auto* units = text.ConvertToUCChar();
  const int n = text.GetLengthInChar();
  for (int i = 0; units != nullptr && i < n; ++i)
    if (units[i] == u'/' || units[i] == u'\\') return true;
  return false;
}

}  // namespace vek::usage
