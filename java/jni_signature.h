// Reading JNI type signatures: the value kinds of a method's arguments and result and of a field,
// and the element class of an object array's class name. Pure text work, usable without a machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/export.h>

namespace vek::java {

// The wrapper tag a signature letter stands for: 1 'Z' to 8 'D', 9 for 'L' and '[', 0 for 'V',
// -1 for anything else.
VEK_API int KindOfSignatureLetter(char letter);

struct MethodShape {
  int result = -1;         // the kind of the letter after the first ')': 0 to 9, -1 unusable
  std::vector<int> args;   // the kinds of the arguments, 1 to 9
  bool argsWellFormed = false;
};

// Reads "(args)result". The result is the kind of the character after the first ')' (-1 without
// one); the arguments are read between the leading '(' and that ')', each a letter, an "L...;" class
// or '[' repeated before either. argsWellFormed is false when that part is not a list of types.
VEK_API MethodShape ReadMethodSignature(std::string_view signature);

// The kind of a field signature: that of its first letter (0 for 'V' is no field kind: -1).
VEK_API int ReadFieldSignature(std::string_view signature);

// The element class of an object array's class name: "[Ljava/lang/String;" gives "java/lang/String",
// "[[I" gives "[I", "[[Ljava/lang/String;" gives "[Ljava/lang/String;". False for a name shorter than
// 3 characters, one not starting with '[', or an "[L" name without its closing ';'.
VEK_API bool ElementClassOfArrayClass(std::string_view arrayClass, std::string& element);

}  // namespace vek::java
