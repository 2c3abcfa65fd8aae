// VEKSysTSUnicodeString core: construction, placement, assignment, comparisons, the UTF-16 and
// UTF-8 builders, and the routines it shares with VEKUnicodeString.
#include <climits>
#include <cstring>
#include <utility>

#include <veksys/codepage.h>
#include <veksys/tsunicodestring.h>
#include <veksys/ucalgorithm.h>

#include "platform/text/text_case.h"
#include "strings/text/narrow_string.h"
#include "strings/block/string_access.h"
#include "strings/text/tsunicodestring_shared.h"

using namespace vek::strings;
using Access = QELStringRepAccess;

namespace {

// Builds, assigns and compares strings whose only state is a pointer to the characters of a
// reference-counted block. A null pointer marks a moved-from string, and a default string points
// at the static empty block instead. UTF-16 input goes through SetWideUnits, which reuses the
// block or swaps in a new one. Much of the rest views the object as a VEKUnicodeString through
// AsUnicode and forwards to that class.
int UnitLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  // Text too long for an int length counts as empty; it is not cut.
  return n > size_t(INT_MAX) ? 0 : static_cast<int>(n);
}

// The simple lower-case mapping of one UTF-16 unit: ASCII by the fixed rule, others in C.UTF-8.
uint32_t FoldUnit(unsigned short unit) {
  if (unit < 0x80) return unit >= 'A' && unit <= 'Z' ? unit + 0x20u : unit;
  // Half of a surrogate pair is no code point to map, so characters outside the basic plane keep
  // their case distinction.
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  return vek::platform::ToLowerCodePoint(unit);
}

}  // namespace

namespace vek::strings {

// Replaces the slot's text with n UTF-16 units; null units or a negative n empty it. The slot must
// hold a block, since it is read before any test.
void SetWideUnits(char*& slot, const unsigned short* units, int n) {
  if (units == nullptr || n < 0) n = 0;
  Rep* rep = RepOf(slot);
  // Only a wide block with room is reused. The static empty block is excluded because default
  // strings share it.
  if (IsWide(rep) && rep != EmptyRep() && StringRep_FitsInPlace(rep, n)) {
    // memmove, because units may be part of this same block, as when a string is set to its own
    // tail.
    if (n > 0) std::memmove(WideChars(rep), units, size_t(n) * 2);
    StringRep_FinishWrite(rep, n);
    return;
  }
  // units may lie in the old block: it is released after the copy.
  Rep* fresh = StringRep_AllocWide(n);
  // Getting the empty block back means there is nothing to fill, and the slot then ends up empty.
  if (fresh != EmptyRep()) std::memcpy(WideChars(fresh), units, size_t(n) * 2);
  StringRep_Release(rep);
  SetRep(slot, fresh);
}

}  // namespace vek::strings

VEKSysTSUnicodeString::VEKSysTSUnicodeString() : m_pData(EmptyChars()) {}

// Copies share one block by adding a reference; a copy of a moved-from string is moved-from as
// well.
VEKSysTSUnicodeString::VEKSysTSUnicodeString(const VEKSysTSUnicodeString& other) : m_pData(other.m_pData) {
  if (m_pData != nullptr) StringRep_AddRef(RepOf(m_pData));
}

VEKSysTSUnicodeString::VEKSysTSUnicodeString(const char* text) : m_pData(EmptyChars()) {
  // The initial pointer is overwritten without a release because the static empty block is not
  // counted.
  if (text != nullptr) SetRep(m_pData, NarrowBlockOf(text));
}

VEKSysTSUnicodeString::VEKSysTSUnicodeString(const char16_t* text) : m_pData(EmptyChars()) {
  if (text != nullptr && text[0] != 0)
    SetWideUnits(m_pData, reinterpret_cast<const unsigned short*>(text), UnitLength(text));
}

VEKSysTSUnicodeString::VEKSysTSUnicodeString(const unsigned short* units, int n) : m_pData(EmptyChars()) {
  BuildFromUCChar(units, n);
}

// Takes the half-open range [start, end) in UTF-16 units: 1 to 3 of "hello" gives "el". A bad
// range or a moved-from source leaves the new string empty.
VEKSysTSUnicodeString::VEKSysTSUnicodeString(const VEKSysTSUnicodeString& s, int start, int end)
    : m_pData(EmptyChars()) {
  if (s.m_pData == nullptr || start < 0 || start > end) return;
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(RepOf(s.m_pData), &length);
  if (end > length) return;
  BuildFromUCChar(units + start, end - start);
}

VEKSysTSUnicodeString::~VEKSysTSUnicodeString() {
  if (m_pData != nullptr) StringRep_Release(RepOf(m_pData));
  m_pData = nullptr;
}

VEKSysTSUnicodeString& VEKSysTSUnicodeString::operator=(const VEKSysTSUnicodeString& other) {
  AsUnicode(*this) = AsUnicode(other);
  return *this;
}

VEKSysTSUnicodeString& VEKSysTSUnicodeString::operator=(VEKSysTSUnicodeString&& other) noexcept {
  AsUnicode(*this) = std::move(AsUnicode(other));
  return *this;
}

VEKSysTSUnicodeString& VEKSysTSUnicodeString::operator=(const char* text) {
  AsUnicode(*this) = text;
  return *this;
}

