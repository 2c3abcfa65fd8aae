// Access to the one pointer field of the string classes, for the library's string code.
#pragma once

#include <veksys/unicodestring.h>

#include "strings/block/string_block.h"

class QELStringRepAccess {
 public:
  static char*& Slot(VEKUnicodeString& s) { return s.m_pData; }
  static char* Data(const VEKUnicodeString& s) { return s.m_pData; }
  // VEKString and VEKSysTSUnicodeString are one char* field, like VEKUnicodeString; this works
  // on them before their definitions are seen.
  template <class S>
  static char*& LayoutSlot(S& s) {
    return *reinterpret_cast<char**>(&s);
  }
  template <class S>
  static char* LayoutData(const S& s) {
    return *reinterpret_cast<char* const*>(&s);
  }
};

namespace vek::strings {

// The block of a string pointer; null for a moved-from string.
inline Rep* RepOrNull(const char* data) { return data != nullptr ? RepOf(data) : nullptr; }

// The block routines take over the reference they are given and return the block now held.
inline void SetRep(char*& slot, Rep* rep) { slot = CharsOf(rep); }

// Copy-assignment semantics between two slots of any of the string classes.
inline void ShareInto(char*& destination, const char* source) {
  if (destination == source) return;
  if (source != nullptr) StringRep_AddRef(RepOf(source));
  Rep* old = RepOrNull(destination);
  destination = const_cast<char*>(source);
  if (old != nullptr) StringRep_Release(old);
}

}  // namespace vek::strings
