// JNI type signatures read as text.
#include "java/jni_signature.h"

namespace vek::java {

int KindOfSignatureLetter(char letter) {
  switch (letter) {
    case 'V': return 0;
    case 'Z': return 1;
    case 'B': return 2;
    case 'C': return 3;
    case 'S': return 4;
    case 'I': return 5;
    case 'J': return 6;
    case 'F': return 7;
    case 'D': return 8;
    case 'L':
    case '[': return 9;
    default: return -1;
  }
}

namespace {

// One field type starting at text[at]; at moves past it. -1 when none is there.
int ReadOneType(std::string_view text, size_t& at) {
  size_t p = at;
  while (p < text.size() && text[p] == '[') ++p;
  const bool array = p > at;
  if (p >= text.size()) return -1;
  const char letter = text[p];
  if (letter == 'L') {
    const size_t end = text.find(';', p + 1);
    if (end == std::string_view::npos || end == p + 1) return -1;
    at = end + 1;
    return 9;
  }
  const int kind = KindOfSignatureLetter(letter);
  if (kind < 1 || kind > 8) return -1;  // 'V' is no argument type
  at = p + 1;
  return array ? 9 : kind;
}

}  // namespace

MethodShape ReadMethodSignature(std::string_view signature) {
  MethodShape shape;
  const size_t close = signature.find(')');
  if (close == std::string_view::npos) return shape;
  shape.result = close + 1 < signature.size() ? KindOfSignatureLetter(signature[close + 1]) : -1;
  if (signature.empty() || signature[0] != '(') return shape;
  // Arguments run to the ')' that ends the list; a class name cannot hold one.
  size_t at = 1;
  while (at < close) {
    const int kind = ReadOneType(signature.substr(0, close), at);
    if (kind < 0) {
      shape.args.clear();
      return shape;
    }
    shape.args.push_back(kind);
  }
  shape.argsWellFormed = true;
  return shape;
}

int ReadFieldSignature(std::string_view signature) {
  if (signature.empty()) return -1;
  const int kind = KindOfSignatureLetter(signature[0]);
  return kind == 0 ? -1 : kind;
}

bool ElementClassOfArrayClass(std::string_view arrayClass, std::string& element) {
  if (arrayClass.size() < 3 || arrayClass[0] != '[') return false;
  std::string_view rest = arrayClass.substr(1);
  if (rest[0] == 'L') {
    if (rest.back() != ';') return false;
    rest = rest.substr(1, rest.size() - 2);
  }
  element.assign(rest);
  return true;
}

}  // namespace vek::java
