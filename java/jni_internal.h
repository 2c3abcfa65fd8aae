// What the Java wrappers share inside the library: their message lines and the pending-exception
// check that follows every JNI call able to raise one.
#pragma once

#include <jni.h>

namespace vek::java {

// Formats one line in the library's printf dialect ("%p" as 16 upper-case digits) and writes it
// to standard output with a flush.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// When a Java exception is pending: the machine describes it, it is cleared, and true. Also tells
// -Xcheck:jni that the call was checked.
bool CheckPendingException(JNIEnv* env);

// A class name for a message: "(NULL)" for none.
inline const char* NameForMessage(const char* name) { return name != nullptr ? name : "(NULL)"; }

// Whether name is own, "QELSysJNIAny" or, for the object kinds, "QELSysJNIJObject": the answer
// of IsAKindOf.
bool IsKindName(const char* name, const char* own, bool objectKind);

// A malloc'ed copy of text (null for null or when memory runs out).
char* CopyName(const char* text);

}  // namespace vek::java
