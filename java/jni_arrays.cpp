// The array wrappers: every primitive array through one set of templates over the JNI table's
// per-type functions, and the object array with its element class.
#include <veksys/jniarrays.h>
#include <veksys/jnienv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "java/jni_internal.h"
#include "java/jni_signature.h"

using vek::java::CheckPendingException;

namespace {

// Moves Java arrays in and out of C++ wrapper objects. For primitive arrays, one set of templates
// creates, reads and copies, and a macro stamps out a wrapper class per element type on top of it.
// A new array starts as a local reference, is filled, and becomes what the wrapper holds only once
// every step has succeeded, so a failure adopts nothing. Object arrays take the same path one
// element at a time and also keep a global reference to the array class and its name. The
// environment is fetched for the calling thread on each operation and not stored here.
template <class Elem>
struct ArrayCalls;

// Token pasting builds both the array type and the table entries: (jint, Int) yields jintArray,
// NewIntArray, GetIntArrayRegion and SetIntArrayRegion. The entries are kept as pointers to
// members of the JNI function table, so a template can pick the right one at compile time.
#define QELSYS_JNI_ARRAY_CALLS(Elem, Type)                                   \
  template <>                                                                \
  struct ArrayCalls<Elem> {                                                  \
    using Array = Elem##Array;                                               \
    static constexpr auto New = &JNINativeInterface_::New##Type##Array;      \
    static constexpr auto Read = &JNINativeInterface_::Get##Type##ArrayRegion; \
    static constexpr auto Write = &JNINativeInterface_::Set##Type##ArrayRegion; \
  };

// ArrayCalls has no general definition, so using the templates with an element type that has no
// line here fails to compile.
QELSYS_JNI_ARRAY_CALLS(jboolean, Boolean)
QELSYS_JNI_ARRAY_CALLS(jbyte, Byte)
QELSYS_JNI_ARRAY_CALLS(jchar, Char)
QELSYS_JNI_ARRAY_CALLS(jshort, Short)
QELSYS_JNI_ARRAY_CALLS(jint, Int)
QELSYS_JNI_ARRAY_CALLS(jlong, Long)
QELSYS_JNI_ARRAY_CALLS(jfloat, Float)
QELSYS_JNI_ARRAY_CALLS(jdouble, Double)

#undef QELSYS_JNI_ARRAY_CALLS

// A new Java array holding count items (none when items is null), as a global reference.
template <class Elem>
jobject NewArray(JNIEnv* env, const Elem* items, int count) {
  using Calls = ArrayCalls<Elem>;
  // The table entries are plain functions, so env has to be passed again as their first argument.
  typename Calls::Array array = (env->functions->*Calls::New)(env, count);
  if (CheckPendingException(env) || array == nullptr) return nullptr;
  // An empty array is complete as created; the write is needed only for one element or more.
  if (items != nullptr && count >= 1) {
    (env->functions->*Calls::Write)(env, array, 0, count, items);
    if (CheckPendingException(env)) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
  }
  // A local reference ends with the native call and belongs to one thread, while a wrapper can
  // outlive both, hence the global one. Should it come back null, the caller gets null and adopts
  // nothing.
  jobject global = env->NewGlobalRef(array);
  env->DeleteLocalRef(array);
  return global;
}

// The length of an array about to be read, with the environment to read it in; -1 without either.
jsize LengthToRead(jobject array, JNIEnv*& env) {
  env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || array == nullptr) return -1;
  const jsize n = env->GetArrayLength(static_cast<jarray>(array));
  return n < 0 ? -1 : n;
}

// The elements of any array of Elem: count, with items a calloc'ed buffer of count + 1 (null for
// none); -1 without an environment or an array.
template <class Elem>
int ReadArray(jobject array, Elem*& items) {
  using Calls = ArrayCalls<Elem>;
  JNIEnv* env = nullptr;
  const jsize n = LengthToRead(array, env);
  // Zero and -1 differ for the caller: an empty array sets items to null and returns 0, whereas a
  // failure returns -1 and leaves items as it was.
  if (n <= 0) {
    if (n == 0) items = nullptr;
    return n;
  }
  // The extra element stays zero, so character data can be used as terminated text. Five jchar
  // elements take 6 * 2 = 12 bytes, the last two of them zero. The buffer passes to the caller,
  // who releases it with free.
  Elem* buffer = static_cast<Elem*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(Elem)));
  if (buffer == nullptr) return -1;
  (env->functions->*Calls::Read)(env, static_cast<typename Calls::Array>(array), 0, n, buffer);
  if (CheckPendingException(env)) {
    std::free(buffer);
    return -1;
  }
  items = buffer;
  return n;
}

