// Detection of the environment's language and its validation against the supported-languages
// table, and DetectNLSCoreFromEnvironment, which runs both without configuring.
#include <atomic>
#include <cstdlib>

#include <veksys/localenames.h>
#include <veksys/nlscore.h>

#include "platform/text/crt_locale.h"
#include "platform/system/environ.h"
#include "platform/text/locale_map.h"
#include "strings/encoding/codepage_tables.h"
#include "strings/locale/c_locale_internal.h"
#include "strings/locale/nls_core_internal.h"

namespace vek::strings {

namespace {

constexpr int kLocaleNameMax = 85;

// The answer is cached in the atomic, and threads that race on the first call store the same
// value. A non-empty QELSysNLSCoreWinBetaUtf8_Disable turns the allowance off whatever its text
// is, so even "0" disables it.
bool Utf8BetaAllowed() {
  // -1 not read yet; the variable is read once per process.
  static std::atomic<int> s_allowed{-1};
  int allowed = s_allowed.load(std::memory_order_acquire);
  if (allowed < 0) {
    allowed = NLSCoreEnvText("QELSysNLSCoreWinBetaUtf8_Disable", nullptr) ? 0 : 1;
    s_allowed.store(allowed, std::memory_order_release);
  }
  return allowed != 0;
}

// Joins the language, "_", the country, "." and a code page, so "en" and "US" with 1252 give
// "en_US.1252". When the ANSI code page is UTF-8 and Utf8BetaAllowed agrees, the last part is
// "UTF-8" instead.
std::string UserFormat() {
  const std::u16string locale = vek::platform::UserDefaultLocaleName();
  std::u16string language, country;
  vek::platform::GetLocaleInfo(locale, vek::platform::LocaleInfo::Iso639LanguageName, language);
  vek::platform::GetLocaleInfo(locale, vek::platform::LocaleInfo::Iso3166CountryName, country);
  std::string format = Utf8Of(language) + "_" + Utf8Of(country) + ".";
  if (vek::platform::GetACP() == kUTF8CodePage && Utf8BetaAllowed())
    format += "UTF-8";
  else
    format += GetDefaultAnsiCodePage(locale.c_str());
  return format;
}

// Without a dot, find gives npos and substr returns the whole text.
std::string BeforeFirstDot(const std::string& text) { return text.substr(0, text.find('.')); }

std::string AfterLastDot(const std::string& text) {
  const size_t dot = text.rfind('.');
  return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

// Filter A: the entry's lang string contains the whole LANG value.
int ContainsLangValue(const QELSysNLSEntry* entry, void* user) {
  return entry->langString.find(*static_cast<const std::string*>(user)) != std::string::npos ? 1 : 0;
}

// Filter B: the entry's lang string begins with the LANG value cut before its last ".".
int BeginsWithLangPrefix(const QELSysNLSEntry* entry, void* user) {
  return entry->langString.starts_with(*static_cast<const std::string*>(user)) ? 1 : 0;
}

// The callbacks receive value by address as a void pointer, hence the const_cast; they only read
// it. It need only live until the search returns, so a temporary argument will do.
bool FirstByFunction(QELSysNLSMatchFunction function, const std::string& value, QELSysNLSEntry& entry) {
  QELSysNLSFilter filter;
  filter.match.function = function;
  filter.match.user = const_cast<std::string*>(&value);
  return NLSCoreFirstEntry(filter, 1, entry);
}

}  // namespace

// The count passed in limits the list to one node. GetNLSInformationA returns S_OK even when
// nothing matches, so the null test on node is what detects that case. On false, entry is left as
// it was.
bool NLSCoreFirstEntry(QELSysNLSFilter filter, char mode, QELSysNLSEntry& entry) {
  int count = 1;
  QELSysNLSNode* node = nullptr;
  if (GetNLSInformationA(filter, mode, count, &node) != S_OK || node == nullptr) return false;
  entry = QELSysNLSEntry{node->language, node->extra, node->langString, node->codePage};
  delete node;  // a maximum of one node builds no second one
  return true;
}

bool NLSCoreLangVariable(std::string* value) {
  return vek::platform::GetEnvironmentValue("LANG", value) || vek::platform::GetEnvironmentValue("QEL_LANG", value);
}

// A defined but empty LANG reaches the last branch, because lang[0] is then the terminator, and
// langValue stays empty.
NLSDetection NLSCoreDetect() {
  NLSDetection d;
  std::string lang;
  const bool langDefined = NLSCoreLangVariable(&lang);
  d.userFormat = UserFormat();
  if (!langDefined)
    d.langValue = d.userFormat;
  else if (lang[0] == '.')
    d.langValue = BeforeFirstDot(d.userFormat) + lang;  // ".UTF-8" gives en_US.UTF-8
  else
    d.langValue = lang;
  // The code page starts after the first dot, while NLSCoreValidate cuts at the last one: "a.b.c"
  // gives "b.c" here but "c" there.
  const size_t dot = d.langValue.find('.');
  if (dot != std::string::npos) {
    d.codePage = d.langValue.substr(dot + 1);
  } else {
    // Zero-filled, so name is a terminated string even if nothing is written to it.
    char16_t name[kLocaleNameMax] = {};
    ResolveLocaleNameFromLang(d.langValue.c_str(), name, kLocaleNameMax);
    d.codePage = GetDefaultAnsiCodePage(name);
    if (d.codePage.empty()) d.codePage = "UTF-8";
  }
  return d;
}

void NLSDetectionMemo::Read(Inputs& inputs) {
  static const char* const kNames[kVariables] = {"LANG", "QEL_LANG", "LC_ALL", "LC_CTYPE"};
  inputs.read = vek::platform::GetEnvironmentValues(kNames, kVariables, inputs.values, inputs.defined);
  inputs.forcedCodePage = vek::platform::ACPSetForTest();
}

// A failed read equals nothing, not even another failed read, so such a detection is not reused.
// Values are compared only where both sides are defined, which ignores text left in an undefined
// slot.
bool NLSDetectionMemo::Same(const Inputs& a, const Inputs& b) {
  if (!a.read || !b.read || a.forcedCodePage != b.forcedCodePage) return false;
  for (size_t i = 0; i < kVariables; ++i)
    if (a.defined[i] != b.defined[i] || (a.defined[i] && a.values[i] != b.values[i])) return false;
  return true;
}

// The returned reference is to m_result, which the next detection overwrites; copy it to keep it
// longer.
const NLSDetection& NLSDetectionMemo::Detect() {
  if (NLSCoreTraceOn()) {
    m_valid = false;
    m_result = NLSCoreDetect();
    return m_result;
  }
  Read(m_current);
  if (m_valid && Same(m_current, m_key)) return m_result;
  m_result = NLSCoreDetect();
  // Kept only when nothing changed while it ran: the result then belongs to this reading.
  Read(m_check);
  m_valid = Same(m_current, m_check);
  // Swapping hands the old key's strings to m_current, which the next Read fills again.
  if (m_valid) std::swap(m_key, m_current);
  return m_result;
}

// Tries ever looser searches and takes the first hit: the whole value, its part before the last
// dot, English with the same code page, then English with any code page.
QELSysNLSEntry NLSCoreValidate(const std::string& langValue) {
  QELSysNLSEntry entry;
  // An empty value is contained in every lang string and would select the table's first entry, so
  // it skips this search.
  if (!langValue.empty() && FirstByFunction(&ContainsLangValue, langValue, entry)) return entry;
  const size_t lastDot = langValue.rfind('.');
  if (lastDot != std::string::npos && FirstByFunction(&BeginsWithLangPrefix, langValue.substr(0, lastDot), entry))
    return entry;
  NLSCore_Trace(stderr,
                "[QELSysNLS][WARNING] Failed to validate environment settings => Falling back to default locale "
                "settings");
  QELSysNLSEntry pattern;
  pattern.language = "English";
  pattern.codePage = AfterLastDot(langValue);
  QELSysNLSFilter filter;
  filter.pattern = &pattern;
  // An empty code page in a pattern matches any, so without one this search would equal the one
  // below.
  if (!pattern.codePage.empty() && NLSCoreFirstEntry(filter, 0, entry)) return entry;
  // The filter points at pattern, so clearing the field here is enough to widen the next search.
  pattern.codePage.clear();
  if (NLSCoreFirstEntry(filter, 0, entry)) return entry;
  return QELSysNLSEntry{};
}

}  // namespace vek::strings

// The result is true in every case; a caller recognises a failed validation by an empty entry.
// Holding one table use across the call lets the nested uses of the searches share the loaded
// entries instead of reading the file again for each.
bool DetectNLSCoreFromEnvironment(QELSysNLSEntry& entry) {
  vek::strings::NLSCoreLock();  // the state exists before the table is used
  vek::strings::NLSTableUse use;
  const vek::strings::NLSDetection d = vek::strings::NLSCoreDetect();
  NLSCore_Trace(stdout, "[QELSysNLSCore][INFO] DetectNLSCoreFromEnvironment | LangEnv=\"%s\" | CodePage=\"%s\"",
                d.langValue.c_str(), d.codePage.c_str());
  entry = vek::strings::NLSCoreValidate(d.langValue);
  return true;
}
