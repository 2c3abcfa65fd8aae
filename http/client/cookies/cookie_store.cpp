// The process cookie store: one table of cookies keyed by domain, path and name under one
// reader/writer lock, filled from Set-Cookie lines and from the Internet layer's jar, read for
// every request of the socket drivers.
#include "http/client/cookies/cookie_store.h"

#include <veksys/httpcookies.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include <veksys/cmdargs.h>
#include <veksys/communicationhub.h>
#include <veksys/httpclient.h>
#include <veksys/httptools.h>
#include <veksys/locks.h>
#include <veksys/simplehashtable.h>
#include <veksys/sockets.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>
#include <veksys/usage.h>

#include "http/client/cookies/cookie_text.h"
#include "http/client/http_trace.h"
#include "http/client/hub_check.h"
#include "http/client/string_hash.h"
#include "http/client/user_agent.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/inet/public_suffix.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"

namespace {

constexpr const char* kCookieTrace = "COOKIE";
constexpr HRESULT kNoMoreItems = static_cast<HRESULT>(0x80070103u);
constexpr const char* kSetCookie = "VEKSysSetCookie";
constexpr const char* kGetCookie = "VEKSysGetCookie";

// Null until SetCasLoginCheck is called; atomic, as one thread may set it while another is in
// Protected.
std::atomic<vek::http::CasLoginCheck> g_casCheck{nullptr};

// SetLine hashes the domain alone, so the cookies of one domain share a key and VEKSysGetCookie
// can walk them from the hash of a host suffix.
unsigned int HashCookie(void* item) { return static_cast<VEKHttpCookie*>(item)->hash; }

// Domain, path and name identify a cookie; value and flags are left out, so a new cookie finds the
// one it replaces. Comparing the lengths first keeps each memcmp inside both texts.
int SameCookie(void* stored, void* probe) {
  auto* a = static_cast<VEKHttpCookie*>(stored);
  auto* b = static_cast<VEKHttpCookie*>(probe);
  return a->domainLength == b->domainLength && a->pathLength == b->pathLength && a->nameLength == b->nameLength &&
                 std::memcmp(a->domain, b->domain, a->domainLength) == 0 &&
                 std::memcmp(a->path, b->path, a->pathLength) == 0 &&
                 std::memcmp(a->name, b->name, a->nameLength) == 0
             ? 1
             : 0;
}

// Created on first use and not deleted, so it outlasts static destructors that may still touch the
// cookies at exit.
VEKResourceLock& StoreLock() {
  static VEKResourceLock* lock = new VEKResourceLock();
  return *lock;
}

// Lives as long as the lock, which must be held while the table is used. It stays null if its one
// allocation failed, so callers test it.
VEKSysSimpleHashTable* Store() {
  static VEKSysSimpleHashTable* table = new (std::nothrow) VEKSysSimpleHashTable(53, HashCookie, SameCookie);
  return table;
}

// Scope guards, so early returns release the lock too. VEKSysGetCookie runs its import before
// taking the read lock, because the import can reach SetLine, which takes the write lock.
struct ReadLocked {
  ReadLocked() { StoreLock().ReadLock(); }
  ~ReadLocked() { StoreLock().ReadUnlock(); }
};
struct WriteLocked {
  WriteLocked() { StoreLock().WriteLock(); }
  ~WriteLocked() { StoreLock().WriteUnlock(); }
};

struct Channel {
  QELSysTrace* slot = nullptr;
  explicit Channel(const char* name) { QELSysTraceCreate__(&slot, name); }
  ~Channel() { QELSysTraceDestroy__(&slot); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
};

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A rough test: digits and dots are enough, so 1.2.3 passes like 127.0.0.1. The host must come
// without its port, since a ':' alone marks it as IPv6.
bool IsIpHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6 literal
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The host of an http(s)/ws(s) URL, lower-cased; empty when it has none.
std::string HostOf(const std::string& url) {
  std::string text = url;
  if (text.find('/', text.find("://") + 3) == std::string::npos) text += '/';
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  char host[1024] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  if (VEKSysCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts) != 0) return {};
  std::string h(host, parts.dwHostNameLength);
  // [::1] becomes ::1, the form in which the domain is stored; VEKSysGetCookie strips the brackets
  // in the same way before its lookup.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return Lower(h);
}

// The Domain attribute judged against the request host: the domain to store, or false when the
// line must be dropped (another site, a public suffix, an IP host named otherwise).
bool AcceptDomain(std::string_view attribute, const std::string& host, std::string* domain) {
  // One leading dot is ignored, so .Example.com and example.com store the same domain; an empty
  // attribute or a lone dot is refused.
  std::string d = Lower(attribute);
  if (!d.empty() && d.front() == '.') d.erase(0, 1);
  if (d.empty()) return false;
  if (IsIpHost(host)) {
    if (d != host) return false;
  } else if (d != host && (host.size() <= d.size() || host.compare(host.size() - d.size(), d.size(), d) != 0 ||
                           host[host.size() - d.size() - 1] != '.')) {
    return false;
  }
  // A public suffix is only ever the host's own name, for a host-only cookie.
  if (d != host && vek::platform::IsPublicSuffix(d)) return false;
  *domain = d;
  return true;
}

// The default path: from the first '/' after the host to the last '/' before the query.
std::string DefaultPath(const std::string& url) {
  const size_t hostStart = url.find("://");
  const size_t slash = url.find('/', hostStart == std::string::npos ? 0 : hostStart + 3);
  if (slash == std::string::npos) return "/";
  std::string path = url.substr(slash, url.find('?', slash) == std::string::npos ? std::string::npos
                                                                                  : url.find('?', slash) - slash);
  const size_t last = path.rfind('/');
  return path.substr(0, last + 1);
}

// Needs the lower-cased line, as the names searched for are in lower case. A Max-Age of 0 or less
// is expired; an unreadable one falls through to Expires, and a line with neither does not expire
// here.
bool Expired(std::string_view lowered) {
  std::string_view value;
  int64_t seconds = 0;
  // Max-Age wins over Expires.
  if (vek::http::FindAttribute(lowered, "max-age", &value) && vek::http::ReadCookieMaxAge(value, &seconds))
    return seconds <= 0;
  // As an attribute only: "expires" inside the cookie's own value is no date.
  if (!vek::http::FindAttribute(lowered, "expires", &value)) return false;
  if (!vek::http::ReadCookieExpires(value, &seconds)) return false;  // an unreadable date is ignored
  return seconds < static_cast<int64_t>(std::time(nullptr));
}

// While this holds, VEKSysSetCookie leaves a CASTGC cookie unstored. The pointer is loaded once,
// so the null test and the call see the same function even if another thread replaces it.
bool Protected(const char* url) {
  int hasValue = 0;
  VEKUnicodeString value;
  if (QELSysTSGetArg("LoginWithUI", hasValue, value) == S_OK) return true;
  const vek::http::CasLoginCheck check = g_casCheck.load();
  return check != nullptr && check(url) == S_OK;
}

// One line: S_OK stored or removed; S_FALSE dropped (traced); another failure ends the call.
HRESULT SetLine(QELSysTrace** trace, const std::string& url, std::string_view received, int flags) {
  std::string lowered(received);
  CookieToLower(lowered.data());
  const char* nameStart = nullptr;
  const char* valueStart = nullptr;
  size_t nameLength = 0, valueLength = 0;
  if (GetCookieAttr(lowered.data(), lowered.size(), &nameStart, &nameLength, &valueStart, &valueLength, trace) !=
      S_OK)
    return ReturnHR(0, trace, kSetCookie, "No =", E_FAIL, false);
  const std::string name(nameStart, nameLength);
  const std::string value(valueStart, valueLength);
  // The value is read from the line as received: the lower-casing starts after the first ';'.
  std::string_view attribute;
  std::string path;
  const bool hasPath = vek::http::FindAttribute(lowered, "path", &attribute);
  if (hasPath) {
    // The view points into lowered, and its offset cuts the same stretch out of received, which
    // kept its case: Path=/App is stored as /App/, not /app/.
    path = std::string(received.substr(attribute.data() - lowered.data(), attribute.size()));
    // The closing '/' makes the prefix test in VEKSysGetCookie match whole segments: /app/ covers
    // /app/x but not /apple.
    if (path.empty() || path.back() != '/') path += '/';
  }
  int version = 1;
  if (vek::http::FindAttribute(lowered, "version", &attribute)) {
    // Seven characters at most keep atoi within an int; a longer version ends the line before
    // anything is stored.
    if (attribute.size() > 7) return ReturnHR(0, trace, kSetCookie, "GetCookieAttr version", 0, false);
    version = std::atoi(std::string(attribute).c_str());
  }
  const size_t hostStart = url.find("://") + 3;
  const size_t hostEnd = url.find('/', hostStart);
  const std::string origin = url.substr(0, hostEnd);
  const std::string recordUrl = hasPath ? origin + path : url;
  const std::string host = HostOf(url);
  if (host.empty()) return ReturnHR(0, trace, kSetCookie, "VEKSysCrackUrl", E_FAIL, false);
  std::string domain = host;
  if (vek::http::FindAttribute(lowered, "domain", &attribute) && !AcceptDomain(attribute, host, &domain)) {
    // S_FALSE is no failure to FAILED, so the loop in VEKSysSetCookie goes on with the next line.
    vek::http::TraceWarning(*trace, "[%08u]\t%s (Domain refused for the host %s, cookie %s skipped)", 0u, kSetCookie,
                            host.c_str(), name.c_str());
    return S_FALSE;
  }
  if (!hasPath) path = DefaultPath(url);
  const bool secure = vek::http::HasFlagAttribute(lowered, "secure");
  const bool httpOnly = vek::http::HasFlagAttribute(lowered, "httponly");
  if (secure && (StartsWith(url, "http://") || StartsWith(url, "ws://")))
    return ReturnHR(0, trace, kSetCookie, "Trying to insert secure cookie on non secured URL", E_FAIL, false);

  // Built outside the lock, this record is both the probe for Remove and the new entry. Until
  // Insert succeeds it belongs to this function, which must free it.
  auto* cookie = new (std::nothrow) VEKHttpCookie();
  if (cookie == nullptr) return ReturnOUTOFMEMORY(0, trace, kSetCookie, "VEKHttpCookie", false);
  cookie->version = version;
  cookie->url = vek::http::CopyText(recordUrl.data(), recordUrl.size());
  cookie->line = vek::http::CopyText(lowered.data(), lowered.size());
  cookie->name = vek::http::CopyText(name.data(), name.size());
  cookie->value = vek::http::CopyText(value.data(), value.size());
  cookie->path = vek::http::CopyText(path.data(), path.size());
  cookie->domain = vek::http::CopyText(domain.data(), domain.size());
  if (cookie->url == nullptr || cookie->line == nullptr || cookie->name == nullptr || cookie->value == nullptr ||
      cookie->path == nullptr || cookie->domain == nullptr) {
    vek::http::FreeCookie(cookie);
    return ReturnOUTOFMEMORY(0, trace, kSetCookie, "VEKHttpCookie", false);
  }
  cookie->nameLength = static_cast<unsigned>(name.size());
  cookie->valueLength = static_cast<unsigned>(value.size());
  cookie->pathLength = static_cast<unsigned>(path.size());
  cookie->domainLength = static_cast<unsigned>(domain.size());
  cookie->hash = VEKHttpStringHash(cookie->domain);
  cookie->secure = secure ? 1 : 0;
  cookie->httpOnly = httpOnly ? 1 : 0;
  // An empty value, a past expiry or a delete attribute turns the line into a removal: the old
  // entry goes and nothing takes its place.
  const bool keep = !value.empty() && !Expired(lowered) && !vek::http::HasFlagAttribute(lowered, "delete");
  bool stored = false;
  {
    WriteLocked lock;
    VEKSysSimpleHashTable* table = Store();
    if (table != nullptr) {
      // Remove before Insert makes a cookie with the same key a replacement and not a double. Both
      // run under one write lock, so no reader sees the gap between them; the removed record is
      // ours to free.
      if (void* old = table->Remove(cookie)) vek::http::FreeCookie(static_cast<VEKHttpCookie*>(old));
      if (keep) stored = table->Insert(cookie) == 1;
    }
  }
  // A stored cookie now belongs to the table and another thread may free it, so the code below
  // works with the local strings only.
  vek::http::TraceInfo(*trace, "[%08u]\t%s (%s cookie %s)", 0u, kSetCookie, stored ? "Stored" : "Removed",
                       name.c_str());
  // The Internet layer gets the line as received, removals included, and is called outside the
  // lock. Its failure is only traced; the result of the call depends on the store.
  if ((flags & VEKSYS_COOKIE_NO_INTERNET) == 0) {
    const std::string line(received);
    const BOOL given = httpOnly || (flags & VEKSYS_COOKIE_HTTPONLY) != 0
                           ? vek::platform::InternetSetCookieExA(recordUrl.c_str(), nullptr, line.c_str(),
                                                                INTERNET_COOKIE_HTTPONLY, 0) != COOKIE_STATE_UNKNOWN
                           : vek::platform::InternetSetCookieA(recordUrl.c_str(), nullptr, line.c_str());
    if (!given)
      vek::http::TraceWarning(*trace, "[%08u]\t%s (InternetSetCookie Error=<%x>)", 0u, kSetCookie,
                              static_cast<unsigned>(vek::platform::GetLastError()));
  }
  if (!stored) vek::http::FreeCookie(cookie);
  // A removal also leaves stored false, so only a cookie that was to be kept and did not get in is
  // an error.
  if (keep && !stored) return ReturnHR(0, trace, kSetCookie, "End", E_FAIL, false);
  return S_OK;
}

// Set while this thread asks the hub: the library's own drivers ask for the cookies of every
// request they open, and asking the hub for those of a request to the hub would recurse without end.
thread_local bool t_askingHub = false;

// A GET of the hub's path, once the hub on the port is known to be this user's.
int HubGet(QELSysTrace** trace, const std::string& path, char** body) {
  // The probe comes before the GET so that the URL in the query does not go to another user's
  // program. It is closed at once, as the client is not given its connection.
  const unsigned short port = static_cast<unsigned short>(GetQELCommunicationHubPort());
  VEKSockets probe;
  const HRESULT own = vek::http::ConnectToOwnHub(probe, port, "127.0.0.1");
  probe.Close();
  if (own != S_OK) return ReturnHR(0, trace, "QXHub", path.c_str(), own, false);
  VEKHttpClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  int length = 0;
  t_askingHub = true;
  const int result = client.Get(url.c_str(), 0, body, &length, nullptr);
  // Must be cleared right after the GET, or later lookups on this thread would find no cookies
  // while the hub is on.
  t_askingHub = false;
  return result;
}

// The hub's answer: a decimal result on its first line, then the text.
int HubAnswer(int got, char* body, char** out) {
  // Takes over body and frees it on each path where there is one; the code of a failed GET is
  // passed through.
  if (got < 0) {
    std::free(body);
    return got;
  }
  if (body == nullptr) return E_FAIL;
  const int result = static_cast<int>(std::strtol(body, nullptr, 10));
  if (out != nullptr) {
    // Copied, because body is freed below: "0\na=1" returns 0 and sets *out to "a=1". With nothing
    // after the first line *out stays as the caller set it.
    const char* newline = std::strchr(body, '\n');
    if (newline != nullptr && newline[1] != '\0') *out = strdup(newline + 1);
  }
  std::free(body);
  return result;
}

std::string Encode(const char* text) {
  VEKUnicodeString in, out;
  in.BuildFromUTF8(text, std::strlen(text));
  if (in.IsEmpty() || QELEncodeURIComponent(in, out, 0) != S_OK) return {};
  return out.ConvertToChar();
}

}  // namespace

