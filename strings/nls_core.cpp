// The NLS core's entry points in their provisional form: the process works in UTF-8 (longest
// character 4 bytes, decimal point ".") until the locale configuration is built; a test hook
// switches the code page and tells the listeners as a real reconfiguration does.
#include <veksys/nlscore.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "strings/codepage_tables.h"

namespace {

constexpr int kCallbackSlots = 4;

// preferred and needsInit are atomic so the init paths can test them before taking lock; depth
// changes only while lock is held.
struct NLSCoreState {
  // Re-entrant: listeners read the configuration on the configuring thread.
  std::recursive_mutex lock;
  QELSysNLSEnv current{};
  char codePage[16] = "UTF-8";
  QELSysNLSChangeCallback callbacks[kCallbackSlots] = {};
  int callbackCount = 0;
  std::atomic<char*> preferred{nullptr};
  std::atomic<bool> needsInit{true};
  int depth = 0;
};

NLSCoreState& State() {
  static NLSCoreState state;
  return state;
}

// Text that doesn't fit together with its NUL is dropped whole, not cut: into 16 bytes, 15
// characters are copied and 16 give "". size must be at least 1.
void CopyText(char* destination, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  if (n < size)
    std::memcpy(destination, text, n + 1);
  else
    destination[0] = 0;
}

// Builds the configuration of the chosen code page and tells every listener (lock held).
void Configure(NLSCoreState& s) {
  // "UTF-8" has no digits to parse and is matched by name; "932" and "65001" go through strtoul.
  const unsigned int number =
      std::strcmp(s.codePage, "UTF-8") == 0 ? vek::strings::kUTF8CodePage : unsigned(std::strtoul(s.codePage, nullptr, 10));
  const bool japanese = number == 932;
  QELSysNLSEnv env{};
  CopyText(env.language, sizeof env.language, japanese ? "Japanese" : "English");
  char langString[32];
  std::snprintf(langString, sizeof langString, "%s.%s", japanese ? "ja_JP" : "en_US", s.codePage);
  CopyText(env.langString, sizeof env.langString, langString);
  CopyText(env.codePage, sizeof env.codePage, s.codePage);
  env.decimalPoint[0] = u'.';
  env.mbCharMaxSize = vek::strings::RuntimeMaxCharSize(number);
  // The new values are stored and needsInit is cleared before the listeners run, so a listener
  // that reads the configuration already gets the new one.
  s.current = env;
  s.needsInit.store(false, std::memory_order_release);
  // Listeners run in order of registration with the lock held. The count is read again on each
  // pass, so a callback added by a listener is called in this same round.
  for (int i = 0; i < s.callbackCount; ++i) s.callbacks[i](env);
}

int InitWithStoredPreference() {
  NLSCoreState& s = State();
  char* preferred = s.preferred.load(std::memory_order_acquire);
  // This first load serves only as a null test. NLSCore_SetPreferredLanguage may free that string
  // at any moment, so the pointer is loaded again under the lock, which then keeps it alive
  // throughout InitNLSCore.
  if (preferred == nullptr) return InitNLSCore(nullptr, false);
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return InitNLSCore(s.preferred.load(std::memory_order_acquire), false);
}

}  // namespace

int InitNLSCore(const char* preferredLanguage, bool force) {
  NLSCoreState& s = State();
  if (!force && !s.needsInit.load(std::memory_order_acquire) &&
      (preferredLanguage == nullptr || std::strcmp(preferredLanguage, s.current.language) == 0))
    return 1;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int result = 2;
  // A listener that re-enters from this Configure raises depth to 2 and gets 2 back without
  // another Configure, which ends the recursion; the outermost call returns 4.
  if (++s.depth < 2) {
    Configure(s);
    result = 4;
  }
  --s.depth;
  return result;
}

int DeInitNLSCore(int) {
  // Only marks the configuration stale: current, the listeners and the stored preference stay, and
  // the next InitNLSCore call configures again.
  State().needsInit.store(true, std::memory_order_release);
  return 0;
}

void NLSCore_SetPreferredLanguage(const char* language) {
  NLSCoreState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  char* copy = nullptr;
  if (language != nullptr) {
    const size_t n = std::strlen(language) + 1;
    copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, language, n);
  }
  // The old string is freed under the same lock InitWithStoredPreference holds while using it. A
  // null language, or a failed malloc, leaves no preference.
  std::free(s.preferred.exchange(copy, std::memory_order_acq_rel));
}

unsigned int NLSCore_AddChangeCallback(QELSysNLSChangeCallback callback) {
  if (callback == nullptr) return static_cast<unsigned int>(E_INVALIDARG);
  NLSCoreState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  for (int i = 0; i < s.callbackCount; ++i)
    if (s.callbacks[i] == callback) return 1;
  // Checked after the duplicate search, so registering a known callback again returns 1 even when
  // all four slots are taken.
  if (s.callbackCount == kCallbackSlots) return static_cast<unsigned int>(E_FAIL);
  s.callbacks[s.callbackCount++] = callback;
  return 0;
}

HRESULT GetEnvNLSData(QELSysNLSEnv* env) {
  if (env == nullptr) return E_INVALIDARG;
  InitWithStoredPreference();
  NLSCoreState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  *env = s.current;
  return S_OK;
}

int QELGetMultiByteCharMaxSize() {
  InitWithStoredPreference();
  NLSCoreState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.current.mbCharMaxSize;
}

int NLSCore_SetCodePageForTest(const char* codePage) {
  static const char* const kAccepted[] = {"UTF-8", "65001", "1252", "932"};
  bool known = false;
  for (const char* accepted : kAccepted) known = known || (codePage != nullptr && std::strcmp(codePage, accepted) == 0);
  if (!known) return -1;
  NLSCoreState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  CopyText(s.codePage, sizeof s.codePage, codePage);
  Configure(s);
  return 0;
}
