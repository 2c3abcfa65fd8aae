// Stripping a character from the ends of a string or from everywhere, as bytes of a narrow
// block or as code points of UTF-16 text; behind VEKUnicodeString::Strip.
#include <cstring>

#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"
#include "strings/text/unicodestring_edit.h"
#include "strings/encoding/utf_codec.h"

using namespace vek::strings;
using vek::IsHighSurrogate;
using vek::IsLowSurrogate;

namespace {

constexpr int kStripEverywhere = 4;

// The character starting at i (i < end) and its unit count: a byte, or a UTF-16 unit combined
// with a following low surrogate. A lone surrogate stands for itself.
uint32_t CharAt(const char* text, int i, int /*end*/, int* units) {
  *units = 1;
  return static_cast<unsigned char>(text[i]);
}
uint32_t CharAt(const unsigned short* text, int i, int end, int* units) {
  const unsigned short* p = text + i;
  const uint32_t c = vek::NextUtf16(p, text + end);
  *units = static_cast<int>(p - (text + i));
  return c;
}

// Start of the character that ends at end, not before floor.
int CharStartBefore(const char*, int end, int) { return end - 1; }
int CharStartBefore(const unsigned short* text, int end, int floor) {
  const int last = end - 1;
  return last > floor && IsLowSurrogate(text[last]) && IsHighSurrogate(text[last - 1]) ? last - 1 : last;
}

Rep* Share(Rep* rep) {
  StringRep_AddRef(rep);
  return rep;
}

// shareUnchanged: a mode-4 strip that removes nothing shares rep; shareKeptEnds: so does an
// end strip that removes nothing. Otherwise the result is a new block.
template <class Unit>
Rep* StripUnits(Rep* rep, const Unit* text, int n, int mode, uint32_t codePoint, bool shareUnchanged,
                bool shareKeptEnds) {
  constexpr bool wide = sizeof(Unit) == 2;
  int units = 0;
  if (mode == kStripEverywhere) {
    int kept = 0;
    for (int i = 0; i < n; i += units)
      if (CharAt(text, i, n, &units) != codePoint) kept += units;
    if (kept == n && shareUnchanged) return Share(rep);
    Rep* fresh = StringRep_Alloc(kept, wide);
    if (fresh == EmptyRep()) return fresh;
    Unit* out = reinterpret_cast<Unit*>(CharsOf(fresh));
    for (int i = 0; i < n; i += units)
      if (CharAt(text, i, n, &units) != codePoint) {
        std::memcpy(out, text + i, size_t(units) * sizeof(Unit));
        out += units;
      }
    return fresh;
  }
  int lead = 0;
  if ((mode & 1) != 0)
    while (lead < n && CharAt(text, lead, n, &units) == codePoint) lead += units;
  int end = n;
  if ((mode & 2) != 0)
    while (end > lead) {
      const int start = CharStartBefore(text, end, lead);
      if (CharAt(text, start, end, &units) != codePoint) break;
      end = start;
    }
  if (end == lead) return EmptyRep();
  if (end - lead == n && shareKeptEnds) return Share(rep);
  Rep* fresh = StringRep_Alloc(end - lead, wide);
  if (fresh != EmptyRep()) std::memcpy(CharsOf(fresh), text + lead, size_t(end - lead) * sizeof(Unit));
  return fresh;
}

}  // namespace

namespace vek::strings {

Rep* StripBlock(const char* data, int mode, uint32_t codePoint) {
  Rep* rep = RepOf(data);
  if (codePoint == 0) return Share(rep);
  if (!IsWide(rep) && codePoint < 127 && NarrowBytesAreCharacters())
    return StripUnits(rep, NarrowChars(rep), rep->length, mode, codePoint, true, false);
  const UnitSpan span = WideSpan(data);
  return StripUnits(rep, span.units, span.length, mode, codePoint, true, true);
}

Rep* StripNarrowBytes(Rep* rep, int mode, unsigned char byte) {
  return StripUnits(rep, NarrowChars(rep), rep->length, mode, byte, false, false);
}

}  // namespace vek::strings

VEKUnicodeString VEKUnicodeString::Strip(VEKStripMode mode, const VEKUnicodeChar& c) const {
  VEKUnicodeString result;
  if (m_pData == nullptr)
    result.m_pData = nullptr;
  else
    SetRep(result.m_pData, StripBlock(m_pData, mode, c.ConvertToUCChar32()));
  return result;
}

VEKUnicodeString VEKUnicodeString::Strip(VEKStripMode mode) const { return Strip(mode, BlankChar()); }
