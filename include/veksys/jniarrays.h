// Java arrays held by native code with value semantics: building or assigning one from a Java
// array copies its elements into a new Java array of the wrapper's own, and reading them out gives
// a buffer the caller owns. Needs jni.h on the include path.
#pragma once

#include <veksys/jniobject.h>

// One primitive array wrapper. The default holds a new empty array. GetItems answers the element
// count with items set to a malloc'ed buffer of count + 1 elements, the last one zero (null for an
// empty array; the caller frees it), or -1 without an array, items untouched.
#define QELSYS_JNI_ARRAY_WRAPPER(Name, Elem)                         \
  class VEK_API Name : public QELSysJNIJObject {                     \
   public:                                                           \
    Name& operator=(const QELSysJNIAny& other) override;             \
    const char* IsA() const override;                                \
    bool IsAKindOf(const char* name) const override;                 \
    using QELSysJNIJObject::operator=;                               \
    virtual Name& operator=(const Name& other);                      \
    Name(const Elem* items = nullptr, int count = 0);                \
    Name(const Name& other);                                         \
    Name(const QELSysJNIAny& other);                                 \
    int GetItems(Elem*& items) const;                                \
    int GetItemsCount() const;                                       \
                                                                     \
   private:                                                          \
    int GetData(jobject array, Elem*& items) const;                  \
    void Initialize(const Elem* items, int count);                   \
    void Initialize(jobject array);                                  \
    void CopyFrom(const QELSysJNIAny& other);                        \
    void Adopt(jobject global);                                      \
  };

QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJBooleanArray, jboolean)
QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJByteArray, jbyte)
QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJCharArray, jchar)
QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJShortArray, jshort)
QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJIntArray, jint)
QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJLongArray, jlong)
QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJFloatArray, jfloat)
QELSYS_JNI_ARRAY_WRAPPER(QELSysJNIJDoubleArray, jdouble)

#undef QELSYS_JNI_ARRAY_WRAPPER

// An array of objects. Built from wrappers, every item must hold an object; copied from a Java
// array, the copy holds the same objects (nulls included) in a new array. GetItems hands out
// count + 1 wrappers made with new[] (the last one empty; null for an empty array), which the
// caller releases with delete[].
class VEK_API QELSysJNIJObjectArray : public QELSysJNIJObject {
 public:
  QELSysJNIJObjectArray& operator=(const QELSysJNIAny& other) override;
  const char* IsA() const override;
  bool IsAKindOf(const char* name) const override;
  using QELSysJNIJObject::operator=;
  virtual QELSysJNIJObjectArray& operator=(const QELSysJNIJObjectArray& other);

  QELSysJNIJObjectArray() = default;
  // itemClassName in JNI form ("java/lang/String", "[I").
  QELSysJNIJObjectArray(const char* itemClassName, const QELSysJNIJObject* items, int count);
  QELSysJNIJObjectArray(const QELSysJNIJObjectArray& other);
  QELSysJNIJObjectArray(const QELSysJNIAny& other);

  int GetItems(QELSysJNIJObject*& items) const;
  int GetItemsCount() const;

 private:
  int GetData(jobject array, QELSysJNIJObject*& items) const;
  void Initialize(const char* itemClassName, const QELSysJNIJObject* items, int count);
  void Initialize(jobject array);
  void CopyFrom(const QELSysJNIAny& other);
  void Adopt(jobject array, const char* arrayClass);
};
