// ICU-backed code-page conversions. A UConverter must not be shared between threads, so each
// thread keeps one converter per code page it has used, closed when the thread ends.
#include "platform/icu_codepage.h"

#include <unicode/ucnv.h>

#include <cstring>

namespace vek::platform {
namespace {

struct IcuPage {
  unsigned int codePage;
  const char* icuName;
};

constexpr IcuPage kPages[] = {
    {437, "ibm-437"},          {874, "windows-874"},   {932, "windows-932"},   {936, "windows-936"},
    {949, "windows-949"},      {950, "windows-950"},   {1250, "windows-1250"}, {1251, "windows-1251"},
    {1252, "windows-1252"},    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"},
    {1256, "windows-1256"},    {1257, "windows-1257"}, {1258, "windows-1258"},
};
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];

int PageIndex(unsigned int codePage) {
  for (int i = 0; i < kPageCount; ++i)
    if (kPages[i].codePage == codePage) return i;
  return -1;
}

class ThreadConverters {
 public:
  ~ThreadConverters() {
    for (UConverter* c : m_converters)
      if (c != nullptr) ucnv_close(c);
  }
  // Null when ICU cannot open the page.
  UConverter* Get(int index) {
    UConverter*& slot = m_converters[index];
    if (slot == nullptr) {
      UErrorCode status = U_ZERO_ERROR;
      UConverter* c = ucnv_open(kPages[index].icuName, &status);
      if (U_FAILURE(status)) return nullptr;
      // ICU's own substitute for most Windows tables is 0x1A; the library answers "?".
      ucnv_setSubstChars(c, "?", 1, &status);
      slot = c;
    }
    return slot;
  }

 private:
  UConverter* m_converters[kPageCount] = {};
};

UConverter* ConverterFor(unsigned int codePage) {
  const int index = PageIndex(codePage);
  if (index < 0) return nullptr;
  thread_local ThreadConverters converters;
  return converters.Get(index);
}

// The count that a Windows call reports: ICU's length, or 0 when the output did not fit.
int Result(int32_t length, UErrorCode status, int capacity) {
  if (capacity == 0) return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status) ? length : 0;
  return U_SUCCESS(status) ? length : 0;
}

}  // namespace

bool IsIcuCodePage(unsigned int codePage) { return PageIndex(codePage) >= 0; }

int CodePageToUTF16(unsigned int codePage, const char* source, int length, unsigned short* destination,
                    int capacity) {
  UConverter* c = ConverterFor(codePage);
  if (c == nullptr || source == nullptr || length == 0 || length < -1 || capacity < 0) return 0;
  if (capacity > 0 && destination == nullptr) return 0;
  // The Windows count of a NUL-terminated source includes the terminator.
  if (length == -1) length = static_cast<int>(std::strlen(source)) + 1;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(destination), capacity, source, length, &status);
  return Result(n, status, capacity);
}

int UTF16ToCodePage(unsigned int codePage, const unsigned short* source, int length, char* destination,
                    int capacity) {
  UConverter* c = ConverterFor(codePage);
  if (c == nullptr || source == nullptr || length == 0 || length < -1 || capacity < 0) return 0;
  if (capacity > 0 && destination == nullptr) return 0;
  if (length == -1) {
    length = 1;
    while (source[length - 1] != 0) ++length;
  }
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      ucnv_fromUChars(c, destination, capacity, reinterpret_cast<const UChar*>(source), length, &status);
  return Result(n, status, capacity);
}

}  // namespace vek::platform
