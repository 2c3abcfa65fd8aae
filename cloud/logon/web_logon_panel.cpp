// The web logon panel: construction, the CAS and legacy-server sign-ins and sign-outs, the
// security context, the error and credential dialogs and the outside credentials update.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/communicationhub.h>
#include <veksys/httpclient.h>
#include <veksys/tenants.h>
#include <veksys/webpanel.h>

#include "cloud/cas/cas_client.h"
#include "cloud/logon/logon_state.h"
#include "cloud/logon/logon_text.h"
#include "cloud/logon/web_panel_app.h"
#include "system/frame/group_library.h"

namespace {

using vek::logon::CasAddress;
using vek::logon::CopyOut;
using vek::logon::Text;
using vek::logon::WithSlash;

bool ArgumentPresent(const char* name) {
  int hasValue = 0;
  VEKUnicodeString value;
  return QELSysTSGetArg(name, hasValue, value) == S_OK;
}

// The argument's value when it is present and not empty.
bool ArgumentValue(const char* name, std::string* out) {
  int hasValue = 0;
  VEKUnicodeString value;
  if (QELSysTSGetArg(name, hasValue, value) != S_OK || hasValue == 0 || value.IsEmpty()) return false;
  *out = value.ConvertToChar();
  return true;
}

std::string HubBase() {
  return "http://127.0.0.1:" + std::to_string(GetQELCommunicationHubPort()) + "/QXHub/";
}

std::string HubQuery(const std::string& address, const char* user, const char* params) {
  std::string query = "?Url=" + vek::logon::EncodeComponent(address);
  if (user != nullptr) query += "&UserName=" + vek::logon::EncodeComponent(user);
  if (params != nullptr) query += "&Params=" + vek::logon::EncodeComponent(params);
  return query;
}

VEKUnicodeString Unicode(const std::string& text) { return VEKUnicodeString(text.c_str()); }

// Before a dialog sign-in: a fresh transient ticket-granting ticket when the command line asks.
void TransientStep(WebLogonPanel& panel, CWebPanelApp& app) {
  if (!ArgumentPresent("NeedNewTransient")) return;
  VEKUnicodeString reauth;
  if (panel.GetTransientCASTGC(VEKUnicodeString("service=K9"), reauth, VEKUnicodeString(""), 0) >= 0)
    app.ConsumeTransient(reauth.ConvertToChar());
  QELSysTSResetArg("NeedNewTransient");
}

HRESULT CopyToBuffer(const VEKUnicodeString& text, char* buffer, size_t size) {
  if (buffer == nullptr) return E_INVALIDARG;
  const std::string narrow = Text(text.ConvertToChar());
  if (narrow.size() + 1 > size) return E_FAIL;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return S_OK;
}

using CredentialsUpdateEntry = HRESULT (*)(int mode);
using NlsMessageEntry = HRESULT (*)(const VEKUnicodeString& catalog, const VEKUnicodeString& key,
                                     VEKUnicodeString& message);

}  // namespace

WebLogonPanel::WebLogonPanel(bool option) : m_option(option) { IsQELCommunicationHubOn(); }

WebLogonPanel::WebLogonPanel(const WebLogonPanel& other) = default;
WebLogonPanel& WebLogonPanel::operator=(const WebLogonPanel& other) = default;
WebLogonPanel::~WebLogonPanel() = default;

char* WebLogonPanel::GetCASLoginUrl() {
  const std::string cas = CasAddress();
  return cas.empty() ? nullptr : CopyOut(WithSlash(cas) + "cas/login");
}

char* WebLogonPanel::GetCASLogoutUrl() {
  const std::string cas = CasAddress();
  return cas.empty() ? nullptr : CopyOut(WithSlash(cas) + "cas/logout");
}

HRESULT WebLogonPanel::SetPasswordRequired(bool required) {
  m_passwordRequired = required;
  return S_OK;
}

HRESULT WebLogonPanel::SetUIMode(bool allowed) {
  m_uiAllowed = allowed;
  return S_OK;
}

