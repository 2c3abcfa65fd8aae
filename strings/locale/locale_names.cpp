// Translations between lang strings, C-runtime names and Windows locale names, and the cache of
// the Windows names of the C locale.
#include <veksys/clocale.h>
#include <veksys/localenames.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/text/crt_locale.h"
#include "platform/text/locale_map.h"
#include "strings/locale/c_locale_internal.h"

using vek::strings::Utf16Of;
using vek::strings::Utf8Of;

namespace {

constexpr size_t kLocaleNameMax = 85;  // LOCALE_NAME_MAX_LENGTH, terminator included
constexpr size_t kAbbrevMax = 16;
constexpr size_t kRegionFormatMax = 38;
constexpr size_t kAnsiCodePageMax = 6;

// Returns the units copied, without the terminator; size must be at least 1. A text of 100 units
// into a size of 85 leaves 84 units and the terminator.
size_t CopyBounded(char16_t* destination, size_t size, std::u16string_view text) {
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(destination, text.data(), n * sizeof(char16_t));
  destination[n] = 0;
  return n;
}

// The normalised-name cache: a list that only grows, read and extended without a lock. Two
// threads that miss the same name may both compute it; the first insertion stays.
struct CacheEntry {
  std::u16string cName;
  std::u16string windowsName;
  // Written only before the entry is published. Published entries are neither changed nor freed,
  // which is what lets readers walk the list without a lock.
  CacheEntry* next;
};
std::atomic<CacheEntry*> g_cache{nullptr};

// Searches the list as it stood when from was loaded; entries added later in front of it are not
// seen. The entry returned stays valid for good.
const CacheEntry* CacheFind(std::u16string_view cName, CacheEntry* from) {
  for (CacheEntry* e = from; e != nullptr; e = e->next)
    if (e->cName == cName) return e;
  return nullptr;
}

void CacheAdd(std::u16string_view cName, std::u16string_view windowsName) {
  CacheEntry* entry = new (std::nothrow) CacheEntry{std::u16string(cName), std::u16string(windowsName), nullptr};
  if (entry == nullptr) return;
  CacheEntry* head = g_cache.load(std::memory_order_acquire);
  // A failed exchange loads the newer head into head, so each retry searches again and finds a
  // name another thread has just added.
  do {
    if (CacheFind(cName, head) != nullptr) {
      // The entry was never published, so no other thread can hold it.
      delete entry;
      return;
    }
    // The link must be set before the exchange, whose release order makes the whole entry visible
    // to threads that load the head with acquire.
    entry->next = head;
  } while (!g_cache.compare_exchange_weak(head, entry, std::memory_order_acq_rel, std::memory_order_acquire));
}

// MatchLocaleNames: one of the locale's language names equals language, then one of its country
// names equals country (exact comparisons).
bool MatchLocaleNames(const std::u16string& locale, std::u16string_view language, std::u16string_view country) {
  using vek::platform::LocaleInfo;
  // A name kind the platform cannot supply is skipped, not treated as a mismatch of the whole
  // locale.
  auto any = [&](std::initializer_list<LocaleInfo> kinds, std::u16string_view wanted) {
    std::u16string value;
    for (LocaleInfo kind : kinds)
      if (vek::platform::GetLocaleInfo(locale, kind, value) && value == wanted) return true;
    return false;
  };
  return any({LocaleInfo::EnglishLanguageName, LocaleInfo::NativeLanguageName, LocaleInfo::AbbrevLanguageName},
             language) &&
         any({LocaleInfo::EnglishCountryName, LocaleInfo::NativeCountryName, LocaleInfo::AbbrevCountryName}, country);
}

// Splits a C-runtime name and searches the system locales for it: "English_United States.1252"
// gives the language "English" and the country "United States", and the code page plays no part.
// The first matching locale wins; the result is empty when none matches.
std::u16string WindowsNameOfCLocale(std::u16string_view cName) {
  // The C locale keeps the conventions of US English.
  if (cName == u"C") return u"en-US";
  if (vek::platform::IsValidLocaleName(cName)) return std::u16string(cName);
  const size_t underscore = cName.find(u'_');
  // Without an underscore the language ends at the dot; without either, the position is npos and
  // substr takes the whole name.
  const size_t languageEnd = underscore != std::u16string_view::npos ? underscore : cName.find(u'.');
  const std::u16string_view language = cName.substr(0, languageEnd);
  std::u16string_view country;
  if (underscore != std::u16string_view::npos) {
    const std::u16string_view rest = cName.substr(underscore + 1);
    country = rest.substr(0, rest.find(u'.'));
  }
  for (const std::u16string& locale : vek::platform::SystemLocaleNames())
    if (MatchLocaleNames(locale, language, country)) return locale;
  return {};
}

}  // namespace

