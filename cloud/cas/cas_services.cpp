// The CAS sign-in services: the form sign-in, sign-out, the ticket-granting cookie, the validity
// checks, the status reader and the cookie dump.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/httpclient.h>
#include <veksys/httpcookies.h>
#include <veksys/httpdriver.h>
#include <veksys/httptools.h>
#include <veksys/json.h>
#include <veksys/jsonreader.h>
#include <veksys/tsunicodestring.h>
#include <veksys/webpanel.h>

#include "cloud/cas/cas_client.h"
#include "cloud/cas/cas_text.h"
#include "http/client/cookies/cookie_store.h"
#include "http/client/http_trace.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/system/environ.h"
#include "platform/wait/thread_info.h"

namespace {

// Signs in to and out of CAS, moves the ticket-granting cookie between callers and the cookie
// store, and asks the server who is signed in. The services that send requests each open their own
// client, so a sign-in carries over between calls through the cookie store and not through a
// connection. The vek::cas helpers turn the client's malloc buffers into strings or a Body, which
// frees them. The validity check serves callers directly and also the cookie store, which gets it
// as a callback during static initialisation.
constexpr HRESULT kTokenExpired = static_cast<HRESULT>(0x803D0022u);
constexpr HRESULT kUnknownCredentials = static_cast<HRESULT>(0x8009030Du);
constexpr HRESULT kNoCredentials = static_cast<HRESULT>(0x8009030Eu);

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Allocates with malloc because callers release the result with free; the view need not be
// terminated. Returns null when memory runs out.
char* CopyOut(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// An empty text becomes "/"; a text that already ends in a slash is returned unchanged.
std::string WithSlash(std::string text) {
  if (text.empty() || text.back() != '/') text.push_back('/');
  return text;
}

// The cookie store asks before a "CASTGC" replaces the one of a valid sign-in.
HRESULT CasLoginStillValid(const char* url) {
  VEKUnicodeString user, email;
  return CheckIfCASValidFromCASUrl(VEKUnicodeString(url), user, email, nullptr, 0);
}
// The constant exists for its initialiser: it registers the callback during start-up, and the
// comma operator supplies the bool.
const bool kCheckSet = (vek::http::SetCasLoginCheck(&CasLoginStillValid), true);

}  // namespace

namespace vek::cas {

// Clearing the pointer makes a second Reset, or the destructor after it, harmless.
void Body::Reset() {
  std::free(data);
  data = nullptr;
  length = 0;
}

bool ReadHeader(VEKHttpClient& client, const char* name, std::string* value) {
  char* out = nullptr;
  uint64_t length = 0;
  const int result = client.GetResponseHeaders(&out, &length, nullptr, 65535, name);
  // Only a negative result without a buffer counts as missing. The value is then left untouched,
  // so a caller must not read it as empty.
  if (result < 0 && out == nullptr) return false;
  value->assign(out != nullptr ? std::string_view(out, length) : std::string_view());
  std::free(out);
  return true;
}

bool NextSetCookie(VEKHttpClient& client, uint64_t* index, std::string* value) {
  char* out = nullptr;
  uint64_t length = 0;
  const int result = client.GetResponseHeaders(&out, &length, index, 43, nullptr);
  // Ends the caller's loop on a failure and on a success without a buffer alike; free accepts
  // null, so both share one exit.
  if (result < 0 || out == nullptr) {
    std::free(out);
    return false;
  }
  value->assign(out, length);
  std::free(out);
  return true;
}

std::string StoredCookies(const char* address) {
  char* out = nullptr;
  if (VEKSysGetCookie(address, nullptr, &out, VEKSYS_COOKIE_HEADER_PER_COOKIE) != 0 || out == nullptr) {
    std::free(out);
    return {};
  }
  std::string text(out);
  std::free(out);
  return text;
}

const std::string& DumpDirectory() {
  static const std::string directory = [] {
    std::string value;
    return vek::platform::GetEnvironmentValue("GXR_HBV_JSESSION_DIR", &value) ? value : std::string();
  }();
  return directory;
}

}  // namespace vek::cas

using vek::cas::Body;

char* WebLogonPanel::GetCASUrl() {
  std::string value;
  if (!vek::platform::GetEnvironmentValue("TYARROWINER_CAS_URL", &value) || value.size() < 8) return nullptr;
  return CopyOut(WithSlash(std::move(value)));
}

char* QELSysGetCASUrl() { return WebLogonPanel::GetCASUrl(); }

// Fetches the page with redirects followed and posts the login form only if nothing shows that the
// user is already signed in. The stop text may be null, which selects the default; the other
// arguments may not.
HRESULT QELSysCASLogin(const char* address, const char* user, const char* password, const char* stopText) {
  if (address == nullptr || user == nullptr || password == nullptr) return E_INVALIDARG;
  static std::mutex signIn;
  // Held through both requests, so sign-ins run one after another in the whole process; calling
  // this function again from inside it would block.
  const std::lock_guard<std::mutex> hold(signIn);
  const std::string& dumpDirectory = vek::cas::DumpDirectory();
  VEKHttpClient client(nullptr, 1, 1);
  client.AddRequestHeaders(vek::cas::kAcceptLine, vek::cas::kHeaderAdd);
  Body page;
  int keep = 0;
  const int got = client.Get(address, vek::cas::kKeepConnection, &page.data, &page.length, &keep);
  auto redirectHasTicket = [&] {
    const char* last = client.GetLastRedirectUrl();
    return last != nullptr && std::strstr(last, "ticket=ST") != nullptr;
  };
  // Tested before the request's own result: an empty page counts as success if the last redirect
  // carried a service ticket, even when the request reported an error.
  if (page.data == nullptr || page.length == 0) return redirectHasTicket() ? S_OK : E_ACCESSDENIED;
  if (got != 0) return E_FAIL;
  bool signedIn = page.View().find(stopText != nullptr ? stopText : vek::cas::kDefaultStopText) != std::string_view::npos;
  if (!signedIn) {
    const char* last = client.GetLastRedirectUrl();
    // Landing on the profile page is the second sign of an existing sign-in, for pages that lack
    // the stop text; a service ticket in the redirect is the third.
    if (last != nullptr && std::strstr(last, "my-profile") != nullptr) {
      signedIn = true;
    } else if (redirectHasTicket()) {
      return S_OK;
    }
  }
  if (!signedIn) {
    std::string ticket;
    // A page without a login ticket is not a form that can be posted, so the sign-in ends here.
    if (!vek::cas::FindLoginTicket(page.View(), &ticket)) return E_FAIL;
    const std::string form = vek::cas::LoginFormBody(user, password, ticket);
    client.AddRequestHeaders(vek::cas::kAcceptLine, vek::cas::kHeaderAdd);
    client.AddRequestHeaders("Cache-control: no-cache\r\n", vek::cas::kHeaderAdd);
    Body answer;
    // The result is not looked at, because the verdict comes from the cookies. Redirects stay
    // unfollowed so that the Set-Cookie lines read below are those of this answer and not of a
    // later page.
    client.Post(address, vek::cas::kNoRedirect, form.data(), form.size(), VEKHTTP_FORMAT_FORM, &keep, &answer.data,
                &answer.length);
    uint64_t index = 0;
    std::string cookie;
    bool found = false;
    while (vek::cas::NextSetCookie(client, &index, &cookie)) found = found || cookie.find("CASTGC=") != std::string::npos;
    if (!found) return E_ACCESSDENIED;
  }
  if (!dumpDirectory.empty()) SavCookies("AUMBREL", address);
  return S_OK;
}

HRESULT QELSysCASLoginUnicode(const VEKUnicodeString& address, const VEKUnicodeString& user,
                              const VEKUnicodeString& password, const VEKUnicodeString& stopText) {
  // An empty string becomes null, so an empty address, user or password yields E_INVALIDARG while
  // an empty stop text selects the default.
  auto narrow = [](const VEKUnicodeString& s) { return s.IsEmpty() ? nullptr : s.ConvertToChar(); };
  return QELSysCASLogin(narrow(address), narrow(user), narrow(password), narrow(stopText));
}

HRESULT QELSysVorlithLoginUnicode(const VEKUnicodeString& address, const VEKUnicodeString& user,
                                  const VEKUnicodeString& password, const VEKUnicodeString& stopText) {
  return QELSysCASLoginUnicode(address, user, password, stopText);
}

HRESULT QELSysVorlithLogin(const char*, const char*, const char*, const char*) { return S_OK; }
HRESULT QELSysVorlithLogout(VEKUnicodeString) { return S_OK; }

HRESULT QELSysCASLogout(VEKUnicodeString address) {
  const std::string url = WithSlash(address.ConvertToChar()) + "logout";
  VEKHttpClient client(nullptr, 1, 1);
  Body dropped;
  int keep = 0;
  // Returns the client's result, not the HTTP status, so success means only that the request went
  // through.
  return client.Get(url.c_str(), vek::cas::kNoRedirect, &dropped.data, &dropped.length, &keep);
}

// Looks in the cookie store first and falls back to the "Cas" argument. The address is filled in
// as soon as one is configured, even when no cookie is found and the call fails.
HRESULT QELGetCASTGC(VEKUnicodeString& casAddress, VEKUnicodeString& ticketCookie) {
  // Read once per process: a later change of the environment variable has no effect here.
  static const std::string kept = [] {
    char* url = QELSysGetCASUrl();
    std::string text(url != nullptr ? url : "");
    std::free(url);
    return text;
  }();
  if (kept.empty()) return kUnknownCredentials;
  casAddress = kept.c_str();
  char* value = nullptr;
  if (VEKSysGetCookie(kept.c_str(), "CASTGC", &value, 0) == 0 && value != nullptr) {
    std::string text(value);
    std::free(value);
    // The store answers "CASTGC=value; Path=...": the value alone goes out.
    if (const size_t equal = text.find("CASTGC="); equal != std::string::npos) text.erase(0, equal + 7);
    // For "abc; Path=/" the cut is at 3 and leaves "abc". Without a separator find_first_of gives
    // npos, on which erase would throw; min turns it into the length, which erases nothing.
    text.erase(std::min(text.find_first_of(";\r\n"), text.size()));
    ticketCookie = text.c_str();
    return S_OK;
  }
  std::free(value);
  int hasValue = 0;
  VEKUnicodeString argument;
  if (QELSysTSGetArg("Cas", hasValue, argument) == S_OK && hasValue != 0) {
    ticketCookie = argument;
    return S_OK;
  }
  return kNoCredentials;
}

HRESULT QELBuildCASTGC(VEKUnicodeString service, VEKUnicodeString cookie) {
  if (cookie.IsEmpty()) return E_INVALIDARG;
  const std::string address(service.ConvertToChar());
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof(parts);
  // A non-zero length beside a null pointer asks for that part as a pointer into the address, by
  // the URL_COMPONENTS convention, so address must outlive parts.
  parts.dwSchemeLength = 1;
  parts.dwHostNameLength = 1;
  const int cracked = VEKSysCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts);
  if (cracked != 0) return cracked;
  // The host is not terminated where it ends, so the length has to bound the copy.
  const std::string host(parts.lpszHostName != nullptr ? std::string(parts.lpszHostName, parts.dwHostNameLength)
                                                       : std::string());
  const std::string line = vek::cas::StripCookieQuotes(cookie.ConvertToChar()) + "; Domain=" + host + "; Secure";
  return VEKSysSetCookie(WithSlash(address).c_str(), line.c_str(), 0);
}