namespace vek::http {

void SetCasLoginCheck(CasLoginCheck check) { g_casCheck.store(check); }

// Url is sent even when empty, Params and Flags only when given: the name sid with flags 0 ends
// the query in "&Params=sid".
std::string HubCookieQuery(const char* url, const char* name, unsigned long flags) {
  std::string query = "/QXHub/GetCookie?Url=" + Encode(url != nullptr ? url : "");
  if (name != nullptr) query += "&Params=" + Encode(name);
  if (flags != 0) {
    // The flags travel as one character whose code is their value.
    const char flag[2] = {static_cast<char>(flags), '\0'};
    query += "&Flags=" + Encode(flag);
  }
  return query;
}

int StoredCookieCount() {
  ReadLocked lock;
  VEKSysSimpleHashTable* table = Store();
  return table != nullptr ? table->Size() : 0;
}

}  // namespace vek::http

// Takes one or more lines separated by CRLF. With the hub variable set or the hub on, nothing is
// stored in this process and 0 is returned. Otherwise the first failing line ends the call, and
// the lines before it stay stored.
int VEKSysSetCookie(const char* url, const char* cookies, int flags) {
  if (vek::platform::GetEnvironmentValue("QELCommunicationHub") || IsQELCommunicationHubOn()) return 0;
  Channel trace(kCookieTrace);
  VEKHttpInitializeRegKeysOnce(&trace.slot);
  vek::http::TraceInfo(trace.slot, "[%08u]\t%s (Url=<%s>)", 0u, kSetCookie, url != nullptr ? url : "(null)");
  if (url == nullptr || cookies == nullptr) return ReturnHR(0, &trace.slot, kSetCookie, "INVALIDARG", E_INVALIDARG, false);
  const std::string_view target(url);
  if (!StartsWith(target, "http://") && !StartsWith(target, "https://") && !StartsWith(target, "ws://") &&
      !StartsWith(target, "wss://"))
    return ReturnHR(0, &trace.slot, kSetCookie, "No Protocol", E_FAIL, false);
  static std::once_flag cacheImport;
  // Runs once per process, for the first URL that passes the checks. The scheme is cut off because
  // the import takes the first ':' for the start of a port.
  std::call_once(cacheImport, [&] { QELSysInsertCookieFromIECache(&trace.slot, url + target.find("://") + 3); });
  const int protection = VEKSYS_COOKIE_NO_INTERNET | VEKSYS_COOKIE_NO_PROTECTION;
  // The test looks at the whole text, so other cookies passed along with a protected CASTGC are
  // left out too; either of the two flags skips it.
  if (std::strstr(cookies, "CASTGC=") != nullptr && (flags & protection) == 0 && Protected(url)) {
    vek::http::TraceInfo(trace.slot, "\tVEKSysSetCookie Protected");
    return 0;
  }
  HRESULT last = S_OK;
  std::string_view rest(cookies);
  const std::string request(url);
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // Also matches inside "Set-Cookie: ", whose beginning goes with it: "Set-Cookie: a=1" is cut
    // to "a=1", while a bare "a=1" is taken as it is.
    const size_t header = line.find("Cookie: ");
    if (header != std::string_view::npos) line.remove_prefix(header + 8);
    if (line.empty()) continue;
    last = SetLine(&trace.slot, request, line, flags);
    if (FAILED(last)) return last;
  }
  if (last == S_FALSE) return ReturnHR(0, &trace.slot, kSetCookie, "End", E_FAIL, false);
  vek::http::TraceInfo(trace.slot, "\tVEKSysSetCookie OK");
  return 0;
}