// Callers must use the returned pointer, not destination, which the early exits leave untouched.
// Failure gives an empty text, never null. The buffer must hold 85 units however short the name
// is, and category 0 is refused.
const char16_t* QELGetNormalizedLocaleNameFromCLocale(int category, char16_t* destination, int size) {
  static const char16_t s_empty[1] = {0};
  if (category == 0 || destination == nullptr || size < int(kLocaleNameMax)) return s_empty;
  const char16_t* queried = QELSysCLocale::_WSetLocale(category, nullptr);
  if (queried == nullptr) return s_empty;
  const std::u16string cName = queried;
  if (const CacheEntry* hit = CacheFind(cName, g_cache.load(std::memory_order_acquire))) {
    CopyBounded(destination, kLocaleNameMax, hit->windowsName);
    return destination;
  }
  std::u16string resolved;
  vek::platform::ResolveLocaleName(WindowsNameOfCLocale(cName), resolved);
  CopyBounded(destination, kLocaleNameMax, resolved);
  // Failures are not cached, so the same name is looked up afresh next time.
  if (resolved.empty()) return s_empty;
  // Stores the text as cut to the buffer, so a later hit returns exactly what this call does.
  CacheAdd(cName, destination);
  return destination;
}

// Turns "de_DE.1252" into "de-DE" and has the platform resolve that. Null comes back only for a
// missing or too small buffer; a name that cannot be resolved leaves an empty text in destination,
// and a null langString counts as an empty one.
char16_t* ResolveLocaleNameFromLang(const char* langString, char16_t* destination, int size) {
  if (destination == nullptr || size < int(kLocaleNameMax)) return nullptr;
  destination[0] = 0;
  std::u16string name = Utf16Of(langString != nullptr ? langString : "");
  if (name.size() >= kLocaleNameMax) name.resize(kLocaleNameMax - 1);
  for (char16_t& c : name)
    if (c == u'_') c = u'-';
  name = name.substr(0, name.find(u'.'));
  std::u16string resolved;
  if (vek::platform::ResolveLocaleName(name, resolved)) {
    CopyBounded(destination, kLocaleNameMax, resolved);
  } else {
    NLSCore_Trace(stderr, "Invalid locale name: %s | hr: 0x%x", langString != nullptr ? langString : "",
                  static_cast<unsigned int>(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)));
  }
  return destination;
}

// Returns the page as decimal digits, empty on failure. At most five characters are kept, enough
// for "65001".
std::string GetDefaultAnsiCodePage(const char16_t* localeName) {
  std::u16string page;
  if (localeName == nullptr ||
      !vek::platform::GetLocaleInfo(localeName, vek::platform::LocaleInfo::DefaultAnsiCodePage, page)) {
    NLSCore_Trace(stderr, "GetLocaleInfoEx(LOCALE_IDEFAULTANSICODEPAGE) failed with error: %d",
                  static_cast<int>(ERROR_INVALID_PARAMETER));
    return {};
  }
  std::string text;
  for (size_t i = 0; i < page.size() && i + 1 < kAnsiCodePageMax; ++i) text.push_back(static_cast<char>(page[i] & 0xFF));
  return text;
}

