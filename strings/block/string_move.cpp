// Block control of the string classes: QEL::Isolate makes a block private, QEL::Pack turns
// ASCII-only UTF-16 text narrow, QEL::Move hands a block from one string object to another.
#include <cstring>

#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"
#include "strings/text/unicodestring_edit.h"

using namespace vek::strings;
using Access = QELStringRepAccess;

namespace vek::strings {

void IsolateSlot(char*& slot) {
  if (slot == nullptr) return;
  Rep* rep = RepOf(slot);
  if (rep == EmptyRep() || rep->refCount.load(std::memory_order_acquire) < 2) return;
  const bool wide = IsWide(rep);
  Rep* fresh = StringRep_Alloc(rep->length, wide);
  if (fresh != EmptyRep()) std::memcpy(CharsOf(fresh), CharsOf(rep), size_t(rep->length) * (wide ? 2 : 1));
  StringRep_Release(rep);
  SetRep(slot, fresh);
}

int PackSlot(char*& slot) {
  if (slot == nullptr) return 0;
  Rep* rep = RepOf(slot);
  if (!IsWide(rep)) return 0;
  const unsigned short* units = WideChars(rep);
  for (int i = 0; i < rep->length; ++i)
    if (units[i] >= 128) return 0;
  Rep* fresh = EmptyRep();
  if (rep->length > 0) {
    int length = 0;
    const char* bytes = StringRep_NarrowUnits(rep, &length);
    fresh = StringRep_AllocNarrow(length);
    if (fresh != EmptyRep()) std::memcpy(NarrowChars(fresh), bytes, size_t(length));
  }
  StringRep_Release(rep);
  SetRep(slot, fresh);
  return 1;
}

void MoveSlot(char*& target, char*& source) {
  if (target != nullptr) StringRep_Release(RepOf(target));
  // When target and source are one object the pointer copied here is stale; the line after
  // replaces it, so Move(a, a) leaves a empty.
  target = source;
  if (source != nullptr) source = EmptyChars();
}

}  // namespace vek::strings

namespace QEL {

void Isolate(VEKString& s) { IsolateSlot(Access::LayoutSlot(s)); }
void Isolate(VEKUnicodeString& s) { IsolateSlot(Access::Slot(s)); }
int Pack(VEKString& s) { return PackSlot(Access::LayoutSlot(s)); }
int Pack(VEKUnicodeString& s) { return PackSlot(Access::Slot(s)); }

void Move(VEKString& t, VEKString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKString& t, VEKUnicodeString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKString& t, VEKSysTSUnicodeString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKUnicodeString& t, VEKString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKUnicodeString& t, VEKUnicodeString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKUnicodeString& t, VEKSysTSUnicodeString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKSysTSUnicodeString& t, VEKString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKSysTSUnicodeString& t, VEKUnicodeString& s) { MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s)); }
void Move(VEKSysTSUnicodeString& t, VEKSysTSUnicodeString& s) {
  MoveSlot(Access::LayoutSlot(t), Access::LayoutSlot(s));
}

}  // namespace QEL
