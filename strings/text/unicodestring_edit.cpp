// Range replacement in UTF-16 units, shared by the editing of VEKUnicodeString and
// VEKSysTSUnicodeString, and VEKUnicodeString's sub-strings, insertion, removal and replacement.
#include "strings/text/unicodestring_edit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"

using namespace vek::strings;
using Access = QELStringRepAccess;

namespace vek::strings {

namespace {
// Nearly every edit here is a range replacement by ReplaceUnits: an insertion replaces zero units,
// a removal puts in zero units. The string methods fetch their source through WideSpan and pass it
// on with a slot, which afterwards holds either the same block with its tail shifted or a new one.
// They drop the HRESULT, so a rejected range simply leaves the string as it was. SubUnits instead
// copies a range out and leaves its input alone.
const unsigned short kNoUnits[1] = {0};

// True when units point into the characters of rep (its own text, also while it is rewritten).
bool PointsInto(const unsigned short* units, Rep* rep) {
  const auto p = reinterpret_cast<uintptr_t>(units);
  const auto begin = reinterpret_cast<uintptr_t>(CharsOf(rep));
  // One unit past the capacity counts as inside too: a capacity of 8 covers 18 bytes.
  return p >= begin && p < begin + size_t(rep->capacity) * 2 + 2;
}

// Needs copied <= n; copied 3 with n 5 ends in two spaces.
void WriteInsert(unsigned short* out, const unsigned short* source, int copied, int n) {
  std::memcpy(out, source, size_t(copied) * 2);
  std::fill(out + copied, out + n, static_cast<unsigned short>(0x20));
}
}  // namespace

UnitSpan WideSpan(const char* data) {
  if (data == nullptr) return {kNoUnits, 0};
  UnitSpan span{};
  span.units = StringRep_WideUnits(RepOf(data), &span.length);
  return span;
}

HRESULT ReplaceUnits(char*& slot, int index, int count, const unsigned short* source, int sourceLength, int n) {
  if (slot == nullptr || source == nullptr || index < 0 || count < 0 || n < 0) return E_FAIL;
  Rep* rep = RepOf(slot);
  int length = 0;
  const unsigned short* text = StringRep_WideUnits(rep, &length);
  // Summed in 64 bits, since index + count could overflow an int and slip past the check.
  if (int64_t(index) + count > length) return E_FAIL;
  // With length 10, index 2, count 3 and n 5, the new length is 12 and a tail of 5 units moves
  // from offset 5 to 7.
  const int64_t wanted = int64_t(length) - count + n;
  const int copied = std::min(n, std::max(sourceLength, 0));
  const int tail = length - index - count;
  if (wanted > INT_MAX) {  // no block can hold it: the string becomes empty
    StringRep_Release(rep);
    slot = EmptyChars();
    return S_OK;
  }
  const int newLength = static_cast<int>(wanted);
  // In place only in a private UTF-16 block with room, and never while reading from it.
  if (IsWide(rep) && rep != EmptyRep() && StringRep_FitsInPlace(rep, newLength) && !PointsInto(source, rep)) {
    StringRep_PrepareWrite(rep);
    unsigned short* out = WideChars(rep);
    // The tail moves first, because a longer insert would overwrite its first units; memmove is
    // needed as the two ranges can overlap.
    std::memmove(out + index + n, out + index + count, size_t(tail) * 2);
    WriteInsert(out + index, source, copied, n);
    StringRep_FinishWrite(rep, newLength);
    return S_OK;
  }
  Rep* fresh = StringRep_AllocWide(newLength);
  if (fresh != EmptyRep()) {
    unsigned short* out = WideChars(fresh);
    std::memcpy(out, text, size_t(index) * 2);
    WriteInsert(out + index, source, copied, n);
    std::memcpy(out + index + n, text + index + count, size_t(tail) * 2);
  }
  // Released only after the copying, since text, and source when a string is inserted into itself,
  // may lie in this block.
  StringRep_Release(rep);
  SetRep(slot, fresh);
  return S_OK;
}

Rep* SubUnits(const char* data, int start, int count) {
  if (data == nullptr || start < 0 || count <= 0) return EmptyRep();
  const UnitSpan span = WideSpan(data);
  // A range past the end is not shortened: start 3 with count 3 in 5 units gives the empty
  // representation.
  if (int64_t(start) + count > span.length) return EmptyRep();
  Rep* fresh = StringRep_AllocWide(count);
  if (fresh != EmptyRep()) std::memcpy(WideChars(fresh), span.units + start, size_t(count) * 2);
  return fresh;
}

}  // namespace vek::strings

VEKUnicodeString VEKUnicodeString::SubString(int start, int count) const {
  VEKUnicodeString piece;
  SetRep(piece.m_pData, SubUnits(m_pData, start, count));
  return piece;
}

void VEKUnicodeString::Insert(int index, const VEKUnicodeString& s) {
  if (s.m_pData == nullptr) return;
  const UnitSpan source = WideSpan(s.m_pData);
  ReplaceUnits(m_pData, index, 0, source.units, source.length, source.length);
}

// kNoUnits stands in for the source because ReplaceUnits rejects a null one.
void VEKUnicodeString::Remove(int index, int count) { ReplaceUnits(m_pData, index, count, kNoUnits, 0, 0); }

void VEKUnicodeString::ReplaceSubString(int index, int count, const VEKUnicodeString& s) {
  if (s.m_pData == nullptr) return;
  const UnitSpan source = WideSpan(s.m_pData);
  ReplaceUnits(m_pData, index, count, source.units, source.length, source.length);
}

void VEKUnicodeString::ReplaceSubString(int index, int count, const VEKUnicodeString& s, int length) {
  if (s.m_pData == nullptr) return;
  const UnitSpan source = WideSpan(s.m_pData);
  // Here length sets the size of the insert: "abc" with 5 gains two spaces, with 2 it becomes
  // "ab".
  ReplaceUnits(m_pData, index, count, source.units, source.length, length);
}

int VEKUnicodeString::ReplaceSubString(const VEKUnicodeString& old, const VEKUnicodeString& s) {
  if (m_pData == nullptr) return -1;
  const int position = SearchSubString(old, 0, VEKSearchForward);
  if (position < 0) return -1;
  ReplaceSubString(position, old.GetLengthInChar(), s);
  return position;
}

namespace QEL {

unsigned char IsSubStringAt(const VEKUnicodeString& s, int index, const VEKUnicodeString& sub) {
  // SubString yields an empty string when too few units remain, so index needs no check here.
  return s.SubString(index, sub.GetLengthInChar()) == sub;
}

}  // namespace QEL
