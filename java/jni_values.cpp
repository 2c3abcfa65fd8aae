// The wrapper base (class lookup, instance test, release of references) and the primitive wrappers.
#include <veksys/jnienv.h>
#include <veksys/jnivalues.h>

#include <cstdlib>
#include <cstring>

#include "java/jni_internal.h"

// Holds the state the wrappers share: a type tag, a jvalue, and a class with its name. The tag
// says which member of the jvalue counts and whether it is a reference to delete, so value and tag
// have to change together. The primitive wrappers are generated from one macro and accept values
// only from a wrapper with the same tag, while reference wrappers build on LookupClass and
// IsInstanceOf. Global references are released by Invalidate and by the destructor.
QELSysJNIAny::QELSysJNIAny(const char* className) { LookupClass(className); }

QELSysJNIAny::~QELSysJNIAny() {
  if (JNIEnv* env = QELSysJNIEnv::GetJNIEnv()) {
    if (m_class != nullptr) env->DeleteGlobalRef(m_class);
    // Tags from jtObject upwards mark a global reference; below that the jvalue holds plain bits,
    // which must not be passed to DeleteGlobalRef.
    if (m_type >= jtObject && m_value.l != nullptr) env->DeleteGlobalRef(m_value.l);
  }
  m_type = jtInvalid;
  m_class = nullptr;
  std::free(m_className);
  m_className = nullptr;
  m_value = jvalue{};
}

// Copies nothing on purpose of ownership: two wrappers with the same global references would each
// delete them. Derived classes supply assignments that take references of their own.
QELSysJNIAny& QELSysJNIAny::operator=(const QELSysJNIAny& /*other*/) { return *this; }

const char* QELSysJNIAny::IsA() const { return "QELSysJNIAny"; }

bool QELSysJNIAny::IsAKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "QELSysJNIAny") == 0;
}

jvalue QELSysJNIAny::GetValue() const { return m_value; }

// Drops the value but keeps the class and its name, so the wrapper can be given another object of
// that class.
void QELSysJNIAny::Invalidate() {
  if (m_type == jtObject && m_value.l != nullptr) {
    if (JNIEnv* env = QELSysJNIEnv::GetJNIEnv()) env->DeleteGlobalRef(m_value.l);
  }
  m_type = jtInvalid;
  m_value = jvalue{};
}

// The name uses slashes, as in "java/lang/String". Class and name are set together or not at all,
// so after a failed lookup both keep the values they had.
void QELSysJNIAny::LookupClass(const char* className) {
  if (className == nullptr) return;
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr) return;
  jclass local = env->FindClass(className);
  vek::java::CheckPendingException(env);
  jclass global = nullptr;
  if (local != nullptr) {
    // FindClass returns a local reference, which would not outlast the native call; the wrapper
    // needs one that lasts as long as it does.
    global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
  }
  if (global != nullptr) {
    m_class = global;
    m_className = vek::java::CopyName(className);
    return;
  }
  vek::java::PrintLine("ERROR - QELSysJNIAny - Unable to find class '%s'\n", className);
}

// Tests the held object itself, so a subclass instance passes. Primitive and empty wrappers give
// false, and so does a class that cannot be found.
bool QELSysJNIAny::IsInstanceOf(const char* className) const {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || m_type < jtObject || m_value.l == nullptr || className == nullptr) return false;
  jclass named = env->FindClass(className);
  vek::java::CheckPendingException(env);
  if (named == nullptr) return false;
  const bool instance = env->IsInstanceOf(m_value.l, named) == JNI_TRUE;
  env->DeleteLocalRef(named);
  return instance;
}

// Takes only an exact match and does no widening: a short offered to an int wrapper changes
// nothing. Assignments call Invalidate first, so there a mismatch leaves the wrapper empty.
void QELSysJNIAny::TakePrimitive(const QELSysJNIAny& other, jtype kind) {
  if (other.GetType() == kind) SetPrimitive(kind, other.GetValue());
}