HRESULT QELBuildCASTGC(VEKSysTSUnicodeString service, VEKSysTSUnicodeString cookie) {
  return QELBuildCASTGC(VEKUnicodeString(service.ConvertToChar()), VEKUnicodeString(cookie.ConvertToChar()));
}

// Call it after a request on the same client. 0 stands for a status that could not be read or is
// not a number of at least 100; atoi yields 0 for text that is not a number.
int QELGetHTTPStatusCode(VEKHttpClient& client) {
  char* out = nullptr;
  uint64_t length = 0;
  if (client.GetResponseHeaders(&out, &length, nullptr, 19, nullptr) < 0 || out == nullptr) {
    std::free(out);
    PrintLine("*** ERROR: Could not get HTTP status code\n");
    return 0;
  }
  const std::string text(out, length);
  std::free(out);
  const int status = std::atoi(text.c_str());
  if (status >= 100) return status;
  std::printf("*** ERROR: (%s) is not a valid HTTP status code\n", text.c_str());
  std::fflush(stdout);
  return 0;
}

// Tests only that the header is present: an empty value counts, and neither status nor Location is
// looked at.
bool IsRedirectedForLogin(VEKHttpClient& client) {
  std::string value;
  return vek::cas::ReadHeader(client, "X-QX-IAM-VERSION:", &value);
}

