// The object wrapper: construction and assignment by class, the runtime-class walk, and calls,
// constructors and fields by name and JNI signature.
#include <veksys/jniarrays.h>
#include <veksys/jnienv.h>
#include <veksys/jniobject.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "java/jni_internal.h"
#include "java/jni_signature.h"

using vek::java::CheckPendingException;
using vek::java::NameForMessage;
using vek::java::PrintLine;

namespace {

// Wraps a Java object as a pair of global references, one to a class and one to an instance of it,
// and reaches its constructors, methods and fields through JNI. A call checks its preconditions,
// reads the signature for the value kinds, looks the member up on the wrapper's class, packs the
// arguments into jvalues and picks the JNI function by result kind. DeliverResult then hands the
// returned value to the caller's wrapper, whose own assignment decides whether it fits. JNI
// lookups and calls are followed by a check that clears a pending Java exception, since few JNI
// functions may run while one is pending.
bool IsPrimitiveKind(int kind) { return kind >= jtBoolean && kind <= jtDouble; }

// The jvalues of a call: one per argument the signature names (a missing or null entry is zero, so
// the machine never reads past them), plus any further entries given. False when a primitive
// wrapper stands where the signature wants a reference: its bits would be taken for one.
bool BuildArguments(const vek::java::MethodShape& shape, QELSysJNIAny** args, int count,
                    std::vector<jvalue>& values) {
  // A null array or a count of zero or less means no arguments were given, so a negative count
  // never becomes a huge size.
  const size_t given = args != nullptr && count > 0 ? static_cast<size_t>(count) : 0;
  // The larger of the two counts wins: "(IJ)V" with one argument given makes two entries, the
  // second zero, and with three given it makes three.
  values.assign(std::max(given, shape.args.size()), jvalue{});
  for (size_t i = 0; i < given; ++i) {
    if (args[i] == nullptr) continue;
    // The kind test covers only positions the signature names; further entries have no kind to
    // compare with.
    if (i < shape.args.size() && shape.args[i] == jtObject && IsPrimitiveKind(args[i]->GetType())) return false;
    values[i] = args[i]->GetValue();
  }
  return true;
}

// One wording serves the three ways Invoke can fail after its first check: an unusable result
// kind, a refused argument and a Java exception.
void PrintCallError(const char* method, const char* signature, const char* className) {
  PrintLine("ERROR - QELSysJNIJObject - Error occurred while calling method '%s' with signature '%s' for class '%s'\n",
            method, signature, NameForMessage(className));
}


// A member is used through a class, on a held object unless it is static.
bool CanUseMember(JNIEnv* env, const QELSysJNIJObject& self, bool isStatic, const char* member, const char* signature) {
  // The environment comes first because nothing else can proceed without it. The signature must be
  // tested here too, as callers go on to turn it into a string_view, which may not be built from
  // null.
  return env != nullptr && (isStatic || self.IsValid()) && self.GetClass() != nullptr && member != nullptr &&
         signature != nullptr;
}

// The field's id; none prints its line.
jfieldID FindField(JNIEnv* env, const QELSysJNIJObject& self, const char* field, const char* signature, bool isStatic) {
  // JNI keeps static and instance lookups apart, so isStatic must match the field's declaration or
  // no id is found.
  jfieldID id = isStatic ? env->GetStaticFieldID(self.GetClass(), field, signature)
                         : env->GetFieldID(self.GetClass(), field, signature);
  // A failed lookup leaves a Java error pending, which has to be cleared before the caller makes
  // its next JNI call.
  CheckPendingException(env);
  if (id == nullptr) {
    PrintLine("ERROR - QELSysJNIJObject - Unable to find field '%s' with signature '%s' for class '%s'\n", field,
              signature, NameForMessage(self.GetClassNameW()));
  }
  return id;
}

}  // namespace

// Only the class is looked up. The wrapper holds no object until CreateInstance or an assignment
// gives it one, though static members can be used at once.
QELSysJNIJObject::QELSysJNIJObject(const char* className) : QELSysJNIAny(className) {}

// Takes the object only if it is an instance of the named class; otherwise the wrapper keeps the
// class and stays empty. The caller's reference is not consumed, because HoldReference makes its
// own.
QELSysJNIJObject::QELSysJNIJObject(jobject object, const char* className) : QELSysJNIAny(className) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  // The null test is needed beside IsInstanceOf, because JNI counts a null object as an instance
  // of every class.
  if (env != nullptr && object != nullptr && m_class != nullptr && env->IsInstanceOf(object, m_class) == JNI_TRUE) {
    HoldReference(object);
  }
}

