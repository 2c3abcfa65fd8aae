// The UTF-8 checks of QELSysUCAlgorithm: the length of one valid character and the validity of a range.
#include <cstring>

#include "veksys/ucalgorithm.h"
#include "veksys/unicodechar.h"

namespace QELSysUCAlgorithm {

int CharUTF8Len(const char* p, size_t n) {
  if (p == nullptr || n == 0) return -1;
  if (*p == '\0') return 0;
  // Up to the NUL: a character is at most 4 bytes and a NUL never continues one.
  if (n == static_cast<size_t>(-1)) n = strnlen(p, 4);
  const char* cursor = p;
  unsigned int codePoint;
  if (QELSysUTF8DecodeChar(cursor, p + n, codePoint) != QELSysUTF8_OK) return -1;
  return static_cast<int>(cursor - p);
}

int IsUTF8(const char*& p, size_t n) {
  if (n == 0) return 0;
  if (p == nullptr) return -1;
  if (n == static_cast<size_t>(-1)) n = std::strlen(p);
  const char* cursor = p;
  const char* const end = p + n;
  unsigned int codePoint;
  while (cursor < end) {
    // ASCII needs no decoding; a NUL byte inside the range is a valid character.
    if (static_cast<unsigned char>(*cursor) < 0x80u) {
      ++cursor;
      continue;
    }
    if (QELSysUTF8DecodeChar(cursor, end, codePoint) != QELSysUTF8_OK) return -1;
  }
  return 0;
}

}  // namespace QELSysUCAlgorithm
