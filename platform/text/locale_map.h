// Windows locale names and their data over ICU (names, resolution, enumeration) and a table of ours
// (the Windows three-letter abbreviations and ANSI code pages), and the mapping between the
// Windows forms of C-runtime locale names and glibc locale names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <veksys/export.h>

namespace vek::platform {

// ResolveLocaleName: the supported Windows locale name closest to name ("en" -> "en-US", "ja_JP"
// -> "ja-JP"); false (resolved empty) when the language is unknown. Thread-safe.
VEK_API bool ResolveLocaleName(std::u16string_view name, std::u16string& resolved);

// IsValidLocaleName: true for a supported Windows locale name in its own form ("en-US", "en").
VEK_API bool IsValidLocaleName(std::u16string_view name);

// EnumSystemLocalesEx: the names of the specific locales (language and territory), built once.
VEK_API const std::vector<std::u16string>& SystemLocaleNames();

// The GetLocaleInfoEx values used by the library.
enum class LocaleInfo {
  EnglishLanguageName,  // "English"
  NativeLanguageName,   // "Deutsch"
  AbbrevLanguageName,   // "ENU"
  EnglishCountryName,   // "United States"
  NativeCountryName,    // "Deutschland"
  AbbrevCountryName,    // "USA"
  DefaultAnsiCodePage,  // "1252"; "0" for a locale without one
  Iso639LanguageName,   // "en"
  Iso3166CountryName,   // "US"
};
// False (value empty) for a name that is not a valid locale name or a value it lacks.
VEK_API bool GetLocaleInfo(std::u16string_view name, LocaleInfo kind, std::u16string& value);

// The user's locale from LC_ALL, LC_CTYPE or LANG (the first one set), as a Windows name; "en-US"
// when none names a known locale. True when that variable's codeset is UTF-8.
VEK_API std::u16string UserDefaultLocaleName();
bool EnvironmentCodesetIsUTF8();

// A C-runtime locale name in both worlds: the glibc name to load and the Windows form to report.
struct MappedLocale {
  std::string glibcName;     // "en_US.UTF-8", "C"
  std::string reportedName;  // "English_United States.1252", "en-US", "C"
  unsigned int codePage = 0; // 0 for the C locale
};
// Maps a Windows-form name as setlocale takes it ("C", "", ".UTF-8", "en-US", "de_DE.UTF-8",
// "English_United States.1252", "german"); false for an unknown name or code page.
bool MapCrtLocaleName(std::string_view name, MappedLocale& out);
// The Windows form of a glibc locale name ("de_DE.UTF-8" -> "German_Germany.utf8").
std::string WindowsFormOfGlibcName(std::string_view glibcName);

}  // namespace vek::platform
