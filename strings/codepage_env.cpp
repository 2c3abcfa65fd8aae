// The environment converter of the strings: for now always UTF-8 (code page 65001), through the
// UTF conversions of QELSysUCAlgorithm.
#include <cstdlib>
#include <cstring>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>

#include "strings/string_pool.h"
#include "strings/utf_codec.h"

namespace {

constexpr unsigned int kUTF8CodePage = 65001;

char* DuplicateName(const char* name) {
  const char* text = name != nullptr ? name : "";
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

QELSysCodePage::QELSysCodePage(const char* name)
    : m_name(DuplicateName(name)), m_codePage(kUTF8CodePage), m_maxCharSize(4), m_isUTF8(true) {}

QELSysCodePage::~QELSysCodePage() { std::free(m_name); }

const QELSysCodePage& QELSysCodePage::GetEnvConverter() {
  static const QELSysCodePage* const s_converter = [] {
    static QELSysCodePage utf8("UTF-8");
    vek::strings::SetStringModuleFlags(utf8.IsUTF8() ? 1 : 0);
    return &utf8;
  }();
  return *s_converter;
}

const char* QELSysCodePage::GetCodePageName() const { return m_name != nullptr ? m_name : ""; }
int QELSysCodePage::GetMultiByteCharMaxSize() const { return m_maxCharSize; }
bool QELSysCodePage::IsUTF8() const { return m_isUTF8; }
bool QELSysCodePage::IsValid() const { return true; }

void QELSysCodePage::ConvertMBCSToUTF16(const char* source, int length, unsigned short* destination,
                                        int* produced) const {
  int count = 0;
  if (destination != nullptr) {
    if (source != nullptr && length > 0)
      count = static_cast<int>(QELSysUCAlgorithm::unchecked::utf8to16(source, source + length, destination) -
                               destination);
    destination[count] = 0;
  }
  if (produced != nullptr) *produced = count;
}

size_t QELSysCodePage::ConvertMBCSToUTF16(const char*& source, size_t& length, unsigned short* destination,
                                          size_t capacity) const {
  if (source == nullptr || destination == nullptr || capacity == 0) return static_cast<size_t>(-1);
  int remaining = static_cast<int>(length);
  const unsigned int written = QELSysUCAlgorithm::ConvertUTF8ToUTF16(source, remaining, destination,
                                                                      static_cast<unsigned int>(capacity));
  if (written == 0xFFFFFFFFu) return static_cast<size_t>(-1);
  if (written < capacity) destination[written] = 0;
  length = static_cast<size_t>(remaining);
  if (remaining == 0) source = nullptr;
  return written;
}

void QELSysCodePage::ConvertUTF16ToMBCS(const unsigned short* source, int length, char* destination,
                                        int* produced) const {
  if (destination == nullptr) return;
  int count = 0;
  if (source != nullptr && length > 0)
    count = static_cast<int>(QELSysUCAlgorithm::unchecked::utf16to8(source, source + length, destination) -
                             destination);
  destination[count] = 0;
  if (produced != nullptr) *produced = count;
}

namespace {

// One UTF-8 step: lenient while 4 or more bytes remain, checked in the last three, where a
// failure yields code point 0 and moves one byte.
uint32_t Utf8NextCodePoint(const char*& cursor, const char* end) {
  if (cursor >= end) return 0;
  if (end - cursor >= 4) return veksys::utf::Utf8DecodeCodePoint(cursor);
  uint32_t codePoint = 0;
  if (veksys::utf::Utf8DecodeChecked<false>(cursor, end, codePoint) == QELSysUTF8_OK) return codePoint;
  ++cursor;
  return 0;
}

int PutUnits(uint32_t codePoint, unsigned short* destination) {
  return static_cast<int>(veksys::utf::PutUtf16(codePoint, destination) - destination);
}

}  // namespace

int QELSysCodePage::GetNextMultiByteCharAsUTF16(unsigned short* destination, const char*& cursor,
                                                size_t& remaining) const {
  if (destination == nullptr || cursor == nullptr) return 0;
  const char* start = cursor;
  const uint32_t codePoint = Utf8NextCodePoint(cursor, cursor + remaining);
  remaining -= static_cast<size_t>(cursor - start);
  return cursor == start ? 0 : PutUnits(codePoint, destination);
}

int QELSysCodePage::GetNextMultiByteCharAsUTF16_unsafe(unsigned short* destination, const char*& cursor) const {
  if (destination == nullptr || cursor == nullptr) return 0;
  // The checked decoding stops at the first byte that does not continue the character (a NUL
  // among them), so an unknown length never reads past the terminator.
  uint32_t codePoint = 0;
  if (veksys::utf::Utf8DecodeChecked<false>(cursor, cursor + 4, codePoint) != QELSysUTF8_OK) {
    ++cursor;
    codePoint = 0;
  }
  return PutUnits(codePoint, destination);
}
