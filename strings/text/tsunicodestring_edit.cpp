// VEKSysTSUnicodeString search, sub-ranges, insertion, replacement and capacity, with result
// codes, over the block routines shared with VEKUnicodeString.
#include <cstdint>
#include <cstring>

#include <veksys/tsunicodestring.h>

#include "strings/block/string_access.h"
#include "strings/text/unicodestring_edit.h"
#include "strings/text/unicodestring_search.h"

using namespace vek::strings;

namespace {

// Searches and edits text by position, with ranges half-open and, apart from one Insert overload,
// counted in UTF-16 units. Searches widen both texts through WideSpan and report -1 when nothing
// is found or a string is moved-from. Plain insertion is a replacement of an empty range, and
// ReplaceSubString is a search followed by ReplaceRange, which checks the range before
// ReplaceUnits changes the block.
int Search(const char* data, const char* sub, int start, bool forward) {
  if (data == nullptr || sub == nullptr) return -1;
  const UnitSpan text = WideSpan(data);
  const UnitSpan units = WideSpan(sub);
  return SearchUnits(text.units, text.length, units.units, units.length, start, forward);
}

}  // namespace

int VEKSysTSUnicodeString::SearchSubString(const VEKSysTSUnicodeString& sub, int start) const {
  return Search(m_pData, sub.m_pData, start, true);
}

int VEKSysTSUnicodeString::SearchSubStringBackward(const VEKSysTSUnicodeString& sub, int start) const {
  return Search(m_pData, sub.m_pData, start, false);
}

unsigned char VEKSysTSUnicodeString::IsSubStringAt(int index, const VEKSysTSUnicodeString& sub) const {
  if (m_pData == nullptr || index < 0) return 0;
  const UnitSpan text = WideSpan(m_pData);
  const UnitSpan units = WideSpan(sub.m_pData);
  // The sum is taken in 64 bits because an index near INT_MAX would overflow an int. An empty sub
  // matches at each index up to and including the length.
  if (int64_t(index) + units.length > text.length) return 0;
  return std::memcmp(text.units + index, units.units, size_t(units.length) * 2) == 0;
}

VEKSysTSUnicodeString VEKSysTSUnicodeString::SubString(int first, int last) const {
  return VEKSysTSUnicodeString(*this, first, last);
}

HRESULT VEKSysTSUnicodeString::Insert(int index, const VEKSysTSUnicodeString& s) { return ReplaceRange(index, index, s); }

HRESULT VEKSysTSUnicodeString::Insert(int index, const VEKSysTSUnicodeString& s, int from, int to) {
  if (m_pData == nullptr || s.m_pData == nullptr) return E_FAIL;
  const UnitSpan source = WideSpan(s.m_pData);
  // An empty source range is a failure here, whereas inserting an empty string through the other
  // overload passes the range check.
  if (from < 0 || from >= to || to > source.length || index < 0) return E_FAIL;
  // The end is measured in the main representation's units (bytes of a narrow block).
  const int mainLength = RepOf(m_pData)->length;
  if (index > mainLength) return E_FAIL;
  // If a narrow block stores one character in two bytes, index 2 is its end and appends, while
  // index 1 goes on to ReplaceUnits.
  if (index == mainLength) {
    Append(s, from, to);
    // Append returns no result code. The range was not empty, so a receiver still on the static
    // empty block shows that nothing was added.
    return RepOf(m_pData) == EmptyRep() ? E_FAIL : S_OK;
  }
  // An index past the UTF-16 length but within the bytes changes nothing: reported as a failure.
  return ReplaceUnits(m_pData, index, 0, source.units + from, to - from, to - from);
}

// first == last is valid and marks an insertion point, the end included: for "abc", 3 to 3 passes
// and 2 to 4 fails.
HRESULT VEKSysTSUnicodeString::_CheckRange(int first, int last) const {
  return m_pData == nullptr || first < 0 || first > last || last > GetLengthInChar() ? E_FAIL : S_OK;
}

HRESULT VEKSysTSUnicodeString::ReplaceRange(int first, int last, const VEKSysTSUnicodeString& s) {
  if (s.m_pData == nullptr || FAILED(_CheckRange(first, last))) return E_FAIL;
  const UnitSpan source = WideSpan(s.m_pData);
  return ReplaceUnits(m_pData, first, last - first, source.units, source.length, source.length);
}

int VEKSysTSUnicodeString::ReplaceSubString(const VEKSysTSUnicodeString& old, const VEKSysTSUnicodeString& s,
                                            int from) {
  const int position = SearchSubString(old, from);
  if (position < 0) return -1;
  // The length of old is read before the replacement starts, so old may be this very string.
  ReplaceRange(position, position + old.GetLengthInChar(), s);
  return position;
}

void VEKSysTSUnicodeString::ReplaceAll(const VEKSysTSUnicodeString& old, const VEKSysTSUnicodeString& s) {
  ReplaceAllInSlot(m_pData, old.m_pData, s.m_pData, false);
}

void VEKSysTSUnicodeString::SetCapacity(int n) {
  // Passes on the current representation, so changing the capacity does not convert the text.
  if (m_pData != nullptr) _SetCapacity(n, IsWide(RepOf(m_pData)) ? 1 : 0);
}

VEKInterUnicodeString* VEKSysTSUnicodeString::_SetCapacity(int n, unsigned char utf16) {
  return SetCapacityOfSlot(m_pData, n, utf16 != 0);
}