// Asks the hub when it is on; otherwise imports from the Internet layer, then gathers from the
// store the cookies that fit host, path, scheme and name. *out is null unless there is text to
// return; VEKSysGetOSCookie shows how it is released, with free.
int VEKSysGetCookie(const char* url, const char* name, char** out, unsigned long flags) {
  if (out != nullptr) *out = nullptr;
  Channel trace(kCookieTrace);
  if (url == nullptr || out == nullptr) return ReturnHR(0, &trace.slot, kGetCookie, "INVALIDARG", E_INVALIDARG, false);
  if (IsQELCommunicationHubOn()) {
    // A request to the hub carries none: the hub holds the cookies.
    if (t_askingHub) return S_FALSE;
    char* body = nullptr;
    const int got = HubGet(&trace.slot, vek::http::HubCookieQuery(url, name, flags), &body);
    return HubAnswer(got, body, out);
  }
  VEKHttpInitializeRegKeysOnce(&trace.slot);
  std::string target(url);
  const size_t schemeEnd = target.find("://");
  if (schemeEnd != std::string::npos && target.find('/', schemeEnd + 3) == std::string::npos) target += '/';
  if ((flags & VEKSYS_COOKIE_NO_IMPORT) == 0) {
    if (target.size() < 8) return ReturnHR(0, &trace.slot, kGetCookie, "VEKSysGetOSCookieFromRoot", E_FAIL, false);
    for (size_t slash = target.find('/', 8); slash != std::string::npos; slash = target.find('/', slash + 1)) {
      if (VEKSysGetOSCookie(target.substr(0, slash + 1).c_str(), flags) != 0)
        return ReturnHR(0, &trace.slot, kGetCookie, "VEKSysGetOSCookieFromRoot", E_FAIL, false);
    }
  }
  // Secure cookies travel only over secure schemes.
  const bool secureAllowed = !StartsWith(target, "http://") && !StartsWith(target, "ws://");
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  // A null pointer with a non-zero length asks for a pointer into target instead of a copy, so
  // target must not change while parts is in use.
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  const int cracked = VEKSysCrackUrl(target.c_str(), static_cast<DWORD>(target.size()), 0, &parts);
  if (cracked != 0 || parts.lpszHostName == nullptr) return ReturnHR(0, &trace.slot, kGetCookie, "VEKSysCrackUrl", cracked != 0 ? cracked : E_FAIL, false);
  std::string host = Lower(std::string_view(parts.lpszHostName, parts.dwHostNameLength));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view requestPath =
      parts.lpszUrlPath != nullptr ? std::string_view(parts.lpszUrlPath) : std::string_view("/");
  const std::string_view wanted = name != nullptr ? std::string_view(name) : std::string_view();
  std::string text;
  bool any = false;
  {
    ReadLocked lock;
    VEKSysSimpleHashTable* table = Store();
    // The host's suffixes, shortest first, the host itself last.
    size_t dot = host.size();
    for (;;) {
      dot = dot == 0 ? std::string::npos : host.rfind('.', dot - 1);
      const std::string_view suffix =
          dot == std::string::npos ? std::string_view(host) : std::string_view(host).substr(dot + 1);
      const std::string key(suffix);
      for (void* item = table != nullptr ? table->KeyLocate(VEKHttpStringHash(key.c_str())) : nullptr;
           item != nullptr; item = table->NextWithKey(item)) {
        const auto* cookie = static_cast<const VEKHttpCookie*>(item);
        std::string_view domain(cookie->domain, cookie->domainLength);
        if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
        // Different domains can share a hash, so the names themselves are compared.
        if (Lower(domain) != key) continue;
        if (cookie->secure && !secureAllowed) continue;
        // A cookie with path /app/ goes to /app/page but not to /other; a request path shorter
        // than the cookie's compares unequal.
        if (requestPath.substr(0, cookie->pathLength) != std::string_view(cookie->path, cookie->pathLength)) continue;
        if (name != nullptr && wanted != std::string_view(cookie->name, cookie->nameLength)) continue;
        // any is still false for the first match, so separators stand only between cookies: with
        // VEKSYS_COOKIE_HEADER two of them read "Cookie: a=1; b=2", and the per-cookie flag starts
        // a new header line instead of "; ".
        if (any) text += (flags & VEKSYS_COOKIE_HEADER_PER_COOKIE) != 0 ? "\r\nCookie: " : "; ";
        if (!any && (flags & VEKSYS_COOKIE_HEADER) != 0) text += "Cookie: ";
        any = true;
        text.append(cookie->name, cookie->nameLength).append("=").append(cookie->value, cookie->valueLength);
        if ((flags & VEKSYS_COOKIE_HEADER) == 0) text.append("; Path=").append(cookie->path, cookie->pathLength);
      }
      if (dot == std::string::npos) break;
    }
  }
  if (!any) return ReturnHR(0, &trace.slot, kGetCookie, "End", kNoMoreItems, false);
  if (flags != 0) text += "\r\n";
  *out = vek::http::CopyText(text.data(), text.size());
  if (*out == nullptr) return ReturnOUTOFMEMORY(0, &trace.slot, kGetCookie, "lBuff", false);
  return 0;
}

