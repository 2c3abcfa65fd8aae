// A Java object held by native code: creation, method calls and fields by name and JNI signature.
// Results are HRESULTs (S_OK, E_FAIL); failures print their line to standard output. Needs jni.h
// on the include path.
#pragma once

#include <veksys/jnivalues.h>
#include <veksys/wintypes.h>

// Holds one object by a global reference, with the class it was made for (which may be a base or
// an interface of the object's real class). Copies make their own references to the same object.
class VEK_API QELSysJNIJObject : public QELSysJNIAny {
 public:
  QELSysJNIJObject& operator=(const QELSysJNIAny& other) override;
  ~QELSysJNIJObject() override;
  const char* IsA() const override;
  bool IsAKindOf(const char* name) const override;

 protected:
  void Invalidate() override;

 public:
  // Takes other's object when other holds one and, when this wrapper names a class, the object is
  // an instance of it; an unnamed wrapper takes other's class too.
  virtual QELSysJNIJObject& operator=(const QELSysJNIJObject& other);

  QELSysJNIJObject() = default;
  // Names a class without holding an object: for CreateInstance and static members.
  explicit QELSysJNIJObject(const char* className);
  // A new reference to object when it is an instance of the named class; the caller keeps its own.
  QELSysJNIJObject(jobject object, const char* className);
  // Views other's object as an instance of another class or interface, when it is one.
  QELSysJNIJObject(const QELSysJNIJObject& other, const char* className);
  QELSysJNIJObject(const QELSysJNIJObject& other);
  QELSysJNIJObject(const QELSysJNIAny& other);

  // A new object of the wrapper's class from the constructor of signature ("(I)V"); args holds
  // count wrapper pointers (a null entry passes zero, a primitive wrapper is refused where the
  // signature wants a reference).
  HRESULT CreateInstance(const char* signature, QELSysJNIAny** args, int count);
  // Calls method on the held object, or on the class when isStatic, and delivers its result into
  // result by result's own assignment: S_OK for a void method or when result took the value.
  HRESULT Invoke(const char* method, const char* signature, QELSysJNIAny** args, int count,
                 QELSysJNIAny& result, bool isStatic) const;
  // Reads a field (isStatic: of the class) into result, delivered as by Invoke.
  HRESULT Get(const char* field, const char* signature, QELSysJNIAny& result, bool isStatic) const;
  // Writes a field from value's member that the signature names; value must hold a value.
  HRESULT Set(const char* field, const char* signature, const QELSysJNIAny& value, bool isStatic);

  // The held object's real class name in JNI form, computed once; owned by the wrapper.
  const char* GetClassNameEx();
  bool IsValid() const { return m_type == jtObject && m_value.l != nullptr; }
  // A new global reference to the held object, the caller's to delete; null without one.
  jobject MakeNewGlobalRef() const;

 protected:
  // The real class name of any object as a malloc'ed copy for the caller to free, or null.
  static char* GetObjectClassName(jobject object);
  // Takes a new global reference to object: tag jtObject when one is had.
  void HoldReference(jobject object);
  // Hands a call's or a field's value of the given kind to result through result's own
  // assignment; a returned local reference is deleted.
  static void DeliverResult(JNIEnv* env, int kind, jvalue returned, QELSysJNIAny& result);

  char* m_runtimeClassName = nullptr;
};
