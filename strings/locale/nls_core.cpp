// The NLS core: its state, InitNLSCore and the configuration it runs, the change listeners, the
// readers of the configuration and the test hook that switches the code page.
#include <veksys/nlscore.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <veksys/clocale.h>
#include <veksys/localenames.h>

#include "platform/text/crt_locale.h"
#include "strings/encoding/codepage_tables.h"
#include "strings/locale/nls_core_internal.h"

namespace {

constexpr int kCallbackSlots = 4;
constexpr int kLocaleNameMax = 85;
constexpr int kInitNothingToDo = 1;
constexpr int kInitNested = 2;
constexpr int kInitConfigured = 4;

// What the unlocked check of InitNLSCore reads: published whole, never changed afterwards.
struct QuickCheck {
  std::string language = "English";
  // A configuration with this preferred language chose another language (or it was empty):
  // asking for it again with the same lang variable changes nothing.
  bool settled = false;
  std::string preferred;
  bool langDefined = false;
  std::string lang;
};

struct NLSCoreState {
  VEKResourceLock lock{1};  // counting: its writer may read and write again (listeners, nesting)
  // Guarded by lock.
  std::string language = "English";
  std::string extra;
  std::string userFormat;
  std::string langValue;
  std::string langString;
  std::string codePage;
  std::string cLocaleText;
  std::u16string decimalPoint = u".";
  int mbCharMaxSize = 1;
  std::u16string resolvedLocaleName;
  std::set<std::string> supportedLanguages;
  vek::strings::NLSDetectionMemo detection;
  QELSysNLSChangeCallback callbacks[kCallbackSlots] = {};
  int callbackCount = 0;
  int depth = 0;
  std::vector<std::unique_ptr<const QuickCheck>> quickChecks;  // kept: readers may hold any

  std::atomic<bool> reinit{true};
  std::atomic<const QuickCheck*> quick{nullptr};

  // Preferred language: replaced copies stay until exit, since readers may still hold them.
  std::mutex preferredLock;
  std::vector<std::unique_ptr<const std::string>> preferredCopies;
  std::atomic<const std::string*> preferred{nullptr};

  // The environment converter's listener owns the first slot from the start. It is set without
  // the lock by the converter before it reads the configuration, so a configuration never waits
  // for it and none can miss a converter built from an older one.
  std::atomic<QELSysNLSChangeCallback> converterListener{nullptr};

  NLSCoreState() {
    callbackCount = 1;
    PublishQuickCheck(nullptr, false);
  }

