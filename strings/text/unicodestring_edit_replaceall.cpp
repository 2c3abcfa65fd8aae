// Replacement of every occurrence, in bytes of the environment code page or in UTF-16 units,
// behind ReplaceAll of VEKUnicodeString and VEKSysTSUnicodeString.
#include <climits>
#include <cstdint>
#include <cstring>

#include <veksys/codepage.h>
#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"
#include "strings/text/unicodestring_edit.h"
#include "strings/text/unicodestring_search.h"

using namespace vek::strings;

namespace {

// A new block holding text with every non-overlapping occurrence of old replaced by with; null
// when there is none (the caller's block stays untouched and shared). Two passes, so that the
// result is allocated once.
template <class Unit>
Rep* ReplaceEvery(const Unit* text, int n, const Unit* old, int m, const Unit* with, int w) {
  if (m < 1 || n < m) return nullptr;
  int64_t matches = 0;
  for (int p = 0, i; (i = SearchUnitsOf(text, n, old, m, p, true)) >= 0; p = i + m) ++matches;
  if (matches == 0) return nullptr;
  const int64_t total = n + (int64_t(w) - m) * matches;
  if (total > INT_MAX) return EmptyRep();  // no block can hold it: the string becomes empty
  Rep* fresh = StringRep_Alloc(static_cast<int>(total), sizeof(Unit) == 2);
  if (fresh == EmptyRep()) return fresh;
  Unit* out = reinterpret_cast<Unit*>(CharsOf(fresh));
  int p = 0;
  for (int i; (i = SearchUnitsOf(text, n, old, m, p, true)) >= 0; p = i + m) {
    std::memcpy(out, text + p, size_t(i - p) * sizeof(Unit));
    out += i - p;
    std::memcpy(out, with, size_t(w) * sizeof(Unit));
    out += w;
  }
  std::memcpy(out, text + p, size_t(n - p) * sizeof(Unit));
  return fresh;
}

}  // namespace

namespace vek::strings {

bool NarrowBytesAreCharacters() {
  const QELSysCodePage& converter = QELSysCodePage::GetEnvConverter();
  return converter.IsUTF8() || converter.GetMultiByteCharMaxSize() == 1;
}

void ReplaceAllInSlot(char*& slot, const char* old, const char* with, bool narrowPath) {
  if (slot == nullptr || old == nullptr) return;
  Rep* rep = RepOf(slot);
  Rep* fresh = nullptr;
  if (narrowPath) {
    Rep* o = RepOf(old);
    const int w = with != nullptr ? RepOf(with)->length : 0;
    fresh = ReplaceEvery(NarrowChars(rep), rep->length, NarrowChars(o), o->length, with != nullptr ? with : "", w);
  } else {
    const UnitSpan text = WideSpan(slot);
    const UnitSpan o = WideSpan(old);
    const UnitSpan w = WideSpan(with);
    fresh = ReplaceEvery(text.units, text.length, o.units, o.length, w.units, w.length);
  }
  if (fresh == nullptr) return;
  StringRep_Release(rep);
  SetRep(slot, fresh);
}

}  // namespace vek::strings

void VEKUnicodeString::ReplaceAll(const VEKUnicodeString& old, const VEKUnicodeString& s) {
  if (m_pData == nullptr || old.m_pData == nullptr) return;
  // Bytes are compared only where a byte match is a character match: in a double-byte code page
  // a match could start on a trail byte. A moved-from s is taken as empty.
  const bool narrow = !IsWide(RepOf(m_pData)) && !IsWide(RepOf(old.m_pData)) &&
                      (s.m_pData == nullptr || !IsWide(RepOf(s.m_pData))) && NarrowBytesAreCharacters();
  ReplaceAllInSlot(m_pData, old.m_pData, s.m_pData, narrow);
}
