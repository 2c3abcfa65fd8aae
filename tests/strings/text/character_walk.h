// For the iterator tests: walks a string from its begin to its end position one character at a
// time, with the UTF-16 or the code-page step that its position kind calls for.
#pragma once

#include <veksys/encodingviews.h>
#include <veksys/unicodestring.h>

namespace vek::test {

struct CharacterWalk {
  int steps = 0;
  bool endedAtEnd = false;  // the last step landed exactly on the end position
};

inline CharacterWalk WalkCharacters(const VEKUnicodeString& s) {
  const void* position = nullptr;
  const void* end = nullptr;
  QEL::internal::SType type{};
  QEL::internal::_GetIteratorBegin(s, position, type);
  QEL::internal::_GetIteratorEnd(s, end, type);
  CharacterWalk walk;
  while (position < end) {
    unsigned int codePoint = 0;
    if (type == QEL::internal::STypeUTF16) {
      const auto* p = static_cast<const unsigned short*>(position);
      position = p + QEL::internal::_GetNext(codePoint, p);
    } else {
      const auto* p = static_cast<const char*>(position);
      position = p + QEL::internal::_GetNextMbcs(codePoint, p);
    }
    ++walk.steps;
  }
  walk.endedAtEnd = position == end;
  return walk;
}

}  // namespace vek::test
