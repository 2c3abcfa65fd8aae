// The Internet settings of the application, written once per process: the feature values under
// the Internet Explorer key, the connection limits and the settings notices to the Internet layer,
// and the browser emulation value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <mutex>
#include <string>

#include <veksys/httptools.h>
#include <veksys/trace.h>

#include "http/client/http_trace.h"
#include "http/client/registry_values.h"
#include "http/client/user_agent.h"
#include "platform/inet/internet.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"

namespace {

// Pushes process-wide HTTP settings into the registry and the Internet layer, and offers the small
// registry and environment readers this needs. Two entry points, VEKHttpInitializeRegKeysOnce and
// SetMSHTMLRenderingMode, each guard their work with their own once_flag, so neither depends on
// the other having run. Both write through CreateRegKey, using the application name as the value
// name. Failures of single settings are traced but do not stop the rest, and both entry points
// report success regardless.
constexpr const char* kFeatureControl = "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\";
constexpr const char* kInternetExplorer = "SOFTWARE\\Microsoft\\Internet Explorer";
constexpr DWORD kDefaultBrowserEmulation = 11001;

// Folds a null slot and a slot holding a null channel into one null result, which the trace
// writers accept.
QELSysTrace* Channel(QELSysTrace** trace) { return trace != nullptr ? *trace : nullptr; }

// The channel of the caller, or "HTTP" opened for the call.
struct CallerOrOwnTrace {
  QELSysTrace* own = nullptr;
  QELSysTrace** slot;
  // slot ends up at the caller's channel or at own, so code using slot need not know which. own
  // stays null when the caller brought a channel, and the destructor is then given that null; the
  // caller's channel is never destroyed here.
  explicit CallerOrOwnTrace(QELSysTrace** trace) : slot(trace) {
    if (Channel(trace) == nullptr) {
      VEKHttpTraceOpen(&own);
      slot = &own;
    }
  }
  ~CallerOrOwnTrace() { QELSysTraceDestroy__(&own); }
  // A copy would destroy the same own channel twice, and its slot could point into the other
  // object.
  CallerOrOwnTrace(const CallerOrOwnTrace&) = delete;
  CallerOrOwnTrace& operator=(const CallerOrOwnTrace&) = delete;
};

// One row of kFeatures. InitializeRegKeys writes 1 under key in a value named after the
// application; with extraName set, it also writes extraValue under that name in the same key.
struct Feature {
  const char* key;
  HKEY root;
  const char* variable;  // the feature is written only when it is set; null: always
  const char* extraName;
  DWORD extraValue;
};

// Only the first row is unconditional; the others wait for their environment variable. Rows differ
// in root, so some go to the machine-wide hive, where a write may need more rights than one for
// the user.
const Feature kFeatures[] = {
    {"FEATURE_SKIP_POST_RETRY_ON_INTERNETWRITEFILE_KB895954", HKEY_CURRENT_USER, nullptr, nullptr, 0},
    {"FEATURE_FIX_CHUNKED_PROXY_SCRIPT_DOWNLOAD_KB843289", HKEY_LOCAL_MACHINE, "VEKHTTP_ENABLE_KB843289", nullptr, 0},
    {"FEATURE_CHUNK_TIMEOUT_KB914453", HKEY_CURRENT_USER, "VEKHTTP_ENABLE_KB914453", "ChunkSelectTimeout",
     0xFFFFFFFFu},
    {"FEATURE_CERT_TRUST_VERIFIED_KB936882", HKEY_CURRENT_USER, "VEKHTTP_ENABLE_KB936882", nullptr, 0},
    {"FEATURE_WAIT_TIME_THREAD_TERMINATE_KB886801", HKEY_LOCAL_MACHINE, "VEKHTTP_ENABLE_KB886801",
     "ThreadTerminateWaitTime", 2000},
};

// The null handle makes the option apply to the process rather than to one session. A failure is
// only traced, its Win32 code shown as an HRESULT: 5 becomes 0x80070005.
void SetProcessOption(QELSysTrace* trace, DWORD option, const char* name, DWORD value) {
  if (!vek::platform::InternetSetOptionA(nullptr, option, &value, sizeof value))
    vek::http::TraceWarning(trace, "[%08u]\tVEKHttpTools::InitializeRegKeys (InternetSetOption %s Error 0x%x)", 0u,
                            name, static_cast<unsigned>(vek::platform::GetLastError() | 0x80070000u));
}

}  // namespace

