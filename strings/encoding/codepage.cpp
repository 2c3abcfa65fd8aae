// QELSysCodePage construction and its three converter pairs: code page (through ICU), UTF-8
// (through QELSysUCAlgorithm) and identity.
#include <veksys/codepage.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <veksys/ucalgorithm.h>

#include "platform/text/icu_codepage.h"
#include "strings/encoding/codepage_tables.h"

namespace {

constexpr uint64_t kFailed = static_cast<uint64_t>(-1);

char* DuplicateText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// Digits up to the first other character; a name without leading digits reads as 0.
unsigned int ReadCodePageNumber(const char* name) {
  if (std::strcmp(name, "UTF-8") == 0) return vek::strings::kUTF8CodePage;
  unsigned int n = 0;
  for (const char* p = name; *p >= '0' && *p <= '9'; ++p) n = n * 10u + static_cast<unsigned int>(*p - '0');
  return n;
}

// Steps characters from p while p is before limit and count is below capacity, reading nothing at or
// after end; true when it stopped on a NUL byte. Each character gives ICU one unit.
bool CountChars(unsigned int codePage, const char*& p, const char* limit, const char* end, int& count,
                int capacity) {
  while (count < capacity && p < limit) {
    const int n = vek::strings::CharLengthAt(codePage, p, end);
    if (n == 0) return true;
    p += n;
    ++count;
  }
  return false;
}

// Pointers print as Windows prints %p: 16 upper-case hexadecimal digits.
void PrintPointer(const void* p) { std::fprintf(stderr, " %016" PRIXPTR, reinterpret_cast<uintptr_t>(p)); }

}  // namespace

QELSysCodePage::QELSysCodePage(const char* name)
    : m_toUTF16(&QELSysCodePage::_CPtoUC2ByIdentity), m_fromUTF16(&QELSysCodePage::_UC2toCPByIdentity) {
  ParseName(name);
}

QELSysCodePage::QELSysCodePage(const char* name, int maxCharSize, const char* langString)
    : m_toUTF16(&QELSysCodePage::_CPtoUC2ByIdentity), m_fromUTF16(&QELSysCodePage::_UC2toCPByIdentity) {
  m_maxCharSize = maxCharSize;
  _Reinitialize(name, maxCharSize, langString);
}

QELSysCodePage::~QELSysCodePage() { std::free(m_name); }

void QELSysCodePage::_Reinitialize(const char* name, int maxCharSize, const char* /*langString*/) {
  m_maxCharSize = maxCharSize;
  if (name != nullptr && m_name != nullptr && std::strcmp(name, m_name) == 0) return;
  m_isUTF8 = false;
  ParseName(name);
}

void QELSysCodePage::ParseName(const char* name) {
  const unsigned int number = name != nullptr ? ReadCodePageNumber(name) : 0;
  const bool accepted = name != nullptr && vek::strings::IsSupportedCodePage(number);
  std::free(m_name);
  m_name = DuplicateText(accepted ? name : "Identity");
  if (!accepted) {
    m_toUTF16 = &QELSysCodePage::_CPtoUC2ByIdentity;
    m_fromUTF16 = &QELSysCodePage::_UC2toCPByIdentity;
    return;
  }
  m_codePage = number;
  m_isUTF8 = number == vek::strings::kUTF8CodePage;
  if (m_isUTF8) {
    m_toUTF16 = &QELSysCodePage::_UTF8toUTF16;
    m_fromUTF16 = &QELSysCodePage::_UTF16toUTF8;
    m_maxCharSize = 4;
  } else {
    m_toUTF16 = &QELSysCodePage::_CPtoUC2;
    m_fromUTF16 = &QELSysCodePage::_UC2toCP;
  }
}

const char* QELSysCodePage::GetCodePageName() const { return m_name != nullptr ? m_name : ""; }
int QELSysCodePage::GetMultiByteCharMaxSize() const { return m_maxCharSize; }
bool QELSysCodePage::IsUTF8() const { return m_isUTF8; }
bool QELSysCodePage::IsValid() const {
  return m_toUTF16 != &QELSysCodePage::_CPtoUC2ByIdentity && m_fromUTF16 != &QELSysCodePage::_UC2toCPByIdentity;
}

