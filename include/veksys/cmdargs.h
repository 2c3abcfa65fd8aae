// The process-wide store of named command-line options (QELSysTS... functions), its option record
// QELSysCmdLineArg, and the readers and splitter of the process's command line.
#pragma once

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class VEKSysTSUnicodeString;

// One stored option: a heap copy of its name (without the leading dash or dashes), an optional
// heap copy of its value bytes, a has-value flag (1 when the option takes a value, 0 when not, -1 for
// a lookup key that owns no strings), a tag (0 from the command line, 1 added) and the djb2 hash of
// the name. Neither copied nor moved; the store guards its records.
class VEK_API QELSysCmdLineArg {
 public:
  // Copies name and, when value is not null, value. A copy that cannot be had leaves the name null,
  // and such an option equals nothing.
  QELSysCmdLineArg(const char* name, const char* value, int hasValue, int tag);
  // A lookup key: borrows name, has-value flag -1.
  explicit QELSysCmdLineArg(const char* name);
  virtual ~QELSysCmdLineArg();
  QELSysCmdLineArg(const QELSysCmdLineArg&) = delete;
  QELSysCmdLineArg& operator=(const QELSysCmdLineArg&) = delete;

  const char* GetName() const { return m_name; }
  const char* GetValue() const { return m_value; }
  int GetHasValue() const { return m_hasValue; }
  int GetTag() const { return m_tag; }
  unsigned int GetHash() const { return m_hash; }
  // True when both names exist and are equal byte for byte.
  bool operator==(const QELSysCmdLineArg& other) const;

  // hash = 5381, then hash = hash * 33 + byte for each byte taken as a signed char; 5381 for null.
  static unsigned int HashName(const char* name);

 private:
  char* m_name;
  char* m_value;
  int m_hasValue;
  int m_tag;
  unsigned int m_hash;
  bool m_ownsTexts;  // false for a lookup key
};

// Results of the store: S_OK, E_FAIL (no store, nothing to remove, no memory, a null name) or
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (no option of that name). All store functions are
// thread-safe: queries take the reader side of one lock, changes the writer side.

// On the first call in the process, empties the store (added options too) and fills it from
// argv[1..argc-1] by the option table; later calls change nothing. Never reads argv[argc]. S_OK.
VEK_API HRESULT QELSysTSSetArg(int argc, char** argv);

// Stores name (replacing an option of that name) with the value's UTF-8 bytes, or without a value
// when value is null; tag 1. S_OK, or E_FAIL.
VEK_API HRESULT QELSysTSAddArg(const char* name, const VEKUnicodeString* value);
VEK_API HRESULT QELSysTSAddArg(char* name, const VEKUnicodeString* value);
VEK_API HRESULT QELSysTSAddArg(const char* name, const VEKSysTSUnicodeString* value);
VEK_API HRESULT QELSysTSAddArg(char* name, const VEKSysTSUnicodeString* value);

// Found: hasValue and tag get the option's flag and tag and, when it has a value, value gets it
// decoded from UTF-8 (else value stays as it was); S_OK. Not found: the not-found code, outputs
// untouched. No store yet: E_FAIL.
VEK_API HRESULT QELSysTSGetArg(const char* name, int& hasValue, int& tag, VEKUnicodeString& value);
VEK_API HRESULT QELSysTSGetArg(const char* name, int& hasValue, VEKUnicodeString& value);
VEK_API HRESULT QELSysTSGetArg(char* name, int& hasValue, int& tag, VEKUnicodeString& value);
VEK_API HRESULT QELSysTSGetArg(char* name, int& hasValue, VEKUnicodeString& value);
VEK_API HRESULT QELSysTSGetArg(const char* name, int& hasValue, int& tag, VEKSysTSUnicodeString& value);
VEK_API HRESULT QELSysTSGetArg(const char* name, int& hasValue, VEKSysTSUnicodeString& value);
VEK_API HRESULT QELSysTSGetArg(char* name, int& hasValue, int& tag, VEKSysTSUnicodeString& value);
VEK_API HRESULT QELSysTSGetArg(char* name, int& hasValue, VEKSysTSUnicodeString& value);

// Removes the option of that name: S_OK, or E_FAIL when there was none.
VEK_API HRESULT QELSysTSResetArg(const char* name);
VEK_API HRESULT QELSysTSResetArg(char* name);

// Splits a UTF-16 command line by the Windows rules (the program name up to its closing quote or the
// first blank, taken as it is; then 2n backslashes and a quote give n backslashes and toggle quoting,
// 2n+1 give n backslashes and a literal quote, two quotes inside quotes give one) and converts each
// argument to the narrow form. argv gets a new[] array of argc + 1 new[] strings, the last null; the
// caller deletes each string and the array with delete[]. Null line, empty line or no memory: 0, null.
VEK_API void QELSysParseCmdLineArgs(const char16_t* line, int& argc, char**& argv);
VEK_API void QELSysParseCmdLineArgs(char16_t* line, int& argc, char**& argv);

// The process's own arguments (program name first) in the narrow form, read once per process and
// handed to QELSysTSSetArg; every call returns the same array, which the caller must not free
// (argv[argc] is null). 0 and null when they could not be read.
VEK_API void QELSysGetCmdLineArgs(int& argc, char**& argv);
// A new[] array of argc strings holding the process's arguments, deleted by the caller with delete[];
// null (argc 0) when they cannot be read.
VEK_API VEKUnicodeString* QELSysGetCmdLineArgs(int& argc);
