// Character stepping of QELSysCodePage (one multibyte character at a time as UTF-16, UTF-32 or
// UTF-8) and the round-trip checks built on it. Nothing here allocates.
#include <veksys/codepage.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text/icu_codepage.h"
#include "strings/encoding/codepage_tables.h"
#include "strings/encoding/utf_codec.h"

namespace {

constexpr size_t kUnknown = static_cast<size_t>(-1);

// One UTF-8 step with the library's one decoding: a character, or U+FFFD for a maximal ill-formed subpart.
// At the end: 0, no move. With no known end the text's NUL ends any sequence, as a byte that cannot
// continue it.
uint32_t Utf8Step(const char*& cursor, size_t& remaining) {
  uint32_t codePoint = 0;
  if (remaining == kUnknown) {
    vek::Utf8Next<false>(cursor, nullptr, codePoint);
    return codePoint;
  }
  if (remaining == 0) return 0;
  const char* const start = cursor;
  codePoint = vek::Utf8NextForConversion(cursor, cursor + remaining);
  remaining -= static_cast<size_t>(cursor - start);
  return codePoint;
}

// A code point from the 1 or 2 units of one character.
uint32_t CodePointOf(const unsigned short* units, int count) {
  if (count == 2 && vek::IsHighSurrogate(units[0])) return vek::CombinePair(units[0], units[1]);
  return units[0];
}

}  // namespace

int QELSysCodePage::NextCodePageChar(unsigned short* destination, const char*& cursor, size_t& remaining) const {
  int length;
  if (remaining == kUnknown) {
    // The byte after a lead is there (at worst the terminator, which no lead takes).
    length = vek::strings::CharLengthAt(m_codePage, cursor, cursor + 2);
  } else {
    // At the end nothing is taken (the count must not wrap below 0).
    if (remaining == 0) return 0;
    char copy[5] = {};
    const size_t copied = std::min<size_t>(remaining, sizeof copy);
    std::memcpy(copy, cursor, copied);
    length = vek::strings::CharLengthAt(m_codePage, copy, copy + copied);
  }
  if (length == 0) {
    destination[0] = 0;
    ++cursor;
    if (remaining != kUnknown) --remaining;
    return 1;
  }
  const int taken = static_cast<int>(std::min<size_t>(remaining, size_t(length)));
  int produced;
  if (IsValid()) {
    produced = vek::platform::CodePageToUTF16(m_codePage, cursor, taken, destination, 2);
  } else {
    // The identity converter widens each byte to a unit.
    destination[0] = static_cast<unsigned char>(cursor[0]);
    produced = 1;
  }
  cursor += taken;
  if (remaining != kUnknown) remaining -= size_t(taken);
  return produced;
}

int QELSysCodePage::GetNextMultiByteCharAsUTF16(unsigned short* destination, const char*& cursor,
                                                size_t& remaining) const {
  if (destination == nullptr || cursor == nullptr) return 0;
  if (!m_isUTF8) return NextCodePageChar(destination, cursor, remaining);
  const char* const start = cursor;
  const uint32_t codePoint = Utf8Step(cursor, remaining);
  if (cursor == start) return 0;
  return static_cast<int>(vek::PutUtf16(codePoint, destination) - destination);
}

int QELSysCodePage::NextAsUTF32(unsigned int& codePoint, const char*& cursor, size_t& remaining) const {
  if (cursor == nullptr) return 0;
  if (m_isUTF8) {
    const char* const start = cursor;
    codePoint = Utf8Step(cursor, remaining);
    return cursor == start ? 0 : 1;
  }
  unsigned short units[2] = {0, 0};
  const int count = NextCodePageChar(units, cursor, remaining);
  if (count < 1) return count;
  codePoint = CodePointOf(units, count);
  return count;
}