void QELSysCodePage::ConvertMBCSToUTF16(const char* source, int length, unsigned short* destination,
                                        int* produced) const {
  int size = -1;
  (this->*m_toUTF16)(source, length, destination, size);
  if (produced != nullptr) *produced = size;
}

size_t QELSysCodePage::ConvertMBCSToUTF16(const char*& source, size_t& length, unsigned short* destination,
                                          size_t capacity) const {
  // The converters count in int: a longer text converts a chunk of INT_MAX bytes at a time.
  const size_t beyond = length > size_t(INT_MAX) && length != size_t(-1) ? length - size_t(INT_MAX) : 0;
  int sourceLength = static_cast<int>(length - beyond);
  int size = static_cast<int>(std::min(capacity, size_t(INT_MAX)));
  const uint64_t result = (this->*m_toUTF16)(source, sourceLength, destination, size);
  length = size_t(std::max(sourceLength, 0)) + beyond;
  if (length == 0) source = nullptr;
  return static_cast<size_t>(result);
}

void QELSysCodePage::ConvertUTF16ToMBCS(const unsigned short* source, int length, char* destination,
                                        int* produced) const {
  (this->*m_fromUTF16)(source, length, destination, produced);
}

uint64_t QELSysCodePage::_CPtoUC2(const char*& source, int& sourceLength, unsigned short* destination,
                                  int& destinationSize) const {
  const int capacity = destinationSize;
  destinationSize = 0;
  if (capacity <= 0) {
    if (destination == nullptr) return 0;
    // One pass into room the caller must have anyway (a unit per byte); only a longer result
    // is measured first.
    int produced = 0;
    if (source != nullptr && sourceLength >= -1 && sourceLength != 0) {
      const int bytes = sourceLength == -1 ? static_cast<int>(std::strlen(source)) + 1 : sourceLength;
      produced = vek::platform::CodePageToUTF16(m_codePage, source, bytes, destination, bytes);
      if (produced == 0) {
        const int needed = vek::platform::CodePageToUTF16(m_codePage, source, bytes, nullptr, 0);
        if (needed > 0) produced = vek::platform::CodePageToUTF16(m_codePage, source, bytes, destination, needed);
      }
    }
    destination[produced] = 0;
    destinationSize = produced;
    return static_cast<uint64_t>(produced);
  }
  if (destination == nullptr) return kFailed;
  if (source == nullptr) {
    destination[0] = 0;
    return kFailed;
  }
  if (sourceLength < 0) sourceLength = static_cast<int>(std::strlen(source));

  // Count whole characters that fit; the last bytes are stepped in a zeroed copy so that a lead
  // byte at the end never makes the stepping read beyond the source.
  const char* const end = source + sourceLength;
  const char* p = source;
  int count = 0;
  bool stoppedOnNul = false;
  if (end - source > 4) stoppedOnNul = CountChars(m_codePage, p, end - 4, end, count, capacity);
  if (!stoppedOnNul && count < capacity && p < end) {
    char scratch[6] = {};
    const ptrdiff_t tail = end - p;
    std::memcpy(scratch, p, size_t(tail));
    const char* q = scratch;
    stoppedOnNul = CountChars(m_codePage, q, scratch + tail, scratch + tail, count, capacity);
    if (q > scratch + tail) {
      std::fprintf(stderr,
                   "WARNING: QELSysCodePage::_CPtoUC2 read out of bounds... The input string must be invalid (at "
                   "least in this code page) or corrupted!");
      PrintPointer(scratch);
      PrintPointer(scratch + tail);
      PrintPointer(q);
      PrintPointer(scratch + sizeof scratch);
      std::fputc('\n', stderr);
      std::fflush(stderr);
    }
    p += q - scratch;
  }
  if (stoppedOnNul && p != end - 1) {
    std::fputs("WARNING: QELSysCodePage::_CPtoUC2 SrcSize parameter is invalid (a null character has been "
               "encountered in between the string).\n",
               stdout);
    std::fflush(stdout);
  }
  // A character cut by the length is converted from the bytes inside it only: the rest lies
  // outside what the caller gave.
  const int bytes = static_cast<int>(std::min<ptrdiff_t>(p - source, sourceLength));
  const int produced = bytes > 0 ? vek::platform::CodePageToUTF16(m_codePage, source, bytes, destination, capacity) : 0;
  destinationSize = produced;
  // Text that does not fit is never skipped: the source stays where it was.
  if (produced == 0 && bytes > 0) return kFailed;
  source += bytes;
  sourceLength -= bytes;
  if (sourceLength == 0) {
    source = nullptr;
    return static_cast<uint64_t>(produced);
  }
  return produced == 0 ? kFailed : static_cast<uint64_t>(produced);
}

