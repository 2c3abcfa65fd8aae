// The NLS core: the process's language configuration (language, code page, decimal point,
// longest multibyte character) and the listeners told about every new configuration.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

// A snapshot of the configuration. Each text is NUL-terminated; one that does not fit is empty.
struct QELSysNLSEnv {
  char language[32];
  char extra[32];
  char langString[32];
  char codePage[16];
  char16_t decimalPoint[8];
  int mbCharMaxSize;
};

using QELSysNLSChangeCallback = void (*)(const QELSysNLSEnv& env);

// Configures the process when it is not configured yet, when forced, or when the preferred
// language differs from the current one: 1 nothing to do, 2 called again from inside a running
// initialisation on the same thread, 4 configured, 0 nothing could be applied.
VEK_API int InitNLSCore(const char* preferredLanguage, bool force);
// Marks the configuration stale, so that the next InitNLSCore configures again; returns 0.
VEK_API int DeInitNLSCore(int);
// Stores a copy of the preferred language that every internal initialisation passes on (null clears).
VEK_API void NLSCore_SetPreferredLanguage(const char* language);
// Adds a listener, called on the configuring thread under the core's lock after every
// configuration: 0 added, 1 already there, E_FAIL when 4 are registered, E_INVALIDARG for null.
VEK_API unsigned int NLSCore_AddChangeCallback(QELSysNLSChangeCallback callback);

// Fill a snapshot (E_INVALIDARG for null, else S_OK) and read the longest multibyte character in
// bytes; both initialise the core first. Thread-safe.
VEK_API HRESULT GetEnvNLSData(QELSysNLSEnv* env);
VEK_API int QELGetMultiByteCharMaxSize();

// Test hook: configures the process for the code page "1252", "932", "65001" or "UTF-8" (with the
// runtime's character size of that page) and tells the listeners; -1 for any other text.
VEK_API int NLSCore_SetCodePageForTest(const char* codePage);
