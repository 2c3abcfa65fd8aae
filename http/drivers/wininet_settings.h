// What the Internet driver reads once per process (environment values) and its process-wide
// connect mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vek::http {

struct WinInetSettings {
  bool hasReadBufferSize = false;
  uint32_t readBufferSize = 0;
  bool hasWriteBufferSize = false;
  uint32_t writeBufferSize = 0;
  bool disableLocalhost = false;   // VEKHttpDisableLocalhost
  bool directConnect = false;      // VEKHTTP_DIRECT_CONNECT
  bool typeProxy = false;          // VEKHTTP_TYPE_PROXY, its value the proxy list
  std::string proxy;
  bool noAutoProxy = false;        // VEKHTTP_PRECONFIG_WITH_NO_AUTOPROXY, its value the bypass list
  std::string bypass;
  bool disableForceOnline = false;  // DisableForceOnline
  bool noSnorvel = false;           // QELSysNoSnorvel
  bool retryInvalidHandle = false;  // RetryInvalidHandle
};

// Read on first use. Thread-safe.
const WinInetSettings& GetWinInetSettings();

// Guards the computer name, the building of a request's context and the online check.
std::mutex& WinInetConnectMutex();

}  // namespace vek::http