uint64_t QELSysCodePage::_UTF8toUTF16(const char*& source, int& sourceLength, unsigned short* destination,
                                      int& destinationSize) const {
  if (destinationSize == -1) {
    int produced = 0;
    if (destination == nullptr) return 0;
    if (source != nullptr && sourceLength > 0)
      produced = static_cast<int>(
          QELSysUCAlgorithm::unchecked::utf8to16(source, source + sourceLength, destination) - destination);
    destination[produced] = 0;
    destinationSize = produced;
    return static_cast<uint64_t>(produced);
  }
  if (destinationSize <= 0) return static_cast<uint64_t>(static_cast<int64_t>(destinationSize));
  const unsigned int capacity = static_cast<unsigned int>(destinationSize);
  destinationSize = 0;
  if (destination == nullptr) return kFailed;
  const unsigned int written = QELSysUCAlgorithm::ConvertUTF8ToUTF16(source, sourceLength, destination, capacity);
  if (written == 0xFFFFFFFFu) return kFailed;
  // The terminator goes only where the capacity leaves room for it.
  if (written < capacity) destination[written] = 0;
  destinationSize = static_cast<int>(written);
  return written;
}

uint64_t QELSysCodePage::_CPtoUC2ByIdentity(const char*& source, int& sourceLength, unsigned short* destination,
                                            int& destinationSize) const {
  const bool bounded = destinationSize >= 1;
  const int count = bounded ? destinationSize : sourceLength;
  destinationSize = 0;
  if (destination == nullptr) return 0;
  int copied = 0;
  if (source != nullptr) {
    // A length of -1 stands for a NUL-terminated text.
    while ((count < 0 || copied < count) && (sourceLength < 0 ? source[copied] != 0 : copied < sourceLength)) {
      destination[copied] = static_cast<unsigned char>(source[copied]);
      ++copied;
    }
  }
  if (!bounded || copied < count) destination[copied] = 0;
  destinationSize = copied;
  if (source != nullptr) {
    source += copied;
    if (sourceLength > 0) sourceLength -= copied;
  }
  return static_cast<uint64_t>(copied);
}

void QELSysCodePage::_UC2toCP(const unsigned short* source, int length, char* destination, int* produced) const {
  if (destination == nullptr) return;
  int count = 0;
  if (source != nullptr && length != 0 && length >= -1) {
    const int units = length == -1 ? -1 : length;
    // One pass into the room the caller must have (the page's longest form per unit); a
    // measured pass only when that does not hold the result.
    const int64_t room = length == -1 ? 0 : int64_t(length) * (vek::strings::IsDoubleByteCodePage(m_codePage) ? 2 : 1);
    if (room > 0 && room <= INT_MAX) count = vek::platform::UTF16ToCodePage(m_codePage, source, units, destination, int(room));
    if (count == 0) {
      const int needed = vek::platform::UTF16ToCodePage(m_codePage, source, units, nullptr, 0);
      if (needed > 0) count = vek::platform::UTF16ToCodePage(m_codePage, source, units, destination, needed);
    }
  }
  destination[count] = 0;
  if (produced != nullptr) *produced = count;
}

void QELSysCodePage::_UTF16toUTF8(const unsigned short* source, int length, char* destination, int* produced) const {
  if (destination == nullptr) return;
  int count = 0;
  if (source != nullptr && length > 0)
    count = static_cast<int>(QELSysUCAlgorithm::unchecked::utf16to8(source, source + length, destination) - destination);
  destination[count] = 0;
  if (produced != nullptr) *produced = count;
}

void QELSysCodePage::_UC2toCPByIdentity(const unsigned short* source, int length, char* destination,
                                        int* produced) const {
  if (destination == nullptr) return;
  int count = 0;
  if (source != nullptr)
    for (; count < length; ++count) destination[count] = static_cast<char>(source[count] & 0xFFu);
  destination[count] = 0;
  if (produced != nullptr) *produced = count;
}
