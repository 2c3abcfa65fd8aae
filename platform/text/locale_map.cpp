// Locale names over ICU, with our table of Windows abbreviations and ANSI code pages, and the
// mapping of the C runtime's Windows-form locale names to glibc names.
#include "platform/text/locale_map.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/text/crt_locale.h"
#include "platform/system/environ.h"
#include "platform/text/icu_codepage.h"

namespace vek::platform {
namespace {

// One row of Windows data that FindTable looks up by windowsName, ignoring case. A new row must
// spell name just as WindowsNameOfIcuId builds it ("zh-CN", not "zh-Hans-CN"), or no lookup
// reaches it. Locales without a row fall back to ISO codes for the abbreviations and to 0 for the
// code page.
struct TableEntry {
  const char* name;  // Windows locale name
  const char* abbrevLanguage;
  const char* abbrevCountry;
  unsigned int ansiCodePage;
};

// Windows LOCALE_SABBREVLANGNAME / LOCALE_SABBREVCTRYNAME / LOCALE_IDEFAULTANSICODEPAGE.
constexpr TableEntry kLocaleTable[] = {
    {"en-US", "ENU", "USA", 1252}, {"en-GB", "ENG", "GBR", 1252}, {"en-AU", "ENA", "AUS", 1252},
    {"en-CA", "ENC", "CAN", 1252}, {"en-NZ", "ENZ", "NZL", 1252}, {"en-IE", "ENI", "IRL", 1252},
    {"en-ZA", "ENS", "ZAF", 1252}, {"en-IN", "ENN", "IND", 1252}, {"en-SG", "ENE", "SGP", 1252},
    {"fr-FR", "FRA", "FRA", 1252}, {"fr-BE", "FRB", "BEL", 1252}, {"fr-CA", "FRC", "CAN", 1252},
    {"fr-CH", "FRS", "CHE", 1252}, {"fr-LU", "FRL", "LUX", 1252}, {"de-DE", "DEU", "DEU", 1252},
    {"de-AT", "DEA", "AUT", 1252}, {"de-CH", "DES", "CHE", 1252}, {"de-LU", "DEL", "LUX", 1252},
    {"de-LI", "DEC", "LIE", 1252}, {"nl-NL", "NLD", "NLD", 1252}, {"nl-BE", "NLB", "BEL", 1252},
    {"da-DK", "DAN", "DNK", 1252}, {"es-ES", "ESN", "ESP", 1252}, {"es-MX", "ESM", "MEX", 1252},
    {"es-AR", "ESS", "ARG", 1252}, {"es-CO", "ESO", "COL", 1252}, {"es-CL", "ESL", "CHL", 1252},
    {"es-US", "EST", "USA", 1252}, {"it-IT", "ITA", "ITA", 1252}, {"it-CH", "ITS", "CHE", 1252},
    {"pt-BR", "PTB", "BRA", 1252}, {"pt-PT", "PTG", "PRT", 1252}, {"sv-SE", "SVE", "SWE", 1252},
    {"sv-FI", "SVF", "FIN", 1252}, {"fi-FI", "FIN", "FIN", 1252}, {"is-IS", "ISL", "ISL", 1252},
    {"nb-NO", "NOR", "NOR", 1252}, {"ja-JP", "JPN", "JPN", 932},  {"zh-CN", "CHS", "CHN", 936},
    {"zh-SG", "ZHI", "SGP", 936},  {"zh-TW", "CHT", "TWN", 950},  {"zh-HK", "ZHH", "HKG", 950},
    {"zh-MO", "ZHM", "MAC", 950},  {"ko-KR", "KOR", "KOR", 949},  {"cs-CZ", "CSY", "CZE", 1250},
    {"pl-PL", "PLK", "POL", 1250}, {"hu-HU", "HUN", "HUN", 1250}, {"sk-SK", "SKY", "SVK", 1250},
    {"sl-SI", "SLV", "SVN", 1250}, {"hr-HR", "HRV", "HRV", 1250}, {"ro-RO", "ROM", "ROU", 1250},
    {"ru-RU", "RUS", "RUS", 1251}, {"uk-UA", "UKR", "UKR", 1251}, {"bg-BG", "BGR", "BGR", 1251},
    {"el-GR", "ELL", "GRC", 1253}, {"tr-TR", "TRK", "TUR", 1254}, {"he-IL", "HEB", "ISR", 1255},
    {"ar-SA", "ARA", "SAU", 1256}, {"lt-LT", "LTH", "LTU", 1257}, {"lv-LV", "LVI", "LVA", 1257},
    {"et-EE", "ETI", "EST", 1257}, {"vi-VN", "VIT", "VNM", 1258}, {"th-TH", "THA", "THA", 874},
};

// Folds byte by byte, so a multi-byte UTF-8 letter is not folded as a letter. The casts matter:
// tolower is undefined for the negative values a signed char can hold.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Each unit outside ASCII becomes one '?', a surrogate pair therefore two. Locale names hold no
// '?', so such text fails the lookups instead of matching by accident.
std::string Narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Makes one unit per byte without decoding, which is right for ASCII only. A byte of 0x80 or more
// becomes some unit of 0x80 or more, which ParseTag then refuses.
std::u16string Widen(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

std::u16string FromUChars(const UChar* text, int32_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), size_t(length));
}

// Text that does not fit the buffer, or that holds an unpaired surrogate, comes back through
// Narrow with '?' in place of its non-ASCII units.
std::string Utf8Of(const std::u16string& text) {
  char buffer[256];
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(buffer, sizeof buffer, &length, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
              &status);
  // At exactly 256 bytes ICU only warns that there was no room for the NUL, which U_FAILURE does
  // not report; the length test catches that case.
  if (U_FAILURE(status) || length >= int32_t(sizeof buffer)) return Narrow(text);
  return std::string(buffer, size_t(length));
}

// An ICU locale id ("en_US", "zh_Hans_CN") with its parts and its Windows name ("en-US", "zh-CN").
struct Known {
  std::string icuId;
  std::string language;
  // Empty for a neutral locale such as "en". Code that needs a specific locale tests this field.
  std::string country;
  std::u16string windowsName;
};

// The Windows name of an ICU id: language and territory, the script only where it is not the
// language's usual one (sr-Latn-RS).
bool WindowsNameOfIcuId(const char* icuId, Known& out) {
  char language[16], script[16], country[16], likely[64];
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(icuId, language, sizeof language, &status);
  uloc_getScript(icuId, script, sizeof script, &status);
  uloc_getCountry(icuId, country, sizeof country, &status);
  // ICU calls do nothing once status holds a failure, so this one test covers all three calls
  // above.
  if (U_FAILURE(status) || language[0] == 0) return false;
  std::string name = language;
  if (script[0] != 0) {
    // The usual script is found by asking ICU about the id without its script. zh_Hans_CN asks for
    // "zh_CN", gets Hans back and becomes "zh-CN"; sr_Latn_RS asks for "sr_RS", gets Cyrl and
    // stays "sr-Latn-RS".
    std::string base = std::string(language) + "_" + country;
    uloc_addLikelySubtags(base.c_str(), likely, sizeof likely, &status);
    char likelyScript[16] = "";
    UErrorCode s2 = U_ZERO_ERROR;
    uloc_getScript(likely, likelyScript, sizeof likelyScript, &s2);
    if (U_FAILURE(status) || std::strcmp(likelyScript, script) != 0) name += std::string("-") + script;
  }
  // Variants are not read, so en_US and en_US_POSIX both become "en-US". Lookups by name must
  // therefore cope with duplicates.
  if (country[0] != 0) name += std::string("-") + country;
  out.icuId = icuId;
  out.language = language;
  out.country = country;
  out.windowsName = Widen(name);
  return true;
}

// The tables below are never destroyed: they are read at every thread start, and threads may
// still start or run while the process exits.
const std::vector<Known>& KnownLocales() {
  // Filled once, on first use, and not changed afterwards. The Known pointers handed out by the
  // functions below point into this vector, so adding to it later would leave them dangling.
  static const std::vector<Known>& known = *new std::vector<Known>([] {
    std::vector<Known> list;
    const int32_t n = uloc_countAvailable();
    for (int32_t i = 0; i < n; ++i) {
      Known k;
      if (WindowsNameOfIcuId(uloc_getAvailable(i), k)) list.push_back(std::move(k));
    }
    return list;
  }());
  return known;
}

// Builds the key both for filling FindKnown's index and for searching it, so the two sides agree.
// It folds A to Z by hand, which keeps keys the same whatever C locale is in force.
std::string LowerAsciiKey(std::u16string_view name) {
  std::string key = Narrow(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Asked at every thread start (the per-thread C locale): one hash lookup instead of a walk over
// every ICU locale; the first of equal names wins, as in the list.
const Known* FindKnown(std::u16string_view windowsName) {
  static const std::unordered_map<std::string, const Known*>& index =
      *new std::unordered_map<std::string, const Known*>([] {
        std::unordered_map<std::string, const Known*> map;
        for (const Known& k : KnownLocales()) map.emplace(LowerAsciiKey(k.windowsName), &k);
        return map;
      }());
  const auto found = index.find(LowerAsciiKey(windowsName));
  return found != index.end() ? found->second : nullptr;
}

// The specific locale of a language with the territory its speakers most likely use.
const Known* LikelyKnown(const std::string& language, const std::string& country) {
  // The script is not compared, so the first entry in ICU's order with this language and territory
  // wins. A territory that no entry has is not an error: the search goes on with the language's
  // likely one.
  if (!country.empty()) {
    for (const Known& k : KnownLocales())
      if (k.language == language && k.country == country) return &k;
  }
  char likely[64];
  UErrorCode status = U_ZERO_ERROR;
  // For "ja" ICU answers "ja_Jpan_JP", so the loop below looks for ja with JP.
  uloc_addLikelySubtags(language.c_str(), likely, sizeof likely, &status);
  if (U_FAILURE(status)) return nullptr;
  char likelyCountry[16] = "";
  uloc_getCountry(likely, likelyCountry, sizeof likelyCountry, &status);
  for (const Known& k : KnownLocales())
    if (k.language == language && k.country == likelyCountry) return &k;
  return nullptr;
}

// Null is an ordinary result here, since the table covers only part of ICU's locales; each caller
// supplies its own fallback.
const TableEntry* FindTable(std::u16string_view windowsName) {
  const std::string wanted = Narrow(windowsName);
  for (const TableEntry& e : kLocaleTable)
    if (EqualsIgnoringCase(e.name, wanted)) return &e;
  return nullptr;
}

// Parses a language tag ("en-US", "en_us", "ja") into the closest known specific locale.
const Known* ParseTag(std::u16string_view name) {
  if (name.empty() || name.size() > 80) return nullptr;
  std::string tag;
  for (char16_t c : name) {
    if (c == u'_') c = u'-';
    // The range test has to come before the cast: U+0141 cut to eight bits is 0x41 and would pass
    // as 'A'.
    if (!(c == u'-' || (c < 0x80 && std::isalnum(static_cast<unsigned char>(c))))) return nullptr;
    tag.push_back(static_cast<char>(c));
  }
  char icuId[96];
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(tag.c_str(), icuId, sizeof icuId, &parsed, &status);
  // ICU stops at the first malformed subtag and still reports success, so a tag counts only if it
  // was consumed to its end.
  if (U_FAILURE(status) || parsed != int32_t(tag.size())) return nullptr;
  char language[16], country[16];
  uloc_getLanguage(icuId, language, sizeof language, &status);
  uloc_getCountry(icuId, country, sizeof country, &status);
  if (U_FAILURE(status) || language[0] == 0) return nullptr;
  // An exact hit keeps the script, as for "sr-Latn-RS". "en_us" misses because the index uses
  // hyphens, and "ja" hits a neutral entry; both go on to LikelyKnown, which gives en-US and
  // ja-JP.
  const Known* exact = FindKnown(name);
  if (exact != nullptr && !exact->country.empty()) return exact;
  return LikelyKnown(language, country);
}

bool DisplayName(const Known& k, bool country, const char* displayLocale, std::u16string& value) {
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = country ? uloc_getDisplayCountry(k.icuId.c_str(), displayLocale, buffer, 128, &status)
                            : uloc_getDisplayLanguage(k.icuId.c_str(), displayLocale, buffer, 128, &status);
  // The default warning means ICU has no translation and returned a substitute such as the bare
  // code, which must not pass as a name. A neutral locale's country gives n = 0 and fails here
  // too. On failure value is left as it was, so callers start with an empty string.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || n <= 0 || n >= 128) return false;
  value = FromUChars(buffer, n);
  return true;
}

// ICU gives three-letter language codes in lower case ("eng"), while the Windows abbreviations are
// in capitals.
std::string Upper(const char* text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns 0 for a locale outside the table; the callers that need a usable page turn that into
// 65001.
unsigned int AnsiCodePageOf(const Known& k) {
  const TableEntry* e = FindTable(k.windowsName);
  return e != nullptr ? e->ansiCodePage : 0;
}

// The codeset part of a C-runtime name: 65001 for the UTF-8 spellings, a supported page number.
bool ParseCodeset(std::string_view codeset, unsigned int& codePage) {
  if (EqualsIgnoringCase(codeset, "utf8") || EqualsIgnoringCase(codeset, "utf-8")) {
    codePage = 65001;
    return true;
  }
  // Five digits at most keep n within 99999, so the sum below cannot overflow. An empty codeset,
  // as in "English.", is refused.
  if (codeset.empty() || codeset.size() > 5) return false;
  unsigned int n = 0;
  for (char c : codeset) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + unsigned(c - '0');
  }
  // codePage is written only on success. "1252" passes because ICU converts it; "1200" is refused.
  if (n != 65001 && !IsIcuCodePage(n)) return false;
  codePage = n;
  return true;
}

// "English_United States", "english", "ENU_USA", "German_Germany": language and territory by their
// English names or Windows or ISO abbreviations, case ignored.
const Known* MatchEnglishName(std::string_view base) {
  const size_t sep = base.find('_');
  const std::string_view language = base.substr(0, sep);
  const std::string_view country = sep == std::string_view::npos ? std::string_view() : base.substr(sep + 1);
  if (language.empty()) return nullptr;
  // Any of three spellings will do: ICU's English name, the table's abbreviation or the ISO code.
  // For de-DE the language matches "German", "DEU" or "de".
  auto matches = [](const Known& k, bool isCountry, std::string_view wanted) {
    std::u16string value;
    if (DisplayName(k, isCountry, "en", value) && EqualsIgnoringCase(Utf8Of(value), wanted)) return true;
    const TableEntry* e = FindTable(k.windowsName);
    if (e != nullptr && EqualsIgnoringCase(isCountry ? e->abbrevCountry : e->abbrevLanguage, wanted)) return true;
    return EqualsIgnoringCase(isCountry ? k.country : k.language, wanted);
  };
  const Known* first = nullptr;
  for (const Known& k : KnownLocales()) {
    if (k.country.empty() || !matches(k, false, language)) continue;
    // With a territory given, one and the same entry must match both parts; if none does, the
    // result is null rather than the language's usual territory.
    if (!country.empty()) {
      if (matches(k, true, country)) return &k;
      continue;
    }
    // The first match in ICU's order may be any territory of the language, so LikelyKnown picks
    // the usual one: "english" gives en-US.
    if (first == nullptr) first = LikelyKnown(k.language, "");
    if (first != nullptr) return first;
  }
  return nullptr;
}

// Gives, for example, "English_United States.1252", or ".utf8" at the end for 65001. A name ICU
// lacks leaves its part empty.
std::string ReportedForm(const Known& k, unsigned int codePage) {
  std::u16string language, country;
  DisplayName(k, false, "en", language);
  DisplayName(k, true, "en", country);
  std::string name = Utf8Of(language) + "_" + Utf8Of(country) + ".";
  return name + (codePage == 65001 ? std::string("utf8") : std::to_string(codePage));
}

// The codeset is UTF-8 whatever page the caller asked for; MapCrtLocaleName hands the page back
// separately in codePage.
std::string GlibcName(const Known& k) { return k.language + "_" + k.country + ".UTF-8"; }

// The user's locale variable, the first of LC_ALL, LC_CTYPE, LANG that is set and not empty.
std::string UserLocaleVariable() {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (GetEnvironmentValue(name, &value) && !value.empty()) return value;
  return {};
}

}  // namespace

// Turns "ja" into "ja-JP" and "en_us" into "en-US". The name must not be a view of resolved, which
// is cleared before the name is read.
bool ResolveLocaleName(std::u16string_view name, std::u16string& resolved) {
  resolved.clear();
  const Known* k = ParseTag(name);
  if (k == nullptr) return false;
  resolved = k->windowsName;
  return true;
}

// Stricter than ParseTag: the underscore form is refused here although ResolveLocaleName accepts
// it. An empty name is not valid.
bool IsValidLocaleName(std::u16string_view name) {
  for (char16_t c : name)
    if (c == u'_') return false;
  if (FindKnown(name) != nullptr) return true;
  // A neutral name: a language alone that some specific locale carries.
  const std::string language = Narrow(name);
  for (const Known& k : KnownLocales())
    if (EqualsIgnoringCase(k.language, language)) return true;
  return false;
}

// Neutral locales are left out; the rest keep ICU's order.
const std::vector<std::u16string>& SystemLocaleNames() {
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> list;
    for (const Known& k : KnownLocales())
      if (!k.country.empty()) list.push_back(k.windowsName);
    return list;
  }();
  return names;
}

bool GetLocaleInfo(std::u16string_view name, LocaleInfo kind, std::u16string& value) {
  value.clear();
  // A neutral name that ICU lists stays neutral: "en" has a language name but no country, so the
  // country queries return false. Only a valid name missing from the index is moved to its likely
  // territory.
  const Known* k = FindKnown(name);
  if (k == nullptr && IsValidLocaleName(name)) k = LikelyKnown(Narrow(name), "");
  if (k == nullptr) return false;
  const TableEntry* e = FindTable(k->windowsName);
  switch (kind) {
    case LocaleInfo::EnglishLanguageName: return DisplayName(*k, false, "en", value);
    // Passing the locale's own id as the display locale yields the native name, "Deutsch" for
    // de_DE.
    case LocaleInfo::NativeLanguageName: return DisplayName(*k, false, k->icuId.c_str(), value);
    case LocaleInfo::EnglishCountryName: return DisplayName(*k, true, "en", value);
    case LocaleInfo::NativeCountryName: return DisplayName(*k, true, k->icuId.c_str(), value);
    case LocaleInfo::AbbrevLanguageName:
      // Locales outside the table: the ISO 639-2 code, as Windows gives for most of them.
      value = Widen(e != nullptr ? e->abbrevLanguage : Upper(uloc_getISO3Language(k->icuId.c_str())).c_str());
      return !value.empty();
    case LocaleInfo::AbbrevCountryName:
      value = Widen(e != nullptr ? e->abbrevCountry : Upper(uloc_getISO3Country(k->icuId.c_str())).c_str());
      return !value.empty();
    case LocaleInfo::DefaultAnsiCodePage:
      // A locale outside the table answers "0" and still counts as success.
      value = Widen(std::to_string(e != nullptr ? e->ansiCodePage : 0));
      return true;
    case LocaleInfo::Iso639LanguageName: value = Widen(k->language); return true;
    case LocaleInfo::Iso3166CountryName: value = Widen(k->country); return !value.empty();
  }
  return false;
}

std::u16string UserDefaultLocaleName() {
  const std::string variable = UserLocaleVariable();
  std::string_view value = variable;
  // "de_DE.UTF-8@euro" is cut to "de_DE", which resolves to "de-DE". An unset variable leaves an
  // empty value, which does not resolve and ends at en-US.
  value = value.substr(0, value.find_first_of(".@"));
  std::u16string resolved;
  if (value != "C" && value != "POSIX" && ResolveLocaleName(Widen(value), resolved)) return resolved;
  return u"en-US";
}

bool EnvironmentCodesetIsUTF8() {
  const std::string variable = UserLocaleVariable();
  const std::string_view value = variable;
  const size_t dot = value.find('.');
  if (dot == std::string_view::npos) return false;
  // In "en_US.UTF-8@x" the dot is at 5 and '@' at 11, so 11 - 5 - 1 = 5 characters, "UTF-8", are
  // taken. Without '@' the count is huge and substr stops at the end of the text.
  const std::string_view codeset = value.substr(dot + 1, value.find('@', dot) - dot - 1);
  return EqualsIgnoringCase(codeset, "utf8") || EqualsIgnoringCase(codeset, "utf-8");
}

// Tries the English or abbreviated form first, then a language tag. "German_Germany.1252" gives
// de_DE.UTF-8 with page 1252. On failure out is left untouched.
bool MapCrtLocaleName(std::string_view name, MappedLocale& out) {
  if (name == "C") {
    out = {"C", "C", 0};
    return true;
  }
  // The last dot is the separator, so a country name with a dot of its own survives when a codeset
  // follows: "English_St. Lucia.1252" splits before 1252.
  const size_t dot = name.rfind('.');
  const std::string_view base = name.substr(0, dot);
  unsigned int codePage = 0;
  if (dot != std::string_view::npos && !ParseCodeset(name.substr(dot + 1), codePage)) return false;

  const Known* k = nullptr;
  bool tagForm = false;
  // Both "" and ".utf8" have an empty base and mean the user's locale.
  if (base.empty()) {
    k = ParseTag(UserDefaultLocaleName());
  } else if ((k = MatchEnglishName(base)) == nullptr) {
    // "en_US" does not get here, because MatchEnglishName accepts ISO codes around an underscore;
    // "en-US" does, and is then reported as given.
    k = ParseTag(Widen(base));
    tagForm = true;
  }
  if (k == nullptr || k->country.empty()) return false;
  if (dot == std::string_view::npos) {
    const unsigned int ansi = AnsiCodePageOf(*k);
    // Without a codeset, the user's locale takes the process's ANSI page, and a named locale takes
    // its table page or, lacking one, UTF-8.
    codePage = base.empty() ? GetACP() : ansi != 0 ? ansi : 65001;
  }
  out.glibcName = GlibcName(*k);
  out.codePage = codePage;
  // Windows answers a locale-name form as it was given and the other forms by their English names.
  out.reportedName = tagForm ? std::string(name) : ReportedForm(*k, codePage);
  return true;
}

// The reverse of MapCrtLocaleName: "de_DE.UTF-8" becomes "German_Germany.utf8". The C and POSIX
// locales become "C" even with a codeset, and a name that matches no specific locale is returned
// unchanged.
std::string WindowsFormOfGlibcName(std::string_view glibcName) {
  const std::string_view base = glibcName.substr(0, glibcName.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return "C";
  const Known* k = ParseTag(Widen(base));
  if (k == nullptr || k->country.empty()) return std::string(glibcName);
  const size_t dot = glibcName.find('.');
  // Only a UTF-8 codeset changes the page. "de_DE.ISO-8859-1" keeps the table's 1252, and a locale
  // without a table page is reported as utf8.
  unsigned int codePage = AnsiCodePageOf(*k);
  if (dot != std::string_view::npos) {
    const std::string_view codeset = glibcName.substr(dot + 1, glibcName.find('@', dot) - dot - 1);
    if (EqualsIgnoringCase(codeset, "utf8") || EqualsIgnoringCase(codeset, "utf-8")) codePage = 65001;
  }
  return ReportedForm(*k, codePage == 0 ? 65001 : codePage);
}

}  // namespace vek::platform
