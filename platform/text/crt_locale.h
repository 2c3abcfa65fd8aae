// Stand-ins for the Windows C runtime's locale calls over glibc: setlocale with Windows names and
// categories, _configthreadlocale over uselocale, a per-thread localeconv, GetACP, _setmbcp,
// _getmbcp and MB_CUR_MAX, each value with a test hook.
#pragma once

#include <clocale>

#include <veksys/export.h>

namespace vek::platform {

// Windows category numbers: 0 all, 1 collation, 2 character type, 3 monetary, 4 numeric, 5 time.
constexpr int kCrtCategoryAll = 0;
constexpr int kCrtCategoryLast = 5;

// setlocale of the Windows runtime: locale null queries. Takes the Windows forms ("C", "",
// ".UTF-8", "en-US", "English_United States.1252", "LC_COLLATE=..;LC_CTYPE=..;..." as a query of
// all categories returns it) and answers in Windows form; null for an unknown name, a locale glibc
// lacks or a bad category. On a thread in per-thread mode only that thread changes, otherwise the
// process. The text stays valid until the thread's next call. Thread-safe.
VEK_API const char* CrtSetLocale(int category, const char* locale);

// _configthreadlocale: 0 queries, 1 enables per-thread mode (the thread starts from a copy of the
// process locale), 2 disables it (back to the process locale). Returns the mode before the call
// (1 per-thread, 2 global), or -1 with errno set (EINVAL for another type, ENOMEM).
VEK_API int CrtConfigThreadLocale(int type);

// localeconv of the calling thread's locale, in a record of the thread's own (refilled by each
// call; the texts are UTF-8 in glibc's form). Never null.
VEK_API struct lconv* CrtLocaleConv();

// GetACP: 65001 when the environment's codeset (LC_ALL, LC_CTYPE, LANG) is UTF-8, else the ANSI
// code page of the user's locale, 1252 when it has none. SetACPForTest(0) restores that answer.
VEK_API unsigned int GetACP();
VEK_API void SetACPForTest(unsigned int codePage);
// The code page SetACPForTest set, 0 when none is.
VEK_API unsigned int ACPSetForTest();

// _setmbcp / _getmbcp: the runtime's multibyte code page, 0 (single byte) at first. _setmbcp takes
// 0, 65001 and the legacy pages of the library (0 on success) and refuses others with -1 (EINVAL).
VEK_API int _setmbcp(int codePage);
VEK_API int _getmbcp();

// MB_CUR_MAX as the Windows runtime reports it for the thread's character-type locale: 4 for
// UTF-8, 2 for the double-byte pages, 1 otherwise (the C locale included). SetMbCurMaxForTest(0)
// restores that answer.
VEK_API int CrtMbCurMax();
VEK_API void SetMbCurMaxForTest(int size);

}  // namespace vek::platform
