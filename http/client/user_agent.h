// The HTTP layer's user agents, the per-application Internet settings in the registry, the
// worker-pool size and the proxy the settings choose for a URL. Texts handed out as copies come
// from the C heap (the caller frees them); shared texts live to the end of the process.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/registry.h>
#include <veksys/wintypes.h>

class QELSysTrace;
class VEKUnicodeString;

// The executable's file name without directory (shared text; the arguments are not used).
VEK_API const char* VEKHttpAppName(unsigned int requestId, QELSysTrace** trace);
// NAME, a blank and VERSION_ID of the system's os-release file; a missing value counts as empty.
VEK_API void VEKHttpGetOSVersion(VEKUnicodeString& out);
// The larger of the decimal svcVersion and Version values of the Internet Explorer key of
// HKEY_LOCAL_MACHINE; 0 when neither is readable. Kept once non-zero.
VEK_API unsigned int QELSysGetIEVersion();

// A new user agent for the driver kind ('D', 'I', 'M', 'W', other); null without memory.
VEK_API char* VEKHttpBuildUserAgent(char kind, QELSysTrace** trace, unsigned int requestId);
// The process's default user agent, built for the kind of its first caller: a copy, or the
// shared text.
VEK_API char* VEKHttpGetDefaultUserAgent(bool copy, char kind, QELSysTrace** trace, unsigned int requestId);
// The user agent of the kind ('A', 'D', other), built once: a copy, or the shared text.
VEK_API char* GetVEKHttpUserAgent(bool copy, char kind, QELSysTrace** trace, unsigned int requestId);

// Runs VEKHttpTools::InitializeRegKeys once per process; always 0.
VEK_API int VEKHttpInitializeRegKeysOnce(QELSysTrace** trace);
// Once per process, sets the browser emulation value of the executable; always S_OK.
VEK_API LONG SetMSHTMLRenderingMode();
// Reads a text value into buffer (cleared over size first): the registry's result, E_FAIL when
// the key cannot be opened.
VEK_API LONG ReadRegKeysRegSZ(QELSysTrace** trace, HKEY root, const char* keyPath, const char* valueName,
                              char* buffer, unsigned long& size);

class VEK_API VEKHttpTools {
 public:
  // The feature values of the application, the connection limits and the settings notices.
  static bool InitializeRegKeys(void* once, QELSysTrace** trace);
  // Creates or opens keyPath under root with all access and options, and writes valueName as
  // REG_DWORD: 0, or the failure as an HRESULT.
  static HRESULT CreateRegKey(QELSysTrace** trace, HKEY root, const char* valueName, const char* keyPath,
                              DWORD value, DWORD options);
  // *out is 0 first; E_FAIL when the key cannot be opened, else the registry's result.
  static LONG ReadRegKeys(QELSysTrace** trace, HKEY root, const char* keyPath, const char* valueName, DWORD* out);
};

// The size of the two worker-thread pools: QELSysMaxHTTPConnectionNumber (1 to 32), read once
// per process, else 16.
VEK_API int GetVEKHttpPoolSize();

namespace vek::http {
// A decimal environment value within low..high, else fallback (unset, empty, not a number).
VEK_API int ReadRangedSetting(const char* name, int low, int high, int fallback);
}  // namespace vek::http

// The proxy the settings choose for url (http, https, ws, wss; ws and wss as http and https
// when convertWebSocket is 1): host into proxy, the text after its ':' into portText and its
// value into port; all empty for a direct connection. 0, or E_FAIL for another scheme.
VEK_API LONG VEKHttpGetProxyForUrl(VEKUnicodeString url, VEKUnicodeString& proxy, VEKUnicodeString& portText,
                                   unsigned int& port, unsigned int convertWebSocket);

namespace vek::http {

// The split of a proxy answer: the text after "https=" when there is one, the host before its
// first ':', the text after it and that text's decimal value (no ':': the whole text, port 0).
VEK_API void SplitProxyAnswer(std::string_view answer, std::string* host, std::string* portText, unsigned int* port);

// Test hook: the os-release file to read (null: the system's).
VEK_API void SetOsReleaseFileForTest(const char* path);

}  // namespace vek::http
