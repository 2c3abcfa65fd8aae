// The JNI signature reader and the element-class cut on arbitrary texts: kinds stay in their
// ranges, a method's arguments are read only from a well-formed list, and a cut element class
// wraps back into the array class it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "java/jni_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const vek::java::MethodShape shape = vek::java::ReadMethodSignature(text);
  const size_t close = text.find(')');
  const int expected = close == std::string_view::npos || close + 1 >= text.size()
                           ? -1
                           : vek::java::KindOfSignatureLetter(text[close + 1]);
  if (shape.result != expected || shape.result < -1 || shape.result > 9) std::abort();
  if (!shape.argsWellFormed && !shape.args.empty()) std::abort();
  if (shape.argsWellFormed && (text.empty() || text[0] != '(')) std::abort();
  // Each argument takes at least one character of the list.
  if (shape.argsWellFormed && shape.args.size() > close - 1) std::abort();
  for (int kind : shape.args) {
    if (kind < 1 || kind > 9) std::abort();
  }

  const int field = vek::java::ReadFieldSignature(text);
  if (field == 0 || field < -1 || field > 9) std::abort();
  if (field > 0 && field != vek::java::KindOfSignatureLetter(text[0])) std::abort();

  std::string element;
  if (vek::java::ElementClassOfArrayClass(text, element)) {
    if (text.size() < 3 || text[0] != '[') std::abort();
    const std::string back = text[1] == 'L' ? "[L" + element + ";" : "[" + element;
    if (back != text) std::abort();
  }
  return 0;
}
