// Locale names in the three dialects of the library (lang strings "ja_JP.932", C-runtime names
// "English_United States.1252", Windows names "en-US"), the standard-library locale that follows
// the applied C locale, and the ANSI code pages of the supported languages.
#pragma once

#include <locale>
#include <memory>
#include <string>

#include <veksys/export.h>
#include <veksys/wintypes.h>

// The Windows locale name ("en-US") of the calling thread's C locale for a category (Windows
// numbering: 1 collation, 2 character type, 3 monetary, 4 numeric, 5 time), copied into
// destination and returned. Category 0, a null destination or a size below 85 give a static
// empty text, as does a name no locale matches. The C locale answers "en-US". Answers are cached
// for the process. Thread-safe.
VEK_API const char16_t* QELGetNormalizedLocaleNameFromCLocale(int category, char16_t* destination, int size);

// The Windows locale name closest to a lang string ("ja_JP.932" -> "ja-JP") in destination (size
// at least 85 units; null otherwise); empty when none is found. Returns destination.
VEK_API char16_t* ResolveLocaleNameFromLang(const char* langString, char16_t* destination, int size);

// The locale's default ANSI code page ("1252", "0" for a Unicode-only locale); empty on failure.
VEK_API std::string GetDefaultAnsiCodePage(const char16_t* localeName);

// The C-locale name for a lang string: "." and its codeset when it names the user's own format,
// else the Windows abbreviations ("JPN_JPN.932"), or empty. Reads the NLS core's user format.
VEK_API std::string NLSCore_CheckRegionFormat(const char* langString);

// Builds the standard-library locale for a C-locale name (Windows form) and installs it as the
// current one; when the standard library lacks the name and decimalPoint is given, the process's
// global locale with that decimal point (named "*"). Null name: nothing.
VEK_API void CxxLocale_Create(const char* cLocaleName, const char16_t* decimalPoint);
// The current standard-library locale; before any was installed, a new default std::locale.
VEK_API std::shared_ptr<const std::locale> QELGetCxxLocale();

// The Windows locale name of the NLS core's lang string (or of the user's locale from LC_ALL,
// LC_CTYPE or LANG while the core has none, "en-US" by default) in destination, which holds 85
// units. Initialises the NLS core. Returns destination.
VEK_API const char16_t* QELGetUserDefaultLocaleName(char16_t* destination);

// The ANSI code page of a language name of the supported-languages file ("English" -> "1252"),
// copied with strncpy semantics over 85 bytes of destination: S_OK; E_INVALIDARG for a null
// language or destination; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for another name (case
// counts), destination untouched.
VEK_API HRESULT QELGetANSICodePageByLanguage(const char* language, char* destination);
