// The step-by-step CAS sign-in to a content server (service page, CAS login form, form post,
// service ticket, service page) and its error record.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/elapsetime.h>
#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>
#include <veksys/urlobj.h>

#include "cloud/cas/cas_client.h"
#include "cloud/cas/cas_text.h"

namespace {

// Signs a user in to a content server one request at a time: the service page names the CAS login
// address, CAS answers with a form or straight away with a redirect, and the redirect target is
// fetched from the service. One client carries the requests, and each step stops the sign-in at
// its first failure because the next step needs the address or ticket it yields. Sequence carries
// the debug level, the secrets to mask and the caller's error record, which owns heap copies of
// its texts.
char* Duplicate(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Three outcomes rather than a bool, because the form post returns at once on a missing Location
// but still reads cookies after an unexpected one.
enum class Redirect { kMissing, kUnexpected, kAccepted };

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualFolded(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Same scheme, host and port: the CAS server the content server sent us to is the expected one.
bool SameServer(const char* expected, const std::string& found) {
  const VEKSysURLObj want(expected);
  const VEKSysURLObj got(std::string_view{found});
  // An address that does not parse, on either side, counts as a different server, which stops the
  // sign-in before the credentials are posted.
  if (!want.IsValid() || !got.IsValid()) return false;
  return EqualFolded(want.GetScheme(), got.GetScheme()) && EqualFolded(want.GetHost(), got.GetHost()) &&
         want.GetPort() == got.GetPort();
}

class Sequence {
 public:
  Sequence(int level, QELCASLoginError* error) : m_level(level), m_error(error) {}

  // The first error wins: a record that already has a key is left alone, so a caller who wants
  // this sign-in's error must pass a record without one.
  void Fail(const char* key, const char* param) {
    if (m_error != nullptr && m_error->getKey() == nullptr)
      m_error->setError(vek::cas::kCatalog, key, param, nullptr, nullptr);
  }
  void FailTabled(HRESULT result, const char* step, const char* param) {
    const std::string key = vek::cas::StatusKey(result, step);
    Print("*** ERROR: [%s]\n", key.c_str());
    Fail(key.c_str(), param);
  }
  void Debug(const char* format, ...) {
    if (m_level < 1) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
  }
  // Debug text with every secret of this sign-in hidden.
  std::string Masked(std::string_view text) const {
    return vek::cas::MaskSecrets(vek::cas::MaskCookieValues(text), {m_ticket, m_cookieValue});
  }
  std::string MaskedBody(std::string_view text) const {
    return vek::cas::MaskSecrets(text, {m_ticket, m_cookieValue});
  }
  static std::string Cut(std::string text) {
    // A text of 1023 characters stays whole; one of 1024 becomes 1020 characters plus "[+]", 1023
    // again. Callers mask before they cut, since half a secret might no longer be recognised.
    if (text.size() > 1023) text = text.substr(0, 1020) + "[+]";
    return text;
  }
  void Before(const char* n, const char* verb, const std::string& url) {
    // Starts the clock that After reads, so the two belong in a pair around one request.
    m_watch.Reset();
    Debug("==DBG== ==================================================\n");
    Debug("==DBG== REQUEST #%s:\n", n);
    // The verb is itself the format string and must hold exactly one %s, for the masked address.
    Debug(verb, Masked(url).c_str());
  }
  // Level 1 prints the result and the elapsed time, level 2 adds the cookies and level 3 the body;
  // below level 1 the response is not even queried.
  void After(const char* n, int result, VEKHttpClient& client, const char* address, const vek::cas::Body& body) {
    if (m_level < 1) return;
    Debug("==DBG== --------------------------------------------------\n");
    Debug("==DBG== RESPONSE #%s (%d)\n", n, result);
    if (m_level >= 2) {
      // A local index, so the cookie loop in QELCASLogin still starts at the first cookie.
      uint64_t index = 0;
      std::string cookie;
      while (vek::cas::NextSetCookie(client, &index, &cookie))
        Debug("==DBG==  - set-cookie : [%s]\n", Cut(Masked(cookie)).c_str());
      Debug("==DBG==  - cookies    : [\n%s]\n", Cut(Masked(vek::cas::StoredCookies(address))).c_str());
    }
    if (m_level >= 3) Debug("==DBG==  - body       : [%s]\n", body.data != nullptr ? MaskedBody(body.View()).c_str() : "<null>");
    double microseconds = 0;
    m_watch.GetElapse(microseconds);
    // The watch reports microseconds: 250000 prints as 250 ms.
    Debug("==DBG==  - elapsed    = %7.0f ms\n", microseconds / 1000.0);
  }

  // Masked and MaskedBody hide the values these two hold at the time of the call, so a secret must
  // be stored here before text containing it is printed. Both start empty.
  std::string m_ticket;
  std::string m_cookieValue;

 private:
  int m_level;
  QELCASLoginError* m_error;
  VEKSysElapseTime m_watch;
};

}  // namespace

QELCASLoginError::QELCASLoginError() = default;

// Assignment frees the old pointers before it copies, so the members must already be null when
// this body runs.
QELCASLoginError::QELCASLoginError(const QELCASLoginError& other) { *this = other; }

QELCASLoginError& QELCASLoginError::operator=(const QELCASLoginError& other) {
  // Without this, assigning a record to itself would free each text and then copy from the freed
  // memory.
  if (this == &other) return *this;
  char** mine[] = {&m_catalog, &m_key, &m_param1, &m_param2, &m_param3};
  const char* theirs[] = {other.m_catalog, other.m_key, other.m_param1, other.m_param2, other.m_param3};
  for (int i = 0; i < 5; ++i) {
    std::free(*mine[i]);
    *mine[i] = Duplicate(theirs[i]);
  }
  return *this;
}

QELCASLoginError::~QELCASLoginError() {
  for (char** text : {&m_catalog, &m_key, &m_param1, &m_param2, &m_param3}) {
    std::free(*text);
    *text = nullptr;
  }
}

void QELCASLoginError::setError(const char* catalog, const char* key, const char* param1, const char* param2,
                                const char* param3) {
  char** mine[] = {&m_catalog, &m_key, &m_param1, &m_param2, &m_param3};
  const char* given[] = {catalog, key, param1, param2, param3};
  for (int i = 0; i < 5; ++i) {
    // A null argument keeps the old text instead of clearing it: after a call with param1 "a", a
    // second call with a null param1 still leaves "a" beside the new key.
    if (given[i] == nullptr) continue;
    std::free(*mine[i]);
    *mine[i] = Duplicate(given[i]);
  }
}

// Records an error for an HTTP result and tells by its return value which kind. S_OK means a
// tabled status, stored under a key without a step; S_FALSE means another result, stored under the
// step's key; E_FAIL means nothing was stored. It calls setError directly, so unlike
// Sequence::Fail it replaces an earlier key. The result is taken by reference but not changed.
HRESULT QELAnalyzeHttpResponseStatusError(HRESULT& result, VEKHttpClient*, QELCASLoginError* error, const char* param,
                                          const char* step) {
  if (vek::cas::IsTabledStatus(result) && error != nullptr) {
    error->setError(vek::cas::kCatalog, vek::cas::StatusKey(result, "").c_str(), param, nullptr, nullptr);
    return S_OK;
  }
  if (step != nullptr && error != nullptr) {
    error->setError(vek::cas::kCatalog, vek::cas::StatusKey(result, step).c_str(), param, nullptr, nullptr);
    return S_FALSE;
  }
  return E_FAIL;
}

// Returns E_INVALIDARG for unusable arguments, the client's own code when the first request fails
// with a negative result, E_ACCESSDENIED when the last page lacks the stop text, and E_FAIL for
// the other failures. A ticketCookie pointer is both input and output: a non-empty string selects
// the way without a form, and the form way frees the old string and stores a new one from malloc,
// which the caller must free.
HRESULT QELCASLogin(const char* expectedCas, const char* service, const char* suffix, const char* user,
                    const char* password, const char* stopText, QELCASLoginError* error, char** ticketCookie,
                    int debugLevel) {
  // The cookie text only chooses the branch and makes user and password optional; it is not added
  // to a request here, so the cookie store has to hold the cookie already.
  const bool holdsCookie = ticketCookie != nullptr && *ticketCookie != nullptr && **ticketCookie != '\0';
  if (service == nullptr || (!holdsCookie && (user == nullptr || password == nullptr))) return E_INVALIDARG;
  std::string serviceAddress;
  if (!vek::cas::NormaliseServiceAddress(service, suffix, &serviceAddress)) return E_INVALIDARG;
  Sequence seq(debugLevel, error);
  VEKHttpClient client(nullptr, 1, 1);
  int keep = 0;
  vek::cas::Body body;
  const char* accept = vek::cas::kAcceptLine;

  seq.Before("1", "==DBG==  - GET [%s]\n", serviceAddress);
  // Redirects stay unfollowed in each request of this function, because the code has to read and
  // check every Location itself.
  int result = client.Get(serviceAddress.c_str(), vek::cas::kNoRedirect, &body.data, &body.length, &keep);
  seq.After("1", result, client, serviceAddress.c_str(), body);
  if (result < 0) return result;
  if (result > 0) {
    Print("*** ERROR: [%s]\n", "ERR_K9_REQ1_FAILED");
    seq.Fail("ERR_K9_REQ1_FAILED", "Tessivo");
    return E_FAIL;
  }
  std::string loginAddress;
  if (!vek::cas::ReadHeader(client, "Location: ", &loginAddress) || loginAddress.empty()) {
    Print("*** ERROR: Cannot retrieve redirection url to CAS from K9 response\n");
    seq.Fail("ERR_K9_REDIRECT_MISSING_LOCATION", nullptr);
    return E_FAIL;
  }
  // Without a '?' find gives npos and the whole address is kept; otherwise the query, which names
  // the service, is cut off.
  const std::string casAddress = loginAddress.substr(0, loginAddress.find('?'));
  seq.Debug("==DBG==  - REDIRECTED to: [%s]\n", seq.Masked(loginAddress).c_str());
  seq.Debug("==DBG==  - CAS url      : [%s]\n", casAddress.c_str());
  seq.Debug("==DBG==  - (expected)   : [%s]\n", expectedCas != nullptr ? expectedCas : "");
  // A content server that sends us to another CAS server must not receive the credentials.
  if (expectedCas != nullptr && *expectedCas != '\0' && !SameServer(expectedCas, casAddress)) {
    Print("*** ERROR: Redirection to an unexpected location\n");
    seq.Fail("ERR_CAS_AUTH_UNEXPECTED_REDIRECT", nullptr);
    return E_FAIL;
  }
  // Joined with '&', which counts on the login address already having a query.
  const std::string formAddress = loginAddress + "&type=1";
  const std::string referer = "Referer: " + formAddress + "\r\n";
  std::string finalAddress;
  auto acceptLocation = [&](const std::string& location) {
    seq.Debug("==DBG==  - loc: [%s]\n", seq.Masked(location).c_str());
    seq.Debug("==DBG==  - k9 : [%s]\n", serviceAddress.c_str());
    // An exact, case-sensitive prefix test against the normalised service address. What follows
    // the prefix, such as the service ticket, stays in finalAddress, which is set only on
    // acceptance.
    if (!StartsWith(location, serviceAddress)) return false;
    finalAddress = location;
    return true;
  };
  // Prints and records its own error, so callers only have to return.
  auto followLocation = [&] {
    std::string location;
    if (!vek::cas::ReadHeader(client, "Location: ", &location) || location.empty()) {
      Print("*** ERROR: Cannot retrieve redirection url from CAS response\n");
      seq.Fail("ERR_CAS_AUTH_MISSING_REDIRECT", nullptr);
      return Redirect::kMissing;
    }
    if (!acceptLocation(location)) {
      Print("*** ERROR: Redirection to an unexpected location\n");
      seq.Fail("ERR_CAS_AUTH_UNEXPECTED_REDIRECT", nullptr);
      return Redirect::kUnexpected;
    }
    return Redirect::kAccepted;
  };

  if (holdsCookie) {
    // Get overwrites the data pointer, so the previous answer must be freed before the body is
    // used again.
    body.Reset();
    client.AddRequestHeaders(accept, vek::cas::kHeaderAdd);
    seq.Before("2", "==DBG==  - GET [%s]\n", loginAddress);
    seq.Debug("==DBG==  - cookie [%s]\n", seq.Masked(vek::cas::StoredCookies(casAddress.c_str())).c_str());
    // With a valid cookie CAS should redirect at once, so the plain login address is used and no
    // form is expected; an answer without a Location fails in followLocation.
    result = client.Get(loginAddress.c_str(), vek::cas::kNoRedirect, &body.data, &body.length, &keep);
    seq.After("2", result, client, casAddress.c_str(), body);
    if (result != 0) {
      seq.FailTabled(result, "CAS_REQ_ST", "AUMBREL");
      return E_FAIL;
    }
    if (followLocation() != Redirect::kAccepted) return E_FAIL;
  } else {
    body.Reset();
    client.AddRequestHeaders(accept, vek::cas::kHeaderAdd);
    client.AddRequestHeaders(referer.c_str(), vek::cas::kHeaderAdd);
    seq.Before("2a", "==DBG==  - GET [%s]\n", formAddress);
    result = client.Get(formAddress.c_str(), vek::cas::kNoRedirect, &body.data, &body.length, &keep);
    // Learnt before the dump, so that the form page's ticket is hidden there too.
    if (const size_t open = body.View().find('"'); open != std::string_view::npos) {
      // The ticket is the text between the first two double quotes. In x "LT-1" y they stand at 2
      // and 7, so 4 characters from position 3 are taken.
      const size_t close = body.View().find('"', open + 1);
      if (close != std::string_view::npos) seq.m_ticket.assign(body.View().substr(open + 1, close - open - 1));
    }
    seq.After("2a", result, client, casAddress.c_str(), body);
    if (result != 0) {
      seq.FailTabled(result, "CAS_REQ_LT", "AUMBREL");
      return E_FAIL;
    }
    std::string location;
    // A Location instead of a form means CAS already knows the user; once accepted, the post is
    // skipped and the flow goes on to request 3. Its absence is the normal case, not an error.
    if (vek::cas::ReadHeader(client, "Location: ", &location) && !location.empty()) {
      if (!acceptLocation(location)) {
        Print("*** ERROR: Redirection to an unexpected location\n");
        seq.Fail("ERR_CAS_ALREADY_AUTH_UNEXPECTED_REDIRECT", nullptr);
        return E_FAIL;
      }
    } else {
      const std::string_view page = body.View();
      const size_t open = page.find('"');
      // A missing first quote passes its npos on to close, so the one test below covers both
      // quotes.
      const size_t close = open == std::string_view::npos ? open : page.find('"', open + 1);
      if (close == std::string_view::npos) {
        Print("*** ERROR: FAILED to retrieve CAS login ticket (protocol change !?)\n");
        seq.Fail("ERR_CAS_REQ1_FAILED_TO_GET_LT", nullptr);
        return E_FAIL;
      }
      seq.m_ticket.assign(page.substr(open + 1, close - open - 1));
      seq.Debug("==DBG==  - lt : [%s]\n", seq.m_ticket.empty() ? "" : "***");

      const std::string form = vek::cas::LoginFormBody(user, password, seq.m_ticket);
      // Frees the buffer that page points into, so page must not be used from here on; the ticket
      // and the form are copies.
      body.Reset();
      client.AddRequestHeaders(accept, vek::cas::kHeaderAdd);
      client.AddRequestHeaders("Cache-control: no-cache\r\n", vek::cas::kHeaderAdd);
      client.AddRequestHeaders(referer.c_str(), vek::cas::kHeaderAdd);
      seq.Before("2b", "==DBG==  - POST [%s]\n", casAddress);
      seq.Debug("==DBG==  - Ref: [%s]\n", seq.Masked(formAddress).c_str());
      result = client.Post(formAddress.c_str(), vek::cas::kNoRedirect, form.data(), form.size(), VEKHTTP_FORMAT_FORM,
                           &keep, &body.data, &body.length);
      seq.After("2b", result, client, casAddress.c_str(), body);
      if (result != 0) {
        seq.FailTabled(result, "CAS_AUTH", "AUMBREL");
        return E_FAIL;
      }
      const int status = QELGetHTTPStatusCode(client);
      seq.Debug("==DBG==  - http [%d]\n", status);
      if (status == 0) {
        // Without a status there is no telling where the server sent us.
        seq.Fail("ERR_CAS_AUTH_FAILED", nullptr);
        return E_FAIL;
      }
      // Only a 302 counts as accepted credentials. Another status means CAS answered with a page
      // of its own, which is searched for a reason below.
      if (status == 302) {
        // An unexpected target still has its cookies read before the sign-in fails.
        const Redirect redirect = followLocation();
        if (redirect == Redirect::kMissing) return E_FAIL;
        const bool unexpected = redirect == Redirect::kUnexpected;
        uint64_t index = 0;
        std::string cookie;
        while (vek::cas::NextSetCookie(client, &index, &cookie)) {
          if (cookie.find("CASTGC=") != std::string::npos) {
            Print("INFO: CASTGC is found!\n");
            // 7 is the length of "CASTGC=". For "CASTGC=TGT-1; Path=/" the value starts at 7 and
            // the semicolon stands at 12, so 5 characters, "TGT-1", are kept; without a semicolon
            // the rest of the line is the value.
            const size_t at = cookie.find("CASTGC=") + 7;
            seq.m_cookieValue = cookie.substr(at, cookie.find(';', at) == std::string::npos ? std::string::npos
                                                                                           : cookie.find(';', at) - at);
            // The caller gets the whole Set-Cookie line with its attributes, not the bare value.
            // The old string is released with free, so it must have come from malloc. If several
            // lines match, the last one stays.
            if (ticketCookie != nullptr) {
              std::free(*ticketCookie);
              *ticketCookie = Duplicate(cookie.c_str());
            }
          }
          seq.Debug("==DBG==  - cookie : [%s]\n", seq.Masked(cookie).c_str());
        }
        if (unexpected) return E_FAIL;
      } else {
        Print("*** ERROR: CAS server did not redirect to service - Trying to retrieve CAS error message\n");
        static const char* const kVersionHeader = "X-QX-IAM-VERSION: ";
        std::string version;
        // A missing header is taken as version 1, while an empty one leaves version empty, which
        // is not "1" and so still goes on to the search for a reason.
        if (!vek::cas::ReadHeader(client, kVersionHeader, &version)) {
          Print("*** ERROR: Failed to get header %s\n", kVersionHeader);
          version = "1";
          seq.Debug("INFO: No CAS server version was returned - Assuming v1.\n");
        } else if (version.empty()) {
          Print("*** WARNING: no header value for %s\n", kVersionHeader);
        } else {
          seq.Debug("INFO: CAS server version is: %s\n", version.c_str());
        }
        std::string reason;
        if (version == "1") {
          Print("*** ERROR: Wrong authentication ?\n");
          seq.Fail("ERR_CAS_AUTH_FAILED", nullptr);
        } else if (vek::cas::FindCasReason(body.View(), &reason)) {
          Print("*** ERROR: CAS returned reason: [%s]\n", reason.c_str());
          seq.Fail("ERR_CAS_AUTH_FAILED_WITH_REASON", reason.c_str());
        } else {
          Print("*** ERROR: Could not find reason from CAS response - Wrong authentication ?\n");
          seq.Fail("ERR_CAS_AUTH_FAILED", nullptr);
        }
        return E_FAIL;
      }
    }
  }

  // Both ways in arrive here with finalAddress set and checked against the service address.
  body.Reset();
  seq.Before("3", "==DBG==  - GET  [%s]\n", finalAddress);
  result = client.Get(finalAddress.c_str(), vek::cas::kNoRedirect, &body.data, &body.length, &keep);
  seq.After("3", result, client, serviceAddress.c_str(), body);
  HRESULT outcome = S_OK;
  if (result != 0) {
    // Results outside the table are folded into -1, so the key is built from a tabled status or
    // from that one value.
    seq.FailTabled(vek::cas::IsTabledStatus(result) ? result : -1, "K9_AUTH_CNX", "Tessivo");
    return E_FAIL;
  }
  // A successful request with an empty page still fails, as there is no text to find the stop text
  // in.
  if (body.data == nullptr || body.length == 0) {
    seq.Fail("ERR_K9_AUTH_CNX_FAILED", "Tessivo");
    return E_FAIL;
  }
  const char* stop = stopText != nullptr ? stopText : vek::cas::kDefaultStopText;
  if (body.View().find(stop) != std::string_view::npos) {
    seq.Debug("==DBG==  - INFO: found stop condition [%s]\n", stop);
  } else {
    Print("*** ERROR: Unexpected response from k9 connexion\n");
    seq.Fail("ERR_CAS_K9_UNEXPECTED_RESPONSE", "Tessivo");
    // Kept in outcome rather than returned, so that the cookies are dumped for a refused sign-in
    // as well.
    outcome = E_ACCESSDENIED;
  }
  if (!vek::cas::DumpDirectory().empty()) {
    SavCookies("TESSIVO", service);
    SavCookies("AUMBREL", formAddress.c_str());
  }
  return outcome;
}