VEKSysTSUnicodeString& VEKSysTSUnicodeString::operator=(const char16_t* text) {
  if (m_pData == nullptr) return *this;
  const auto* units = reinterpret_cast<const unsigned short*>(text);
  // The text may point into this string's own block; SetWideUnits copies before it releases.
  SetWideUnits(m_pData, units, text != nullptr ? UnitLength(text) : 0);
  return *this;
}

// A moved-from string equals only itself: not another moved-from string, and not an empty one.
unsigned char VEKSysTSUnicodeString::operator==(const VEKSysTSUnicodeString& other) const {
  // A shared block first: a map's stored key usually shares the block of the key looked up.
  if (m_pData == other.m_pData) return m_pData != nullptr || this == &other ? 1 : 0;
  if (m_pData == nullptr || other.m_pData == nullptr) return 0;
  return AsUnicode(*this) == AsUnicode(other) ? 1 : 0;
}

unsigned char VEKSysTSUnicodeString::operator!=(const VEKSysTSUnicodeString& other) const {
  return *this == other ? 0 : 1;
}

unsigned char VEKSysTSUnicodeString::operator<(const VEKSysTSUnicodeString& other) const {
  return AsUnicode(*this) < AsUnicode(other);
}
unsigned char VEKSysTSUnicodeString::operator<=(const VEKSysTSUnicodeString& other) const {
  return AsUnicode(*this) <= AsUnicode(other);
}
unsigned char VEKSysTSUnicodeString::operator>(const VEKSysTSUnicodeString& other) const {
  return AsUnicode(*this) > AsUnicode(other);
}
unsigned char VEKSysTSUnicodeString::operator>=(const VEKSysTSUnicodeString& other) const {
  return AsUnicode(*this) >= AsUnicode(other);
}

// Returns -1, 0 or 1 by unit value, treating a moved-from string as empty. By unit value, a
// surrogate such as 0xD800 sorts before 0xFF5E although its pair encodes a higher code point.
int VEKSysTSUnicodeString::Compare(const VEKSysTSUnicodeString& other, unsigned char ignoreCase) const {
  int na = 0;
  int nb = 0;
  const unsigned short* a = StringRep_WideUnits(m_pData != nullptr ? RepOf(m_pData) : EmptyRep(), &na);
  const unsigned short* b = StringRep_WideUnits(other.m_pData != nullptr ? RepOf(other.m_pData) : EmptyRep(), &nb);
  // Both texts end with a NUL unit, so the walk stops at the first NUL of either.
  for (int i = 0;; ++i) {
    // Folding to lower case also moves letters relative to other characters: '_' (0x5F) sorts
    // after 'A' (0x41) normally, but before it when case is ignored, as 'A' then counts as 0x61.
    const uint32_t x = ignoreCase != 0 ? FoldUnit(a[i]) : a[i];
    const uint32_t y = ignoreCase != 0 ? FoldUnit(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
    // The units matched, so a NUL here ends both texts at once.
    if (a[i] == 0) return 0;
  }
}

VEKSysTSUnicodeString& VEKSysTSUnicodeString::Append(const VEKSysTSUnicodeString& other) {
  AsUnicode(*this).Append(AsUnicode(other));
  return *this;
}

void VEKSysTSUnicodeString::BuildFromUCChar(const unsigned short* units, int n) {
  if (m_pData != nullptr) SetWideUnits(m_pData, units, n);
}

int VEKSysTSUnicodeString::BuildFromUTF8(const char* bytes, size_t n) {
  return AsUnicode(*this).BuildFromUTF8(bytes, n);
}

void VEKSysTSUnicodeString::ConvertToUTF8(char* buffer, size_t* size) const {
  AsUnicode(*this).ConvertToUTF8(buffer, size);
}

const char* VEKSysTSUnicodeString::ConvertToChar() const { return AsUnicode(*this).ConvertToChar(); }
const unsigned short* VEKSysTSUnicodeString::ConvertToUCChar() const { return AsUnicode(*this).ConvertToUCChar(); }

// The pointer is borrowed from the string's storage and must not be freed by the caller. size is
// in bytes without the closing NUL, so "abc" gives 6; a moved-from string gives null and 0.
const char* VEKSysTSUnicodeString::GetBinDump(unsigned int& size) const {
  size = 0;
  if (m_pData == nullptr) return nullptr;
  int length = 0;
  const unsigned short* units = StringRep_WideUnits(RepOf(m_pData), &length);
  // Unsigned arithmetic holds twice the largest int length (4294967294), where a signed product
  // would overflow.
  size = 2u * static_cast<unsigned int>(length);
  return reinterpret_cast<const char*>(units);
}

int VEKSysTSUnicodeString::GetLengthInChar() const { return AsUnicode(*this).GetLengthInChar(); }
int VEKSysTSUnicodeString::GetLengthInByte() const { return AsUnicode(*this).GetLengthInByte(); }
unsigned int VEKSysTSUnicodeString::HashFunc() const { return AsUnicode(*this).ComputeHashKey(); }

void VEKSysTSUnicodeString::ToLower() { AsUnicode(*this).ToLower(); }
void VEKSysTSUnicodeString::ToUpper() { AsUnicode(*this).ToUpper(); }
