// The proxy that the user's settings choose for a URL: the fixed proxy of the user's Internet
// settings in the registry when it is enabled, else the environment through the Internet layer's
// proxy helper. There is no discovery (WPAD) and no proxy script on this system.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <veksys/httptools.h>
#include <veksys/unicodestring.h>

#include "http/client/registry_values.h"
#include "http/client/user_agent.h"
#include "platform/inet/inet_proxy.h"
#include "platform/inet/url_split.h"

namespace {

constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The user's fixed proxy: ProxyServer while ProxyEnable is non-zero.
std::string UserProxyText() {
  DWORD enabled = 0;
  if (vek::http::ReadDwordValue(HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable", &enabled) != 0 || enabled == 0)
    return {};
  char buffer[1024];
  unsigned long size = sizeof buffer;
  if (vek::http::ReadTextValue(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer", buffer, size) != 0) return {};
  return buffer;
}

// The environment's proxy for the URL's host, as "host:port" (its scheme and trailing '/' dropped).
std::string EnvironmentProxy(const std::string& url, bool secure) {
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  if (vek::platform::SplitUrl(url.c_str(), url.size(), &parts) != S_OK || parts.lpszHostName == nullptr) return {};
  const std::string_view host(parts.lpszHostName, parts.dwHostNameLength);
  std::string noProxy;
  std::string proxy =
      vek::platform::ChooseProxy(INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, secure, host, parts.nPort, &noProxy);
  const size_t scheme = proxy.find("://");
  if (scheme != std::string::npos) proxy.erase(0, scheme + 3);
  while (!proxy.empty() && proxy.back() == '/') proxy.pop_back();
  return proxy;
}

}  // namespace

namespace vek::http {

void SplitProxyAnswer(std::string_view answer, std::string* host, std::string* portText, unsigned int* port) {
  host->clear();
  portText->clear();
  *port = 0;
  const size_t https = answer.find("https=");
  if (https != std::string_view::npos) answer.remove_prefix(https + 6);
  if (answer.empty()) return;
  // Without a port the whole text names the proxy host.
  const size_t colon = answer.find(':');
  *host = std::string(answer.substr(0, colon));
  if (colon == std::string_view::npos) return;
  *portText = std::string(answer.substr(colon + 1));
  unsigned value = 0;
  if (std::sscanf(portText->c_str(), "%u", &value) == 1) *port = value;
}

}  // namespace vek::http

LONG VEKHttpGetProxyForUrl(VEKUnicodeString url, VEKUnicodeString& proxy, VEKUnicodeString& portText,
                           unsigned int& port, unsigned int convertWebSocket) {
  proxy.BuildFromUTF8("", 0);
  portText.BuildFromUTF8("", 0);
  port = 0;
  std::string text = url.ConvertToChar();
  if (text.empty()) return 0;
  bool secure;
  if (StartsWith(text, "https://") || StartsWith(text, "wss://")) {
    secure = true;
  } else if (StartsWith(text, "http://") || StartsWith(text, "ws://")) {
    secure = false;
  } else {
    return E_FAIL;
  }
  if (convertWebSocket == 1) {
    if (StartsWith(text, "ws://")) text.replace(0, 2, "http");
    else if (StartsWith(text, "wss://")) text.replace(0, 3, "https");
  }
  std::string answer = UserProxyText();
  if (answer.empty()) answer = EnvironmentProxy(text, secure);
  std::string host, portPart;
  vek::http::SplitProxyAnswer(answer, &host, &portPart, &port);
  proxy.BuildFromUTF8(host.c_str(), host.size());
  portText.BuildFromUTF8(portPart.c_str(), portPart.size());
  return 0;
}
