// CAS sign-in: the form sign-in and sign-out, the ticket-granting cookie, the validity checks, the
// step-by-step sign-in to a CAS-protected content server with its error record, the checks of the
// authentication service and the legacy server's login entry points. Every request runs on the
// caller's thread through a VEKHttpClient of its own; the cookies live in the process cookie store.
#pragma once

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class VEKHttpClient;
class VEKSysTSUnicodeString;
class QELSysTrace;
class IQELSysWebPanel;

// Signs in through the CAS login form at address (GET, then the form POST): S_OK when the server
// set "CASTGC" (or already knew the user, or answered with a service ticket); E_INVALIDARG for a
// null address, user or password (nothing is sent); E_ACCESSDENIED when the server answered
// without confirming; E_FAIL for a failed GET with a body or a page without a login ticket. A null
// stop text means "You have successfully logged into the Central Authentication Service". Calls
// are serialised process-wide.
VEK_API HRESULT QELSysCASLogin(const char* address, const char* user, const char* password, const char* stopText);
// The same; each empty string goes as null.
VEK_API HRESULT QELSysCASLoginUnicode(const VEKUnicodeString& address, const VEKUnicodeString& user,
                                      const VEKUnicodeString& password, const VEKUnicodeString& stopText);
// GET address + "/logout" (no redirects followed): the GET's result.
VEK_API HRESULT QELSysCASLogout(VEKUnicodeString address);
// TYARROWINER_CAS_URL with a trailing "/", newly allocated (free); null when unset, shorter than
// eight characters, or on a failure.
VEK_API char* QELSysGetCASUrl();
// The CAS address (read once per process) and the "CASTGC" value of the cookie store, else of the
// argument "Cas": S_OK; 0x8009030D without a CAS address; 0x8009030E without either value.
VEK_API HRESULT QELGetCASTGC(VEKUnicodeString& casAddress, VEKUnicodeString& ticketCookie);
// Plants cookie ("name=value", optionally in quotes or escaped quotes) for the host of service as
// "<cookie>; Domain=<host>; Secure": the cookie store's result; E_INVALIDARG for an empty cookie;
// the URL cracker's failure.
VEK_API HRESULT QELBuildCASTGC(VEKUnicodeString service, VEKUnicodeString cookie);
VEK_API HRESULT QELBuildCASTGC(VEKSysTSUnicodeString service, VEKSysTSUnicodeString cookie);
// Asks casAddress + "api/authenticated/user/me": the JSON parse's result on a 200 answer, E_FAIL
// otherwise, 0x803D0022 when the user name or the e-mail stays empty. With keep 1 *body gets the
// answer (free), else null.
VEK_API HRESULT CheckIfCASValidFromCASUrl(VEKUnicodeString casAddress, VEKUnicodeString& user,
                                          VEKUnicodeString& email, char** body, unsigned keep);
// The same on QELSysGetCASUrl's address.
VEK_API HRESULT CheckIfCASValidV2(VEKUnicodeString& user, VEKUnicodeString& email, char** body, unsigned keep);
VEK_API bool CheckIfCASValid();
// GET address: 0x803D0022 for an answer other than 200, else the GET's result.
VEK_API HRESULT QELSysValidateTransient(const VEKUnicodeString& address);
// True when the client's last answer carries "X-QX-IAM-VERSION" (it came from the identity service).
VEK_API bool IsRedirectedForLogin(VEKHttpClient& client);
// The numeric status of the client's last answer, or 0 (with a line on the standard output).
VEK_API int QELGetHTTPStatusCode(VEKHttpClient& client);
// When GXR_HBV_JSESSION_DIR is set, writes address into <dir>\<pid>_<n>_<name>_URL.txt and the
// cookies of address into ..._COOKIES.txt (0600, no link followed, in the user's own directory):
// S_OK (also when unset); E_FAIL for a file that cannot be written; without cookies the cookie
// store's result.
VEK_API HRESULT SavCookies(const char* name, const char* address);
VEK_API HRESULT SavCookiesUnicode(VEKUnicodeString name, const char* address);

// The first failure of a sign-in: message catalog, key and up to three parameters (owned copies,
// null when unset).
class VEK_API QELCASLoginError {
 public:
  QELCASLoginError();
  QELCASLoginError(const QELCASLoginError& other);
  QELCASLoginError& operator=(const QELCASLoginError& other);
  ~QELCASLoginError();
  // Stores a copy of each argument that is not null; the others stay.
  void setError(const char* catalog, const char* key, const char* param1, const char* param2, const char* param3);
  const char* getCatalog() const { return m_catalog; }
  const char* getKey() const { return m_key; }
  const char* getParam1() const { return m_param1; }
  const char* getParam2() const { return m_param2; }
  const char* getParam3() const { return m_param3; }

 private:
  char* m_catalog = nullptr;
  char* m_key = nullptr;
  char* m_param1 = nullptr;
  char* m_param2 = nullptr;
  char* m_param3 = nullptr;
};

// Signs in to the content server at service (its address normalised, suffix appended) through
// the CAS server it redirects to. ticketCookie: in, a non-empty text takes the signed-in road; out,
// on the form road, a new copy (free) of the Set-Cookie value with "CASTGC=". With expectedCas
// given, a CAS server of another scheme, host or port stops before credentials go
// (ERR_CAS_AUTH_UNEXPECTED_REDIRECT). Results: S_OK; E_INVALIDARG (also for an address that cannot
// be normalised); a negative request result of the first request; E_FAIL; E_ACCESSDENIED when the
// final page lacks the stop text. debugLevel 1 to 3 prints the request trace on the standard
// output, secrets as "***".
VEK_API HRESULT QELCASLogin(const char* expectedCas, const char* service, const char* suffix, const char* user,
                            const char* password, const char* stopText, QELCASLoginError* error,
                            char** ticketCookie, int debugLevel);
// Maps a request result to the catalog key: S_OK for -404, -408, -503 with an error object; S_FALSE
// with "ERR_<step>_FAILED" for another result with a step and an error object; E_FAIL otherwise.
VEK_API HRESULT QELAnalyzeHttpResponseStatusError(HRESULT& result, VEKHttpClient* client, QELCASLoginError* error,
                                                  const char* param, const char* step);

// address without one trailing "/" + "/login?redirect_authn_status=true".
VEK_API VEKUnicodeString QELSysGetAumbrelLoginURL(const VEKUnicodeString& address);
// The end-of-browsing test of a login panel: true without a panel, or when it shows
// ".../api/user/authn/status" with exactly the text "AUTHENTICATED".
VEK_API bool QELSysIsEndOfBrowseLoginAumbrel(IQELSysWebPanel* panel, QELSysTrace* trace);
// True when address's "/api/user/authn/status" answers 200 with exactly "AUTHENTICATED"; the GET's
// result goes to *result when given.
VEK_API bool QELSysIsAumbrelAuthenticated(const VEKUnicodeString& address, HRESULT* result);

// The legacy server's login: QELSysCASLogin with each empty string as null.
VEK_API HRESULT QELSysVorlithLoginUnicode(const VEKUnicodeString& address, const VEKUnicodeString& user,
                                          const VEKUnicodeString& password, const VEKUnicodeString& stopText);
// Do nothing: S_OK.
VEK_API HRESULT QELSysVorlithLogin(const char* address, const char* user, const char* password, const char* stopText);
VEK_API HRESULT QELSysVorlithLogout(VEKUnicodeString address);
