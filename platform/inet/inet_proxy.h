// The proxy helper: which proxy, if any, a request goes through, from a session's list or the
// environment (http_proxy, https_proxy, no_proxy), read through platform/system/environ. The
// Internet layer hands its answer to libcurl, which reads no environment of its own.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// The proxy of a list for a scheme: "http=h:p;https=h:p" entries (';' or blanks apart) name one
// scheme each, an entry without "scheme=" serves every scheme; "" when none fits.
VEK_API std::string ProxyFromList(std::string_view list, bool secure);

// True when the host (and port) is in the bypass list: entries apart by ',', ';' or blanks; "*"
// matches every host, "<local>" a host without a dot, "name", ".name" and "*.name" the name and
// its sub-domains, "name:port" only that port; names compare without case.
VEK_API bool HostBypassesProxy(std::string_view list, std::string_view host, unsigned port);

// The proxy for a request to host:port, "" for a direct one. Access types: 1 (direct) none; 3 the
// session's list and bypass list; 0 and 4 the environment: https_proxy (or HTTPS_PROXY) for https,
// http_proxy for http, skipped for hosts in no_proxy (or NO_PROXY). *noProxy is the bypass list
// that applied (empty when no proxy was named).
VEK_API std::string ChooseProxy(DWORD accessType, std::string_view list, std::string_view bypass, bool secure,
                                std::string_view host, unsigned port, std::string* noProxy);

}  // namespace vek::platform