// Brings into the store those cookies of the Internet layer that it lacks or holds with another
// value. VEKSysGetCookie calls this and is called back from here with VEKSYS_COOKIE_NO_IMPORT,
// which ends the recursion.
int VEKSysGetOSCookie(const char* url, unsigned long flags) {
  if (url == nullptr) return E_INVALIDARG;
  std::string target(url);
  if (target.empty() || target.back() != '/') target += '/';
  std::string buffer(1024, '\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  while (!vek::platform::InternetGetCookieExA(target.c_str(), nullptr, buffer.data(), &size,
                                              INTERNET_COOKIE_HTTPONLY, nullptr)) {
    // Only a buffer that is too small is tried again, 1024 bytes larger; any other error means
    // there is nothing to import, which is no failure for the caller.
    if (vek::platform::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
    buffer.resize(buffer.size() + 1024);
    size = static_cast<DWORD>(buffer.size());
  }
  // Cuts the text at its terminating zero, so the unused rest of the buffer is not parsed as
  // cookies.
  buffer.resize(strnlen(buffer.data(), buffer.size()));
  std::string_view rest(buffer);
  const unsigned long askFlags = (flags & ~0x3ul) | VEKSYS_COOKIE_NO_IMPORT;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const size_t equal = pair.find('=');
    if (equal == std::string_view::npos || equal == 0) continue;
    const std::string name(pair.substr(0, equal));
    const std::string value(pair.substr(equal + 1));
    char* stored = nullptr;
    const int got = VEKSysGetCookie(target.c_str(), name.c_str(), &stored, askFlags);
    const bool present = got == 0 && stored != nullptr && std::strstr(stored, value.c_str()) != nullptr;
    std::free(stored);
    if (!present) VEKSysSetCookie(target.c_str(), std::string(pair).c_str(), 3);
  }
  return 0;
}