  // Write lock held (or construction).
  void PublishQuickCheck(const char* preferredLanguage, bool settled) {
    auto check = std::make_unique<QuickCheck>();
    check->language = language;
    if (settled) {
      check->settled = true;
      check->preferred = preferredLanguage;
      check->langDefined = vek::strings::NLSCoreLangVariable(&check->lang);
    }
    quick.store(check.get(), std::memory_order_release);
    quickChecks.push_back(std::move(check));
  }
};

// Built on first use and never destroyed: threads still running at exit keep a valid lock.
NLSCoreState& State() {
  static NLSCoreState* const s_state = new NLSCoreState;
  return *s_state;
}

bool LangVariableUnchanged(const QuickCheck& check) {
  std::string lang;
  const bool defined = vek::strings::NLSCoreLangVariable(&lang);
  return check.langDefined == defined && (!defined || check.lang == lang);
}

// The answer of InitNLSCore when nothing is to be configured, else 0.
int AnswerWithoutConfiguring(const NLSCoreState& s, const char* preferredLanguage) {
  if (s.reinit.load(std::memory_order_acquire)) return 0;
  const QuickCheck& check = *s.quick.load(std::memory_order_acquire);
  if (preferredLanguage == nullptr || check.language == preferredLanguage) return kInitNothingToDo;
  if (check.settled && check.preferred == preferredLanguage && LangVariableUnchanged(check)) return kInitConfigured;
  return 0;
}

void CopyFitting(char* destination, size_t size, const std::string& text) {
  if (text.size() < size)
    std::memcpy(destination, text.c_str(), text.size() + 1);
  else
    destination[0] = '\0';
}

template <typename Char>
size_t CopyCut(Char* destination, size_t size, const std::basic_string<Char>& text) {
  if (destination == nullptr || size == 0) return 0;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(destination, text.data(), n * sizeof(Char));
  destination[n] = 0;
  return n;
}

QELSysNLSEnv Snapshot(const NLSCoreState& s) {
  QELSysNLSEnv env{};
  CopyFitting(env.language, sizeof env.language, s.language);
  CopyFitting(env.extra, sizeof env.extra, s.extra);
  CopyFitting(env.langString, sizeof env.langString, s.langString);
  CopyFitting(env.codePage, sizeof env.codePage, s.codePage);
  if (s.decimalPoint.size() < std::size(env.decimalPoint))
    std::memcpy(env.decimalPoint, s.decimalPoint.c_str(), (s.decimalPoint.size() + 1) * sizeof(char16_t));
  env.mbCharMaxSize = s.mbCharMaxSize;
  return env;
}

// Write lock held: clears the re-initialisation flag, publishes the quick check and tells every
// listener, in registration order.
void Announce(NLSCoreState& s, const char* preferredLanguage, bool settled) {
  s.PublishQuickCheck(preferredLanguage, settled);
  s.reinit.store(false, std::memory_order_release);
  const QELSysNLSEnv env = Snapshot(s);
  if (const QELSysNLSChangeCallback converter = s.converterListener.load(std::memory_order_acquire)) converter(env);
  for (int i = 1; i < s.callbackCount; ++i) s.callbacks[i](env);
}

// The code page as a number: a decimal int, 65001 for "UTF-8"; false when neither.
bool CodePageNumber(const std::string& text, int& number) {
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, number);
  if (ec == std::errc() && stop != text.data()) return true;
  if (text == "UTF-8") {
    number = int(vek::strings::kUTF8CodePage);
    return true;
  }
  return false;
}

void SetRuntimeMultiByteCodePage(const std::string& codePage) {
  int number = 0;
  if (codePage.empty() || !CodePageNumber(codePage, number)) return;
  const int current = vek::platform::_getmbcp();
  if (number == current) return;
  if (current == 0)
    NLSCore_Trace(stdout, "[QELSysNLS][INFO] CRT Multibyte code page current: %s", "Single Byte Code Page");
  else
    NLSCore_Trace(stdout, "[QELSysNLS][INFO] CRT Multibyte code page current: %s", std::to_string(current).c_str());
  if (vek::platform::_setmbcp(number) == 0)
    NLSCore_Trace(stdout, "[QELSysNLS][INFO] CRT Multibyte code page set to: %d", number);
}

// Sets the C locale for the chosen lang string; the name setlocale returned, empty on failure.
std::string SetCLocale(const std::string& localeName, bool& set) {
  const char* result = QELSysCLocale::SetLocale(QEL_LC_ALL, localeName.c_str());
  const size_t dot = localeName.rfind('.');
  if (result == nullptr && dot != std::string::npos) {
    const std::string before = localeName.substr(0, dot);
    if (before.empty()) QELSysCLocale::SetLocale(QEL_LC_ALL, "en-US");
    result = QELSysCLocale::SetLocale(QEL_LC_ALL, before.c_str());
    if (result != nullptr)
      NLSCore_Trace(stdout, "[QELSysNLS][INFO] libC setlocale: code page \"%s\" not supported!",
                    localeName.substr(dot + 1).c_str());
  }
  set = result != nullptr;
  return set ? std::string(result) : std::string();
}

// Stores the applied C locale and what follows from it (write lock held).
void ApplyCLocale(NLSCoreState& s, bool set, const std::string& applied) {
  s.cLocaleText = applied;
  s.mbCharMaxSize = 1;
  if (set) {
    QELSysCLocaleSetPerThread(true);
    QELSysCLocale::LConv conventions;
    QELSysCLocale::GetLCConv(conventions);
    if (const char16_t* point = conventions.decimal_point(); point != nullptr && point[0] != 0) s.decimalPoint = point;
    s.mbCharMaxSize = vek::platform::CrtMbCurMax();
    CxxLocale_Create(applied.c_str(), s.decimalPoint.c_str());
  }
  if (s.codePage == "UTF-8" || s.codePage == "65001") s.mbCharMaxSize = 4;
}