namespace {

// Each primitive's place in a jvalue; a boolean is kept as 0 or 1.
void Store(jvalue& v, jboolean x) { v.z = x != 0 ? 1 : 0; }
void Store(jvalue& v, jbyte x) { v.b = x; }
void Store(jvalue& v, jchar x) { v.c = x; }
void Store(jvalue& v, jshort x) { v.s = x; }
void Store(jvalue& v, jint x) { v.i = x; }
void Store(jvalue& v, jlong x) { v.j = x; }
void Store(jvalue& v, jfloat x) { v.f = x; }
void Store(jvalue& v, jdouble x) { v.d = x; }

// The type of x selects the Store overload and with it the jvalue member: a jint goes to v.i, a
// jdouble to v.d.
template <class Prim>
jvalue ValueOf(Prim x) {
  jvalue v{};
  Store(v, x);
  return v;
}

}  // namespace

// Generates the members of one primitive wrapper. Assigning a wrapper empties this one and then
// takes the value if the tags match, with a self test first because Invalidate would wipe the
// value to be copied. Assigning a plain value always succeeds.
#define QELSYS_JNI_PRIMITIVE_DEFINITIONS(Name, Prim, Tag)                                 \
  Name::Name(Prim value) { SetPrimitive(Tag, ValueOf(value)); }                           \
  Name::Name(const Name& other) : QELSysJNIAny() { TakePrimitive(other, Tag); }          \
  Name::Name(const QELSysJNIAny& other) { TakePrimitive(other, Tag); }                    \
  Name& Name::operator=(const QELSysJNIAny& other) {                                      \
    if (&other == this) return *this;                                                     \
    Invalidate();                                                                         \
    TakePrimitive(other, Tag);                                                            \
    return *this;                                                                         \
  }                                                                                       \
  Name& Name::operator=(const Name& other) {                                              \
    return operator=(static_cast<const QELSysJNIAny&>(other));                            \
  }                                                                                       \
  Name& Name::operator=(Prim value) {                                                     \
    SetPrimitive(Tag, ValueOf(value));                                                    \
    return *this;                                                                         \
  }                                                                                       \
  const char* Name::IsA() const { return #Name; }                                         \
  bool Name::IsAKindOf(const char* name) const { return vek::java::IsKindName(name, #Name, false); }

// The tag must belong to the C type, because Store places the value by type while the getters and
// JNI calls read it by tag.
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJBoolean, jboolean, jtBoolean)
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJByte, jbyte, jtByte)
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJChar, jchar, jtChar)
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJShort, jshort, jtShort)
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJInt, jint, jtInt)
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJLong, jlong, jtLong)
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJFloat, jfloat, jtFloat)
QELSYS_JNI_PRIMITIVE_DEFINITIONS(QELSysJNIJDouble, jdouble, jtDouble)

#undef QELSYS_JNI_PRIMITIVE_DEFINITIONS

// Only a stored 1 reads as true: a byte copied from elsewhere may be any value.
bool QELSysJNIJBoolean::GetBoolean() const { return m_type == jtBoolean && m_value.z == 1; }
// Like the getters after it, returns 0 when the wrapper is empty, which looks the same as a stored
// 0; the type tag tells them apart.
jbyte QELSysJNIJByte::GetByte() const { return m_type == jtByte ? m_value.b : 0; }
jchar QELSysJNIJChar::GetChar() const { return m_type == jtChar ? m_value.c : 0; }
jshort QELSysJNIJShort::GetShort() const { return m_type == jtShort ? m_value.s : 0; }
jint QELSysJNIJInt::GetInt() const { return m_type == jtInt ? m_value.i : 0; }
jlong QELSysJNIJLong::GetLong() const { return m_type == jtLong ? m_value.j : 0; }
jfloat QELSysJNIJFloat::GetFloat() const { return m_type == jtFloat ? m_value.f : 0; }
jdouble QELSysJNIJDouble::GetDouble() const { return m_type == jtDouble ? m_value.d : 0; }