// Clears the cookies first, then the drivers' connections and sessions, which could otherwise
// carry a login on. With the hub on, the request goes to the hub and nothing local is cleared.
int VEKSysBurnCookies() {
  QELSysTrace* trace = nullptr;
  VEKHttpTraceOpen(&trace);
  vek::http::TraceInfo(trace, "VEKHttpCookie->VEKSysBurnCookies");
  if (IsQELCommunicationHubOn()) {
    char* body = nullptr;
    const int got = HubGet(&trace, "/QXHub/BurnCookie", &body);
    const int result = HubAnswer(got, body, nullptr);
    QELSysTraceDestroy__(&trace);
    return result;
  }
  {
    WriteLocked lock;
    if (VEKSysSimpleHashTable* table = Store()) {
      // The records are freed before RemoveAll empties the table; the write lock spans both steps,
      // so no reader meets a freed record.
      for (int i = 0; i < table->Size(); ++i) {
        auto* cookie = static_cast<VEKHttpCookie*>(table->Get(i));
        vek::http::TraceInfo(trace, "\tVEKSysBurnCookies (%s)", cookie->name);
        vek::http::FreeCookie(cookie);
      }
      table->RemoveAll();
    }
  }
  QELSysCleanAllconnection();
  QELSysCleanAllSession();
  QELSysCleanAllHdlSessionConnection();
  vek::platform::InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
  QELSysTraceDestroy__(&trace);
  return 0;
}

