// The web panel application over the scripted panel: what each dialog hands the panel, how its
// answers come back, the end pages read, and a host without a panel.
#include <gtest/gtest.h>

#include <string>

#include <veksys/cmdargs.h>
#include <veksys/internetnumbers.h>

#include "cloud/logon/web_panel_app.h"
#include "platform/inet/internet.h"
#include "tests/cloud/logon/logon_peer.h"
#include "tests/cloud/logon/test_panel.h"

namespace {

using vek::test::logon::Called;
using vek::test::logon::Script;
using vek::test::logon::UseTestPanel;

// The identifier holds a line break of its own: "ab\r\nc" is 5 characters (a, b, CR, LF, c), which
// is what IdentifierLen announces. The length therefore has to decide where the password ends,
// since reading up to the first line end would give just "ab".
constexpr const char* kEndPage = "Success: true\r\nUsername: bob\r\nIdentifierLen: 5\r\nIdentifier: ab\r\nc\r\n";

TEST(WebPanelApp, CredentialDialogReadsTheEndPage) {
  // The panel walks these pages in order. The first has no "Success: " label, so the dialog stays
  // open and goes on to the second, whose labels give the answer and the credentials.
  UseTestPanel().pages = {{"http://h/start", "<p>form</p>"}, {"http://h/end", kEndPage}};
  CWebPanelApp app(true, true);
  app.SetURL("http://h/start");
  app.SetComment("say who");
  EXPECT_EQ(app.GetCredential(), 1);
  VEKUnicodeString user, password;
  EXPECT_EQ(app.GetUsername(user), S_OK);
  EXPECT_EQ(app.GetPassword(password), S_OK);
  EXPECT_TRUE(user == "bob");
  EXPECT_TRUE(password == "ab\r\nc");
  // Each call is looked up by itself, so this checks the values handed to the panel but not the
  // order they came in.
  for (const char* call : {"SetPasswordRequired 1", "SetURL http://h/start", "SetComment say who", "Run"})
    EXPECT_TRUE(Called(call)) << call;
}

TEST(WebPanelApp, CredentialDialogWithoutSuccess) {
  struct Case {
    const char* name;
    const char* text;
    int answer;
    int runs;
  } cases[] = {
      {"false ends the dialog", "Success: false\r\nUsername: bob\r\n", 0, 1},
      // No "Success: " keeps the dialog open until the user closes it.
      {"no success label", "Username: bob\r\n", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each case also starts the run count over; without that the second case
    // would see 2 runs instead of 1.
    UseTestPanel().pages = {{"http://h/end", c.text}};
    CWebPanelApp app(false, true);
    EXPECT_EQ(app.GetCredential(), c.answer);
    // The preset text shows that a failing getter leaves its output alone. Both getters get the
    // same variable, so a write by either one would show.
    VEKUnicodeString password("kept");
    EXPECT_EQ(app.GetPassword(password), E_FAIL);
    EXPECT_EQ(app.GetUsername(password), E_FAIL);
    EXPECT_TRUE(password == "kept");
    EXPECT_EQ(Script().runs, c.runs);
  }
}

TEST(WebPanelApp, RunAnswers) {
  struct Case {
    const char* name;
    int answer;
    // The system error reported when the answer is neither 1 (done) nor 2 (cancelled). It comes
    // back as an HRESULT: 5 becomes 0x80070000 | 5 = 0x80070005, which is negative as an int,
    // hence the casts in the table.
    DWORD lastError;
    bool display;  // DisplayError, which does not close on a cancel
    int expected;
    bool closed;
  } cases[] = {
      {"done", 1, 0, false, 1, false},
      {"cancelled", 2, 0, false, 2, true},
      {"cancelled error dialog", 2, 0, true, 2, false},
      {"failed", 7, 5, false, static_cast<int>(0x80070005u), true},
      {"failed error dialog", 7, 5, true, static_cast<int>(0x80070005u), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vek::test::logon::PanelScript& script = UseTestPanel();
    script.answer = c.answer;
    script.lastError = c.lastError;
    CWebPanelApp app(false, true);
    const int got = c.display ? app.DisplayError(VEKUnicodeString("broken")) : app.LoginGeneric();
    EXPECT_EQ(got, c.expected);
    // Compared with a bool so that an unwanted close fails as well as a missing one. A cancel
    // closes the panel for LoginGeneric but not for DisplayError, while a failure closes it for
    // both.
    EXPECT_EQ(Called("Close 0"), c.closed);
  }
}

TEST(WebPanelApp, CasDialogEndsOnTheTicketAddress) {
  vek::test::logon::CasServer cas;  // its user check answers 404: not signed in
  ASSERT_TRUE(cas.Started());
  // The second page has no text, so its address has to end the dialog: K9, the service named in
  // the start URL, followed by a ticket. If it were not recognised, the walk would run out and the
  // answer would not be 1.
  UseTestPanel().pages = {{"http://h/cas/login", "form"}, {"http://h/K9?ticket=ST-1", ""}};
  CWebPanelApp app(false, true);
  app.SetURL("http://h/cas/login?service=K9");
  EXPECT_FALSE(app.IsCASLogin());
  EXPECT_EQ(app.LoginCAS(VEKUnicodeString("u"), VEKUnicodeString("pw")), 1);
  EXPECT_TRUE(app.IsCASLogin());
  for (const char* call : {"SetUserName u", "SetPassword pw", "SetMode 3", "Run"}) EXPECT_TRUE(Called(call)) << call;
}

TEST(WebPanelApp, CasDialogSkippedWhenTheServerKnowsTheUser) {
  vek::test::logon::CasServer cas;
  ASSERT_TRUE(cas.Started());
  // The user check now answers 200 with a user's fields, which is what makes the dialog
  // unnecessary.
  cas.Config("me_status=200\nme_body={\"fields\":{\"username\":\"carol\",\"email\":\"c@x\"}}");
  UseTestPanel();
  CWebPanelApp app(false, true);
  EXPECT_EQ(app.LoginCAS(VEKUnicodeString("u"), VEKUnicodeString("pw")), 1);
  // The result is 1, as after a completed dialog, yet the panel never ran. The name then comes
  // from the server's answer (carol) and not from the argument (u).
  EXPECT_EQ(Script().runs, 0);
  EXPECT_TRUE(Called("SetUserName carol"));
}

TEST(WebPanelApp, LegacyDialogGivesTheEnteredCredentials) {
  vek::test::logon::PanelScript& script = UseTestPanel();
  script.pages = {{"http://v/wbzLogin.jsp", ""}, {"http://v/common/wbzNavigator.jsp", ""}};
  // These differ from the "u" and "pw" passed to LoginVorlith below, so the getters can pass only
  // by returning what the panel gave back.
  script.userBack = "dave";
  script.passwordBack = "pw2";
  script.logonDone = true;
  CWebPanelApp app(false, true);
  app.SetURL("http://v/wbzLogin.jsp");
  EXPECT_EQ(app.LoginVorlith(VEKUnicodeString("u"), VEKUnicodeString("pw"), VEKUnicodeString("p=1")), 1);
  VEKUnicodeString user, password;
  app.LoginVorlithGetUserName(user);
  app.LoginVorlithGetUserPassword(password);
  EXPECT_TRUE(user == "dave");
  EXPECT_TRUE(password == "pw2");
  for (const char* call : {"SetEndOfBrowseCallback (cleared)", "SetStartURL http://v/wbzLogin.jsp", "SetParams p=1"})
    EXPECT_TRUE(Called(call)) << call;
}

TEST(WebPanelApp, EndOfBrowsingPages) {
  struct Case {
    const char* address;
    // The two predicates differ on the context selection pages: those end the login but not the
    // role choice. The navigator page ends both, and the login page neither. The "?x" in the first
    // address shows that a query does not spoil the match.
    bool legacy, role;
  } cases[] = {
      {"http://v/common/wbzSecurityContextSelection.jsp?x", true, false},
      {"http://v/common/wbzSecurityContextSelectionProcess.jsp", true, false},
      {"http://v/common/wbzNavigator.jsp", true, true},
      {"http://v/wbzLogin.jsp", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    UseTestPanel().pages = {{c.address, ""}};
    // The predicates are static and need just a panel, so no application is built. They are
    // checked inside the callback because the panel has the address to judge while Run is walking.
    vek::test::logon::TestPanel panel;
    // The panel shows the address once Run walks to it.
    panel.SetEndOfBrowseCallback([&](IQELSysWebPanel* p) {
      EXPECT_EQ(CWebPanelApp::IsEndOfBrowseLoginVorlith(p), c.legacy);
      EXPECT_EQ(CWebPanelApp::IsEndOfBrowseSelectRoleVorlith(p), c.role);
      return true;
    });
    panel.Run();
  }
  // Without a panel the three specific predicates say that browsing is over, while the general
  // IsEndOfBrowse says that it is not.
  EXPECT_TRUE(CWebPanelApp::IsEndOfBrowseLoginVorlith(nullptr));
  EXPECT_TRUE(CWebPanelApp::IsEndOfBrowseSelectRoleVorlith(nullptr));
  EXPECT_TRUE(CWebPanelApp::IsEndOfBrowseLoginCAS(nullptr));
  EXPECT_FALSE(CWebPanelApp::IsEndOfBrowse(nullptr));
}

TEST(WebPanelApp, HostWithoutPanelRefusesEveryDialog) {
  // Nothing here puts a factory back, so a test that opens a dialog after this one has to call
  // UseTestPanel first, as the others do.
  vek::logon::SetPanelFactory(nullptr);
  CWebPanelApp app(false, true);
  const VEKUnicodeString text("x");
  EXPECT_EQ(app.GetCredential(), vek::logon::kNoPanel);
  EXPECT_EQ(app.LoginCAS(text, text), vek::logon::kNoPanel);
  EXPECT_EQ(app.LoginVorlith(text, text, text), vek::logon::kNoPanel);
  EXPECT_EQ(app.LoginGeneric(), vek::logon::kNoPanel);
  EXPECT_EQ(app.SetSecurityContextVorlith(), vek::logon::kNoPanel);
  EXPECT_EQ(app.ConsumeTransient("http://r/x"), vek::logon::kNoPanel);
  EXPECT_EQ(app.DisplayError(text), vek::logon::kNoPanel);
}

}  // namespace

namespace {

using vek::test::logon::UseTestPanel;

TEST(WebPanelAppCookie, LegacyDialogTakesTheTicketGrantingCookie) {
  // No request goes out: the cookie store alone answers (a host of its own, with no cookie of
  // the other tests).
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", "http://127.0.0.9:9/");
  ASSERT_EQ(vek::platform::InternetSetCookieExA("http://127.0.0.9:9/cas/", nullptr, "CASTGC=TGT-9; HttpOnly",
                                                INTERNET_COOKIE_HTTPONLY, 0),
            1u);
  // Emptied first, so that the value read back below can come only from this dialog.
  QELSysTSResetArg("Cas");
  UseTestPanel().pages = {{"http://v/wbzLogin.jsp", ""}};
  CWebPanelApp app(false, true);
  EXPECT_FALSE(app.IsCASLogin());
  // The one page is the login page, which does not end the browsing, so the dialog counts as
  // cancelled (2). The cookie is taken all the same, and IsCASLogin turns true.
  EXPECT_EQ(app.LoginVorlith(VEKUnicodeString(""), VEKUnicodeString(""), VEKUnicodeString("")), 2);
  EXPECT_TRUE(app.IsCASLogin());
  int hasValue = 0;
  VEKUnicodeString value;
  // The ticket is passed on through the process-wide "Cas" argument: the bare cookie value,
  // without its name or the HttpOnly attribute.
  ASSERT_EQ(QELSysTSGetArg("Cas", hasValue, value), S_OK);
  EXPECT_TRUE(value == "TGT-9") << value.ConvertToChar();
  // The environment belongs to the whole process, so the address is removed before other tests
  // look for a CAS server.
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
}

}  // namespace
