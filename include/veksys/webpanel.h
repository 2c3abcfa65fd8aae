// The interactive login panel of an outside library (a dialog with a browser) as the sign-in code
// drives it, and the web logon panel's CAS address.
#pragma once

#include <functional>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// The panel's operations in their slot order; an outside library's panel implements all of them.
// Run answers 1 (done), 2 (cancelled) or another value (failure, with the last error set).
class IQELSysWebPanel {
 public:
  using EndOfBrowse = std::function<bool(IQELSysWebPanel*)>;

  virtual int Run() = 0;
  virtual HRESULT SetStartURL(const VEKUnicodeString& address) = 0;
  // The address to open; null clears it.
  virtual HRESULT Navigate(const char* address) = 0;
  virtual HRESULT SetURL(const VEKUnicodeString& address) = 0;
  virtual HRESULT SetUserName(const VEKUnicodeString& user) = 0;
  virtual HRESULT SetPassword(const VEKUnicodeString& password) = 0;
  virtual HRESULT SetParams(const VEKUnicodeString& params) = 0;
  virtual HRESULT SetAuxText(const char* text) = 0;
  virtual HRESULT SetComment(const VEKUnicodeString& comment) = 0;
  virtual HRESULT SetErrorMessage(const VEKUnicodeString& message) = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT SetMode(int mode) = 0;
  // Called after each page; true ends the browsing. An empty callable clears it.
  virtual HRESULT SetEndOfBrowseCallback(EndOfBrowse callback) = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT GetCurrentURL(VEKUnicodeString& address) = 0;
  virtual HRESULT GetPageText(VEKUnicodeString& text) = 0;
  virtual HRESULT GetPageInfo(VEKUnicodeString& info) = 0;
  virtual HRESULT GetUserName(VEKUnicodeString& user) = 0;
  virtual HRESULT GetPassword(VEKUnicodeString& password) = 0;
  virtual HRESULT SetPasswordRequired(bool required) = 0;
  virtual bool IsLogonDone() = 0;
  virtual HRESULT Close(int code) = 0;
  // With 1 the panel deletes itself.
  virtual HRESULT Release(int destroy) = 0;

 protected:
  virtual ~IQELSysWebPanel() = default;
};

class VEKSysTSUnicodeString;

// What GetCredential hands out: seven pointer-sized fields, all null but the user name and the
// password (newly allocated narrow texts, null when the dialog reported none). The caller frees
// the two texts and the record with free.
struct LoginInfo {
  void* reserved1 = nullptr;
  void* reserved2 = nullptr;
  char* userName = nullptr;
  char* password = nullptr;
  void* reserved5 = nullptr;
  void* reserved6 = nullptr;
  void* reserved7 = nullptr;
};

// The interactive sign-in of an application: to the CAS server, to the legacy server or to a
// generic page, through the communication hub when it is on, else through a web panel dialog or
// the CAS login form; the CAS service, proxy and transient tickets; sign-out. Any thread may call;
// one dialog runs at a time in the process, a second one fails at once with E_FAIL. A host without
// a panel library refuses every dialog with 0x80070032 (ERROR_NOT_SUPPORTED).
class VEK_API WebLogonPanel {
 public:
  // Asks IsQELCommunicationHubOn once, which fixes the hub port for the process.
  explicit WebLogonPanel(bool option = true);
  WebLogonPanel(const WebLogonPanel& other);
  WebLogonPanel& operator=(const WebLogonPanel& other);
  virtual ~WebLogonPanel();

  // TYARROWINER_CAS_URL with a "/" added unless it ends with one, newly allocated (free); null when
  // unset or shorter than eight characters.
  static char* GetCASUrl();
  // The CAS address + "cas/login" or "cas/logout", newly allocated (free); null without one.
  char* GetCASLoginUrl();
  char* GetCASLogoutUrl();

