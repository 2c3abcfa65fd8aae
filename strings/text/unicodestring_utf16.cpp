// VEKUnicodeString from and to UTF-16 units, wide text and BSTR, and the free builders QEL::VUSFrom
// and VEKConvertUcsToStr.
#include <veksys/unicodestring.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include <veksys/codepage.h>
#include <veksys/ucalgorithm.h>

#include "strings/block/string_access.h"
#include "strings/text/tsunicodestring_shared.h"

using namespace vek::strings;

namespace {

constexpr size_t kUpToNul = static_cast<size_t>(-1);

template <class Unit>
size_t UnitsToNul(const Unit* units) {
  size_t n = 0;
  if (units != nullptr)
    while (units[n] != 0) ++n;
  return n;
}

// The UTF-16 builders' common step: 1 when the slot holds a real block afterwards, -1 when it
// holds the static empty representation (nothing to reuse, or no memory).
int SetUnits(char*& slot, const unsigned short* units, size_t n) {
  if (slot == nullptr) return -1;
  // Longer than a block can count: as if the memory could not be had.
  if (n > size_t(INT_MAX)) {
    StringRep_Release(RepOf(slot));
    slot = EmptyChars();
    return -1;
  }
  SetWideUnits(slot, units, static_cast<int>(n));
  return RepOf(slot) == EmptyRep() ? -1 : 1;
}

const unsigned short* AsUnits(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

}  // namespace

int VEKUnicodeString::BuildFromUCChar(const unsigned short* units) {
  return SetUnits(m_pData, units, UnitsToNul(units));
}

int VEKUnicodeString::BuildFromUCChar(const unsigned short* units, int n) {
  return SetUnits(m_pData, units, units == nullptr || n < 0 ? 0 : size_t(n));
}

int VEKUnicodeString::BuildFromUTF16(const unsigned short* units, size_t n) {
  if (m_pData == nullptr) return -1;
  if (units != nullptr && n != 0) return SetUnits(m_pData, units, n);
  Reset();
  return -1;
}

int VEKUnicodeString::BuildFromWChar(const char16_t* text) { return BuildFromWChar(text, kUpToNul); }

int VEKUnicodeString::BuildFromWChar(const char16_t* text, size_t n) {
  if (text == nullptr) n = 0;
  if (n == kUpToNul) n = UnitsToNul(text);
  return SetUnits(m_pData, AsUnits(text), n);
}

int VEKUnicodeString::BuildFromBSTR(const BSTR& text) {
  if (m_pData == nullptr) return -1;
  if (text == nullptr) {
    Reset();
    return -1;
  }
  const UINT n = SysStringLen(text);
  return BuildFromWChar(text, n) == 1 || n == 0 ? 0 : -1;
}

void VEKUnicodeString::ConvertToUTF16(unsigned short* buffer, size_t* size) const {
  size_t count = 0;
  if (m_pData != nullptr) {
    int length = 0;
    const unsigned short* units = StringRep_WideUnits(RepOf(m_pData), &length);
    count = size_t(length);
    if (buffer != nullptr && count > 0) std::memcpy(buffer, units, count * 2);
  }
  // The hint rounds up to the next multiple of 4, less one, and never falls below the count.
  if (buffer == nullptr && count > 0) count = std::max(count, 4 * ((count + 3) / 4) - 1);
  if (size != nullptr) *size = count;
}

size_t VEKUnicodeString::ConvertToWChar(char16_t* buffer) const {
  if (buffer == nullptr) {
    if (m_pData == nullptr) return 1;
    // Room for the NUL, rounded up to four units.
    return 4 * ((size_t(GetLengthInChar()) + 1 + 3) / 4);
  }
  if (m_pData == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(RepOf(m_pData), &length);
  if (length > 0) std::memcpy(buffer, units, size_t(length) * 2);
  buffer[length] = 0;
  return size_t(length);
}

void VEKUnicodeString::ConvertToBSTR(BSTR* out) const {
  if (out == nullptr || m_pData == nullptr) return;
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(RepOf(m_pData), &length);
  *out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units), UINT(length));
}

namespace QEL {

VEKUnicodeString VUSFrom(const unsigned short* units, size_t n, long* status) {
  VEKUnicodeString s;
  if (units == nullptr) n = 0;
  if (n == kUpToNul) n = UnitsToNul(units);
  SetUnits(QELStringRepAccess::Slot(s), units, n);
  if (status != nullptr) *status = 0;
  return s;
}

VEKUnicodeString VUSFrom(const char16_t* units, size_t n, long* status) { return VUSFrom(AsUnits(units), n, status); }

VEKUnicodeString VUSFrom(const wchar_t* text, size_t n, long* status) {
  VEKUnicodeString s;
  if (text == nullptr) n = 0;
  if (n == kUpToNul) n = UnitsToNul(text);
  if (status != nullptr) *status = 0;
  if (n == 0) return s;
  try {
    // Linux wide text is UTF-32: at most two UTF-16 units per element.
    std::u16string units(2 * n, u'\0');
    const auto* begin = reinterpret_cast<const unsigned int*>(text);
    const char16_t* end = QELSysUCAlgorithm::unchecked::utf32to16(begin, begin + n, units.data());
    SetUnits(QELStringRepAccess::Slot(s), AsUnits(units.data()), size_t(end - units.data()));
  } catch (const std::bad_alloc&) {
    // No memory for the conversion: the string stays empty, as after a failed allocation.
  }
  return s;
}

}  // namespace QEL

HRESULT VEKConvertUcsToStr(const unsigned short* units, char** out, size_t n) {
  if (out == nullptr) return E_FAIL;
  *out = nullptr;
  if (units == nullptr) n = 0;
  if (n == 0) n = UnitsToNul(units);
  const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
  // Sized by the converter's longest character per unit (UTF-8 writes up to 3 bytes for one
  // unit), never by two bytes per unit.
  const size_t perUnit = size_t(std::max(converter.GetMultiByteCharMaxSize(), converter.IsUTF8() ? 3 : 1));
  if (n > size_t(INT_MAX) || n > (SIZE_MAX - 1) / perUnit) return E_FAIL;
  const size_t bytes = n * perUnit + 1;
  char* buffer = static_cast<char*>(::operator new(bytes, std::nothrow));
  if (buffer == nullptr) return E_FAIL;
  std::memset(buffer, 0, bytes);
  if (n > 0) VEKSysTSCodePage::ConvertUcsToStr(units, static_cast<int>(n), buffer, nullptr);
  *out = buffer;
  return S_OK;
}
