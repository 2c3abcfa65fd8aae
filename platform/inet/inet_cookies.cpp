// The process's cookie jar: one CURLSH sharing libcurl's cookie engine, and the cookie calls.
#include "platform/inet/inet_cookies.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/inet/internet.h"
#include "platform/inet/url_split.h"
#include "platform/system/errors.h"

namespace vek::platform::inet {
namespace {

// Keeps the process's cookies inside libcurl and answers the cookie calls from there. Transfers
// join through UseCookieJar, while the calls here use the jar's own easy handle on the same share,
// so both see the same cookies. To store, NetscapeCookieLine turns a cookie text into a line that
// goes to CURLOPT_COOKIELIST; to read, JarCookies lists the lines, parses them with ParseStored
// and filters them. Locking has two levels: m_callMutex admits one cookie call at a time to the
// easy handle, and m_locks serve libcurl's share callbacks.
class Jar {
 public:
  Jar() {
    curl_global_init(CURL_GLOBAL_ALL);
    m_share = curl_share_init();
    // The lock callbacks are set before a handle joins the share, because libcurl relies on them
    // whenever handles on different threads touch the shared cookies.
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Jar::Lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Jar::Unlock);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    // An easy handle of the jar's own, for the cookie calls; guarded by m_callMutex.
    m_easy = curl_easy_init();
    curl_easy_setopt(m_easy, CURLOPT_SHARE, m_share);
    curl_easy_setopt(m_easy, CURLOPT_COOKIEFILE, "");
  }
  CURLSH* Share() const { return m_share; }

  // Runs f with the jar's easy handle.
  template <typename F>
  auto WithEasy(F f) {
    // An easy handle may serve only one thread at a time, so the lock is held until f returns. The
    // mutex is not recursive: f must not call WithEasy again.
    std::lock_guard lock(m_callMutex);
    return f(m_easy);
  }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // The access kind is ignored, so shared access locks exclusively too.
    static_cast<Jar*>(self)->m_locks[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Jar*>(self)->m_locks[Index(data)].unlock(); }
  // A kind of data beyond the array falls back to slot 0. Lock and Unlock must both go through
  // this mapping, or a different mutex would be released than was taken.
  static size_t Index(curl_lock_data data) { return static_cast<size_t>(data) < kLocks ? static_cast<size_t>(data) : 0; }