// Traces names, paths and domains but no values. With the hub on nothing is listed, as the hub
// holds the cookies.
int VEKSysListCookies() {
  Channel trace(kCookieTrace);
  if (IsQELCommunicationHubOn()) return 0;
  WriteLocked lock;
  VEKSysSimpleHashTable* table = Store();
  for (int i = 0; table != nullptr && i < table->Size(); ++i) {
    const auto* cookie = static_cast<const VEKHttpCookie*>(table->Get(i));
    vek::http::TraceInfo(trace.slot, "\t%s", cookie->name);
    vek::http::TraceInfo(trace.slot, "\t\tProperties: path=<%s>, Secure=<%s>, HttpOnly=<%s>, Domain=<%s>", cookie->path,
                         cookie->secure ? "true" : "false", "none", cookie->domain);
  }
  return 0;
}

long QELSysInsertCookieFromIECache(QELSysTrace** trace, const char* url) {
  if (url == nullptr) return ReturnHR(0, trace, "QELSysInsertCookieFromIECache", "INVALIDARG", E_INVALIDARG, false);
  std::string text(url);
  text = text.substr(0, text.find('?'));
  const size_t slash = text.find('/');
  const size_t colon = text.find(':');
  bool hadPort = false;
  if (colon != std::string::npos) {
    // A ':' counts as a port only before the first '/', and is cut out up to it: a.com:80/x
    // becomes a.com/x.
    if (slash == std::string::npos || colon > slash) return E_FAIL;
    text.erase(colon, slash - colon);
    hadPort = true;
  }
  VEKUnicodeString user = QELSysGetUserName();
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
    const std::string key = Lower("cookie:" + std::string(user.ConvertToChar()) + "@" + text.substr(0, at + 1));
    char* data = nullptr;
    if (QELSysReadCookieCacheEntry(key.c_str(), &data) != S_OK) continue;
    VEKHttpCookie* cookies = vek::http::ParseCookieCacheRecords(data);
    std::free(data);
    WriteLocked lock;
    VEKSysSimpleHashTable* table = Store();
    while (cookies != nullptr) {
      // Read and cleared before Insert, because the record is the table's from then on or already
      // freed.
      VEKHttpCookie* next = cookies->next;
      cookies->next = nullptr;
      if (table != nullptr) {
        if (void* old = table->Remove(cookies)) vek::http::FreeCookie(static_cast<VEKHttpCookie*>(old));
        if (table->Insert(cookies) != 1) vek::http::FreeCookie(cookies);
      } else {
        vek::http::FreeCookie(cookies);
      }
      cookies = next;
    }
  }
  return hadPort ? S_OK : E_FAIL;
}

HRESULT QELSysReadCookieCacheEntry(const char* /*key*/, char** data) {
  // This system keeps no per-user cookie cache of the Windows Internet functions.
  if (data != nullptr) *data = nullptr;
  return E_FAIL;
}
