// Java values held by native code: the common base of the Java wrappers and the eight primitive
// wrappers. A wrapper keeps no environment: each operation asks QELSysJNIEnv for the calling
// thread's, so a wrapper may move between threads (one user at a time). Without a loaded machine
// the operations that need one do nothing. Needs jni.h on the include path.
#pragma once

#include <jni.h>

#include <cstdint>

#include <veksys/export.h>

// The kind of value a wrapper holds. From jtObject on the value is a global reference.
enum jtype : int32_t {
  jtInvalid = -1,
  jtVoid = 0,  // only the result kind of a method call
  jtBoolean = 1,
  jtByte = 2,
  jtChar = 3,
  jtShort = 4,
  jtInt = 5,
  jtLong = 6,
  jtFloat = 7,
  jtDouble = 8,
  jtObject = 9,
};

class QELSysJNIJObject;

// Owns its class reference, its class-name copy and, from jtObject on, the reference it holds.
class VEK_API QELSysJNIAny {
 protected:
  // The base's own assignment takes nothing; every wrapper class gives its own.
  virtual QELSysJNIAny& operator=(const QELSysJNIAny& other);

 public:
  virtual ~QELSysJNIAny();
  virtual const char* IsA() const;
  // false for null; true for the wrapper's own class name and those of its bases.
  virtual bool IsAKindOf(const char* name) const;
  virtual jvalue GetValue() const;

 protected:
  // Releases the held reference (tag jtObject only), then tag jtInvalid and value zero; the class stays.
  virtual void Invalidate();

 public:
  jtype GetType() const { return m_type; }
  // Not a new reference: the wrapper keeps it.
  jclass GetClass() const { return m_class; }
  // The class in JNI form ("java/lang/String", "[I"), or null.
  const char* GetClassNameW() const { return m_className; }
  // Whether the held object is an instance of the named class; false without an object.
  bool IsInstanceOf(const char* className) const;

  QELSysJNIAny(const QELSysJNIAny&) = delete;

 protected:
  QELSysJNIAny() = default;
  // Looks the class up; an unknown one prints its line and leaves class and name null.
  explicit QELSysJNIAny(const char* className);

  void LookupClass(const char* className);
  // Takes other's value when other holds one of the given primitive kind.
  void TakePrimitive(const QELSysJNIAny& other, jtype kind);
  void SetPrimitive(jtype kind, jvalue value) {
    m_type = kind;
    m_value = value;
  }

  jtype m_type = jtInvalid;
  jclass m_class = nullptr;
  char* m_className = nullptr;
  jvalue m_value{};

  // Results are delivered through the result's own assignment.
  friend class QELSysJNIJObject;
};

// One primitive wrapper: built from its primitive (default 0, valid), or copied from a wrapper
// holding a primitive of its own kind (any other kind leaves it invalid); the getter answers 0
// unless the wrapper holds its kind.
#define QELSYS_JNI_PRIMITIVE_WRAPPER(Name, Prim, Result, Getter) \
  class VEK_API Name : public QELSysJNIAny {                      \
   public:                                                        \
    Name& operator=(const QELSysJNIAny& other) override;          \
    const char* IsA() const override;                             \
    bool IsAKindOf(const char* name) const override;              \
    virtual Name& operator=(const Name& other);                   \
    virtual Name& operator=(Prim value);                          \
    Name(Prim value = 0);                                         \
    Name(const Name& other);                                      \
    Name(const QELSysJNIAny& other);                              \
    Result Getter() const;                                        \
  };

// Stores any nonzero value as 1; GetBoolean is true only for a stored 1.
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJBoolean, jboolean, bool, GetBoolean)
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJByte, jbyte, jbyte, GetByte)
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJChar, jchar, jchar, GetChar)
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJShort, jshort, jshort, GetShort)
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJInt, jint, jint, GetInt)
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJLong, jlong, jlong, GetLong)
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJFloat, jfloat, jfloat, GetFloat)
QELSYS_JNI_PRIMITIVE_WRAPPER(QELSysJNIJDouble, jdouble, jdouble, GetDouble)

#undef QELSYS_JNI_PRIMITIVE_WRAPPER
