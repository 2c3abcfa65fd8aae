// A Java string held by native code, built from and read back as UTF-8 through the Java string
// class itself. Needs jni.h on the include path.
#pragma once

#include <veksys/jniobject.h>

class VEK_API QELSysJNIJString : public QELSysJNIJObject {
 public:
  QELSysJNIJString& operator=(const QELSysJNIAny& other) override;
  const char* IsA() const override;
  bool IsAKindOf(const char* name) const override;
  // Viewing another object wrapper shares its object when that is a string.
  using QELSysJNIJObject::operator=;
  // Shares other's string (strings are not copied).
  virtual QELSysJNIJString& operator=(const QELSysJNIJString& other);
  // A new string from UTF-8 text; null leaves the wrapper invalid.
  virtual QELSysJNIJString& operator=(const char* utf8);

  // The default builds a valid empty string; null builds a wrapper without a string.
  QELSysJNIJString(const char* utf8 = "");
  QELSysJNIJString(jstring string);
  QELSysJNIJString(const QELSysJNIJString& other);
  QELSysJNIJString(const QELSysJNIAny& other);

  // The text as a malloc'ed NUL-terminated UTF-8 copy for the caller to free; null for an empty
  // string or without one.
  char* GetUTF8String() const;

 private:
  void Initialize(jobject string);
  void Initialize(const char* utf8, int length);
  void ShareString(const QELSysJNIAny& other);
};