// Views the other wrapper's object as className. The test looks at the object itself, so one held
// as java/lang/Object can be taken as java/lang/String if it is a string.
QELSysJNIJObject::QELSysJNIJObject(const QELSysJNIJObject& other, const char* className) : QELSysJNIAny(className) {
  if (other.m_type == jtObject && other.IsInstanceOf(className)) HoldReference(other.m_value.l);
}

// The cast selects the constructor for the base type; without it this constructor would delegate
// to itself.
QELSysJNIJObject::QELSysJNIJObject(const QELSysJNIJObject& other)
    : QELSysJNIJObject(static_cast<const QELSysJNIAny&>(other)) {}

// The class is looked up again from the other's name, which gives this wrapper its own global
// class reference to delete. An empty source passes on its class but no object.
QELSysJNIJObject::QELSysJNIJObject(const QELSysJNIAny& other) : QELSysJNIAny(other.GetClassNameW()) {
  if (other.GetType() == jtObject && other.GetClassNameW() != nullptr) HoldReference(other.GetValue().l);
}

// Frees only the cached name; the base destructor, which runs next, deletes the class and object
// references.
QELSysJNIJObject::~QELSysJNIJObject() {
  std::free(m_runtimeClassName);
  m_runtimeClassName = nullptr;
}

// The cached name describes the held object, so it has to go with it, or GetClassNameEx would
// answer for an earlier object. The class and its name stay, so the wrapper can be filled again.
void QELSysJNIJObject::Invalidate() {
  std::free(m_runtimeClassName);
  m_runtimeClassName = nullptr;
  QELSysJNIAny::Invalidate();
}

QELSysJNIJObject& QELSysJNIJObject::operator=(const QELSysJNIJObject& other) {
  // The cast leads to the base-type overload below; without it the operator would call itself.
  return operator=(static_cast<const QELSysJNIAny&>(other));
}

QELSysJNIJObject& QELSysJNIJObject::operator=(const QELSysJNIAny& other) {
  // Invalidate would otherwise delete the very reference that is about to be copied.
  if (&other == this) return *this;
  // Emptying comes before the checks, so a refused assignment leaves an empty wrapper and not the
  // former object.
  Invalidate();
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || other.GetType() != jtObject || other.GetClassNameW() == nullptr) return *this;
  // A wrapper that has a class keeps it and accepts only instances: one made for java/lang/String
  // that is assigned a java/lang/Integer object ends up empty.
  if (m_className != nullptr) {
    if (!other.IsInstanceOf(m_className)) return *this;
  } else {
    // A wrapper without a class adopts the source's. It needs a global reference of its own, since
    // each wrapper's destructor deletes the one it holds.
    if (other.GetClass() != nullptr) m_class = static_cast<jclass>(env->NewGlobalRef(other.GetClass()));
    m_className = vek::java::CopyName(other.GetClassNameW());
  }
  HoldReference(other.GetValue().l);
  return *this;
}

const char* QELSysJNIJObject::IsA() const { return "QELSysJNIJObject"; }

bool QELSysJNIJObject::IsAKindOf(const char* name) const { return vek::java::IsKindName(name, "QELSysJNIJObject", true); }

// Fills an empty wrapper. A reference already held is not released here, so callers start from a
// new wrapper or call Invalidate first.
void QELSysJNIJObject::HoldReference(jobject object) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || object == nullptr) return;
  // A local reference is valid only on its thread and until the native call returns, so a global
  // one is kept. The tag is set only when that succeeds, which keeps a failed attempt looking
  // empty.
  if (jobject global = env->NewGlobalRef(object)) {
    m_value.l = global;
    m_type = jtObject;
  }
}

// The new reference belongs to the caller, who must delete it; it stays valid after this wrapper
// is emptied or destroyed. Null when no reference is held.
jobject QELSysJNIJObject::MakeNewGlobalRef() const {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || m_type < jtObject || m_value.l == nullptr) return nullptr;
  return env->NewGlobalRef(m_value.l);
}