int QELSysCodePage::NextAsUTF8(char* destination, const char*& cursor, size_t& remaining) const {
  if (destination == nullptr || cursor == nullptr) return 0;
  if (m_isUTF8) {
    // A well-formed character's own bytes; EF BF BD for an ill-formed subpart, as the UTF-16 step gives U+FFFD.
    const char* const start = cursor;
    const uint32_t codePoint = Utf8Step(cursor, remaining);
    if (cursor == start) return 0;
    return static_cast<int>(vek::Utf8EncodeCodePoint(codePoint, destination) - destination);
  }
  unsigned short units[2] = {0, 0};
  const int count = NextCodePageChar(units, cursor, remaining);
  if (count < 1) return count;
  return static_cast<int>(vek::Utf8EncodeCodePoint(CodePointOf(units, count), destination) - destination);
}

int QELSysCodePage::GetNextMultiByteCharAsUTF32(unsigned int& codePoint, const char*& cursor,
                                                size_t& remaining) const {
  return NextAsUTF32(codePoint, cursor, remaining);
}

int QELSysCodePage::GetNextMultiByteCharAsUTF8(char* destination, const char*& cursor, size_t& remaining) const {
  return NextAsUTF8(destination, cursor, remaining);
}

int QELSysCodePage::GetNextMultiByteCharAsUTF16_unsafe(unsigned short* destination, const char*& cursor) const {
  size_t remaining = kUnknown;
  return GetNextMultiByteCharAsUTF16(destination, cursor, remaining);
}

int QELSysCodePage::GetNextMultiByteCharAsUTF32_unsafe(unsigned int& codePoint, const char*& cursor) const {
  size_t remaining = kUnknown;
  return NextAsUTF32(codePoint, cursor, remaining);
}

int QELSysCodePage::GetNextMultiByteCharAsUTF8_unsafe(char* destination, const char*& cursor) const {
  size_t remaining = kUnknown;
  return NextAsUTF8(destination, cursor, remaining);
}

int QELSysCodePage::CanConvertMBCSToUTF16(const char* text, size_t length) const {
  if (text == nullptr || length == 0) return 0;
  const char* cursor = text;
  size_t remaining = length;
  while (remaining > 0) {
    const char* const start = cursor;
    unsigned short units[3] = {0, 0, 0};
    const int count = GetNextMultiByteCharAsUTF16(units, cursor, remaining);
    if (count > 2) {
      std::fputs("ERROR: QELSysCodePage::CanConvertMBCSToUTF16 - an overflow has occurred!\n", stderr);
      std::fflush(stderr);
      return -1;
    }
    const int consumed = static_cast<int>(cursor - start);
    if (consumed == 0) {
      std::fputs("ERROR: QELSysCodePage::GetNextMultiByteCharAsUTF16 is probably bugged!\n", stderr);
      std::fflush(stderr);
      return -1;
    }
    // Two units narrow to at most 6 bytes (two lone surrogates in UTF-8), then the NUL.
    char back[8] = {};
    int produced = 0;
    (this->*m_fromUTF16)(units, std::max(count, 0), back, &produced);
    if (produced != consumed || std::memcmp(back, start, size_t(consumed)) != 0) return -1;
  }
  return 0;
}

int QELSysCodePage::CanConvertUTF16ToMBCS(const unsigned short* text, int length) const {
  if (text == nullptr) return 0;
  for (int i = 0; i < length;) {
    const int units = vek::IsHighSurrogate(text[i]) && i + 1 < length ? 2 : 1;
    // The longest multibyte form and its NUL; the units decoded back and their NUL.
    char bytes[8] = {};
    int produced = 0;
    (this->*m_fromUTF16)(text + i, units, bytes, &produced);
    unsigned short back[8] = {};
    const char* source = bytes;
    int sourceLength = produced;
    int size = -1;
    (this->*m_toUTF16)(source, sourceLength, back, size);
    if (size != units || std::memcmp(back, text + i, size_t(units) * 2) != 0) return -1;
    i += units;
  }
  return 0;
}