HRESULT CheckIfCASValidFromCASUrl(VEKUnicodeString casAddress, VEKUnicodeString& user, VEKUnicodeString& email,
                                  char** body, unsigned keep) {
  // Cleared before the first return, so a caller never sees values from an earlier call.
  user = "";
  email = "";
  if (body != nullptr) *body = nullptr;
  QELSysTrace* trace = vek::http::ToolsTrace();
  vek::http::TraceInfo(trace, "[%08u]CheckIfCASValid", 0u);
  if (casAddress.IsEmpty()) return E_FAIL;
  const std::string address(casAddress.ConvertToChar());
  vek::http::TraceInfo(trace, "[%08u]CheckIfCASValid CASURL=<%s>", 0u, address.c_str());
  const std::string url = WithSlash(address) + "api/authenticated/user/me";
  VEKHttpClient client(nullptr, 1, 1);
  client.AddRequestHeaders("Accept: application/json\r\n", vek::cas::kHeaderAdd);
  const DWORD timeout = 3000;
  for (const unsigned long option :
       {VEKHTTP_OPTION_CONNECT_TIMEOUT, VEKHTTP_OPTION_RECEIVE_TIMEOUT, VEKHTTP_OPTION_SEND_TIMEOUT})
    client.SetOptions(option, &timeout, sizeof(timeout));
  Body answer;
  int keepAlive = 0;
  const int got = client.Get(url.c_str(), vek::cas::kNoRedirect, &answer.data, &answer.length, &keepAlive);
  HRESULT result = E_FAIL;
  bool parsed = false;
  if (got >= 0 && QELGetHTTPStatusCode(client) == 200) {
    vek::http::TraceInfo(trace, "[%08u]CheckIfCASValid CAS IS VALID", 0u);
    if (answer.data != nullptr) {
      QELSysJSON json;
      QELSysJSONValue root;
      result = json.Load(root, std::string(answer.View()).c_str());
      parsed = true;
      QELSysJSONValue fields = root.GetByString("fields");
      QELSysJSONValue name = fields.GetByString("username");
      QELSysJSONValue mail = fields.GetByString("email");
      if (name.IsString()) user = name.ToString(true);
      if (mail.IsString()) email = mail.ToString(true);
    }
  }
  if (!parsed) result = E_FAIL;
  // Comes last and overrides what was set before: an unreachable server, a status other than 200
  // and an answer without a name or email all leave a field empty and return kTokenExpired. E_FAIL
  // is left for an empty address, or for a Load that reports it although both fields were filled.
  if (user.IsEmpty() || email.IsEmpty()) result = kTokenExpired;
  // Only a keep of exactly 1 hands the answer over, and it does so whatever the result is, so the
  // caller must free it after a failure too.
  if (body != nullptr && keep == 1) {
    *body = answer.data;
    // Ownership has moved to the caller; otherwise Body's destructor would free the buffer that
    // was just handed out.
    answer.data = nullptr;
  }
  return result;
}

