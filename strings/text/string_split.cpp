// Splitting a string into a vector of pieces at a separator, for VEKUnicodeString (QEL::Split)
// and VEKSysTSUnicodeString (Split): one routine over the shared block layout.
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/vectors.h>

#include <cstring>

#include "strings/block/string_access.h"
#include "strings/block/string_block.h"
#include "strings/text/unicodestring_search.h"

namespace {

using namespace vek::strings;

// The UTF-16 units of a string of either class (through its view when narrow); none when
// moved-from.
template <class S>
const unsigned short* UnitsOf(const S& s, int* length) {
  const char* data = QELStringRepAccess::LayoutData(s);
  *length = 0;
  return data != nullptr ? StringRep_WideUnits(RepOf(data), length) : nullptr;
}

// A string of n UTF-16 units (the empty string for none).
template <class S>
S Piece(const unsigned short* units, int n) {
  S piece;
  if (n < 1) return piece;
  Rep* rep = StringRep_AllocWide(n);
  if (rep->length != n) return piece;  // no memory: strings then stay empty
  std::memcpy(WideChars(rep), units, sizeof(unsigned short) * static_cast<size_t>(n));
  SetRep(QELStringRepAccess::LayoutSlot(piece), rep);  // the default string's static empty block is not counted
  return piece;
}

template <class S, class Vector>
void SplitInto(const S& s, const S& sep, Vector& out) {
  // Held copies: out may hold s or sep, and clearing it must not free their blocks.
  const S text = s;
  const S separator = sep;
  out.Clear();
  int n = 0, m = 0;
  const unsigned short* units = UnitsOf(text, &n);
  const unsigned short* sepUnits = UnitsOf(separator, &m);
  for (int pos = 0;;) {
    // The search finds no empty separator and fails from the end of the text on.
    const int found = SearchUnits(units, n, sepUnits, m, pos, true);
    const int end = found < 0 ? n : found;
    out.PutBack(Piece<S>(units + pos, end - pos));
    if (found < 0) return;
    pos = found + m;
  }
}

}  // namespace

void QEL::Split(const VEKUnicodeString& s, const VEKUnicodeString& sep, QELVectorOfUnicodeString& out) {
  SplitInto(s, sep, out);
}

void VEKSysTSUnicodeString::Split(const VEKSysTSUnicodeString& sep, VEKSysTSVectorOfUnicodeString& out) const {
  SplitInto(*this, sep, out);
}