// A new array with the elements of array, as a global reference; the source is never kept.
template <class Elem>
jobject CopyArray(jobject array) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || array == nullptr) return nullptr;
  Elem* items = nullptr;
  const int n = ReadArray<Elem>(array, items);
  // Only a failure stops here. An empty source goes on with null items and a count of 0, and gives
  // a new empty array.
  if (n < 0) return nullptr;
  jobject copy = NewArray<Elem>(env, items, n);
  std::free(items);
  return copy;
}

template <class Elem>
jobject BuildArray(const Elem* items, int count) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  // Null items are accepted only with a count of 0, which makes an empty array; null with a count
  // of 3 is refused, as is every negative count.
  if (env == nullptr || count < 0 || (items == nullptr && count != 0)) return nullptr;
  return NewArray<Elem>(env, items, count);
}

// The class name must match exactly, so an "[I" array is not taken by the "[J" wrapper and no
// elements are converted. The type is tested before the value is read as an object.
bool HoldsArrayNamed(const QELSysJNIAny& other, const char* descriptor) {
  const char* name = other.GetClassNameW();
  return other.GetType() == jtObject && name != nullptr && std::strcmp(name, descriptor) == 0 &&
         other.GetValue().l != nullptr;
}

// Gives -1 when no array is held, which keeps that case apart from the 0 of an empty array.
int HeldArrayLength(const QELSysJNIAny& wrapper) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || wrapper.GetType() != jtObject || wrapper.GetValue().l == nullptr) return -1;
  return env->GetArrayLength(static_cast<jarray>(wrapper.GetValue().l));
}

}  // namespace

// Defines all members of one primitive wrapper. Copying goes through CopyFrom, which makes a new
// Java array, so two wrappers don't share elements. Assignment tests for itself first, because
// Invalidate would otherwise give up the very array to be copied. It invalidates before the
// source's class is checked, so a source of another class doesn't leave the old array in place.
// Adopt sets value and type together, and only for a non-null reference.
#define QELSYS_JNI_ARRAY_DEFINITIONS(Name, Elem, Descriptor)                                              \
  Name::Name(const Elem* items, int count) : QELSysJNIJObject(Descriptor) { Initialize(items, count); }  \
  Name::Name(const Name& other) : QELSysJNIJObject(Descriptor) { CopyFrom(other); }                     \
  Name::Name(const QELSysJNIAny& other) : QELSysJNIJObject(Descriptor) { CopyFrom(other); }              \
  Name& Name::operator=(const QELSysJNIAny& other) {                                                     \
    if (&other == this) return *this;                                                                    \
    Invalidate();                                                                                        \
    CopyFrom(other);                                                                                     \
    return *this;                                                                                        \
  }                                                                                                      \
  Name& Name::operator=(const Name& other) { return operator=(static_cast<const QELSysJNIAny&>(other)); } \
  const char* Name::IsA() const { return #Name; }                                                        \
  bool Name::IsAKindOf(const char* name) const { return vek::java::IsKindName(name, #Name, true); }      \
  int Name::GetItems(Elem*& items) const { return IsValid() ? GetData(m_value.l, items) : -1; }          \
  int Name::GetItemsCount() const { return HeldArrayLength(*this); }                                     \
  int Name::GetData(jobject array, Elem*& items) const { return ReadArray<Elem>(array, items); }         \
  void Name::Initialize(const Elem* items, int count) { Adopt(BuildArray<Elem>(items, count)); }         \
  void Name::Initialize(jobject array) { Adopt(CopyArray<Elem>(array)); }                               \
  void Name::CopyFrom(const QELSysJNIAny& other) {                                                       \
    if (HoldsArrayNamed(other, Descriptor)) Initialize(other.GetValue().l);                              \
  }                                                                                                      \
  void Name::Adopt(jobject global) {                                                                     \
    if (global == nullptr) return;                                                                       \
    m_value.l = global;                                                                                  \
    m_type = jtObject;                                                                                   \
  }

// The descriptor serves twice: it is passed to the base class and it is the name a source must
// carry in CopyFrom. It has to agree with the element type, since ReadArray casts the array
// without checking.
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJBooleanArray, jboolean, "[Z")
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJByteArray, jbyte, "[B")
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJCharArray, jchar, "[C")
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJShortArray, jshort, "[S")
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJIntArray, jint, "[I")
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJLongArray, jlong, "[J")
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJFloatArray, jfloat, "[F")
QELSYS_JNI_ARRAY_DEFINITIONS(QELSysJNIJDoubleArray, jdouble, "[D")