HRESULT VEKHttpTools::CreateRegKey(QELSysTrace** trace, HKEY root, const char* valueName, const char* keyPath,
                                   DWORD value, DWORD options) {
  LONG createError = 0;
  const LONG result = vek::http::WriteDwordValue(root, keyPath, options, valueName, value, &createError);
  // A failed creation comes back in result as well, so createError has to be tested first to tell
  // it from a failed write.
  if (createError != 0) {
    const HRESULT hr = static_cast<HRESULT>(static_cast<uint32_t>(createError) | 0x80070000u);
    vek::http::TraceWarning(Channel(trace), "[%08u]\tVEKHttpTools::CreateRegKey (RegCreateKeyExA Error 0x%x)", 0u,
                            static_cast<unsigned>(hr));
    return hr;
  }
  if (result != 0) return ReturnHR(0, trace, "VEKHttpTools::CreateRegKey", "RegSetValueExA", result, false);
  return S_OK;
}

// *out is 0 after every failure past the null check, so a caller must use the result to tell a
// missing value from a stored 0. A key that cannot be opened returns E_FAIL before the trace line;
// other failures are traced and returned as Win32 codes.
LONG VEKHttpTools::ReadRegKeys(QELSysTrace** trace, HKEY root, const char* keyPath, const char* valueName,
                               DWORD* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = 0;
  DWORD value = 0;
  const LONG result = vek::http::ReadDwordValue(root, keyPath, valueName, &value);
  if (result == E_FAIL) return E_FAIL;
  if (result == 0) *out = value;
  vek::http::TraceInfo(Channel(trace), "[%08u]\tVEKHttpTools::ReadRegKeys (RegQueryValueExA Error 0x%x) %s = %d", 0u,
                       static_cast<unsigned>(result), valueName != nullptr ? valueName : "", static_cast<int>(*out));
  return result;
}

LONG ReadRegKeysRegSZ(QELSysTrace** trace, HKEY root, const char* keyPath, const char* valueName, char* buffer,
                      unsigned long& size) {
  if (buffer == nullptr || size == 0) return E_INVALIDARG;
  std::memset(buffer, 0, size);
  // ReadTextValue overwrites the size it is given, even when the text does not fit. Working on a
  // copy keeps the caller's size unchanged unless the read succeeds.
  unsigned long got = size;
  const LONG result = vek::http::ReadTextValue(root, keyPath, valueName, buffer, got);
  if (result == E_FAIL) return E_FAIL;
  if (result == 0) size = got;
  // Only the first character of the value reaches the trace, or a space for an empty one.
  vek::http::TraceInfo(Channel(trace), "[%08u]\tVEKHttpTools::ReadRegKeysRegSZ (RegQueryValueExA Error 0x%x) %s = %c",
                       0u, static_cast<unsigned>(result), valueName != nullptr ? valueName : "",
                       buffer[0] != '\0' ? buffer[0] : ' ');
  return result;
}