// The object's class asked for its name ("java.lang.String", "[I", "[Ljava.lang.String;"), with '.'
// turned into '/'. A Java exception on the way is described and cleared, never left pending.
char* QELSysJNIJObject::GetObjectClassName(jobject object) {
  // The returned copy is the caller's to release with std::free, and is null on failure.
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || object == nullptr) return nullptr;
  char* name = nullptr;
  jclass objectClass = env->GetObjectClass(object);
  if (objectClass == nullptr) return nullptr;
  // The class of a class object is java.lang.Class, which is where getName is declared.
  jclass classClass = env->GetObjectClass(objectClass);
  jmethodID getName = classClass != nullptr ? env->GetMethodID(classClass, "getName", "()Ljava/lang/String;") : nullptr;
  // This must come before CallObjectMethod, which may not be called with an exception pending.
  const bool lookupFailed = CheckPendingException(env);
  jstring text = nullptr;
  if (!lookupFailed && getName != nullptr) {
    text = static_cast<jstring>(env->CallObjectMethod(objectClass, getName));
    if (CheckPendingException(env)) text = nullptr;
  }
  if (text != nullptr) {
    if (const char* chars = env->GetStringUTFChars(text, nullptr)) {
      // The characters belong to the machine and are gone after the release, so they are copied
      // first.
      name = vek::java::CopyName(chars);
      env->ReleaseStringUTFChars(text, chars);
      // "java.lang.String" becomes "java/lang/String", the form FindClass accepts, while "[I" has
      // no dot and stays as it is. The null test covers a copy that could not be made.
      for (char* p = name; p != nullptr && *p != '\0'; ++p) {
        if (*p == '.') *p = '/';
      }
    } else {
      CheckPendingException(env);
    }
    env->DeleteLocalRef(text);
  }
  // Local references are deleted by hand because a native thread that does not return to Java
  // would pile them up.
  if (classClass != nullptr) env->DeleteLocalRef(classClass);
  env->DeleteLocalRef(objectClass);
  return name;
}

// The name of the object's actual class, which may be a subclass of the one the wrapper was made
// for. It is fetched once and kept; the pointer belongs to the wrapper and ends with the next
// Invalidate, assignment or destruction.
const char* QELSysJNIJObject::GetClassNameEx() {
  if (m_runtimeClassName != nullptr) return m_runtimeClassName;
  if (!IsValid()) return nullptr;
  m_runtimeClassName = GetObjectClassName(m_value.l);
  return m_runtimeClassName;
}

// Wraps the raw value in the wrapper of its kind and assigns that to the result. This depends on
// the result type's own assignment, as the base one stores nothing. A void kind leaves the result
// untouched.
void QELSysJNIJObject::DeliverResult(JNIEnv* env, int kind, jvalue returned, QELSysJNIAny& result) {
  switch (kind) {
    case jtBoolean: result = QELSysJNIJBoolean(returned.z == 1 ? 1 : 0); return;
    case jtByte: result = QELSysJNIJByte(returned.b); return;
    case jtChar: result = QELSysJNIJChar(returned.c); return;
    case jtShort: result = QELSysJNIJShort(returned.s); return;
    case jtInt: result = QELSysJNIJInt(returned.i); return;
    case jtLong: result = QELSysJNIJLong(returned.j); return;
    case jtFloat: result = QELSysJNIJFloat(returned.f); return;
    case jtDouble: result = QELSysJNIJDouble(returned.d); return;
    case jtObject: break;
    default: return;
  }
  // A null or nameless object empties the result, as it would an empty one: keeping what the
  // result held would report an object the call never returned.
  char* name = GetObjectClassName(returned.l);
  if (name == nullptr) {
    result = QELSysJNIJObject();
  } else {
    // The temporary is made under the object's runtime class, so a result without a class adopts
    // that one and a result with a class can test against it.
    QELSysJNIJObject returnedObject(name);
    returnedObject.HoldReference(returned.l);
    result = returnedObject;
    std::free(name);
  }
  // The result holds its own global reference by now, so the local one from the call is no longer
  // needed.
  if (returned.l != nullptr) env->DeleteLocalRef(returned.l);
}

// Replaces the held object with a newly constructed one. The old object goes first, so the wrapper
// is empty after any failure; the class must have been found when the wrapper was made.
HRESULT QELSysJNIJObject::CreateInstance(const char* signature, QELSysJNIAny** args, int count) {
  Invalidate();
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || m_class == nullptr || signature == nullptr) return E_FAIL;
  // JNI names every constructor "<init>" and gives it a void result, as in "(I)V".
  jmethodID constructor = env->GetMethodID(m_class, "<init>", signature);
  CheckPendingException(env);
  if (constructor == nullptr) {
    PrintLine("ERROR - QELSysJNIJObject - Unable to find constructor with signature '%s' for class '%s'\n", signature,
              NameForMessage(m_className));
    return E_FAIL;
  }
  std::vector<jvalue> values;
  jobject created = nullptr;
  // Refused arguments leave created null and so end in the same message as a constructor that
  // threw.
  if (BuildArguments(vek::java::ReadMethodSignature(signature), args, count, values)) {
    created = env->NewObjectA(m_class, constructor, values.empty() ? nullptr : values.data());
    if (CheckPendingException(env)) created = nullptr;
  }
  if (created != nullptr) {
    jobject global = env->NewGlobalRef(created);
    env->DeleteLocalRef(created);
    // Without a global reference the new object cannot be kept, so this case also falls through to
    // the failure below.
    if (global != nullptr) {
      m_value.l = global;
      m_type = jtObject;
      return S_OK;
    }
  }
  PrintLine("ERROR - QELSysJNIJObject - Unable to create instance of '%s' with signature '%s'\n",
            NameForMessage(m_className), signature);
  return E_FAIL;
}