  static constexpr size_t kLocks = 8;
  std::mutex m_locks[kLocks];
  std::mutex m_callMutex;
  CURLSH* m_share = nullptr;
  CURL* m_easy = nullptr;
};

Jar& TheJar() {
  static Jar* jar = new Jar();  // kept for the life of the process
  return *jar;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool DomainCovers(std::string_view domain, std::string_view host) {
  if (SameText(domain, host)) return true;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         SameText(host.substr(host.size() - domain.size()), domain);
}

// The Netscape line separates its fields with tabs and ';' ends a cookie's value, so neither may
// stand inside a name or value.
bool Unsafe(std::string_view text) {
  // Read as unsigned char, since bytes from 0x80 up would be negative in a signed char and count
  // as controls.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || c == ';' ) return true;
  return false;
}

// A parsed Netscape line of the jar: domain, tail match, path, secure, expiry, name, value.
struct Stored {
  std::string domain;
  bool tailMatch;
  std::string path;
  bool secure;
  long long expires;
  std::string name;
  std::string value;
  bool httpOnly;
};

bool ParseStored(std::string_view line, Stored* out) {
  out->httpOnly = false;
  // The marker looks like a comment but belongs to a real cookie line; its 10 characters go before
  // the domain is read.
  if (line.substr(0, 10) == "#HttpOnly_") {
    out->httpOnly = true;
    line.remove_prefix(10);
  }
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (fields.size() < 6) {
    size_t tab = line.find('\t', at);
    if (tab == std::string_view::npos) return false;
    fields.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  // Whatever follows the sixth tab is the value, which may be empty.
  fields.push_back(line.substr(at));
  out->domain = std::string(fields[0]);
  // The dot goes because DomainCovers checks for it itself; tailMatch keeps the information that
  // subdomains count.
  if (!out->domain.empty() && out->domain.front() == '.') out->domain.erase(0, 1);
  out->tailMatch = fields[1] == "TRUE";
  out->path = std::string(fields[2]);
  out->secure = fields[3] == "TRUE";
  out->expires = std::atoll(std::string(fields[4]).c_str());
  out->name = std::string(fields[5]);
  out->value = std::string(fields[6]);
  return true;
}

bool PathMatches(std::string_view cookiePath, std::string_view path) {
  if (path.substr(0, cookiePath.size()) != cookiePath) return false;
  // A prefix counts only at a segment border: "/docs" matches "/docs" and "/docs/a" but not
  // "/docs2". The size test comes first so that the last index stays within path.
  return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

// Host, path and scheme of a URL; false when it is not an http or https URL.
bool SplitCookieUrl(const char* url, std::string* host, std::string* path, bool* secure) {
  if (url == nullptr) return false;
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  // A length of 1 with a null pointer asks for that part as a pointer and length into the URL, as
  // InternetCrackUrl does, so no buffers are needed.
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwSchemeLength = 1;
  if (SplitUrl(url, std::strlen(url), &parts) != S_OK) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  *host = std::string(parts.lpszHostName, parts.dwHostNameLength);
  *path = parts.dwUrlPathLength != 0 ? std::string(parts.lpszUrlPath, parts.dwUrlPathLength) : "/";
  *secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return !host->empty();
}

}  // namespace

void UseCookieJar(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, TheJar().Share());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

void EndCookieSession() {
  // "SESS" is a command word of this option, not a cookie line.
  TheJar().WithEasy([](CURL* easy) { return curl_easy_setopt(easy, CURLOPT_COOKIELIST, "SESS"); });
}

// The text before the first ';' is the cookie, the rest its attributes. For host h.example over
// https, "a=1; Path=/x; Secure" gives the tab-separated fields h.example, FALSE, /x, TRUE, 0, a,
// 1. line is written only on success.
DWORD NetscapeCookieLine(std::string_view host, std::string_view path, bool secureUrl, std::string_view cookie,
                         bool allowHttpOnly, std::string* line) {
  std::string_view pair = cookie.substr(0, cookie.find(';'));
  // Without a ';' the pair is the whole text, and a substr one past its end would throw; the size
  // test avoids that, as it does in the loop below.
  std::string_view attributes = pair.size() < cookie.size() ? cookie.substr(pair.size() + 1) : std::string_view();
  // Only the first '=' splits: "a=b=c" is name "a" with value "b=c".
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return ERROR_INVALID_PARAMETER;
  const std::string_view name = Trim(pair.substr(0, equals));
  const std::string_view value = Trim(pair.substr(equals + 1));
  if (name.empty() || Unsafe(name) || Unsafe(value) || name.find_first_of(" \t=") != std::string_view::npos)
    return ERROR_INVALID_PARAMETER;
  std::string domain(host);
  bool tailMatch = false;
  // The default path: the URL path up to its last '/'.
  std::string cookiePath(path.substr(0, path.rfind('/')));
  // "/docs/page" defaults to "/docs", while "/page" leaves nothing before its slash and becomes
  // "/".
  if (cookiePath.empty()) cookiePath = "/";
  bool secure = false;
  bool httpOnly = false;
  // 0 marks a session cookie, so a real expiry must never come out as 0.
  long long expires = 0;
  while (!attributes.empty()) {
    std::string_view attribute = attributes.substr(0, attributes.find(';'));
    attributes = attribute.size() < attributes.size() ? attributes.substr(attribute.size() + 1) : std::string_view();
    attribute = Trim(attribute);
    const size_t eq = attribute.find('=');
    const std::string_view key = Trim(attribute.substr(0, eq));
    const std::string_view text = eq == std::string_view::npos ? std::string_view() : Trim(attribute.substr(eq + 1));
    if (SameText(key, "domain")) {
      std::string_view d = text;
      if (!d.empty() && d.front() == '.') d.remove_prefix(1);
      // An empty Domain is ignored and the cookie stays bound to the exact host.
      if (d.empty()) continue;
      // A cookie may name only its own host or a domain above it.
      if (!DomainCovers(d, host) || d.find('.') == std::string_view::npos) return ERROR_INVALID_PARAMETER;
      // A name without a dot, such as "com", has been refused by now. From here the cookie also
      // reaches subdomains, through the tail match.
      domain = std::string(d);
      tailMatch = true;
    } else if (SameText(key, "path")) {
      if (!text.empty() && text.front() == '/') cookiePath = std::string(text);
    } else if (SameText(key, "secure")) {
      secure = true;
    } else if (SameText(key, "httponly")) {
      httpOnly = true;
    } else if (SameText(key, "expires")) {
      const std::string date(text);
      const time_t when = curl_getdate(date.c_str(), nullptr);
      // -1 is an unreadable date and is ignored. A date at or before the epoch becomes 1, long
      // past, rather than 0. Expires counts only while nothing is set, and Max-Age below
      // overwrites it, so Max-Age wins in either order.
      if (when != -1 && expires == 0) expires = when <= 0 ? 1 : when;
    } else if (SameText(key, "max-age")) {
      const long long age = std::atoll(std::string(text).c_str());
      expires = age <= 0 ? 1 : static_cast<long long>(std::time(nullptr)) + age;
    }
  }
  // Checked after the loop, since the attributes may come in any order.
  if (httpOnly && !allowHttpOnly) return ERROR_INVALID_OPERATION;
  if (secure && !secureUrl) return ERROR_INVALID_OPERATION;
  *line = std::string(httpOnly ? "#HttpOnly_" : "") + (tailMatch ? "." : "") + domain + "\t" +
          (tailMatch ? "TRUE" : "FALSE") + "\t" + cookiePath + "\t" + (secure ? "TRUE" : "FALSE") + "\t" +
          std::to_string(expires) + "\t" + std::string(name) + "\t" + std::string(value);
  return 0;
}

std::string JarCookies(std::string_view host, std::string_view path, bool secure, bool httpOnly, const char* name) {
  std::string text;
  const long long now = static_cast<long long>(std::time(nullptr));
  TheJar().WithEasy([&](CURL* easy) {
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return 0;
    for (curl_slist* at = list; at != nullptr; at = at->next) {
      Stored cookie;
      if (!ParseStored(at->data, &cookie)) continue;
      // Session cookies carry 0 and are exempt from the age test.
      if (cookie.expires != 0 && cookie.expires < now) continue;
      // A cookie set without Domain needs the exact host; a tail-matching one also goes to the
      // hosts below its domain.
      if (cookie.tailMatch ? !DomainCovers(cookie.domain, host) : !SameText(cookie.domain, host)) continue;
      if (!PathMatches(cookie.path, path) || (cookie.secure && !secure)) continue;
      if (cookie.httpOnly && !httpOnly) continue;
      // Cookie names compare with case, unlike domains.
      if (name != nullptr && *name != '\0' && cookie.name != name) continue;
      if (!text.empty()) text += "; ";
      text += cookie.name + "=" + cookie.value;
    }
    // libcurl hands over a list that the caller owns.
    curl_slist_free_all(list);
    return 0;
  });
  return text;
}

void StoreAnswerCookie(std::string_view host, std::string_view path, bool secure, std::string_view cookie) {
  std::string line;
  // HttpOnly is allowed here because the cookie comes from a server's answer. A refusal leaves the
  // last error alone.
  if (NetscapeCookieLine(host, path, secure, cookie, true, &line) != 0) return;
  TheJar().WithEasy([&](CURL* easy) { return curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()); });
}

}  // namespace vek::platform::inet

namespace vek::platform {

using namespace inet;

DWORD InternetSetCookieExA(const char* url, const char* name, const char* data, DWORD flags, DWORD_PTR /*reserved*/) {
  std::string host, path;
  bool secure = false;
  if (!SplitCookieUrl(url, &host, &path, &secure) || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return COOKIE_STATE_UNKNOWN;
  }
  // With a null or empty name, data must hold the whole "name=value" text; otherwise name "a" and
  // data "1; Path=/" join to "a=1; Path=/".
  const std::string cookie = name != nullptr && *name != '\0' ? std::string(name) + "=" + data : std::string(data);
  std::string line;
  const DWORD error = NetscapeCookieLine(host, path, secure, cookie, (flags & INTERNET_COOKIE_HTTPONLY) != 0, &line);
  if (error != 0) {
    SetLastError(error);
    return COOKIE_STATE_UNKNOWN;
  }
  const CURLcode code =
      TheJar().WithEasy([&](CURL* easy) { return curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()); });
  if (code != CURLE_OK) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return COOKIE_STATE_UNKNOWN;
  }
  return COOKIE_STATE_ACCEPT;
}

BOOL InternetSetCookieA(const char* url, const char* name, const char* data) {
  // With flags 0, a cookie marked HttpOnly is refused with ERROR_INVALID_OPERATION.
  return InternetSetCookieExA(url, name, data, 0, 0) == COOKIE_STATE_ACCEPT ? TRUE : FALSE;
}

BOOL InternetGetCookieExA(const char* url, const char* name, char* data, DWORD* size, DWORD flags, void* /*reserved*/) {
  std::string host, path;
  bool secure = false;
  if (!SplitCookieUrl(url, &host, &path, &secure) || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without the flag HttpOnly cookies are left out, so a URL that has no others ends in
  // ERROR_NO_MORE_ITEMS.
  const std::string text = JarCookies(host, path, secure, (flags & INTERNET_COOKIE_HTTPONLY) != 0, name);
  if (text.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // The size counts the terminator when asking and not on success. For "a=1", a null data gets 4
  // and TRUE, a buffer of 3 gets 4 and FALSE, and a buffer of 4 is filled and gets 3.
  if (data == nullptr || *size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    if (data == nullptr) return TRUE;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, text.c_str(), text.size() + 1);
  *size = static_cast<DWORD>(text.size());
  return TRUE;
}

}  // namespace vek::platform
