// The client side of the communication hub, a program of the user's own that listens on a local
// port and carries the applications' HTTP requests and sign-in: whether it is on and on which
// port, starting it, the process environment that makes the HTTP clients use it as their proxy,
// and the rewriting of a URL into the form it expects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEKUnicodeString;

// The hub's port, worked out once per process from QELCommunicationHub: unset 0 (off); 1 a free
// loopback port; 1025 to 65535 that port; any other value 0. Thread-safe.
VEK_API unsigned int GetQELCommunicationHubPort();
// True when the port is not 0.
VEK_API bool IsQELCommunicationHubOn();
// Once per process: starts the launcher (path, or "QELCommunicationHubLauncher" found on PATH,
// with "-Port=<port> -LoginWithUI") as a child of the parent/child protocol, tries three times to
// reach this user's hub on its port, and prepares the environment. A hub owned by another user
// counts as no answer. Always 0; a failure is traced.
VEK_API int StartQELCommunicationHub(const VEKUnicodeString* launcherPath);
// Once per process, with the hub on: puts http_proxy, VEKHTTP_TYPE_PROXY (proxies on 127.0.0.1 at
// portText, or at the hub's port when portText is null or empty) and
// DisableVekHttpClientFirstRequest=1 into the environment. Always 0.
VEK_API int SetQELCommunicationHubEnv(const VEKUnicodeString* portText);

// Rewrites an http or https URL in place for the hub: https becomes http, plain http gets the
// header line "X-QEL-HTTP: true", and the host the hub's domain suffix (*changed tells whether it
// was added). headers is cleared first. S_OK, or E_FAIL for any other scheme (url unchanged).
VEK_API HRESULT QELTransformUrlForHub(std::string& url, std::vector<std::string>& headers, bool* changed);
// The same with the headers as (name, value) pairs.
VEK_API HRESULT QELTransformUrlForHubPairs(std::string& url, std::vector<std::pair<std::string, std::string>>& headers,
                                           bool* changed);
// The same over the UTF-8 form of a VEKUnicodeString.
VEK_API HRESULT QELTransformUrlForHubVUS(VEKUnicodeString& url, std::vector<VEKUnicodeString>& headers, bool* changed);
VEK_API HRESULT QELTransformUrlForHubVUSPairs(VEKUnicodeString& url,
                                              std::vector<std::pair<VEKUnicodeString, VEKUnicodeString>>& headers,
                                              bool* changed);
