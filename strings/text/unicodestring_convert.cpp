// VEKUnicodeString conversions: from UTF-8 and numbers, to UTF-8 and numbers.
#include <veksys/unicodestring.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>

#include "platform/text/format.h"
#include "strings/block/string_access.h"

using namespace vek::strings;

namespace {

// The UTF-16 to UTF-8 converter writes at most 3 bytes per unit (a pair: 4 bytes for 2 units).
constexpr size_t kMaxUtf8PerUnit = 3;

// The bytes the converter writes for units, counted through a small scratch area so that no
// second encoder has to agree with it.
size_t CountUtf8(const unsigned short* units, size_t n) {
  constexpr size_t kChunk = 256;
  char scratch[(kChunk + 1) * kMaxUtf8PerUnit];
  size_t count = 0;
  size_t i = 0;
  while (i < n) {
    size_t take = std::min(kChunk, n - i);
    // Keep a surrogate pair in one chunk, so it is counted as the pair it is.
    if (i + take < n && units[i + take - 1] >= 0xD800 && units[i + take - 1] <= 0xDBFF) ++take;
    count += size_t(QELSysUCAlgorithm::unchecked::utf16to8(units + i, units + i + take, scratch) - scratch);
    i += take;
  }
  return count;
}

// First formatting area: a number needs at most 39 characters, a floating-point one 399.
template <class T>
int BuildNumber(char*& slot, T value, const char* format, size_t first) {
  if (slot == nullptr) return 0;
  if (format == nullptr) return -1;
  char stack[400];
  int n = vek::platform::Format(stack, first, format, value);
  if (n < 1) return n;
  const char* text = stack;
  std::unique_ptr<char[]> heap;
  if (size_t(n) > first - 1) {
    heap.reset(new (std::nothrow) char[size_t(n) + 1]);
    if (!heap) return -1;
    n = vek::platform::Format(heap.get(), size_t(n) + 1, format, value);
    if (n < 1) return n;
    text = heap.get();
  }
  SetRep(slot, StringRep_SetNarrow(RepOf(slot), text, n));
  return n;
}

template <class T>
int ScanNumber(const char* slot, T* value, const char* format) {
  if (value == nullptr || format == nullptr) return 0;
  const char* text = "";
  int length = 0;
  if (slot != nullptr) text = StringRep_NarrowUnits(RepOf(slot), &length);
  return vek::platform::Scan(text, format, value);
}

// The long forms take a plain "%d" ("%u") as the long conversion, so that the argument is read
// at its real width.
const char* LongFormat(const char* format, const char* plain, const char* widened) {
  return format != nullptr && std::strcmp(format, plain) == 0 ? widened : format;
}

}  // namespace

int VEKUnicodeString::BuildFromUTF8(const char* bytes, size_t n) {
  if (m_pData == nullptr) return 0;
  Rep* rep = RepOf(m_pData);
  if (bytes == nullptr || n == 0 || n > size_t(INT_MAX)) {
    StringRep_Release(rep);
    m_pData = EmptyChars();
    return 0;
  }
  if (QELSysCodePage::GetEnvConverter().IsUTF8()) {
    SetRep(m_pData, StringRep_SetNarrow(rep, bytes, static_cast<int>(n)));
    return 0;
  }
  // At most one unit per byte.
  Rep* fresh = StringRep_AllocWide(static_cast<int>(n));
  if (fresh != EmptyRep()) {
    unsigned short* out = QELSysUCAlgorithm::unchecked::utf8to16(bytes, bytes + n, WideChars(fresh));
    fresh->length = static_cast<int>(out - WideChars(fresh));
    *out = 0;
  }
  StringRep_Release(rep);
  SetRep(m_pData, fresh);
  return 0;
}

void VEKUnicodeString::ConvertToUTF8(char* buffer, size_t* size) const {
  size_t count = 0;
  if (m_pData != nullptr) {
    Rep* rep = RepOf(m_pData);
    int length = 0;
    if (!IsWide(rep) && QELSysCodePage::GetEnvConverter().IsUTF8()) {
      count = size_t(rep->length);
      if (buffer != nullptr) CopyBytes(buffer, NarrowChars(rep), count);
    } else {
      const unsigned short* units = StringRep_WideUnits(rep, &length);
      if (buffer != nullptr)
        count = size_t(QELSysUCAlgorithm::unchecked::utf16to8(units, units + length, buffer) - buffer);
      else
        count = CountUtf8(units, size_t(length));
    }
  }
  // The size hint rounds up to the next multiple of 8, less one, and never falls below the count.
  if (buffer == nullptr && count > 0) count = std::max(count, 8 * ((count + 7) / 8) - 1);
  if (size != nullptr) *size = count;
}

int VEKUnicodeString::BuildFromNum(int value, const char* format) { return BuildNumber(m_pData, value, format, 40); }
int VEKUnicodeString::BuildFromNum(unsigned int value, const char* format) {
  return BuildNumber(m_pData, value, format, 40);
}
int VEKUnicodeString::BuildFromNum(__int64 value, const char* format) { return BuildNumber(m_pData, value, format, 40); }
int VEKUnicodeString::BuildFromNum(ULONGLONG value, const char* format) {
  return BuildNumber(m_pData, value, format, 40);
}
int VEKUnicodeString::BuildFromNum(double value, const char* format) { return BuildNumber(m_pData, value, format, 400); }

int VEKUnicodeString::ConvertToNum(int* value, const char* format) const { return ScanNumber(m_pData, value, format); }
int VEKUnicodeString::ConvertToNum(unsigned int* value, const char* format) const {
  return ScanNumber(m_pData, value, format);
}
int VEKUnicodeString::ConvertToNum(__int64* value, const char* format) const {
  return ScanNumber(m_pData, value, format);
}
int VEKUnicodeString::ConvertToNum(ULONGLONG* value, const char* format) const {
  return ScanNumber(m_pData, value, format);
}
int VEKUnicodeString::ConvertToNum(double* value, const char* format) const {
  return ScanNumber(m_pData, value, format);
}

int VEKUnicodeString::BuildFromNum(long value, const char* format) {
  return BuildNumber(m_pData, value, LongFormat(format, "%d", "%ld"), 40);
}
int VEKUnicodeString::BuildFromNum(unsigned long value, const char* format) {
  return BuildNumber(m_pData, value, LongFormat(format, "%u", "%lu"), 40);
}
int VEKUnicodeString::BuildFromNum(long double value, const char* format) {
  return BuildNumber(m_pData, value, format, 400);
}

int VEKUnicodeString::ConvertNumToString(int value, const char* format) { return BuildFromNum(value, format); }
int VEKUnicodeString::ConvertNumToString(long value, const char* format) { return BuildFromNum(value, format); }
int VEKUnicodeString::ConvertNumToString(unsigned long value, const char* format) {
  return BuildFromNum(value, format);
}
int VEKUnicodeString::ConvertNumToString(double value, const char* format) { return BuildFromNum(value, format); }
int VEKUnicodeString::ConvertNumToString(long double value, const char* format) {
  return BuildFromNum(value, format);
}

int VEKUnicodeString::ConvertToNum(long* value, const char* format) const {
  return ScanNumber(m_pData, value, LongFormat(format, "%d", "%ld"));
}
int VEKUnicodeString::ConvertToNum(unsigned long* value, const char* format) const {
  return ScanNumber(m_pData, value, LongFormat(format, "%u", "%lu"));
}
int VEKUnicodeString::ConvertToNum(long double* value, const char* format) const {
  return ScanNumber(m_pData, value, format);
}
