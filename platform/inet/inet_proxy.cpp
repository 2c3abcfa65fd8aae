// The proxy helper: proxy lists, bypass lists and the environment's proxy settings.
#include "platform/inet/inet_proxy.h"

#include <strings.h>

#include <cstdlib>

#include "platform/system/environ.h"

namespace vek::platform {
namespace {

// A comma splits entries only where the caller asks: bypass lists pass true, while proxy lists
// pass false, so there a comma stays part of its entry.
bool IsSeparator(char c, bool comma) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || (comma && c == ','); }

// Calls each(entry) for the non-empty entries of a list.
template <typename Each>
void ForEntries(std::string_view list, bool comma, Each each) {
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && IsSeparator(list[at], comma)) ++at;
    size_t end = at;
    while (end < list.size() && !IsSeparator(list[end], comma)) ++end;
    // The callback returns true to stop the walk. The slice is empty only when separators ran to
    // the end of the list, so "a;;b; " yields just "a" and "b".
    if (end > at && each(list.substr(at, end - at))) return;
    at = end;
  }
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The dot check keeps the match on a label boundary: for "example.com", host "api.example.com" has
// '.' at index 15 - 11 - 1 = 3 and matches, while "badexample.com" has 'd' at index 2 and does
// not.
bool EndsWithLabel(std::string_view host, std::string_view name) {
  if (SameText(host, name)) return true;
  return host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
         SameText(host.substr(host.size() - name.size()), name);
}

// A variable that is set but empty counts as unset, so an empty lower-case one still lets the
// upper-case one apply. A null upper skips that second lookup.
std::string Setting(const char* lower, const char* upper) {
  std::string value;
  if (GetEnvironmentValue(lower, &value) && !value.empty()) return value;
  if (upper != nullptr && GetEnvironmentValue(upper, &value) && !value.empty()) return value;
  return "";
}

}  // namespace

std::string ProxyFromList(std::string_view list, bool secure) {
  const std::string_view scheme = secure ? "https" : "http";
  std::string generic;
  std::string specific;
  // An entry for the scheme ends the walk and wins even over an earlier generic one; among generic
  // entries the first is kept. With "b:2;https=a:1", https gets "a:1" and http gets "b:2".
  ForEntries(list, false, [&](std::string_view entry) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (generic.empty()) generic = std::string(entry);
    } else if (SameText(entry.substr(0, equals), scheme) && equals + 1 < entry.size()) {
      specific = std::string(entry.substr(equals + 1));
      return true;
    }
    return false;
  });
  return specific.empty() ? generic : specific;
}

bool HostBypassesProxy(std::string_view list, std::string_view host, unsigned port) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  bool bypass = false;
  ForEntries(list, true, [&](std::string_view entry) {
    if (entry == "*") return bypass = true;
    // The colon test keeps IPv6 literals, which have no dot either, from counting as local names.
    if (SameText(entry, "<local>")) return bypass = host.find('.') == std::string_view::npos &&
                                                    host.find(':') == std::string_view::npos;
    // A port after the name (not inside a bare IPv6 literal).
    std::string_view name = entry;
    const size_t colon = entry.rfind(':');
    // Only a lone colon marks a port: "host:8080" is split, while "::1" has several and stays
    // whole as the name.
    if (colon != std::string_view::npos && entry.find(':') == colon) {
      const std::string portText(entry.substr(colon + 1));
      char* end = nullptr;
      const unsigned long wanted = std::strtoul(portText.c_str(), &end, 10);
      if (portText.empty() || *end != '\0' || wanted != port) return false;
      name = entry.substr(0, colon);
    }
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.substr(0, 2) == "*.") name.remove_prefix(2);
    else if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    // Entries such as "." or "*." have nothing left here and match no host.
    if (name.empty()) return false;
    return bypass = EndsWithLabel(host, name);
  });
  return bypass;
}

std::string ChooseProxy(DWORD accessType, std::string_view list, std::string_view bypass, bool secure,
                        std::string_view host, unsigned port, std::string* noProxy) {
  noProxy->clear();
  std::string proxy;
  if (accessType == 3) {
    proxy = ProxyFromList(list, secure);
    *noProxy = std::string(bypass);
  } else if (accessType == 0 || accessType == 4) {
    proxy = secure ? Setting("https_proxy", "HTTPS_PROXY") : Setting("http_proxy", nullptr);
    // Every request asks: the bypass list is read only when there is a proxy to bypass.
    if (!proxy.empty()) *noProxy = Setting("no_proxy", "NO_PROXY");
  }
  // *noProxy stays filled when the host is bypassed, although the result is "".
  if (proxy.empty() || HostBypassesProxy(*noProxy, host, port)) return "";
  return proxy;
}

}  // namespace vek::platform