QELSysNLSEntry ChooseEntry(const char* preferredLanguage, const std::string& langValue) {
  if (preferredLanguage != nullptr && preferredLanguage[0] != '\0') {
    QELSysNLSEntry pattern;
    pattern.language = preferredLanguage;
    QELSysNLSFilter filter;
    filter.pattern = &pattern;
    QELSysNLSEntry entry;
    if (vek::strings::NLSCoreFirstEntry(filter, 0, entry)) return entry;
  }
  return vek::strings::NLSCoreValidate(langValue);
}

// Write lock held. False when the supported-languages table is empty: the detected values stay,
// the previous configuration stays applied.
bool Configure(NLSCoreState& s, const char* preferredLanguage) {
  const vek::strings::NLSDetection& detected = s.detection.Detect();
  s.langValue = detected.langValue;
  s.codePage = detected.codePage;
  s.userFormat = detected.userFormat;
  s.langString = s.langValue;
  NLSCore_Trace(stdout, "[QELSysNLS][INFO] LANG variable: \"%s\"", s.langValue.c_str());

  vek::strings::NLSTableUse use;
  if (use.Empty()) return false;
  const QELSysNLSEntry entry = ChooseEntry(preferredLanguage, s.langValue);

  NLSCore_Trace(stdout, "[QELSysNLS][INFO] Lang string (in config file format): \"%s\"", entry.langString.c_str());
  const std::string localeName = NLSCore_CheckRegionFormat(entry.langString.c_str());
  bool set = false;
  const std::string applied = SetCLocale(localeName, set);
  if (set) SetRuntimeMultiByteCodePage(entry.codePage);
  NLSCore_Trace(stdout, "[QELSysNLS][INFO] Locale string (translated): \"%s\"", localeName.c_str());
  if (set) NLSCore_Trace(stdout, "[QELSysNLS][INFO] libC setlocale success: \"%s\"", applied.c_str());

  s.language = entry.language;
  s.extra = entry.extra;
  s.langString = entry.langString;
  s.codePage = entry.codePage;
  char16_t resolved[kLocaleNameMax] = {};
  ResolveLocaleNameFromLang(s.langString.c_str(), resolved, kLocaleNameMax);
  s.resolvedLocaleName = resolved;
  ApplyCLocale(s, set, applied);

  s.supportedLanguages.clear();
  for (const QELSysNLSEntry& e : use.Entries()) s.supportedLanguages.insert(e.language);

  const bool settled = preferredLanguage != nullptr && entry.language != preferredLanguage;
  Announce(s, preferredLanguage, settled);
  return true;
}

const char* StoredPreferredLanguage() {
  const std::string* preferred = State().preferred.load(std::memory_order_acquire);
  return preferred != nullptr ? preferred->c_str() : nullptr;
}

void InitWithStoredPreference() { InitNLSCore(StoredPreferredLanguage(), false); }

// Runs read under the core's read lock without initialising the core.
template <typename Read>
auto ReadState(Read read) {
  NLSCoreState& s = State();
  s.lock.ReadLock();
  auto result = read(s);
  s.lock.ReadUnlock();
  return result;
}

// The same after initialising the core, as every reader does.
template <typename Read>
auto ReadConfigured(Read read) {
  InitWithStoredPreference();
  return ReadState(read);
}

}  // namespace

namespace vek::strings {

VEKResourceLock& NLSCoreLock() { return State().lock; }

void NLSCoreSetEnvConverterListener(QELSysNLSChangeCallback listener) {
  State().converterListener.store(listener, std::memory_order_release);
}

std::string NLSCoreUserFormat() {
  return ReadState([](const NLSCoreState& s) { return s.userFormat; });
}

size_t NLSCoreCopyCLocaleText(char* destination, size_t size) {
  return ReadState([&](const NLSCoreState& s) { return CopyCut(destination, size, s.cLocaleText); });
}

size_t NLSCoreCopyResolvedLocaleName(char16_t* destination, size_t size) {
  return ReadState([&](const NLSCoreState& s) { return CopyCut(destination, size, s.resolvedLocaleName); });
}

}  // namespace vek::strings