// once serves only as a number in the trace; running a single time is up to the caller. The result
// is true whatever fails on the way.
bool VEKHttpTools::InitializeRegKeys(void* once, QELSysTrace** trace) {
  QELSysTrace* channel = Channel(trace);
  const char* app = VEKHttpAppName(0, trace);
  vek::http::TraceInfo(channel, "[%08u]\tVEKHttpTools::InitializeRegKeys in LAMBDA %p", 0u, once);
  vek::http::TraceInfo(channel, "[%08u]\tVEKHttpTools::InitializeRegKeys (AppName <%s>, Build <%s>)", 0u, app,
                       __DATE__);
  // Zeroed because the read results below are ignored: a value that is missing or too long shows
  // as empty text.
  char ie[100] = {}, svc[100] = {}, kb[100] = {};
  for (auto [name, buffer] : {std::pair{"svcVersion", svc}, std::pair{"Version", ie}, std::pair{"svcKBNumber", kb}}) {
    // Set again for each value, since the previous read replaced it with the bytes it used or
    // needed.
    unsigned long size = 100;
    vek::http::ReadTextValue(HKEY_LOCAL_MACHINE, kInternetExplorer, name, buffer, size);
  }
  vek::http::TraceInfo(channel, "[%08u]\tVEKHttpTools::InitializeRegKeys (IE <%s>, IESVC <%s>, KB <%s>)", 0u, ie, svc,
                       kb);
  // The application name is the value name of each feature, so without one the features are
  // skipped; the connection limits below are still set.
  if (app != nullptr && *app != '\0') {
    for (const Feature& feature : kFeatures) {
      // Only the success of the lookup counts; the variable's text is not asked for.
      if (feature.variable != nullptr && !vek::platform::GetEnvironmentValue(feature.variable)) continue;
      const std::string key = std::string(kFeatureControl) + feature.key;
      CreateRegKey(trace, feature.root, app, key.c_str(), 1, REG_OPTION_NON_VOLATILE);
      if (feature.extraName != nullptr)
        CreateRegKey(trace, feature.root, feature.extraName, key.c_str(), feature.extraValue, REG_OPTION_NON_VOLATILE);
    }
  }
  const DWORD connections = static_cast<DWORD>(GetVEKHttpPoolSize());
  vek::http::TraceInfo(channel, "[%08u]\tVEKHttpTools::InitializeRegKeys (InternetSetOption MAX_CONNS = %d)", 0u,
                       static_cast<int>(connections));
  SetProcessOption(channel, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, "INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER",
                   connections);
  SetProcessOption(channel, INTERNET_OPTION_MAX_CONNS_PER_PROXY, "INTERNET_OPTION_MAX_CONNS_PER_PROXY", connections);
  SetProcessOption(channel, INTERNET_OPTION_MAX_CONNS_PER_SERVER, "INTERNET_OPTION_MAX_CONNS_PER_SERVER", connections);
  // The notices come last, once the registry values and limits are in place. They carry no data,
  // and their results are ignored.
  vek::platform::InternetSetOptionA(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  vek::platform::InternetSetOptionA(nullptr, INTERNET_OPTION_PROXY_SETTINGS_CHANGED, nullptr, 0);
  return true;
}

// The first caller's channel is the one used; later calls ignore theirs and return 0. Concurrent
// callers wait until the first run has ended, and a run left by an exception is tried again by the
// next call.
int VEKHttpInitializeRegKeysOnce(QELSysTrace** trace) {
  static std::once_flag once;
  std::call_once(once, [&] {
    CallerOrOwnTrace channel(trace);
    VEKHttpTools::InitializeRegKeys(&once, channel.slot);
  });
  return 0;
}

LONG SetMSHTMLRenderingMode() {
  static std::once_flag once;
  std::call_once(once, [] {
    QELSysTrace* trace = nullptr;
    VEKHttpTraceOpen(&trace);
    DWORD mode = kDefaultBrowserEmulation;
    std::string text;
    if (vek::platform::GetEnvironmentValue("QELSysHSHTMLRenderingMode", &text)) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(text.c_str(), &end, 10);
      // The whole text must be a number: "11000" is taken, "11000x" keeps the default. Empty text
      // needs its own test, because strtoul then leaves end on the terminator, as after a full
      // parse.
      if (!text.empty() && *end == '\0') mode = static_cast<DWORD>(value);
    }
    const std::string key = std::string(kFeatureControl) + "FEATURE_BROWSER_EMULATION";
    // Only receives the read, which is made for its result: E_FAIL means the key could not be
    // opened. The stored number is not looked at, and the write below replaces it.
    DWORD existing = 0;
    // A key made here lasts for this boot only; one that exists keeps its kind.
    const DWORD options = vek::http::ReadDwordValue(HKEY_CURRENT_USER, key.c_str(), "", &existing) == E_FAIL
                              ? REG_OPTION_VOLATILE
                              : REG_OPTION_NON_VOLATILE;
    VEKHttpTools::CreateRegKey(&trace, HKEY_CURRENT_USER, VEKHttpAppName(0, &trace), key.c_str(), mode, options);
    QELSysTraceDestroy__(&trace);
  });
  return S_OK;
}

namespace vek::http {

// Accepts plain decimal digits only, so a sign or a space gives the fallback. A number outside
// low..high also gives the fallback rather than the nearest bound: "40" for a range of 1 to 32
// with fallback 16 yields 16.
int ReadRangedSetting(const char* name, int low, int high, int fallback) {
  std::string text;
  // Nine digits at most keep atoi within int: 999999999 is below 2147483647.
  if (!vek::platform::GetEnvironmentValue(name, &text) || text.empty() || text.size() > 9) return fallback;
  for (char c : text)
    if (c < '0' || c > '9') return fallback;
  const int value = std::atoi(text.c_str());
  return value >= low && value <= high ? value : fallback;
}

}  // namespace vek::http

// The environment is read on the first call only; later changes to the variable have no effect in
// this process.
int GetVEKHttpPoolSize() {
  static const int size = vek::http::ReadRangedSetting("QELSysMaxHTTPConnectionNumber", 1, 32, 16);
  return size;
}
