// The per-thread C locale: SetLocale and its UTF-16 form, the per-thread mode switches, the
// before-load capture and the scope object ThreadLC with its global-lock fallback.
#include <veksys/clocale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <veksys/ucalgorithm.h>

#include "platform/text/crt_locale.h"
#include "strings/locale/c_locale_internal.h"

namespace vek::strings {
namespace {

constexpr size_t kBeforeLoadMax = 85;
// Static storage starts zeroed, so the text stays empty if the locale query returns null.
char g_beforeLoad[kBeforeLoadMax + 1];
std::once_flag g_beforeLoadOnce;

}  // namespace

// Built on the first call and shared by the process. A ThreadLC on the global route holds it from
// its constructor until Reset.
VEKResourceLock& GlobalCLocaleLock() {
  static VEKResourceLock lock(1);
  return lock;
}

// SetLocale, _WSetLocale and the ThreadLC constructor call this before they touch the locale; a
// later capture would record the name they had just set.
void CaptureLocaleBeforeLoad() {
  // Once per process; call_once keeps a race between two first callers from tearing the text.
  std::call_once(g_beforeLoadOnce, [] {
    const char* name = vek::platform::CrtSetLocale(QEL_LC_ALL, nullptr);
    // strncpy adds no terminator when the name has 85 or more characters; the next line then ends
    // the truncated text.
    if (name != nullptr) std::strncpy(g_beforeLoad, name, kBeforeLoadMax);
    g_beforeLoad[kBeforeLoadMax] = 0;
  });
}

void EnsureNLSCoreInitialised() {
  // GetEnvNLSData initialises with the stored preferred language, as every reader of the core does.
  QELSysNLSEnv ignored;
  GetEnvNLSData(&ignored);
}

std::u16string Utf16Of(std::string_view text) {
  // One unit per byte is the upper bound, since a 4-byte character gives only two units. The
  // converter's block stores rely on this full size, so the string is shrunk only afterwards.
  std::u16string out(text.size(), u'\0');
  char16_t* end = QELSysUCAlgorithm::unchecked::utf8to16(text.data(), text.data() + text.size(), out.data());
  out.resize(size_t(end - out.data()));
  return out;
}

std::string Utf8Of(std::u16string_view text) {
  // Three bytes per unit covers the worst case: 20AC takes three, while a surrogate pair reserves
  // six and uses four.
  std::string out(text.size() * 3, '\0');
  char* end = QELSysUCAlgorithm::unchecked::utf16to8(text.data(), text.data() + text.size(), out.data());
  out.resize(size_t(end - out.data()));
  return out;
}

}  // namespace vek::strings

using vek::platform::CrtConfigThreadLocale;
using vek::platform::CrtSetLocale;
using vek::strings::CaptureLocaleBeforeLoad;

