// VEKUnicodeString resizing with a fill character (also behind the appending of one character),
// and the capacity control of a block in either encoding.
#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"
#include "strings/text/unicodestring_edit.h"
#include "strings/encoding/utf_codec.h"

using namespace vek::strings;

namespace vek::strings {

const VEKUnicodeChar& BlankChar() {
  static const VEKUnicodeChar blank = VEKUnicodeChar::BuildFromUCChar32(0x20);
  return blank;
}

Rep* SetCapacityOfSlot(char*& slot, int n, bool wide) {
  Rep* rep = slot != nullptr ? RepOf(slot) : EmptyRep();
  if (n < 1) {
    StringRep_Release(rep);
    slot = EmptyChars();
    return EmptyRep();
  }
  rep = StringRep_MakeWritable(rep, n, wide);
  SetRep(slot, rep);
  return rep;
}

}  // namespace vek::strings

namespace {

// Grows or (truncate != 0) cuts the text to n >= 1 UTF-16 units; the result is UTF-16. A fill
// pair never crosses n, so the length may end one short of it.
void ResizeBlock(char*& slot, int n, uint32_t fill, int truncate) {
  Rep* rep = RepOf(slot);
  int length = 0;
  StringRep_WideUnits(rep, &length);
  if (n == length || (n < length && truncate == 0)) return;
  rep = StringRep_MakeWritable(rep, n, true);
  SetRep(slot, rep);
  if (rep == EmptyRep()) return;
  if (n < length) {
    StringRep_FinishWrite(rep, n);
    return;
  }
  unsigned short units[2];
  const int k = static_cast<int>(vek::PutUtf16(fill, units) - units);
  unsigned short* out = WideChars(rep);
  int end = length;
  for (; end + k <= n; end += k) {
    out[end] = units[0];
    if (k == 2) out[end + 1] = units[1];
  }
  if (end != length) StringRep_FinishWrite(rep, end);
}

}  // namespace

void VEKUnicodeString::Resize(int n) { Resize(n, BlankChar(), 1); }

void VEKUnicodeString::Resize(int n, const VEKUnicodeChar& fill, int truncate) {
  if (m_pData == nullptr) return;
  if (n < 1) {
    Reset();
    return;
  }
  ResizeBlock(QELStringRepAccess::Slot(*this), n, fill.ConvertToUCChar32(), truncate);
}
