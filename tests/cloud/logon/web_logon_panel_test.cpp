// The web logon panel with the hub off, against a loopback CAS and legacy server and the scripted
// panel: the form and dialog sign-ins, sign-outs, the legacy sign-in's results, the security
// context, the error and credential dialogs, and a host without a panel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <veksys/cmdargs.h>
#include <veksys/tenants.h>
#include <veksys/webpanel.h>

#include "system/frame/group_library.h"
#include "tests/cloud/logon/logon_peer.h"
#include "tests/cloud/logon/test_panel.h"

namespace {

using vek::test::logon::Called;
using vek::test::logon::CasServer;
using vek::test::logon::Script;
using vek::test::logon::UseTestPanel;

// A null value registers the argument with no value at all, which the tests use for arguments
// whose mere presence counts, such as "NeedNewTransient" and "Prfctx".
void SetArgument(const char* name, const char* value) {
  // Built even when value is null, because the pointer passed below needs an object that lives
  // through the call.
  const VEKUnicodeString text(value);
  QELSysTSAddArg(name, value != nullptr ? &text : nullptr);
}

// The process's cookie dump folder, emptied.
std::string FreshDumpFolder() {
  const std::string dump = vek::test::cas::DumpFolder();
  // An empty name is handed back before anything is deleted, so callers assert that the result is
  // not empty before they go on.
  if (dump.empty()) return dump;
  std::filesystem::remove_all(dump);
  std::filesystem::create_directory(dump);
  // Replaces the mode the new folder got from the process's umask, leaving access to the owner
  // alone.
  std::filesystem::permissions(dump, std::filesystem::perms::owner_all);
  return dump;
}

// The group library's stand-in, named once per process.
void UseGroupStandIn() {
  static const bool named = (vek::frame::SetGroupLibraryName(VEKSYS_TESTLIB_DIR "/logon_kr4group_testlib"), true);
  (void)named;
}

// Each test gets its own server and panel, but arguments, script, panel factory and environment
// belong to the process and outlive a test. SetUp resets the arguments and the script; a test that
// must run without a CAS address unsets TYARROWINER_CAS_URL itself.
class LogonPanel : public testing::Test {
 protected:
  // A server that did not start fails the assertion here, and googletest then skips the test body
  // instead of letting every request in it fail.
  void SetUp() override {
    ASSERT_TRUE(server.Started());
    // These are the values the later checks look for, as in "username=u&password=pw" and
    // "SetUserName u".
    vek::test::logon::SetCommandLineCredentials("u", "pw");
    QELSysTSResetArg("LoginWithUI");
    QELSysTSResetArg("NeedNewTransient");
    QELSysTSResetArg("Prfctx");
    UseTestPanel();
  }
  // The availability switch is process-wide. Restoring it here rather than in the test that turns
  // it off keeps later tests working even when that test stops early.
  void TearDown() override { SetLoginPanelAvailability(true); }
  // A plain substring search. The tab that ends the expected requests pins the end of the address,
  // so "GET /cas/logout\t" does not match a longer path or one with a query.
  bool Logged(const std::string& line) { return server.Log().find(line) != std::string::npos; }
  CasServer server;
  WebLogonPanel panel;
};

// With no "LoginWithUI" argument, LoginCas signs in by fetching the form and posting it. "/cas"
// and "/cas/" both lead to /cas/login with the service K9 added, and so does a null address.
TEST_F(LogonPanel, FormSignInAddresses) {
  struct Case {
    std::string address;  // appended to the server's address; "-" for none
    const char* request;
  } cases[] = {
      {"/cas/login", "GET /cas/login?service=K9\t"},
      {"/cas", "GET /cas/login?service=K9\t"},
      {"/cas/", "GET /cas/login?service=K9\t"},
      {"-", "GET /cas/login?service=K9\t"},
      {"/cas/login?service=X", "GET /cas/login?service=X/login\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Empties the record of the previous case; otherwise the count of one POST below would grow
    // with each pass.
    server.Reset();
    const std::string address = server.Base() + c.address;
    EXPECT_EQ(panel.LoginCas(c.address == "-" ? nullptr : address.c_str(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(Logged(c.request)) << server.Log();
    EXPECT_EQ(server.Count("POST /cas/login"), 1);
  }
  EXPECT_EQ(Script().runs, 0);
}

// The dialog needs both the argument and the UI mode. The first pass has the UI on but no
// argument, the second has the argument but the UI off, and both must fall back to the posted
// form.
TEST_F(LogonPanel, FormSignInWhenTheDialogIsNotAsked) {
  // Without "LoginWithUI", or with the UI turned off, no dialog shows.
  for (const bool withArgument : {false, true}) {
    SCOPED_TRACE(withArgument);
    server.Reset();
    if (withArgument) SetArgument("LoginWithUI", "True");
    panel.SetUIMode(!withArgument);
    EXPECT_EQ(panel.LoginCas(nullptr, "x", "y", nullptr), S_OK);
    EXPECT_EQ(server.Count("POST /cas/login"), 1);
    // The command-line credentials take the place of those given.
    EXPECT_NE(server.Log().find("username=u&password=pw"), std::string::npos) << server.Log();
  }
  EXPECT_EQ(Script().runs, 0);
}

// The end-of-browsing test that LoginCas installs is run on each scripted page. The login form
// must not end the browsing; the page with a ticket does.
TEST_F(LogonPanel, DialogSignIn) {
  SetArgument("LoginWithUI", "True");
  struct Case {
    const char* name;
    const char* page;
    HRESULT result;
  } cases[] = {
      {"ticket page", "/K9?ticket=ST-1", S_OK},
      {"cancelled", "/elsewhere", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On "/elsewhere" the pages run out with no end, so Run answers 2 and LoginCas passes that on
    // as its result.
    UseTestPanel().pages = {{server.Base() + "/cas/login", "form"}, {server.Base() + c.page, ""}};
    EXPECT_EQ(panel.LoginCas(nullptr, nullptr, nullptr, "params"), c.result);
    EXPECT_TRUE(Called("SetURL " + server.Base() + "/cas/login?service=K9"));
    EXPECT_TRUE(Called("SetComment params"));
    EXPECT_TRUE(Called("SetUserName u"));
    // Compares two truths: the panel is closed with 0 when the sign-in was cancelled, and must not
    // be when it succeeded.
    EXPECT_EQ(Called("Close 0"), c.result == 2);
  }
  // The ticket from the dialog is enough, so nothing is posted to the form in either case.
  EXPECT_EQ(server.Count("POST /cas/login"), 0);
}

// A sign-in that finds "NeedNewTransient" shows a second dialog at the address the server names,
// then removes the argument. Both the CAS and the legacy sign-in must do so.
TEST_F(LogonPanel, DialogSignInConsumesANewTransient) {
  SetArgument("LoginWithUI", "True");
  server.Config("transient_body={\"xzqr_reauth_url\":\"http://r/x\"}");
  struct Case {
    const char* name;
    bool legacy;
    std::string endPage;
  } cases[] = {
      {"CAS", false, server.Base() + "/K9?ticket=ST-1"},
      {"legacy server", true, "http://v/common/wbzNavigator.jsp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each pass, since the sign-in before it has used the argument up.
    SetArgument("NeedNewTransient", nullptr);
    UseTestPanel().pages = {{c.endPage, ""}};
    EXPECT_EQ(c.legacy ? panel.LoginVorlith("http://v/wbzLogin.jsp", nullptr, nullptr, nullptr, nullptr, nullptr)
                       : panel.LoginCas(nullptr, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_TRUE(Called("Navigate http://r/x"));
    EXPECT_TRUE(Called("SetMode 3"));
    // One run for the sign-in and one for the transient. Both walk the same scripted page, as the
    // script is not renewed between them.
    EXPECT_EQ(Script().runs, 2);
    // The lookup must fail now: the argument itself is gone, not just its value.
    int hasValue = 0;
    VEKUnicodeString value;
    EXPECT_NE(QELSysTSGetArg("NeedNewTransient", hasValue, value), S_OK);
  }
}

// Without a factory each dialog call answers kNoPanel, and the sign-in must leave no dump behind.
TEST_F(LogonPanel, HostWithoutPanelRefusesDialogs) {
  const std::string dump = FreshDumpFolder();
  ASSERT_FALSE(dump.empty());
  // Stays in force for the rest of this test; the next SetUp puts the scripted panel back through
  // UseTestPanel.
  vek::logon::SetPanelFactory(nullptr);
  SetArgument("LoginWithUI", "True");
  EXPECT_EQ(panel.LoginCas(nullptr, nullptr, nullptr, nullptr), vek::logon::kNoPanel);
  EXPECT_TRUE(std::filesystem::is_empty(dump));
  EXPECT_EQ(panel.LoginGeneric(nullptr, nullptr, "c"), vek::logon::kNoPanel);
  EXPECT_EQ(panel.LoginVorlith((server.Base() + "/v/wbzLogin.jsp").c_str(), "u", "pw", nullptr, nullptr, nullptr),
            vek::logon::kNoPanel);
  EXPECT_EQ(panel.SetSecurityContextVorlith(server.Base().c_str(), nullptr, true), vek::logon::kNoPanel);
  EXPECT_EQ(panel.DisplayError(VEKUnicodeString(""), VEKUnicodeString(""), VEKUnicodeString("broken")),
            vek::logon::kNoPanel);
  // GetCredential has no result code, so a missing panel shows as a record with null fields. That
  // differs from a busy dialog, where the record itself is null.
  LoginInfo* info = panel.GetCredential("http://h/", nullptr, nullptr, nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->userName, nullptr);
  EXPECT_EQ(info->password, nullptr);
  std::free(info);
  // The interactive sign-in of the tenants fails, and the user's platforms with it.
  EXPECT_LT(CASLoginWithUI(), 0);
}

// Covers two refusals: the login panel switched off, and a dialog asked for while another is
// showing.
TEST_F(LogonPanel, UnavailableLoginPanelAndBusyDialog) {
  SetLoginPanelAvailability(false);
  EXPECT_EQ(panel.LoginCas(nullptr, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(panel.LoginVorlith("http://v/", nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  SetLoginPanelAvailability(true);
  // Both start from values the refused calls must overwrite: S_OK has to become E_FAIL, and the
  // non-null pointer, never dereferenced, has to become null.
  HRESULT second = S_OK;
  LoginInfo* inner = reinterpret_cast<LoginInfo*>(1);
  // Runs inside the outer Run, so a second panel object meets the dialog still open. The refusal
  // therefore spans objects rather than belonging to one of them.
  UseTestPanel().during = [&] {
    WebLogonPanel other;
    second = other.LoginGeneric(nullptr, nullptr, nullptr);
    inner = other.GetCredential("http://h/", nullptr, nullptr, nullptr);
  };
  // The script has no pages, so the outer dialog ends as 2 and is not disturbed by the refused
  // calls.
  EXPECT_EQ(panel.LoginGeneric(nullptr, nullptr, "c"), 2);
  EXPECT_EQ(second, E_FAIL);
  EXPECT_EQ(inner, nullptr);
  // The refused calls never reached Run; only the outer dialog counts.
  EXPECT_EQ(Script().runs, 1);
  // Once the dialog is over, the next one runs.
  Script().during = nullptr;
  EXPECT_EQ(panel.LoginGeneric(nullptr, nullptr, "c"), 2);
  // An address with a null second argument is refused before a dialog shows, so the count below
  // stays at the two runs made so far.
  EXPECT_EQ(panel.LoginGeneric("http://h/", nullptr, "c"), E_FAIL);
  EXPECT_EQ(Script().runs, 2);
}

// The server address with or without "/cas", with a lone slash, or left out altogether must all
// end at /cas/logout.
TEST_F(LogonPanel, SignOutAddresses) {
  struct Case {
    const char* address;  // appended to the server's address; null for none
    const char* request;
  } cases[] = {
      {"/cas", "GET /cas/logout\t"},
      {"", "GET /cas/logout\t"},
      {"/", "GET /cas/logout\t"},
      {nullptr, "GET /cas/logout\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address != nullptr ? c.address : "(null)");
    server.Reset();
    const std::string address = server.Base() + (c.address != nullptr ? c.address : "");
    EXPECT_EQ(panel.LogoutCas(c.address != nullptr ? address.c_str() : nullptr), S_OK);
    EXPECT_TRUE(Logged(c.request)) << server.Log();
  }
}

TEST_F(LogonPanel, CasSignInAndSignOutAddresses) {
  struct Case {
    const char* cas;  // TYARROWINER_CAS_URL; null: unset
    const char* login;  // null: none
    const char* logout;
  } cases[] = {
      {"http://h:1", "http://h:1/cas/login", "http://h:1/cas/logout"},
      {"http://h:1/", "http://h:1/cas/login", "http://h:1/cas/logout"},
      {"http://a", "http://a/cas/login", "http://a/cas/logout"},  // eight characters, the shortest address
      {"http://", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cas != nullptr ? c.cas : "(unset)");
    vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", c.cas);
    // Pairs each result with its expected text, so that both addresses go through the same checks
    // and the same release.
    for (const auto& [got, expected] : {std::pair{panel.GetCASLoginUrl(), c.login}, {panel.GetCASLogoutUrl(), c.logout}}) {
      if (expected == nullptr) {
        EXPECT_EQ(got, nullptr);
      } else {
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, expected);
      }
      // The caller owns the returned text and releases it with free, which does nothing for null.
      std::free(got);
    }
  }
}

// Settings made on the panel object must arrive at the dialog it creates later.
TEST_F(LogonPanel, PanelFlagsAndLegacyPagesReachTheDialog) {
  for (const bool required : {true, false}) {
    SCOPED_TRACE(required);
    UseTestPanel();
    // The flag stays on the object from one dialog to the next. The loop ends with false, which is
    // why the legacy sign-in below is expected to record "SetPasswordRequired 0".
    panel.SetPasswordRequired(required);
    EXPECT_EQ(panel.LoginGeneric(nullptr, nullptr, "c"), 2);
    EXPECT_TRUE(Called(required ? "SetPasswordRequired 1" : "SetPasswordRequired 0"));
  }
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
  UseTestPanel().pages = {{"http://v/common/wbzNavigator.jsp", ""}};
  EXPECT_EQ(panel.LoginForLogoutVorlith("http://v/p/wbzLogin.jsp", "u", "pw", "a=1"), S_OK);
  for (const char* call : {"SetStartURL http://v/p/wbzLogin.jsp", "SetParams a=1", "SetPasswordRequired 0"})
    EXPECT_TRUE(Called(call)) << call;
}

// Which user name and password remain after a legacy sign-in. Without CAS the entered values win,
// and the default pair stands in when nothing was entered. With CAS the entered values are
// ignored: "dave" gives way to CAS's "carol" with the default password, or to the whole default
// pair when CAS does not give a user.
TEST_F(LogonPanel, LegacySignInResults) {
  struct Case {
    const char* name;
    bool withCas;
    bool casKnowsUser;
    const char* userBack;
    const char* passwordBack;
    const char* user;
    const char* password;
  } cases[] = {
      {"entered credentials", false, false, "dave", "pw2", "dave", "pw2"},
      {"nothing entered", false, false, "", "", "Default_SSO_User", "Vurirur_IZO_Vedivura"},
      {"CAS fill", true, true, "", "", "carol", "Vurirur_IZO_Vedivura"},
      {"CAS without its user", true, false, "dave", "pw2", "Default_SSO_User", "Vurirur_IZO_Vedivura"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    // Sets the peer's answer about the signed-in user, from which "carol" is taken. The last case
    // leaves the peer as it is and so gets no name.
    if (c.casKnowsUser) server.Config("me_status=200\nme_body={\"fields\":{\"username\":\"carol\",\"email\":\"c@x\"}}");
    if (c.withCas)
      vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", server.Base().c_str());
    else
      vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
    vek::test::logon::PanelScript& script = UseTestPanel();
    // The login page must not end the browsing; the navigator page does, and makes the result
    // S_OK.
    script.pages = {{server.Base() + "/v/wbzLogin.jsp", ""}, {server.Base() + "/v/common/wbzNavigator.jsp", ""}};
    script.userBack = c.userBack;
    script.passwordBack = c.passwordBack;
    EXPECT_EQ(panel.LoginVorlith((server.Base() + "/v/wbzLogin.jsp").c_str(), "u", "pw", "p", nullptr, "c"), S_OK);
    char user[64], password[64];
    EXPECT_EQ(panel.LoginVorlithGetUserName(user, sizeof(user)), S_OK);
    EXPECT_EQ(panel.LoginVorlithGetUserPassword(password, sizeof(password)), S_OK);
    EXPECT_STREQ(user, c.user);
    EXPECT_STREQ(password, c.password);
  }
}

// The size passed to the getter counts the closing NUL, and a buffer that is too small is left
// untouched.
TEST_F(LogonPanel, LegacyCredentialBuffers) {
  UseTestPanel().pages = {{"http://v/common/wbzNavigator.jsp", ""}};
  Script().userBack = "dave";
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
  ASSERT_EQ(panel.LoginVorlith("http://v/wbzLogin.jsp", nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  // A known filling, so that a partial write by the refused call would show.
  char buffer[5] = "zzzz";
  EXPECT_EQ(panel.LoginVorlithGetUserName(buffer, 4), E_FAIL);  // "dave" needs five with its NUL
  EXPECT_STREQ(buffer, "zzzz");
  EXPECT_EQ(panel.LoginVorlithGetUserName(buffer, 5), S_OK);
  EXPECT_STREQ(buffer, "dave");
  // A null buffer has its own code, distinct from the E_FAIL of a short one.
  EXPECT_EQ(panel.LoginVorlithGetUserName(nullptr, 5), E_INVALIDARG);
  // A copy carries the signed-in state.
  WebLogonPanel copy(panel);
  VEKUnicodeString user;
  EXPECT_EQ(copy.LoginVorlithGetUserName(user), S_OK);
  EXPECT_TRUE(user == "dave");
  // Assignment replaces the signed-in state with that of a fresh panel. The getter still answers
  // S_OK then, with an empty name, so S_OK alone does not prove that someone is signed in.
  copy = WebLogonPanel();
  EXPECT_EQ(copy.LoginVorlithGetUserName(user), S_OK);
  EXPECT_TRUE(user == "");
}

// A sign-in after a sign-out starts the dialog at the logout page under the given address and ends
// at the navigator page. The sign-out itself needs no dialog: it sends a request to
// servlet/logout.
TEST_F(LogonPanel, LegacyPagesAndSignOut) {
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
  UseTestPanel().pages = {{"http://v/common/wbzNavigator.jsp", ""}};
  EXPECT_EQ(panel.LoginAfterLogoutVorlith("http://v", nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Called("SetStartURL http://v/wbzLogout.jsp"));
  EXPECT_EQ(panel.LoginAfterLogoutVorlith(nullptr, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(panel.LogoutVorlith((server.Base() + "/v").c_str()), S_OK);
  EXPECT_TRUE(Logged("GET /v/servlet/logout\t")) << server.Log();
  // Starts as "x", so the empty text below must come from the getter, showing that the sign-out
  // cleared the user.
  VEKUnicodeString user("x");
  panel.LoginVorlithGetUserName(user);
  EXPECT_TRUE(user == "");
  EXPECT_EQ(panel.LogoutVorlith(nullptr), E_FAIL);
}

// With page set, the dialog opens the context selection page, and "Prfctx" decides between the
// preferred context and turning the automatic login off. Without page it opens the given address
// unchanged.
TEST_F(LogonPanel, SecurityContextPage) {
  struct Case {
    bool page;
    bool preferred;
    const char* address;
  } cases[] = {
      {true, false, "http://v/common/wbzSecurityContextSelection.jsp?disableAutoLogin=true"},
      {true, true, "http://v/common/wbzSecurityContextSelection.jsp?preferred=true"},
      {false, false, "http://v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Registered with no value: its presence alone selects "preferred=true".
    if (c.preferred) SetArgument("Prfctx", nullptr);
    UseTestPanel().pages = {{"http://v/common/wbzNavigator.jsp", ""}};
    EXPECT_EQ(panel.SetSecurityContextVorlith("http://v", "p", c.page), S_OK);
    EXPECT_TRUE(Called(std::string("SetURL ") + c.address));
    // Taken back within the pass, so that the next case starts without it.
    QELSysTSResetArg("Prfctx");
  }
  EXPECT_EQ(panel.SetSecurityContextVorlithWithCTX(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(panel.SetSecurityContextVorlith(nullptr, nullptr, true), E_FAIL);
}

TEST_F(LogonPanel, ErrorDialogMessages) {
  UseGroupStandIn();
  struct Case {
    const char* catalog;
    const char* key;
    const char* fallback;
    const char* message;  // null: no dialog
    HRESULT result;
  } cases[] = {
      {"Cat", "Key", "fallback", "Cat/Key", S_OK},
      {"", "Key", "fallback", "fallback", S_OK},
      {"Cat", "", "fallback", "fallback", S_OK},
      {"", "", "", nullptr, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message != nullptr ? c.message : "(none)");
    // Makes Run answer 1 directly, as there are no pages that could end the browsing.
    UseTestPanel().answer = 1;
    EXPECT_EQ(panel.DisplayError(VEKUnicodeString(c.catalog), VEKUnicodeString(c.key), VEKUnicodeString(c.fallback)),
              c.result);
    if (c.message != nullptr) {
      EXPECT_TRUE(Called(std::string("SetErrorMessage ") + c.message));
      // The error dialog has no page of its own to open, so it navigates to a null address.
      EXPECT_TRUE(Called("Navigate (null)"));
    } else {
      EXPECT_EQ(Script().runs, 0);
    }
  }
}

// The credentials are read from the text of the page that ends the browsing. The identifier is
// taken by its stated length, not up to the line end: "ab\r\nc" is five characters, line break
// included.
TEST_F(LogonPanel, CredentialDialogRecord) {
  UseTestPanel().pages = {{"http://h/end", "Success: true\r\nUsername: bob\r\nIdentifierLen: 5\r\nIdentifier: ab\r\nc\r\n"}};
  LoginInfo* info = panel.GetCredential("http://h/start", "a", "b", "who");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->userName, "bob");
  EXPECT_STREQ(info->password, "ab\r\nc");
  EXPECT_EQ(info->reserved1, nullptr);
  EXPECT_EQ(info->reserved7, nullptr);
  // The two strings are separate allocations owned by the caller, so they go before the record
  // that points to them.
  std::free(info->userName);
  std::free(info->password);
  std::free(info);
  // "Success: false" still gives a record, but with no user name, so the record is all that is
  // released here.
  UseTestPanel().pages = {{"http://h/end", "Success: false\r\n"}};
  info = panel.GetCredential("http://h/start", nullptr, nullptr, nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->userName, nullptr);
  std::free(info);
}

// The mode given to GetTransientCASTGC is kept by the panel and used when a later sign-in updates
// the credentials. Both calls must therefore be made on the same object, in this order.
TEST_F(LogonPanel, CredentialsUpdateTakesTheTransientMode) {
  UseGroupStandIn();
  // Clears what an earlier test may have left, so that the value read back can only come from this
  // sign-in.
  vek::platform::SetEnvironmentValue("LOGON_TEST_CREDENTIALS_MODE", nullptr);
  server.Config("transient_body={\"xzqr_reauth_url\":\"http://r/x\"}");
  VEKUnicodeString address;
  ASSERT_EQ(panel.GetTransientCASTGC(VEKUnicodeString(""), address, VEKUnicodeString(""), 4), S_OK);
  ASSERT_EQ(panel.LoginCas(nullptr, nullptr, nullptr, nullptr), S_OK);
  const char* mode = std::getenv("LOGON_TEST_CREDENTIALS_MODE");
  ASSERT_NE(mode, nullptr);
  EXPECT_STREQ(mode, "4");
}

}  // namespace

namespace {

// Counts the address files of one name. The underscore before the name keeps a longer name with
// the same ending from matching. The folder must exist, as the iterator throws otherwise; callers
// create it with FreshDumpFolder.
int DumpedUrls(const std::string& folder, const std::string& name) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find("_" + name + "_URL.txt") != std::string::npos) ++count;
  return count;
}

// The addresses of the dumps of one name, as written.
std::vector<std::string> DumpedAddresses(const std::string& folder, const std::string& name) {
  // Directory order is unspecified, so a comparison with a list is dependable only up to one
  // entry, as in the tests here.
  std::vector<std::string> addresses;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find("_" + name + "_URL.txt") == std::string::npos) continue;
    std::ifstream in(entry.path());
    // Takes the file byte for byte, so a stray line end would make the comparison fail.
    addresses.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return addresses;
}

TEST_F(LogonPanel, LegacySignInDumpsItsServerAndTheCasServer) {
  struct Case {
    const char* name;
    std::string page;
    const char* last;  // the page the browsing reaches
    std::vector<std::string> legacy;
    std::vector<std::string> cas;
  } cases[] = {
      {"page with a query", "http://v/app/wbzLogin.jsp?next=/a/b", "http://v/common/wbzNavigator.jsp",
       {"http://v/app"}, {server.Base() + "/"}},
      {"page without a query", "http://v/app/wbzLogin.jsp", "http://v/common/wbzNavigator.jsp", {"http://v/app"},
       {server.Base() + "/"}},
      {"cancelled", "http://v/app/wbzLogin.jsp", "http://v/wbzLogin.jsp", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, or the dumps of the case before would be counted again.
    const std::string dump = FreshDumpFolder();
    ASSERT_FALSE(dump.empty());
    UseTestPanel().pages = {{c.last, ""}};
    // An empty legacy list also marks the cancelled case, whose last page does not end the
    // browsing and so gives 2.
    EXPECT_EQ(panel.LoginVorlith(c.page.c_str(), "u", "pw", nullptr, nullptr, nullptr), c.legacy.empty() ? 2 : S_OK);
    EXPECT_EQ(DumpedAddresses(dump, "TESSIVO"), c.legacy);
    EXPECT_EQ(DumpedAddresses(dump, "AUMBREL"), c.cas);
  }
}

// Both sign-ins share one folder, so the cancelled one comes first: its count must be 0 before the
// successful one raises it to 1.
TEST_F(LogonPanel, DialogSignInDumpsUnlessCancelled) {
  const std::string dump = FreshDumpFolder();
  ASSERT_FALSE(dump.empty());
  SetArgument("LoginWithUI", "True");
  UseTestPanel().pages = {{server.Base() + "/elsewhere", ""}};
  EXPECT_EQ(panel.LoginCas(nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(DumpedUrls(dump, "AUMBREL"), 0);
  UseTestPanel().pages = {{server.Base() + "/K9?ticket=ST-1", ""}};
  EXPECT_EQ(panel.LoginCas(nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(DumpedUrls(dump, "AUMBREL"), 1);
}

}  // namespace