// Builds the name for setlocale. If the lang string without its code page equals the user's
// format, the name part is left out: "de_DE.1252" gives ".1252", and SetCLocale meets an empty
// name before the dot. Otherwise abbreviations replace the name, so DEU for both language and
// country gives "DEU_DEU.1252".
std::string NLSCore_CheckRegionFormat(const char* langString) {
  if (langString == nullptr || langString[0] == 0) return {};
  const std::string s = langString;
  const size_t firstDot = s.find('.');
  // Reads the core's state without initialising it. Configure calls this function while holding
  // the write lock, which works because the counting lock lets its writer read.
  const std::string userFormat = vek::strings::NLSCoreUserFormat();
  const std::string cutS = s.substr(0, s.rfind('.'));
  const std::string cutUser = userFormat.substr(0, userFormat.rfind('.'));
  std::u16string result;
  if (cutS != cutUser) {
    NLSCore_Trace(stdout,
                  "[QELSysNLS][INFO] Regarding Windows \"Region and Language\": user settings (such as decimal point) "
                  "will be ignored since the Lang string (\"%s\") does not match the current Format (\"%s\")!",
                  cutS.c_str(), cutUser.c_str());
    char16_t name[kLocaleNameMax];
    ResolveLocaleNameFromLang(cutS.c_str(), name, int(kLocaleNameMax));
    std::u16string language, country;
    vek::platform::GetLocaleInfo(name, vek::platform::LocaleInfo::AbbrevLanguageName, language);
    vek::platform::GetLocaleInfo(name, vek::platform::LocaleInfo::AbbrevCountryName, country);
    // Both abbreviations must be present and shorter than 16 units; otherwise only the code page
    // part remains.
    if (!language.empty() && !country.empty() && language.size() < kAbbrevMax && country.size() < kAbbrevMax)
      result = language + u"_" + country;
  }
  if (firstDot != std::string::npos) result += u"." + Utf16Of(s.substr(firstDot + 1));
  if (result.size() >= kRegionFormatMax) result.resize(kRegionFormatMax - 1);
  std::string narrow = Utf8Of(result);
  // This limit counts UTF-8 bytes: 37 units of three bytes each would make 111, and 84 are kept.
  if (narrow.size() >= kLocaleNameMax) narrow.resize(kLocaleNameMax - 1);
  return narrow;
}

const char* QELSysCLocale::GetLocaleStringFromLangString(const char* langString, char* destination, unsigned int size) {
  // Configuring first makes sure the user format that NLSCore_CheckRegionFormat compares with has
  // been detected.
  vek::strings::EnsureNLSCoreInitialised();
  if (destination == nullptr) return destination;
  const std::string name = NLSCore_CheckRegionFormat(langString);
  std::strncpy(destination, name.c_str(), size);
  return destination;
}

// Takes no size, so destination must hold 85 units.
const char16_t* QELGetUserDefaultLocaleName(char16_t* destination) {
  if (destination == nullptr) return destination;
  vek::strings::EnsureNLSCoreInitialised();
  // A count of 0 means the core has no resolved name, and the platform's user default is used.
  if (vek::strings::NLSCoreCopyResolvedLocaleName(destination, kLocaleNameMax) == 0)
    CopyBounded(destination, kLocaleNameMax, vek::platform::UserDefaultLocaleName());
  return destination;
}

// Looks the language up by exact, case-sensitive name. An unknown language leaves destination
// untouched and returns the file-not-found code.
HRESULT QELGetANSICodePageByLanguage(const char* language, char* destination) {
  struct Entry {
    const char* language;
    const char* codePage;
  };
  static constexpr Entry kTable[] = {
      {"English", "1252"},   {"French", "1252"},   {"German", "1252"},   {"Dutch", "1252"},
      {"Danish", "1252"},    {"Spanish", "1252"},  {"Italian", "1252"},  {"Portuguese", "1252"},
      {"Swedish", "1252"},   {"Finnish", "1252"},  {"Icelandic", "1252"}, {"Japanese", "932"},
      {"Simplified_Chinese", "936"}, {"Korean", "949"}, {"Czech", "1250"}, {"Polish", "1250"},
      {"Russian", "1251"},   {"Traditional_Chinese", "950"},
  };
  if (language == nullptr || destination == nullptr) return E_INVALIDARG;
  for (const Entry& e : kTable) {
    if (std::strcmp(e.language, language) != 0) continue;
    // strncpy pads with zeros up to its limit, so destination must hold 85 bytes even for "932".
    std::strncpy(destination, e.codePage, kLocaleNameMax);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