// Calls a method by name and signature and puts what it returns into result. S_OK needs both a
// call without a Java exception and a result wrapper that accepted the value.
HRESULT QELSysJNIJObject::Invoke(const char* method, const char* signature, QELSysJNIAny** args, int count,
                                 QELSysJNIAny& result, bool isStatic) const {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (!CanUseMember(env, *this, isStatic, method, signature)) return E_FAIL;
  // A result no call can deliver is refused before the lookup, which could never find such a method.
  const vek::java::MethodShape shape = vek::java::ReadMethodSignature(signature);
  if (shape.result < 0) {
    PrintCallError(method, signature, m_className);
    return E_FAIL;
  }
  // The lookup uses the wrapper's class, not the object's runtime class, so a method declared only
  // in a subclass is not found. An override in the subclass still runs, because the instance calls
  // dispatch on the object.
  jmethodID id = isStatic ? env->GetStaticMethodID(m_class, method, signature) : env->GetMethodID(m_class, method, signature);
  CheckPendingException(env);
  if (id == nullptr) {
    PrintLine("ERROR - QELSysJNIJObject - Unable to find method '%s' with signature '%s' for class '%s'\n", method,
              signature, NameForMessage(m_className));
    return E_FAIL;
  }
  std::vector<jvalue> values;
  if (!BuildArguments(shape, args, count, values)) {
    PrintCallError(method, signature, m_className);
    return E_FAIL;
  }
  const jvalue* a = values.empty() ? nullptr : values.data();
  // Null when a static member is used on an empty wrapper; the static branches never read it.
  jobject self = m_value.l;
  jvalue returned{};
  // The kind decides both the JNI function and the jvalue member: "(I)J" is jtLong, so
  // CallLongMethodA fills returned.j.
  switch (shape.result) {
    case jtVoid: isStatic ? env->CallStaticVoidMethodA(m_class, id, a) : env->CallVoidMethodA(self, id, a); break;
    case jtBoolean: returned.z = isStatic ? env->CallStaticBooleanMethodA(m_class, id, a) : env->CallBooleanMethodA(self, id, a); break;
    case jtByte: returned.b = isStatic ? env->CallStaticByteMethodA(m_class, id, a) : env->CallByteMethodA(self, id, a); break;
    case jtChar: returned.c = isStatic ? env->CallStaticCharMethodA(m_class, id, a) : env->CallCharMethodA(self, id, a); break;
    case jtShort: returned.s = isStatic ? env->CallStaticShortMethodA(m_class, id, a) : env->CallShortMethodA(self, id, a); break;
    case jtInt: returned.i = isStatic ? env->CallStaticIntMethodA(m_class, id, a) : env->CallIntMethodA(self, id, a); break;
    case jtLong: returned.j = isStatic ? env->CallStaticLongMethodA(m_class, id, a) : env->CallLongMethodA(self, id, a); break;
    case jtFloat: returned.f = isStatic ? env->CallStaticFloatMethodA(m_class, id, a) : env->CallFloatMethodA(self, id, a); break;
    case jtDouble: returned.d = isStatic ? env->CallStaticDoubleMethodA(m_class, id, a) : env->CallDoubleMethodA(self, id, a); break;
    // Only jtObject gets here, since negative kinds were refused and the others have their own
    // case.
    default: returned.l = isStatic ? env->CallStaticObjectMethodA(m_class, id, a) : env->CallObjectMethodA(self, id, a); break;
  }
  // After an exception the returned value means nothing, so it is not delivered and result keeps
  // what it held.
  if (CheckPendingException(env)) {
    if (shape.result == jtObject && returned.l != nullptr) env->DeleteLocalRef(returned.l);
    PrintCallError(method, signature, m_className);
    return E_FAIL;
  }
  DeliverResult(env, shape.result, returned, result);
  // A result that refused the value has another tag: "()I" into a QELSysJNIJLong leaves that
  // wrapper empty and gives E_FAIL. The method has run all the same, so E_FAIL does not prove that
  // it had no effect.
  return shape.result == jtVoid || result.GetType() == shape.result ? S_OK : E_FAIL;
}

