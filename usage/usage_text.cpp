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

bool WriteRecordLine(QELSysTraceRotate& file, QELSysJSONObject& object) {
  VEKUnicodeString json;
  if (FAILED(object.Stringify(json, true, VEKUnicodeString()))) return false;
  std::string line = Utf8Of(json);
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