#undef QELSYS_JNI_ARRAY_DEFINITIONS

namespace {

void PrintStoreError(const char* itemClassName) {
  vek::java::PrintLine("ERROR - QELSysJNIJObjectArray - Unable to create array instance of '%s' items\n", itemClassName);
}

// A new local array of count nulls of the element class; null, with the "invalid class" line when
// the class is not found.
jobjectArray NewElementArray(JNIEnv* env, const char* itemClassName, int count) {
  // The name may itself be that of an array class, such as "[I", which makes an array whose
  // elements are int arrays.
  jclass itemClass = env->FindClass(itemClassName);
  if (CheckPendingException(env) || itemClass == nullptr) {
    vek::java::PrintLine(
        "ERROR - QELSysJNIJObjectArray - Unable to create array instance of '%s' items, this class is invalid\n",
        itemClassName);
    return nullptr;
  }
  jobjectArray array = env->NewObjectArray(count, itemClass, nullptr);
  // The exception is cleared before the class reference is released, and a failed creation still
  // reaches that release.
  if (CheckPendingException(env)) array = nullptr;
  env->DeleteLocalRef(itemClass);
  return array;
}

}  // namespace

QELSysJNIJObjectArray::QELSysJNIJObjectArray(const char* itemClassName, const QELSysJNIJObject* items, int count) {
  Initialize(itemClassName, items, count);
}

// The base is default-constructed on purpose, so no reference is copied from other; CopyFrom then
// builds a separate array.
QELSysJNIJObjectArray::QELSysJNIJObjectArray(const QELSysJNIJObjectArray& other) : QELSysJNIJObject() {
  CopyFrom(other);
}

QELSysJNIJObjectArray::QELSysJNIJObjectArray(const QELSysJNIAny& other) { CopyFrom(other); }

QELSysJNIJObjectArray& QELSysJNIJObjectArray::operator=(const QELSysJNIAny& other) {
  // Without this test, Invalidate would drop the array before CopyFrom could read it.
  if (&other == this) return *this;
  Invalidate();
  CopyFrom(other);
  return *this;
}

QELSysJNIJObjectArray& QELSysJNIJObjectArray::operator=(const QELSysJNIJObjectArray& other) {
  return operator=(static_cast<const QELSysJNIAny&>(other));
}

const char* QELSysJNIJObjectArray::IsA() const { return "QELSysJNIJObjectArray"; }

bool QELSysJNIJObjectArray::IsAKindOf(const char* name) const {
  return vek::java::IsKindName(name, "QELSysJNIJObjectArray", true);
}

int QELSysJNIJObjectArray::GetItemsCount() const { return HeldArrayLength(*this); }

int QELSysJNIJObjectArray::GetItems(QELSysJNIJObject*& items) const {
  return IsValid() ? GetData(m_value.l, items) : -1;
}

// Returns counts as the primitive wrappers do, but the items come from new[], so the caller
// releases them with delete[] and not free.
int QELSysJNIJObjectArray::GetData(jobject array, QELSysJNIJObject*& items) const {
  JNIEnv* env = nullptr;
  const jsize n = LengthToRead(array, env);
  if (n <= 0) {
    if (n == 0) items = nullptr;
    return n;
  }
  // Every wrapper starts out default-constructed, including the extra one at the end.
  QELSysJNIJObject* wrappers = new QELSysJNIJObject[static_cast<size_t>(n) + 1];
  for (jsize i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(static_cast<jobjectArray>(array), i);
    // A null element keeps its default wrapper and still counts, so positions match the Java
    // array: for three elements with a null in the middle, 3 is returned and wrappers[1] stays as
    // constructed.
    if (CheckPendingException(env) || element == nullptr) continue;
    if (char* name = GetObjectClassName(element)) {
      wrappers[i] = QELSysJNIJObject(element, name);
      std::free(name);
    }
    // Released on each pass, so a long array doesn't pile up local references.
    env->DeleteLocalRef(element);
  }
  items = wrappers;
  return n;
}

