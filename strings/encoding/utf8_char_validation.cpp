// The fully validating decoding of one UTF-8 character, shared by the character type and the UTF-8 checks.
#include "strings/encoding/utf_codec.h"
#include "veksys/unicodechar.h"

QELSysUTF8Status QELSysUTF8DecodeChar(const char*& cursor, const char* end, unsigned int& codePoint) {
  uint32_t value = 0;
  const QELSysUTF8Status status = vek::Utf8Validate(cursor, end, value);
  if (status == QELSysUTF8_OK) codePoint = value;
  return status;
}
