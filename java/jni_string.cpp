// The string wrapper: UTF-8 in and out through java.lang.String's own byte conversions.
#include <veksys/jniarrays.h>
#include <veksys/jnienv.h>
#include <veksys/jnistring.h>

#include <climits>
#include <cstring>

#include "java/jni_internal.h"

namespace {

// Keeps a java.lang.String in an object wrapper and converts it to and from UTF-8 bytes by calling
// Java's own String constructor and getBytes. Text coming in becomes a byte array that
// CreateInstance passes to the constructor with the charset name; text going out takes the reverse
// way through Invoke. Other wrappers are not converted: their string object is shared by a new
// reference.
constexpr const char* kStringClass = "java/lang/String";

// The charset name "UTF-8" as a Java string, passed to the string class's conversions. Its tag marks
// a held reference that is no object wrapper's.
class CharsetArgument : public QELSysJNIAny {
 public:
  CharsetArgument() {
    JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
    if (env == nullptr) return;
    jstring local = env->NewStringUTF("UTF-8");
    vek::java::CheckPendingException(env);
    if (local == nullptr) return;
    m_value.l = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    // The tag lies above jtObject, so the base destructor deletes the global reference, and
    // BuildArguments does not mistake it for a primitive. It is set only once there is a
    // reference.
    if (m_value.l != nullptr) m_type = static_cast<jtype>(11);
  }
};

}  // namespace

QELSysJNIJString::QELSysJNIJString(const char* utf8) : QELSysJNIJObject(kStringClass) {
  if (utf8 == nullptr) return;
  const size_t length = std::strlen(utf8);
  // Java array lengths are ints, so longer text leaves the wrapper empty instead of being cut.
  if (length <= INT_MAX) Initialize(utf8, static_cast<int>(length));
}

QELSysJNIJString::QELSysJNIJString(jstring string) : QELSysJNIJObject(string, kStringClass) {}

QELSysJNIJString::QELSysJNIJString(const QELSysJNIJString& other) : QELSysJNIJObject(kStringClass) {
  ShareString(other);
}

QELSysJNIJString::QELSysJNIJString(const QELSysJNIAny& other) : QELSysJNIJObject(kStringClass) { ShareString(other); }

QELSysJNIJString& QELSysJNIJString::operator=(const QELSysJNIAny& other) {
  if (&other == this) return *this;
  // Emptied first, so a source that is not a string leaves no old text behind.
  Invalidate();
  ShareString(other);
  return *this;
}

QELSysJNIJString& QELSysJNIJString::operator=(const QELSysJNIJString& other) {
  return operator=(static_cast<const QELSysJNIAny&>(other));
}

QELSysJNIJString& QELSysJNIJString::operator=(const char* utf8) {
  Invalidate();
  if (utf8 == nullptr) return *this;
  const size_t length = std::strlen(utf8);
  if (length <= INT_MAX) Initialize(utf8, static_cast<int>(length));
  return *this;
}

const char* QELSysJNIJString::IsA() const { return "QELSysJNIJString"; }

bool QELSysJNIJString::IsAKindOf(const char* name) const {
  return vek::java::IsKindName(name, "QELSysJNIJString", true);
}

// Compares the class name the source was made with, not its object's runtime class: a string held
// as java/lang/Object is not taken. Sharing needs no copy, since Java strings cannot change.
void QELSysJNIJString::ShareString(const QELSysJNIAny& other) {
  const char* name = other.GetClassNameW();
  if (other.GetType() == jtObject && name != nullptr && std::strcmp(name, kStringClass) == 0) {
    Initialize(other.GetValue().l);
  }
}

void QELSysJNIJString::Initialize(jobject string) {
  if (string != nullptr) HoldReference(string);
}

// Goes through a byte array because NewStringUTF expects JNI's modified UTF-8, which encodes
// characters beyond U+FFFF differently. Null with length 0 is allowed and asks for an empty
// string.
void QELSysJNIJString::Initialize(const char* utf8, int length) {
  if (QELSysJNIEnv::GetJNIEnv() == nullptr || (utf8 == nullptr && length != 0) || length < 0) return;
  CharsetArgument charset;
  QELSysJNIJByteArray bytes(reinterpret_cast<const jbyte*>(utf8), length);
  Invalidate();
  QELSysJNIAny* args[] = {&bytes, &charset};
  CreateInstance("([BLjava/lang/String;)V", args, 2);
}

// Null without a held string, when the call fails, or when GetItems reports no bytes, which
// includes the empty string.
char* QELSysJNIJString::GetUTF8String() const {
  if (QELSysJNIEnv::GetJNIEnv() == nullptr || !IsValid()) return nullptr;
  CharsetArgument charset;
  QELSysJNIJByteArray bytes(nullptr, 0);
  QELSysJNIAny* args[] = {&charset};
  if (Invoke("getBytes", "(Ljava/lang/String;)[B", args, 1, bytes, false) != S_OK) return nullptr;
  jbyte* items = nullptr;
  return bytes.GetItems(items) > 0 ? reinterpret_cast<char*>(items) : nullptr;
}