namespace {

// These bits tell Reset what to undo. kActive alone means that the requested locale was already
// set on this thread, so there is nothing to restore or unlock.
constexpr uint16_t kPerThreadRoute = 1;
constexpr uint16_t kActive = 2;
constexpr uint16_t kHoldsLock = 4;

const char* ErrnoName(int e) {
  switch (e) {
    case ENOENT: return "ENOENT";
    case ENOMEM: return "ENOMEM";
    case EINVAL: return "EINVAL";
    default: return "Unknown";
  }
}

// Null matches nothing, not even another null, so a failed locale query is never taken for the
// requested locale.
bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

namespace QELSysCLocale {

char* SetLocale(int category, const char* locale) {
  CaptureLocaleBeforeLoad();
  return const_cast<char*>(CrtSetLocale(category, locale));
}

char16_t* _WSetLocale(int category, const char16_t* locale) {
  CaptureLocaleBeforeLoad();
  // The returned pointer refers to this per-thread buffer, so it holds until the next successful
  // call on the same thread. A failed call leaves the earlier text alone.
  thread_local std::u16string reply;
  const char* result = nullptr;
  // Null asks for the current name and has to bypass the conversion, because a string view cannot
  // be built from a null pointer.
  if (locale == nullptr) {
    result = CrtSetLocale(category, nullptr);
  } else {
    const std::string narrow = vek::strings::Utf8Of(std::u16string_view(locale));
    result = CrtSetLocale(category, narrow.c_str());
  }
  if (result == nullptr) return nullptr;
  reply = vek::strings::Utf16Of(result);
  return reply.data();
}

char16_t* _TSetLocale(int category, const char16_t* locale) { return _WSetLocale(category, locale); }

// Tries a per-thread locale first and falls back to the process locale under the lock. S_OK
// reports a switch and S_FALSE a locale that already matched; both set kActive. Without kActive,
// Reset and the destructor do nothing.
ThreadLC::ThreadLC(int category, const char* locale, HRESULT* result)
    : m_restore(nullptr), m_previousMode(0), m_category(category), m_flags(0) {
  HRESULT r = S_OK;
  CaptureLocaleBeforeLoad();
  if (locale == nullptr) {
    if (result != nullptr) *result = E_FAIL;
    return;
  }
  const int previous = CrtConfigThreadLocale(QEL_PER_THREAD_LOCALE);
  if (previous < 0) {
    NLSCore_Trace(stderr, "[QELSysCLocale::ThreadLC][ERROR] _configthreadlocale(_ENABLE_PER_THREAD_LOCALE) failed with error %s\n",
                  ErrnoName(errno));
  } else {
    m_previousMode = previous;
    const char* current = CrtSetLocale(category, nullptr);
    bool copied = true;
    if (previous == QEL_PER_THREAD_LOCALE && Same(current, locale)) {
      m_flags |= kActive;
      if (result != nullptr) *result = S_FALSE;
      return;
    }
    // The name is copied because a later setlocale call may overwrite the returned string. A
    // thread that came from the global mode needs no copy: Reset only has to switch its mode back.
    if (previous == QEL_PER_THREAD_LOCALE && current != nullptr) {
      m_restore = ::strdup(current);
      copied = m_restore != nullptr;
      if (!copied) r = E_OUTOFMEMORY;
    }
    if (copied) {
      if (CrtSetLocale(category, locale) != nullptr) {
        m_flags |= kPerThreadRoute | kActive;
        if (result != nullptr) *result = S_OK;
        return;
      }
      r = E_INVALIDARG;
    }
    // A failed switch leaves the thread as it was: its mode back, no copy kept.
    std::free(m_restore);
    // Cleared because the global route below reuses the pointer and its failure path frees it
    // again.
    m_restore = nullptr;
    if (previous == QEL_GLOBAL_LOCALE) CrtConfigThreadLocale(QEL_GLOBAL_LOCALE);
  }

  // Global route: the process locale, under the global C-locale lock for the whole scope.
  VEKResourceLock& lock = vek::strings::GlobalCLocaleLock();
  // Stays held after the constructor returns with S_OK or S_FALSE, so another ThreadLC taking this
  // route waits until this one is reset.
  lock.WriteLock();
  m_flags |= kHoldsLock;
  const char* current = CrtSetLocale(category, nullptr);
  if (current != nullptr) {
    if (Same(current, locale)) {
      m_flags |= kActive;
      if (result != nullptr) *result = S_FALSE;
      return;
    }
    m_restore = ::strdup(current);
    if (m_restore == nullptr) {
      r = E_OUTOFMEMORY;
    } else if (CrtSetLocale(category, locale) != nullptr) {
      m_flags |= kActive;
      if (result != nullptr) *result = S_OK;
      return;
    } else {
      r = E_INVALIDARG;
    }
  }
  lock.WriteUnlock();
  // The flag must follow the lock's real state, since Reset unlocks whenever it finds the flag on
  // an active object.
  m_flags &= static_cast<uint16_t>(~kHoldsLock);
  std::free(m_restore);
  m_restore = nullptr;
  if (result != nullptr) *result = r;
}

ThreadLC::~ThreadLC() { Reset(); }

// Clearing kActive makes a second call a no-op, so an explicit Reset followed by the destructor
// restores and unlocks once.
void ThreadLC::Reset() {
  if ((m_flags & kActive) == 0) return;
  if ((m_flags & kPerThreadRoute) != 0) {
    // Zero queries the thread's mode without changing it.
    const int mode = CrtConfigThreadLocale(0);
    if (mode < 0)
      NLSCore_Trace(stderr, "[QELSysCLocale::Reset][ERROR] _configthreadlocale(0) failed with error %s\n", ErrnoName(errno));
    if (mode == m_previousMode || mode != QEL_PER_THREAD_LOCALE) {
      // No saved name means there is no locale to put back, as when the thread started in the
      // global mode and has already returned to it.
      if (m_restore == nullptr) {
        m_flags &= static_cast<uint16_t>(~kActive);
        return;
      }
      CrtSetLocale(m_category, m_restore);
    } else if (m_previousMode == QEL_GLOBAL_LOCALE && CrtConfigThreadLocale(QEL_GLOBAL_LOCALE) < 0) {
      NLSCore_Trace(stderr, "[QELSysCLocale::Reset][ERROR] _configthreadlocale(_DISABLE_PER_THREAD_LOCALE) failed with error %s\n",
                    ErrnoName(errno));
    }
  } else {
    // The old locale goes back before the unlock; otherwise the next holder could save the
    // temporary name as its own starting point.
    if (m_restore != nullptr) CrtSetLocale(m_category, m_restore);
    if ((m_flags & kHoldsLock) != 0) {
      vek::strings::GlobalCLocaleLock().WriteUnlock();
      m_flags &= static_cast<uint16_t>(~kHoldsLock);
    }
  }
  std::free(m_restore);
  m_restore = nullptr;
  m_flags &= static_cast<uint16_t>(~kActive);
}

}  // namespace QELSysCLocale

bool QELSysCLocaleIsPerThread() { return CrtConfigThreadLocale(0) == QEL_PER_THREAD_LOCALE; }

// Returns 0 if the mode already matches, -1 if the switch fails, and otherwise the mode before the
// switch.
int QELSysCLocaleSetPerThread(bool on) {
  const int wanted = on ? QEL_PER_THREAD_LOCALE : QEL_GLOBAL_LOCALE;
  if (CrtConfigThreadLocale(0) == wanted) return 0;
  // A first configuration of the NLS core sets the process locale: let it run before this
  // thread leaves the process locale, not after.
  if (on) vek::strings::EnsureNLSCoreInitialised();
  const int previous = CrtConfigThreadLocale(wanted);
  if (previous < 0) return -1;
  if (on && previous == QEL_GLOBAL_LOCALE) {
    // QELSysCLocaleEnvironGet without its second initialisation: the core was initialised above,
    // and where no supported-languages file is found every initialisation looks for it again.
    char applied[QELSysCLocaleEnvironSize];
    vek::strings::NLSCoreCopyCLocaleText(applied, sizeof applied);
    // An empty text leaves the thread's locale as it is. The result of the call is ignored, so a
    // rejected name does not change the return value.
    if (applied[0] != 0) CrtSetLocale(QEL_LC_ALL, applied);
  }
  return previous;
}

// The buffer must hold QELSysCLocaleEnvironSize bytes. A null destination returns before the core
// is initialised.
char* QELSysCLocaleEnvironGet(char* destination) {
  if (destination == nullptr) return nullptr;
  vek::strings::EnsureNLSCoreInitialised();
  vek::strings::NLSCoreCopyCLocaleText(destination, QELSysCLocaleEnvironSize);
  return destination;
}

// Returns the shared static buffer, which the caller must not free. If nothing captured the name
// earlier, this call does so now.
const char* GetLocaleBeforeLoad() {
  CaptureLocaleBeforeLoad();
  return vek::strings::g_beforeLoad;
}