void QELSysJNIJObjectArray::CopyFrom(const QELSysJNIAny& other) {
  const char* name = other.GetClassNameW();
  // Accepts arrays of objects and arrays of arrays: "[[I" passes because its elements are arrays,
  // while "[I" is refused.
  if (other.GetType() == jtObject && name != nullptr && other.GetValue().l != nullptr &&
      (std::strncmp(name, "[[", 2) == 0 || std::strncmp(name, "[L", 2) == 0)) {
    Initialize(other.GetValue().l);
  }
}

// Takes the new local array with its class, named arrayClass; the local reference is deleted.
void QELSysJNIJObjectArray::Adopt(jobject array, const char* arrayClass) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  jclass local = arrayClass != nullptr ? env->FindClass(arrayClass) : nullptr;
  // A failed class lookup leaves an exception pending, which has to be cleared before the next JNI
  // calls.
  CheckPendingException(env);
  jclass global = local != nullptr ? static_cast<jclass>(env->NewGlobalRef(local)) : nullptr;
  if (local != nullptr) env->DeleteLocalRef(local);
  // Without the class nothing is replaced: the earlier class and name stay, and the new array is
  // only released below.
  if (global != nullptr) {
    // A wrapper assigned again replaces the class its earlier array had.
    if (m_class != nullptr) env->DeleteGlobalRef(m_class);
    std::free(m_className);
    m_class = global;
    // A copy of its own, because both callers free arrayClass after this returns.
    m_className = vek::java::CopyName(arrayClass);
    HoldReference(array);
  }
  env->DeleteLocalRef(array);
}

void QELSysJNIJObjectArray::Initialize(const char* itemClassName, const QELSysJNIJObject* items, int count) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || itemClassName == nullptr || count < 0 || (items == nullptr && count != 0)) return;
  jobjectArray array = NewElementArray(env, itemClassName, count);
  if (array == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // Every item must hold an object: an empty one would pass as null.
    bool stored = items[i].GetType() == jtObject;
    if (stored) {
      // The machine checks the item's class here: an Integer put in an array of String raises
      // ArrayStoreException, which counts as not stored.
      env->SetObjectArrayElement(array, i, items[i].GetValue().l);
      stored = !CheckPendingException(env);
    }
    // One bad item gives up the whole array. With three items and the second one empty, the first
    // is stored, then the array is dropped and the wrapper is left unchanged.
    if (!stored) {
      PrintStoreError(itemClassName);
      env->DeleteLocalRef(array);
      return;
    }
  }
  // The name is read from the new array rather than composed from itemClassName, which can already
  // name an array.
  char* arrayClass = GetObjectClassName(array);
  Adopt(array, arrayClass);
  std::free(arrayClass);
}

void QELSysJNIJObjectArray::Initialize(jobject source) {
  JNIEnv* env = QELSysJNIEnv::GetJNIEnv();
  if (env == nullptr || source == nullptr) return;
  char* arrayClass = GetObjectClassName(source);
  std::string element;
  // The new array must be created from the element's class, so the copy can't start unless that
  // can be taken from the source's class name.
  if (arrayClass == nullptr || !vek::java::ElementClassOfArrayClass(arrayClass, element)) {
    std::free(arrayClass);
    return;
  }
  const jsize n = env->GetArrayLength(static_cast<jarray>(source));
  jobjectArray copy = n >= 0 ? NewElementArray(env, element.c_str(), n) : nullptr;
  // Element by element, nulls included: the copy holds the same objects as the source.
  for (jsize i = 0; copy != nullptr && i < n; ++i) {
    jobject item = env->GetObjectArrayElement(static_cast<jobjectArray>(source), i);
    bool stored = !CheckPendingException(env);
    // The store must not run while an exception from the read is pending, so it is skipped and the
    // copy fails.
    if (stored) {
      env->SetObjectArrayElement(copy, i, item);
      stored = !CheckPendingException(env);
    }
    if (item != nullptr) env->DeleteLocalRef(item);
    if (!stored) {
      PrintStoreError(element.c_str());
      env->DeleteLocalRef(copy);
      // Null both ends the loop and keeps the released array from being adopted.
      copy = nullptr;
    }
  }
  if (copy != nullptr) Adopt(copy, arrayClass);
  std::free(arrayClass);
}
