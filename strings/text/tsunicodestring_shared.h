// What VEKSysTSUnicodeString shares with VEKUnicodeString inside the library: the one-pointer
// layout through which VEKUnicodeString's routines run on it, and the UTF-16 content setter.
#pragma once

#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>

namespace vek::strings {

static_assert(sizeof(VEKSysTSUnicodeString) == sizeof(VEKUnicodeString));

// The two classes are one char* field each, so a routine of VEKUnicodeString is the routine of
// VEKSysTSUnicodeString (one routine each, as QEL::Copy relies on too).
inline VEKUnicodeString& AsUnicode(VEKSysTSUnicodeString& s) { return *reinterpret_cast<VEKUnicodeString*>(&s); }
inline const VEKUnicodeString& AsUnicode(const VEKSysTSUnicodeString& s) {
  return *reinterpret_cast<const VEKUnicodeString*>(&s);
}

// n UTF-16 units (none for null units or n < 0) into the slot's block: in place when it is
// UTF-16, unshared and large enough, else a new block. units may lie in the old block.
void SetWideUnits(char*& slot, const unsigned short* units, int n);

}  // namespace vek::strings
