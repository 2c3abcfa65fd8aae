// The web logon panel in child processes: through the communication hub (of this user and of
// another), with a tenant, and what its traces show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/logon/web_panel_app.h"
#include "tests/cloud/logon/logon_peer.h"
#include "tests/support/child_peer.h"
#include "tests/support/probe.h"

namespace {

using vek::test::logon::CasServer;

// The probe prints one line for each of its three calls, so its output shows what each call
// returned, while the peer's log shows what reached the hub. Both are needed: a call could return
// 0 without having gone through the hub at all.
TEST(LogonHub, SignInsGoToTheHub) {
  CasServer hub;
  ASSERT_TRUE(hub.Started());
  hub.Config("hub_answer=0");
  // The variable names the hub by its port alone, so what follows the last colon of the peer's
  // address is cut out.
  const std::string port = hub.Base().substr(hub.Base().rfind(':') + 1);
  const auto r = vek::test::RunProbe("logon_probe", {"hub", "https://c/cas/login"}, {"QELCommunicationHub=" + port});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "cas 0\nvorlith 0\ncontext 0\n");
  const std::string log = hub.Log();
  // The password goes in the body alone; query values are encoded.
  EXPECT_NE(log.find("POST /QXHub/LoginCas?Url=https%3A%2F%2Fc%2Fcas%2Flogin&UserName=u\tPassword=pw\t"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("POST /QXHub/LoginVorlith?Url=http%3A%2F%2Fv%2Fp&UserName=u&Params=a%26b\tPassword=pw\t"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GET /QXHub/SetSecurityContext?Url=http%3A%2F%2Fv&Params=p&Bool=1\t"), std::string::npos) << log;
  // The peer logs hub requests and CAS requests alike, and none of them may be a form sign-in.
  EXPECT_EQ(hub.Count("POST /cas/login"), 0);
}

// The hub's answer text becomes the HRESULT: "7" gives 7, and "-2147467259" gives that negative
// number, which is E_FAIL. An empty answer holds no number and gives E_FAIL as well, so it cannot
// pass for a success.
TEST(LogonHub, AnswersComeBackAsNumbers) {
  CasServer hub;
  ASSERT_TRUE(hub.Started());
  const std::string port = hub.Base().substr(hub.Base().rfind(':') + 1);
  struct Case {
    const char* answer;
    const char* out;
  } cases[] = {{"7", "cas 7\n"}, {"-2147467259", "cas -2147467259\n"}, {"", "cas -2147467259\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    hub.Config(std::string("hub_answer=") + c.answer);
    const auto r = vek::test::RunProbe("logon_probe", {"hub", "https://c/cas"}, {"QELCommunicationHub=" + port});
    // The probe goes on to two more calls, so the comparison takes the output up to and including
    // its first line end.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out) << r.err;
  }
  EXPECT_NE(hub.Log().find("POST /QXHub/LoginCas?Url=https%3A%2F%2Fc%2Fcas%2Flogin&UserName=u\t"), std::string::npos);
}

// A hub request carries the password in its body, so the refusal must come before anything is
// sent. The sign-in has to print E_ACCESSDENIED, and the listener, which runs as another user, has
// to report "got 0".
TEST(LogonHub, HubOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a hub of another user needs a probe dropped to \"nobody\", which needs root";
  vek::test::RunningProbe listener("foreign_listener_probe", {"4"});
  ASSERT_TRUE(listener.Started());
  const std::string line = listener.ReadLine();
  ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
  // The listener's line is "port " and the number; dropping five characters leaves the number.
  const auto r = vek::test::RunProbe("logon_probe", {"hub", "https://c/cas/login"},
                                     {"QELCommunicationHub=" + line.substr(5)});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "cas " + std::to_string(static_cast<int>(E_ACCESSDENIED)) + "\n")
      << r.out << r.err;
  EXPECT_EQ(listener.ReadLine(), "got 0");
}

TEST(LogonTenant, GoesIntoTheLegacyAddresses) {
  CasServer server;
  ASSERT_TRUE(server.Started());
  // A hub inherited from the environment would take the sign-ins away from the scripted panel. The
  // CAS address that the server object has set in this process is withheld from the probe too.
  const auto r = vek::test::RunProbe("logon_probe", {"tenant", server.Base()}, {"VQ_ONLINE_INSTANCE=T"},
                                     {"QELCommunicationHub", "TYARROWINER_CAS_URL"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first three lines come from sign-ins at "/p?x=1", "/p" and "/p?tenant=U": the tenant T
  // goes ahead of the existing fields, and an address that names a tenant keeps its own. The
  // fourth is the page of the security context.
  EXPECT_EQ(r.out,
            "SetURL http://v/p?tenant=T&x=1\n"
            "SetURL http://v/p?tenant=T\n"
            "SetURL http://v/p?tenant=U\n"
            "SetURL http://v/common/wbzSecurityContextSelection.jsp?tenant=T&disableAutoLogin=true\n"
            "logout 0\n");
  EXPECT_NE(server.Log().find("GET /v/servlet/logout?tenant=T&preferred=true\t"), std::string::npos) << server.Log();
}

// The probe sets LoginWithUI to "True" and scripts a page, so a dialog could run. "runs 0" shows
// that recording mode wins over that argument.
TEST(LogonRecording, SignsInThroughTheForm) {
  CasServer server;
  ASSERT_TRUE(server.Started());
  const auto r = vek::test::RunProbe("logon_probe", {"recording", server.Base()}, {"GXR_HBV_REC=/"},
                                     {"QELCommunicationHub"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The legacy sign-in becomes the CAS sign-in of the form; no dialog shows.
  EXPECT_EQ(r.out, "cas 0\nvorlith 0\nruns 0\n");
  // One form post for each of the two sign-ins.
  EXPECT_EQ(server.Count("POST /cas/login"), 2) << server.Log();
}

// "id-secret" is expected in the standard output, where the probe prints it itself. The search for
// secrets covers the standard error alone, where the traces go.
TEST(LogonTraces, HoldNoSecrets) {
  CasServer server;
  ASSERT_TRUE(server.Started());
  server.Config("page=svc\nticket_location=/app?ticket=ST-secret-5&x\nvalidate_body=<cas:user>bob</cas:user>");
  const auto r = vek::test::RunProbe("logon_probe", {"secrets", server.Base()}, {"QELSysTrace=-E QELSysDlg HTTP"},
                                     {"QELCommunicationHub"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "form 0\nticket 0\nvalidate 0\ndialog 0\ncredential id-secret\nvorlith 0 cas 1\n");
  // The dialogs traced something, and nothing secret.
  EXPECT_NE(r.err.find("CWebPanelApp::LoginCAS"), std::string::npos) << r.err;
  // These checks come ahead of the search for secrets, since an empty trace would pass that search
  // without proving anything.
  EXPECT_NE(r.err.find("CWebPanelApp::GetUsername (Username=<bob>)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CWebPanelApp::IsEndOfBrowseLoginVorlith (CASTGC found)"), std::string::npos) << r.err;
  for (const char* secret : {"pw-secret-1", "pw-secret-2", "ST-secret-5", "ST-secret-6", "ST-secret-7", "ST-secret-8",
                             "id-secret", server.Tgt().c_str()})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
}

TEST(LogonPanelLibrary, FactoryComesFromTheNamedLibrary) {
  const std::string noPanel = "generic " + std::to_string(static_cast<int>(vek::logon::kNoPanel)) + "\n";
  struct Case {
    const char* name;
    const char* library;  // the stand-in's file name on the search path; null for none
    bool webView;         // QELSysDlgWebView set
    bool panel;
  } cases[] = {
      {"dialog library", "libQELSysDlg.so", false, true},
      {"web view library when asked", "libQELSysDlgWebView.so", true, true},
      {"web view library unasked", "libQELSysDlgWebView.so", false, false},
      {"dialog library when the web view is asked", "libQELSysDlg.so", true, false},
      {"no library", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that the library of the case before cannot be found.
    const vek::test::TemporaryDirectory dir;
    ASSERT_FALSE(dir.Path().empty());
    if (c.library != nullptr)
      std::filesystem::copy_file(VEKSYS_TESTLIB_DIR "/liblogon_panel_testlib.so", dir.Path() + "/" + c.library);
    std::vector<std::string> env = {"LD_LIBRARY_PATH=" + dir.Path()};
    // QELSysDlgWebView goes either into the settings or into this list, so a value inherited from
    // the caller's environment cannot change a case.
    std::vector<std::string> unset = {"QELCommunicationHub"};
    (c.webView ? env : unset).push_back(c.webView ? "QELSysDlgWebView=1" : "QELSysDlgWebView");
    const auto r = vek::test::RunProbe("logon_probe", {"factory"}, env, unset);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.panel ? "generic 2\n" : noPanel);
  }
}

}  // namespace
