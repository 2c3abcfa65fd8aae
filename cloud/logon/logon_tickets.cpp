// The web logon panel's tickets: service, proxy and transient tickets and ticket validation.
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/httptools.h>
#include <veksys/tsunicodestring.h>
#include <veksys/webpanel.h>

#include "cloud/logon/logon_state.h"
#include "cloud/logon/logon_text.h"
#include "platform/system/environ.h"

namespace {

using vek::logon::CasAddress;
using vek::logon::CopyOut;
using vek::logon::Text;

// A server that keeps showing its login page after successful sign-ins is not signing the user in.
constexpr int kServiceTicketSignIns = 3;
constexpr int kTransientAttempts = 3;
constexpr HRESULT kNotSignedIn = static_cast<HRESULT>(0x803D0005u);

template <typename Out>
HRESULT TicketInto(HRESULT (WebLogonPanel::*get)(const char*, char**), WebLogonPanel* panel, const char* service,
                   Out& ticket) {
  char* text = nullptr;
  const HRESULT result = (panel->*get)(service, &text);
  ticket = text != nullptr ? text : "";
  std::free(text);
  return result;
}

}  // namespace

HRESULT WebLogonPanel::GetServiceTicket(const char* service, char** ticket) {
  if (service == nullptr || ticket == nullptr) return E_FAIL;
  char* login = GetCASLoginUrl();
  const std::string loginAddress = Text(login);
  std::free(login);
  if (loginAddress.empty()) return E_FAIL;
  std::string parameter;
  if (!vek::logon::ServiceParameter(service, &parameter)) return E_FAIL;
  const std::string address = loginAddress + "?service=" + parameter;
  vek::logon::Fetched answer = vek::logon::FetchNoRedirect(address);
  int signIns = 0;
  // A 200 is the login page: the user is not signed in yet.
  while (answer.result >= 0 && answer.status == 200) {
    if (signIns == kServiceTicketSignIns) return E_FAIL;
    ++signIns;
    // A failed sign-in leaves no ticket to take: the answer is the ticket request's own E_FAIL.
    if (LoginCas(address.c_str(), nullptr, nullptr, nullptr) < 0) return E_FAIL;
    answer = vek::logon::FetchNoRedirect(address);
  }
  std::string cut;
  if (answer.result < 0 || !vek::logon::CutTicket(answer.redirect, &cut)) return E_FAIL;
  *ticket = CopyOut(cut);
  return *ticket != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WebLogonPanel::GetServiceTicket(const char* service, VEKUnicodeString& ticket) {
  return TicketInto(static_cast<HRESULT (WebLogonPanel::*)(const char*, char**)>(&WebLogonPanel::GetServiceTicket),
                    this, service, ticket);
}

HRESULT WebLogonPanel::GetServiceTicket(const char* service, VEKSysTSUnicodeString& ticket) {
  return TicketInto(static_cast<HRESULT (WebLogonPanel::*)(const char*, char**)>(&WebLogonPanel::GetServiceTicket),
                    this, service, ticket);
}

HRESULT WebLogonPanel::GetProxyTicket(const char* service, char** ticket) {
  if (service == nullptr || ticket == nullptr) return E_FAIL;
  char* login = GetCASLoginUrl();
  const std::string loginAddress = Text(login);
  std::free(login);
  if (loginAddress.empty()) return E_FAIL;
  // The public services are settings of the host: no built-in address receives the sign-in.
  std::string casHost, communityHost;
  if (!vek::platform::GetEnvironmentValue("VEKSYS_PROXY_CAS_HOST", &casHost) || casHost.empty() ||
      !vek::platform::GetEnvironmentValue("VEKSYS_PROXY_COMMUNITY_HOST", &communityHost) || communityHost.empty())
    return E_FAIL;
  HRESULT result = LoginCas(loginAddress.c_str(), nullptr, nullptr, nullptr);
  if (result < 0) return result;
  const std::string community = "https://" + communityHost;
  const std::string targets[] = {
      "https://" + casHost + "/cas/login?service=" + vek::logon::EncodeComponent(community + "/api/aumbrel/login"),
      community + "/api/index/getconfig",
      community + "/api/user/getpt/target_apikey/STELMO",
  };
  for (const std::string& target : targets) result = vek::logon::FetchNoRedirect(target).result;
  return result;
}

// The proxy ticket is not taken from the answers: the string forms give an empty text.
HRESULT WebLogonPanel::GetProxyTicket(const char* service, VEKUnicodeString& ticket) {
  const HRESULT result = TicketInto(
      static_cast<HRESULT (WebLogonPanel::*)(const char*, char**)>(&WebLogonPanel::GetProxyTicket), this, service,
      ticket);
  ticket = "";
  return result;
}

HRESULT WebLogonPanel::GetProxyTicket(const char* service, VEKSysTSUnicodeString& ticket) {
  const HRESULT result = TicketInto(
      static_cast<HRESULT (WebLogonPanel::*)(const char*, char**)>(&WebLogonPanel::GetProxyTicket), this, service,
      ticket);
  ticket = "";
  return result;
}

HRESULT WebLogonPanel::GetTransientCASTGC(const VEKUnicodeString& service, VEKUnicodeString& reauthAddress,
                                          const VEKUnicodeString& cas, int mode) {
  m_credentialsMode = mode;
  std::string casAddress = cas.IsEmpty() ? CasAddress() : std::string(cas.ConvertToChar());
  while (!casAddress.empty() && casAddress.back() == '/') casAddress.pop_back();
  std::string address = casAddress + "/api/authenticated/cas/transient";
  if (!service.IsEmpty()) {
    VEKUnicodeString coded;
    const HRESULT encoded = QELEncodeURIComponent(service, coded, 0);
    if (encoded < 0) return encoded;
    address += "?service=" + std::string(coded.ConvertToChar());
  }
  for (int attempt = 1; attempt <= kTransientAttempts; ++attempt) {
    const vek::logon::Fetched answer = vek::logon::FetchNoRedirect(address);
    if (answer.result < 0) return answer.result;
    if (answer.status == 200) {
      std::string url;
      if (!answer.hasBody || !vek::logon::ReadReauthUrl(answer.body, &url)) return E_FAIL;
      reauthAddress = url.c_str();
      return S_OK;
    }
    if (answer.status != 302) return E_FAIL;
    // Still not signed in after the last attempt: the sign-ins did not take.
    if (attempt == kTransientAttempts) return kNotSignedIn;
    const HRESULT signedIn = LoginCas(nullptr, nullptr, nullptr, nullptr);
    if (signedIn < 0) return signedIn;
  }
  return kNotSignedIn;
}

HRESULT WebLogonPanel::ValidateTicket(const char* service, const char* ticket, char** user) {
  if (service == nullptr || ticket == nullptr || user == nullptr) return E_FAIL;
  const std::string cas = CasAddress();
  if (cas.empty()) return E_FAIL;
  std::string parameter;
  if (!vek::logon::ServiceParameter(service, &parameter)) return E_FAIL;
  const std::string address =
      cas + "cas/proxyValidate?service=" + parameter + "&ticket=" + vek::logon::EncodeComponent(ticket);
  const vek::logon::Fetched answer = vek::logon::FetchNoRedirect(address);
  if (answer.result < 0) return answer.result;
  std::string name;
  if (!vek::logon::ReadCasUser(answer.body, &name)) return E_FAIL;
  *user = CopyOut(name);
  return *user != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WebLogonPanel::ValidateTicket(const char* service, const VEKUnicodeString& ticket, VEKUnicodeString& user) {
  if (service == nullptr || ticket.IsEmpty()) return E_FAIL;
  char* name = nullptr;
  const HRESULT result = ValidateTicket(service, ticket.ConvertToChar(), &name);
  if (result == S_OK) user = name;
  std::free(name);
  return result;
}