HRESULT WebLogonPanel::LoginCas(const char* address, const char* user, const char* password, const char* params) {
  if (!vek::logon::LoginPanelAvailable()) return E_FAIL;
  std::string login;
  if (address != nullptr) {
    login = address;
    const bool endsWithLogin = login.size() >= 6 && login.compare(login.size() - 6, 6, "/login") == 0;
    if (!endsWithLogin) login = WithSlash(login) + "login";
  } else {
    char* fallback = GetCASLoginUrl();
    login = Text(fallback);
    std::free(fallback);
  }
  if (IsQELCommunicationHubOn())
    return vek::logon::HubRequest(HubBase() + "LoginCas" + HubQuery(login, user, params), true, password);
  vek::logon::DialogClaim claim;
  if (!claim.Acquired()) return E_FAIL;
  CWebPanelApp app(m_passwordRequired, m_option);
  if (login.find("service=") == std::string::npos) login += "?service=K9";
  std::string userText = Text(user), passwordText = Text(password);
  ArgumentValue("User", &userText);
  ArgumentValue("Password", &passwordText);
  const bool hasUser = user != nullptr || !userText.empty();
  const bool hasPassword = password != nullptr || !passwordText.empty();
  HRESULT result = S_OK;
  if (vek::logon::TestRecordingMode() || !m_uiAllowed || !ArgumentPresent("LoginWithUI")) {
    result = QELSysCASLogin(login.c_str(), hasUser ? userText.c_str() : nullptr,
                            hasPassword ? passwordText.c_str() : nullptr, nullptr);
  } else {
    TransientStep(*this, app);
    app.SetCAS_URL(login.c_str());
    app.SetURL(login.c_str());
    app.SetComment(params);
    const int answer = app.LoginCAS(Unicode(userText), Unicode(passwordText));
    result = answer == 1 ? S_OK : answer;
  }
  if (result >= 0 && result != 2) {
    if (!vek::cas::DumpDirectory().empty()) SavCookies("AUMBREL", CasAddress().c_str());
    CredentialsUpdate(m_credentialsMode);
  }
  return result;
}

HRESULT WebLogonPanel::LoginVorlith(const char* address, const char* user, const char* password, const char* params,
                                    const char*, const char* comment) {
  if (!vek::logon::LoginPanelAvailable()) return E_FAIL;
  std::string page = Text(address);
  // The web panel application is built only once the dialog is ours: building one resets the
  // process-wide dialog state and makes a panel, which would disturb a dialog another caller shows.
  // The hub's sign-in needs none.
  std::optional<CWebPanelApp> app;
  HRESULT result = S_OK;
  std::optional<vek::logon::DialogClaim> claim;
  if (IsQELCommunicationHubOn()) {
    result = vek::logon::HubRequest(HubBase() + "LoginVorlith" + HubQuery(page, user, params), true, password);
    if (result < 0 || result == 2) return result;
  } else {
    page = vek::logon::AddTenant(page, vek::logon::Tenant());
    claim.emplace();
    if (!claim->Acquired()) return E_FAIL;
    app.emplace(m_passwordRequired, m_option);
    if (!page.empty()) app->SetURL(page.c_str());
    app->SetComment(comment);
    char* casLogin = GetCASLoginUrl();
    const bool hasCasLogin = casLogin != nullptr;
    std::free(casLogin);
    if (!vek::logon::TestRecordingMode() || !hasCasLogin) {
      TransientStep(*this, *app);
      const int answer = app->LoginVorlith(Unicode(Text(user)), Unicode(Text(password)), Unicode(Text(params)));
      result = answer == 1 ? S_OK : answer;
    } else {
      // The form sign-in builds its own; nothing was shown here.
      app.reset();
      claim->Release();
      result = LoginCas(nullptr, user, password, comment);
    }
    if (result < 0 || result == 2) return result;
  }
  QELSysTenantDataSingletonInitCAS();
  const std::string cas = CasAddress();
  if (!vek::cas::DumpDirectory().empty()) {
    const size_t query = page.find('?');
    const size_t slash = page.rfind('/', query == std::string::npos ? std::string::npos : query);
    SavCookies("TESSIVO", (slash == std::string::npos ? page : page.substr(0, slash)).c_str());
    if (!cas.empty()) SavCookies("AUMBREL", cas.c_str());
  }
  CredentialsUpdate(m_credentialsMode);
  m_signedIn = true;
  if (!cas.empty()) CWebPanelApp::SetCASFlag(true);
  if (CWebPanelApp::IsCASLogin()) {
    m_password = vek::logon::SsoPassword().c_str();
    VEKUnicodeString casUser, email;
    if (!cas.empty() && CheckIfCASValidFromCASUrl(Unicode(cas), casUser, email, nullptr, 0) >= 0 &&
        !casUser.IsEmpty())
      m_userName = casUser;
    else
      m_userName = vek::logon::SsoUser().c_str();
  } else {
    // Without a dialog (the hub's sign-in) no user came back: the placeholders.
    m_userName = "";
    m_password = "";
    if (app) {
      app->LoginVorlithGetUserName(m_userName);
      app->LoginVorlithGetUserPassword(m_password);
    }
    if (m_userName.IsEmpty()) m_userName = vek::logon::SsoUser().c_str();
    if (m_password.IsEmpty()) m_password = vek::logon::SsoPassword().c_str();
  }
  return result;
}