HRESULT CheckIfCASValidV2(VEKUnicodeString& user, VEKUnicodeString& email, char** body, unsigned keep) {
  char* cas = QELSysGetCASUrl();
  const VEKUnicodeString address(cas);
  std::free(cas);
  return CheckIfCASValidFromCASUrl(address, user, email, body, keep);
}

bool CheckIfCASValid() {
  VEKUnicodeString user, email;
  // kTokenExpired has its top bit set and is negative as an HRESULT, so it counts as not valid
  // here.
  return CheckIfCASValidV2(user, email, nullptr, 0) >= 0;
}

HRESULT QELSysValidateTransient(const VEKUnicodeString& address) {
  VEKHttpClient client(nullptr, 1, 1);
  Body answer;
  int keep = 0;
  const int got = client.Get(address.ConvertToChar(), vek::cas::kKeepConnection, &answer.data, &answer.length, &keep);
  // A negative result from the client is returned as it is, so callers can tell a failed request
  // from an answer other than 200.
  if (got >= 0 && QELGetHTTPStatusCode(client) != 200) return kTokenExpired;
  return got;
}

HRESULT SavCookies(const char* name, const char* address) {
  const std::string& directory = vek::cas::DumpDirectory();
  // Comes before the argument checks, so with dumping off the call succeeds whatever it is given.
  if (directory.empty()) return S_OK;
  if (name == nullptr || address == nullptr) return E_FAIL;
  static std::mutex dumpLock;
  static int counter = 1;
  // Covers the counter and both files, so two threads cannot write under the same number.
  const std::lock_guard<std::mutex> hold(dumpLock);
  const int folder = vek::platform::OpenPrivateDirectory(directory);
  if (folder < 0) return E_FAIL;
  char pid[16], count[16];
  std::snprintf(pid, sizeof(pid), "%05d", static_cast<int>(vek::platform::CurrentProcessId()));
  std::snprintf(count, sizeof(count), "%04d", counter);
  // Process 42 with counter 7 and the name AUMBREL gives "00042_0007_AUMBREL"; longer numbers keep
  // only their first five digits.
  const std::string base = std::string(pid).substr(0, 5) + "_" + std::string(count).substr(0, 5) + "_" + name;
  // Truncated on every dump, never through a link planted under the name.
  auto write = [&](const std::string& file, std::string_view text) {
    const std::string path = vek::platform::PathInOpenDirectory(folder, file);
    if (path.empty()) return false;
    FILE* stream = vek::platform::OpenCrtStream(path, "wt", true);
    if (stream == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // fclose stands first so that the stream is closed even after a short write, and an error
    // while flushing counts as a failure.
    return std::fclose(stream) == 0 && ok;
  };
  HRESULT result = E_FAIL;
  if (write(base + "_URL.txt", address)) {
    char* cookies = nullptr;
    result = VEKSysGetCookie(address, nullptr, &cookies, VEKSYS_COOKIE_HEADER_PER_COOKIE);
    if (result == 0 && cookies != nullptr && *cookies != '\0') {
      result = write(base + "_COOKIES.txt", cookies) ? S_OK : E_FAIL;
      // Moves on only once both files are written. After a failure, or with no cookies to save,
      // the next dump uses the same number again.
      if (result == S_OK) ++counter;
    }
    std::free(cookies);
  }
  // Both writes resolve their paths through this handle, so it stays open until they are done.
  vek::platform::CloseFileHandle(folder);
  return result;
}

HRESULT SavCookiesUnicode(VEKUnicodeString name, const char* address) { return SavCookies(name.ConvertToChar(), address); }