int InitNLSCore(const char* preferredLanguage, bool force) {
  NLSCoreState& s = State();
  if (!force) {
    if (const int answer = AnswerWithoutConfiguring(s, preferredLanguage); answer != 0) return answer;
  }
  s.lock.WriteLock();
  int result;
  if (++s.depth >= 2) {
    result = kInitNested;
  } else if (const int answer = force ? 0 : AnswerWithoutConfiguring(s, preferredLanguage); answer != 0) {
    // Another thread configured while this one waited for the lock: one configuration serves all.
    result = answer;
  } else {
    s.reinit.store(true, std::memory_order_release);
    result = Configure(s, preferredLanguage) ? kInitConfigured : 0;
  }
  if (--s.depth < 0) QELDebugBreak(1);
  s.lock.WriteUnlock();
  return result;
}

int DeInitNLSCore(int) {
  State().reinit.store(true, std::memory_order_release);
  return 0;
}

void NLSCore_SetPreferredLanguage(const char* language) {
  NLSCoreState& s = State();
  std::unique_ptr<const std::string> copy;
  if (language != nullptr) copy = std::make_unique<const std::string>(language);
  std::lock_guard<std::mutex> guard(s.preferredLock);
  s.preferred.store(copy.get(), std::memory_order_release);
  if (copy != nullptr) s.preferredCopies.push_back(std::move(copy));
}

unsigned int NLSCore_AddChangeCallback(QELSysNLSChangeCallback callback) {
  if (callback == nullptr) return static_cast<unsigned int>(E_INVALIDARG);
  NLSCoreState& s = State();
  s.lock.WriteLock();
  unsigned int result = 0;
  bool known = callback == s.converterListener.load(std::memory_order_acquire);
  for (int i = 1; i < s.callbackCount; ++i) known = known || s.callbacks[i] == callback;
  if (known)
    result = 1;
  else if (s.callbackCount == kCallbackSlots)
    result = static_cast<unsigned int>(E_FAIL);
  else
    s.callbacks[s.callbackCount++] = callback;
  s.lock.WriteUnlock();
  return result;
}

HRESULT GetEnvNLSData(QELSysNLSEnv* env) {
  if (env == nullptr) return E_INVALIDARG;
  *env = ReadConfigured([](const NLSCoreState& s) { return Snapshot(s); });
  return S_OK;
}

int QELGetMultiByteCharMaxSize() {
  return ReadConfigured([](const NLSCoreState& s) { return s.mbCharMaxSize; });
}

void GetSupportedLanguageList(std::set<std::string>& languages) {
  languages = ReadConfigured([](const NLSCoreState& s) { return s.supportedLanguages; });
}

int NLSCore_SetCodePageForTest(const char* codePage) {
  static const char* const kAccepted[] = {"UTF-8", "65001", "1252", "932"};
  bool known = false;
  for (const char* accepted : kAccepted) known = known || (codePage != nullptr && std::strcmp(codePage, accepted) == 0);
  if (!known) return -1;
  NLSCoreState& s = State();
  s.lock.WriteLock();
  int number = 0;
  CodePageNumber(codePage, number);
  const bool japanese = number == 932;
  s.language = japanese ? "Japanese" : "English";
  s.extra.clear();
  s.codePage = codePage;
  s.langString = std::string(japanese ? "ja_JP." : "en_US.") + codePage;
  s.decimalPoint = u".";
  s.mbCharMaxSize = vek::strings::RuntimeMaxCharSize(unsigned(number));
  s.cLocaleText.clear();  // no C locale is applied by the hook
  Announce(s, nullptr, false);
  s.lock.WriteUnlock();
  return 0;
}