HRESULT WebLogonPanel::LoginForLogoutVorlith(const char* address, const char* user, const char* password,
                                             const char* params) {
  return LoginVorlith(address, user, password, params, nullptr, nullptr);
}

HRESULT WebLogonPanel::LoginAfterLogoutVorlith(const char* server, const char* user, const char* password,
                                               const char* params) {
  if (server == nullptr) return E_FAIL;
  const std::string page = WithSlash(server) + "wbzLogout.jsp";
  return LoginVorlith(page.c_str(), user, password, params, nullptr, nullptr);
}

HRESULT WebLogonPanel::LoginGeneric(const char* address, const char*, const char* comment) {
  if (address != nullptr) return E_FAIL;
  vek::logon::DialogClaim claim;
  if (!claim.Acquired()) return E_FAIL;
  CWebPanelApp app(m_passwordRequired, m_option);
  app.SetComment(comment);
  const int answer = app.LoginGeneric();
  return answer == 1 ? S_OK : answer;
}

HRESULT WebLogonPanel::LoginVorlithGetUserName(VEKUnicodeString& user) {
  user = m_userName;
  return S_OK;
}

HRESULT WebLogonPanel::LoginVorlithGetUserName(char* buffer, size_t size) { return CopyToBuffer(m_userName, buffer, size); }

HRESULT WebLogonPanel::LoginVorlithGetUserPassword(VEKUnicodeString& password) {
  password = m_password;
  return S_OK;
}

HRESULT WebLogonPanel::LoginVorlithGetUserPassword(char* buffer, size_t size) {
  return CopyToBuffer(m_password, buffer, size);
}

HRESULT WebLogonPanel::LogoutCas(const char* address) {
  vek::logon::DialogClaim claim;
  if (!claim.Acquired()) return E_FAIL;
  CWebPanelApp app(m_passwordRequired, m_option);
  std::string logout;
  if (address != nullptr) {
    logout = address;
    const bool endsWithCas = logout.size() >= 4 && logout.compare(logout.size() - 4, 4, "/cas") == 0;
    if (!endsWithCas) logout = WithSlash(logout) + "cas/";
  } else {
    // The sign-out adds "/logout" itself: the logout address would end in "logout/logout".
    const std::string cas = CasAddress();
    if (!cas.empty()) logout = WithSlash(cas) + "cas";
  }
  return QELSysCASLogout(Unicode(logout));
}

HRESULT WebLogonPanel::LogoutVorlith(const char* server) {
  if (server == nullptr) return E_FAIL;
  std::string address = WithSlash(server) + "servlet/logout";
  if (!vek::logon::Tenant().empty())
    address += "?tenant=" + vek::logon::EncodeComponent(vek::logon::Tenant()) + "&preferred=true";
  VEKHttpClient client(nullptr, 1, 1);
  vek::cas::Body dropped;
  int keep = 0;
  const int result = client.Get(address.c_str(), vek::cas::kKeepConnection, &dropped.data, &dropped.length, &keep);
  m_signedIn = false;
  m_userName = "";
  m_password = "";
  return result;
}