// Reads a field along the same path as Invoke, without arguments: the signature's first letter
// picks the JNI getter, and DeliverResult fills the wrapper.
HRESULT QELSysJNIJObject::Get(const char* field, const char* signature, QELSysJNIAny& result, bool isStatic) const {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (!CanUseMember(env, *this, isStatic, field, signature)) return E_FAIL;
  const int kind = vek::java::ReadFieldSignature(signature);
  // 'V' and unknown letters are refused before the lookup, which also keeps the switch's default
  // for objects alone.
  if (kind < 0) return E_FAIL;
  jfieldID id = FindField(env, *this, field, signature, isStatic);
  if (id == nullptr) return E_FAIL;
  jobject self = m_value.l;
  jvalue read{};
  switch (kind) {
    case jtBoolean: read.z = isStatic ? env->GetStaticBooleanField(m_class, id) : env->GetBooleanField(self, id); break;
    case jtByte: read.b = isStatic ? env->GetStaticByteField(m_class, id) : env->GetByteField(self, id); break;
    case jtChar: read.c = isStatic ? env->GetStaticCharField(m_class, id) : env->GetCharField(self, id); break;
    case jtShort: read.s = isStatic ? env->GetStaticShortField(m_class, id) : env->GetShortField(self, id); break;
    case jtInt: read.i = isStatic ? env->GetStaticIntField(m_class, id) : env->GetIntField(self, id); break;
    case jtLong: read.j = isStatic ? env->GetStaticLongField(m_class, id) : env->GetLongField(self, id); break;
    case jtFloat: read.f = isStatic ? env->GetStaticFloatField(m_class, id) : env->GetFloatField(self, id); break;
    case jtDouble: read.d = isStatic ? env->GetStaticDoubleField(m_class, id) : env->GetDoubleField(self, id); break;
    default: read.l = isStatic ? env->GetStaticObjectField(m_class, id) : env->GetObjectField(self, id); break;
  }
  if (CheckPendingException(env)) {
    if (kind == jtObject && read.l != nullptr) env->DeleteLocalRef(read.l);
    return E_FAIL;
  }
  DeliverResult(env, kind, read, result);
  // The tag shows whether the result took the value; an object field that holds null empties a
  // QELSysJNIJObject result and so gives E_FAIL.
  return result.GetType() == kind ? S_OK : E_FAIL;
}

// Writes a field. For a primitive field the caller must pass a wrapper of the same kind, because
// the signature alone decides which jvalue member is read.
HRESULT QELSysJNIJObject::Set(const char* field, const char* signature, const QELSysJNIAny& value, bool isStatic) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  // An empty wrapper is refused, so it cannot be used to store null in an object field.
  if (!CanUseMember(env, *this, isStatic, field, signature) || value.GetType() == jtInvalid) return E_FAIL;
  const int kind = vek::java::ReadFieldSignature(signature);
  if (kind < 0) return E_FAIL;
  // A primitive's bits written into a reference field would be taken for an object.
  if (kind == jtObject && IsPrimitiveKind(value.GetType())) return E_FAIL;
  jfieldID id = FindField(env, *this, field, signature, isStatic);
  if (id == nullptr) return E_FAIL;
  jobject self = m_value.l;
  const jvalue v = value.GetValue();
  switch (kind) {
    case jtBoolean: isStatic ? env->SetStaticBooleanField(m_class, id, v.z) : env->SetBooleanField(self, id, v.z); break;
    case jtByte: isStatic ? env->SetStaticByteField(m_class, id, v.b) : env->SetByteField(self, id, v.b); break;
    case jtChar: isStatic ? env->SetStaticCharField(m_class, id, v.c) : env->SetCharField(self, id, v.c); break;
    case jtShort: isStatic ? env->SetStaticShortField(m_class, id, v.s) : env->SetShortField(self, id, v.s); break;
    case jtInt: isStatic ? env->SetStaticIntField(m_class, id, v.i) : env->SetIntField(self, id, v.i); break;
    case jtLong: isStatic ? env->SetStaticLongField(m_class, id, v.j) : env->SetLongField(self, id, v.j); break;
    case jtFloat: isStatic ? env->SetStaticFloatField(m_class, id, v.f) : env->SetFloatField(self, id, v.f); break;
    case jtDouble: isStatic ? env->SetStaticDoubleField(m_class, id, v.d) : env->SetDoubleField(self, id, v.d); break;
    default: isStatic ? env->SetStaticObjectField(m_class, id, v.l) : env->SetObjectField(self, id, v.l); break;
  }
  // The JNI setters return nothing, so a pending exception is the only sign of failure.
  return CheckPendingException(env) ? E_FAIL : S_OK;
}
