// The NLS core: the process's language configuration (language, code page, decimal point,
// longest multibyte character) and the listeners told about every new configuration.
#pragma once

#include <cstdio>
#include <set>
#include <string>

#include <veksys/export.h>
#include <veksys/supplang.h>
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
// initialisation on the same thread, 4 configured, 0 nothing could be applied (no readable
// supported-languages file; every later call tries again). A preferred language that no entry
// carries (or "") configures once: later calls with it and the same LANG / QEL_LANG return 4
// without configuring again. Thread-safe; concurrent callers wait for one configuration.
VEK_API int InitNLSCore(const char* preferredLanguage, bool force);
// Marks the configuration stale, so that the next InitNLSCore configures again; returns 0.
VEK_API int DeInitNLSCore(int);
// Stores a copy of the preferred language that every internal initialisation passes on (null clears).
VEK_API void NLSCore_SetPreferredLanguage(const char* language);
// Adds a listener, called on the configuring thread under the core's lock after every
// configuration: 0 added, 1 already there, E_FAIL when 4 are registered (the environment
// converter's listener holds one of them from the start), E_INVALIDARG for null.
VEK_API unsigned int NLSCore_AddChangeCallback(QELSysNLSChangeCallback callback);

// Fill a snapshot (E_INVALIDARG for null, else S_OK) and read the longest multibyte character in
// bytes; both initialise the core first. Thread-safe.
VEK_API HRESULT GetEnvNLSData(QELSysNLSEnv* env);
// As the core reports it: 1 until a configuration applied a C locale, then the runtime's
// MB_CUR_MAX; 4 for a UTF-8 code page. The library sizes its own buffers by the code page.
VEK_API int QELGetMultiByteCharMaxSize();
// Replaces languages with the language names of the supported-languages file at the last
// configuration (empty before one). Initialises the core first. Thread-safe.
VEK_API void GetSupportedLanguageList(std::set<std::string>& languages);

// Detects the environment's lang string and matches it against the supported-languages file as
// a configuration would, without configuring; entry stays empty when nothing (not even an
// English entry) matches. Always true. Thread-safe.
VEK_API bool DetectNLSCoreFromEnvironment(QELSysNLSEntry& entry);

// The NLS trace: only when QELSysNLSCoreTrace is defined (read once), writes "[PID:<pid>]", the
// printf-formatted message and "\n" to stream and flushes it. Thread-safe.
VEK_API void NLSCore_Trace(FILE* stream, const char* format, ...);

// Test hook: configures the process for the code page "1252", "932", "65001" or "UTF-8" (with the
// runtime's character size of that page) and tells the listeners; -1 for any other text. It
// applies no C locale (the core's applied C-locale text becomes empty).
VEK_API int NLSCore_SetCodePageForTest(const char* codePage);
