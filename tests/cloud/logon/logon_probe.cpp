// The web logon panel in a process of its own, for what is fixed once per process: the hub's port
// (QELCommunicationHub), the tenant (VQ_ONLINE_INSTANCE) and the trace configuration.
// Modes: "hub ADDRESS" signs in through the hub and prints each result; "tenant BASE" prints the
// pages the legacy sign-in, sign-out and security context ask for; "recording BASE" signs in to the
// CAS server at BASE in test-recording mode; "secrets BASE" runs sign-ins
// and tickets with secret credentials against the CAS server at BASE (traced by the caller);
// "factory" runs a dialog with the panel of whatever panel library the loader finds.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <veksys/cmdargs.h>
#include <veksys/webpanel.h>

#include "platform/system/environ.h"
#include "tests/cloud/logon/test_panel.h"

namespace {

using vek::test::logon::Script;
using vek::test::logon::UseTestPanel;

int Hub(const char* address) {
  WebLogonPanel panel;
  std::printf("cas %d\n", static_cast<int>(panel.LoginCas(address, "u", "pw", nullptr)));
  std::printf("vorlith %d\n", static_cast<int>(panel.LoginVorlith("http://v/p", "u", "pw", "a&b", nullptr, nullptr)));
  std::printf("context %d\n", static_cast<int>(panel.SetSecurityContextVorlith("http://v", "p", true)));
  return 0;
}

void PrintCalls(const char* prefix) {
  for (const std::string& call : Script().calls)
    if (call.rfind(prefix, 0) == 0) std::printf("%s\n", call.c_str());
}

int Tenant(const std::string& base) {
  WebLogonPanel panel;
  for (const char* page : {"/p?x=1", "/p", "/p?tenant=U"}) {
    UseTestPanel().pages = {{"http://v/common/wbzNavigator.jsp", ""}};
    panel.LoginVorlith(("http://v" + std::string(page)).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    PrintCalls("SetURL ");
  }
  UseTestPanel().pages = {{"http://v/common/wbzNavigator.jsp", ""}};
  panel.SetSecurityContextVorlith("http://v", nullptr, true);
  PrintCalls("SetURL ");
  std::printf("logout %d\n", static_cast<int>(panel.LogoutVorlith((base + "/v").c_str())));
  return 0;
}

// GXR_HBV_REC names a path that exists: the sign-ins take the form, never a dialog.
int Recording(const std::string& base) {
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", base.c_str());
  const VEKUnicodeString user("u"), password("pw"), ui("True");
  QELSysTSAddArg("User", &user);
  QELSysTSAddArg("Password", &password);
  QELSysTSAddArg("LoginWithUI", &ui);
  UseTestPanel().pages = {{base + "/K9?ticket=ST-1", ""}};
  WebLogonPanel panel;
  std::printf("cas %d\n", static_cast<int>(panel.LoginCas(nullptr, nullptr, nullptr, nullptr)));
  std::printf("vorlith %d\n",
              static_cast<int>(panel.LoginVorlith("http://v/wbzLogin.jsp", nullptr, nullptr, nullptr, nullptr, nullptr)));
  std::printf("runs %d\n", Script().runs);
  return 0;
}

int Secrets(const std::string& base) {
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", base.c_str());
  const VEKUnicodeString user("u"), password("pw-secret-1"), ui("True");
  QELSysTSAddArg("User", &user);
  QELSysTSAddArg("Password", &password);
  WebLogonPanel panel;
  std::printf("form %d\n", static_cast<int>(panel.LoginCas(nullptr, "u", "pw-secret-1", nullptr)));
  char* ticket = nullptr;
  std::printf("ticket %d\n", static_cast<int>(panel.GetServiceTicket("K9", &ticket)));
  std::free(ticket);
  char* name = nullptr;
  std::printf("validate %d\n", static_cast<int>(panel.ValidateTicket("K9", "ST-secret-5", &name)));
  std::free(name);
  QELSysTSAddArg("LoginWithUI", &ui);
  UseTestPanel().pages = {{base + "/K9?ticket=ST-secret-6", ""}};
  std::printf("dialog %d\n", static_cast<int>(panel.LoginCas(nullptr, "u", "pw-secret-1", nullptr)));
  UseTestPanel().pages = {
      {"http://h/end", "Success: true\r\nUsername: bob\r\nIdentifierLen: 9\r\nIdentifier: id-secret\r\n"}};
  LoginInfo* info = panel.GetCredential("http://h/start?ticket=ST-secret-7", nullptr, nullptr, nullptr);
  std::printf("credential %s\n", info != nullptr && info->password != nullptr ? info->password : "(none)");
  if (info != nullptr) {
    std::free(info->userName);
    std::free(info->password);
    std::free(info);
  }
  // The legacy dialog finds the ticket-granting cookie of the sign-ins above and keeps it as "Cas".
  vek::test::logon::PanelScript& legacy = UseTestPanel();
  legacy.pages = {{"http://v/common/wbzNavigator.jsp", ""}};
  legacy.passwordBack = "pw-secret-2";
  const HRESULT vorlith =
      panel.LoginVorlith("http://v/wbzLogin.jsp?ticket=ST-secret-8", "u", "pw-secret-1", nullptr, nullptr, nullptr);
  int hasValue = 0;
  VEKUnicodeString cas;
  const bool held = QELSysTSGetArg("Cas", hasValue, cas) == S_OK && !cas.IsEmpty();
  std::printf("vorlith %d cas %d\n", static_cast<int>(vorlith), held ? 1 : 0);
  return 0;
}

// No test hook: the panel comes from the library the loader finds, or there is none.
int Factory() {
  WebLogonPanel panel;
  std::printf("generic %d\n", static_cast<int>(panel.LoginGeneric(nullptr, nullptr, nullptr)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "factory") return Factory();
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "hub") return Hub(argv[2]);
  if (mode == "tenant") return Tenant(argv[2]);
  if (mode == "secrets") return Secrets(argv[2]);
  if (mode == "recording") return Recording(argv[2]);
  return 2;
}