  // Signs in to the CAS server at address (its login page; null: GetCASLoginUrl): S_OK, 2 when the
  // user cancelled, the hub's number, or a failure (E_FAIL for an unavailable login panel or a
  // busy dialog; E_ACCESSDENIED when the hub's port is not this user's). Each text may be null.
  HRESULT LoginCas(const char* address, const char* user, const char* password, const char* params);
  // Signs in to the legacy server's page address (the tenant put into its query); fifth is not
  // read. As LoginCas; on success the user name and password (or the single-sign-on placeholders).
  HRESULT LoginVorlith(const char* address, const char* user, const char* password, const char* params,
                       const char* fifth, const char* comment);
  HRESULT LoginForLogoutVorlith(const char* address, const char* user, const char* password, const char* params);
  // LoginVorlith on server + "wbzLogout.jsp": E_FAIL for a null server.
  HRESULT LoginAfterLogoutVorlith(const char* server, const char* user, const char* password, const char* params);
  // A dialog on the current page: E_FAIL for a non-null address or a busy dialog; second is not read.
  HRESULT LoginGeneric(const char* address, const char* second, const char* comment);
  // The user name or password of the last legacy sign-in: S_OK; the buffer forms E_INVALIDARG for a
  // null buffer and E_FAIL when size does not hold the text with its NUL (nothing written).
  HRESULT LoginVorlithGetUserName(VEKUnicodeString& user);
  HRESULT LoginVorlithGetUserName(char* buffer, size_t size);
  HRESULT LoginVorlithGetUserPassword(VEKUnicodeString& password);
  HRESULT LoginVorlithGetUserPassword(char* buffer, size_t size);
  // Signs out at address ("/cas" kept, else + "cas/"; null: GetCASLogoutUrl) + "/logout".
  HRESULT LogoutCas(const char* address);
  // GET server + "servlet/logout" (with the tenant); clears the signed-in state. E_FAIL for null.
  HRESULT LogoutVorlith(const char* server);

  // A service ticket for service (signing in when the CAS server shows its login page, at most
  // three times): S_OK with *ticket newly allocated (free); E_FAIL for a null argument, no CAS
  // address, no ticket in the answer, a failed sign-in or a fourth login page.
  HRESULT GetServiceTicket(const char* service, char** ticket);
  HRESULT GetServiceTicket(const char* service, VEKUnicodeString& ticket);
  HRESULT GetServiceTicket(const char* service, VEKSysTSUnicodeString& ticket);
  // Signs in, then asks the public services named by the settings VEKSYS_PROXY_CAS_HOST and
  // VEKSYS_PROXY_COMMUNITY_HOST (E_FAIL when unset): the last result. The output is not filled.
  HRESULT GetProxyTicket(const char* service, char** ticket);
  HRESULT GetProxyTicket(const char* service, VEKUnicodeString& ticket);
  HRESULT GetProxyTicket(const char* service, VEKSysTSUnicodeString& ticket);
  // The re-authentication address of a transient ticket-granting ticket for service, from the CAS
  // address cas (empty: QELSysGetCASUrl); mode goes to CredentialsUpdate later. S_OK; E_FAIL for an
  // answer without the address or of another status; 0x803D0005 when the server still answers 302
  // after two sign-ins; a failed request's or sign-in's result.
  HRESULT GetTransientCASTGC(const VEKUnicodeString& service, VEKUnicodeString& reauthAddress,
                             const VEKUnicodeString& cas, int mode);
  // The user a CAS server vouches for with ticket: S_OK with *user newly allocated (free); E_FAIL
  // for a null argument, no CAS address or an answer without "<cas:user>"; a failed request's result.
  HRESULT ValidateTicket(const char* service, const char* ticket, char** user);
  // The same; E_FAIL for a null service or an empty ticket.
  HRESULT ValidateTicket(const char* service, const VEKUnicodeString& ticket, VEKUnicodeString& user);

  // The legacy server's security context: its selection page when page is set.
  HRESULT SetSecurityContextVorlith(const char* address, const char* params, bool page);
  // The same without the selection page; E_FAIL for a null address.
  HRESULT SetSecurityContextVorlithWithCTX(const char* address, const char* params);
  // Shows the message of catalog and key (the group library's), else fallback, in a dialog.
  HRESULT DisplayError(VEKUnicodeString catalog, VEKUnicodeString key, VEKUnicodeString fallback);
  // Asks the user for a credential at address: a new record (free, see LoginInfo), or null for a
  // busy dialog or without memory. The second and third texts are not read.
  LoginInfo* GetCredential(const char* address, const char* second, const char* third, const char* comment);

  HRESULT SetPasswordRequired(bool required);
  // false: LoginCas signs in through the login form, never a dialog.
  HRESULT SetUIMode(bool allowed);

 protected:
  // The group library's QELSysCredentialsUpdate with mode: its result, E_FAIL when it is missing.
  HRESULT CredentialsUpdate(int mode);

 private:
  bool m_signedIn = false;
  VEKUnicodeString m_userName;
  VEKUnicodeString m_password;
  bool m_passwordRequired = false;
  bool m_option = true;
  bool m_uiAllowed = true;
  int m_credentialsMode = 0;
};

// false makes LoginCas and LoginVorlith fail with E_FAIL (process-wide). Thread-safe.
VEK_API void SetLoginPanelAvailability(bool available);