HRESULT WebLogonPanel::SetSecurityContextVorlith(const char* address, const char* params, bool page) {
  if (IsQELCommunicationHubOn()) {
    std::string url = "http://localhost:" + std::to_string(GetQELCommunicationHubPort()) +
                      "/QXHub/SetSecurityContext?Url=" + vek::logon::EncodeComponent(Text(address));
    if (params != nullptr) url += "&Params=" + vek::logon::EncodeComponent(params);
    url += std::string("&Bool=") + (page ? "1" : "0");
    return vek::logon::HubRequest(url, false, nullptr);
  }
  if (address == nullptr) return E_FAIL;
  vek::logon::DialogClaim claim;
  if (!claim.Acquired()) return E_FAIL;
  std::string pageAddress = address;
  if (page) {
    pageAddress = WithSlash(pageAddress) + "common/wbzSecurityContextSelection.jsp";
    const char* choice = ArgumentPresent("Prfctx") ? "preferred=true" : "disableAutoLogin=true";
    const std::string& tenant = vek::logon::Tenant();
    pageAddress += tenant.empty() ? std::string("?") + choice
                                  : "?tenant=" + vek::logon::EncodeComponent(tenant) + "&" + choice;
  }
  CWebPanelApp app(m_passwordRequired, m_option);
  app.SetURL(pageAddress.c_str());
  app.SetComment(params);
  const int answer = app.SetSecurityContextVorlith();
  return answer == 1 ? S_OK : answer;
}

HRESULT WebLogonPanel::SetSecurityContextVorlithWithCTX(const char* address, const char* params) {
  if (address == nullptr) return E_FAIL;
  return SetSecurityContextVorlith(address, params, false);
}

HRESULT WebLogonPanel::DisplayError(VEKUnicodeString catalog, VEKUnicodeString key, VEKUnicodeString fallback) {
  vek::logon::DialogClaim claim;
  if (!claim.Acquired()) return E_FAIL;
  VEKUnicodeString message;
  HRESULT result = E_FAIL;
  if (!catalog.IsEmpty() && !key.IsEmpty()) {
    if (auto lookup = reinterpret_cast<NlsMessageEntry>(vek::frame::GroupLibraryFunction("GetNLSMessageForVelnorTS"))) {
      lookup(catalog, key, message);
      result = S_OK;
    }
  } else {
    message = fallback;
  }
  if (message.IsEmpty()) return result;
  CWebPanelApp app(m_passwordRequired, m_option);
  const int answer = app.DisplayError(message);
  return answer == 1 ? S_OK : answer;
}

LoginInfo* WebLogonPanel::GetCredential(const char* address, const char*, const char*, const char* comment) {
  vek::logon::DialogClaim claim;
  if (!claim.Acquired()) return nullptr;
  CWebPanelApp app(m_passwordRequired, m_option);
  auto* record = static_cast<LoginInfo*>(std::calloc(1, sizeof(LoginInfo)));
  if (record == nullptr) return nullptr;
  app.SetURL(address);
  app.SetComment(comment);
  if (app.GetCredential() == 1) {
    VEKUnicodeString user, password;
    if (app.GetUsername(user) == S_OK) record->userName = CopyOut(Text(user.ConvertToChar()));
    if (app.GetPassword(password) == S_OK) record->password = CopyOut(Text(password.ConvertToChar()));
  }
  return record;
}

HRESULT WebLogonPanel::CredentialsUpdate(int mode) {
  static std::mutex credentials;
  const std::lock_guard<std::mutex> hold(credentials);
  auto update = reinterpret_cast<CredentialsUpdateEntry>(vek::frame::GroupLibraryFunction("QELSysCredentialsUpdate"));
  return update != nullptr ? update(mode) : E_FAIL;
}
