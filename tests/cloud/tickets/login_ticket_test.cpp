// The login ticket and the security context against scripted content and CAS servers on loopback,
// the ticket's cut, and the help page over Windows-form and Linux-form install directories.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <veksys/cmdargs.h>
#include <veksys/loginticket.h>

#include "cloud/tickets/ticket_text.h"
#include "platform/system/environ.h"
#include "tests/cloud/cas/cas_peer.h"
#include "tests/cloud/logon/logon_peer.h"
#include "tests/support/cloud_peer.h"
#include "tests/support/probe.h"
#include "tests/support/dump_directory.h"

namespace {

namespace fs = std::filesystem;

// An empty string is answered before ConvertToChar is reached, so the result does not depend on
// what that call returns for an empty value.
std::string Utf8(const VEKUnicodeString& s) { return s.IsEmpty() ? std::string() : std::string(s.ConvertToChar()); }

// Puts the process-wide arguments back to a bare program name without Ctx and Url.
// QELSysGetLoginTicketAuth leaves both behind and does not replace preset ones, so without this a
// test would post the context of the test before it. The two arrays are static so that the
// pointers handed over stay valid after the return.
void ForgetArguments() {
  static char program[] = "tickets";
  static char* argv[] = {program, nullptr};
  QELSysTSSetArg(1, argv);
  QELSysTSResetArg("Ctx");
  QELSysTSResetArg("Url");
}

// Reads an argument back and answers "<absent>" when the lookup fails, which keeps a missing
// argument apart from one that is present with an empty value.
std::string Argument(const char* name) {
  int hasValue = 0;
  VEKUnicodeString value;
  if (QELSysTSGetArg(name, hasValue, value) != S_OK) return "<absent>";
  return Utf8(value);
}

// Joins the bytes of the regular files below dir. The directory iterator gives no fixed order, so
// the result suits a search for a piece of text but not a comparison of the whole.
std::string AllFiles(const fs::path& dir) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// Gives the test its own scripted content server and a clean argument state on both sides.
// Cleaning before as well as after also covers arguments left by tests that do not use this
// fixture.
class LoginTicket : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetArguments();
    // A fatal failure here makes GoogleTest skip the test body, so no request is sent to a server
    // that did not start.
    ASSERT_TRUE(content_.Started());
  }
  void TearDown() override { ForgetArguments(); }

  // Builds the path that receives the context post. The query is passed with its "?", and an empty
  // one stands for the post without a tenant.
  std::string Selection(const std::string& query) {
    return "/common/wbzSecurityContextSelectionProcess.jsp" + query;
  }

  vek::test::CloudPeer content_;
};

// CutTicket looks for the opening tag first and for the closing tag after it. A pair with nothing
// between counts as found with an empty ticket, so the return value is what tells that from a
// missing tag.
TEST(TicketText, CutsBetweenTheFirstTags) {
  struct Case {
    const char* body;
    bool found;
    const char* ticket;
  } cases[] = {
      {"<x><ticket>T1</ticket></x>", true, "T1"},
      {"<ticket></ticket>", true, ""},
      {"<ticket>a</ticket><ticket>b</ticket>", true, "a"},
      {"</ticket><ticket>a</ticket>", true, "a"},  // a closing tag before the opening one does not count
      {"<ticket>a", false, ""},
      {"no tag", false, ""},
      {"<ticket", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The old text shows that the output is overwritten on failure too: the rows with false expect
    // "" and not "stale".
    std::string ticket = "stale";
    EXPECT_EQ(vek::tickets::CutTicket(c.body, &ticket), c.found);
    EXPECT_EQ(ticket, c.ticket);
  }
}

// The context is split at its first two dots, so "r.o.p.q" leaves "p.q" as the project. Missing
// parts drop their field, except that Role is written even for an empty context. The values are
// percent-encoded after the split, with a blank as %20 and not as "+".
TEST(TicketText, SecurityContextForms) {
  struct Case {
    const char* context;
    const char* form;
  } cases[] = {
      {"r.o.p", "Role=r&Organization=o&Project=p"},
      {"r.o.p.q", "Role=r&Organization=o&Project=p.q"},
      {"r.o", "Role=r&Organization=o"},
      {"r", "Role=r"},
      {"", "Role="},
      {"a&b.o=1.p q", "Role=a%26b&Organization=o%3D1&Project=p%20q"},
  };
  for (const Case& c : cases) EXPECT_EQ(vek::tickets::SecurityContextForm(c.context), c.form) << c.context;
}

TEST(TicketText, HelpPageUrls) {
  struct Case {
    const char* directory;
    const char* url;
    const char* path;
  } cases[] = {
      {"D:\\a", "file:///D:/a/resources/html/x.htm", "D:/a/resources/html/x.htm"},
      {"\\\\srv\\b", "file://srv/b/resources/html/x.htm", "//srv/b/resources/html/x.htm"},
      {"/opt/x", "file:///opt/x/resources/html/x.htm", "/opt/x/resources/html/x.htm"},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(vek::tickets::HelpPageUrl(c.directory, "x", &path), c.url);
    EXPECT_EQ(path, c.path);
  }
}

// The empty tenant is replaced by OnPremise in the session and ticket URLs, while the context post
// keeps "tenant=" empty. The routes are keyed by the full query, so a mix-up of the two forms
// would miss its route.
TEST_F(LoginTicket, EmptyTenantIsOnPremiseInTheTicketUrls) {
  const vek::test::FreshDumpDirectory fresh;
  // The process id keeps runs in parallel apart, and the removal below clears what an earlier run
  // with the same id may have left.
  const fs::path dump = fs::temp_directory_path() / ("ticket_dump_" + std::to_string(::getpid()));
  fs::remove_all(dump);
  fs::create_directories(dump);
  vek::platform::SetEnvironmentValue("VEKComSidlTraceFilePath", dump.c_str());
  content_.Route("/?tenant=OnPremise", 200, "session");
  // The answer arrives in two pieces with the cut inside the ticket, "T" and then "1". The
  // expected "T1" shows that the body is joined before the tags are looked for.
  content_.RoutePieces("/ticket/get?tenant=OnPremise&runasctx=r.o.p", 200, {"<x><ticket>T", "1</ticket></x>"});
  content_.Route(Selection("?tenant=&preferred=true"), 200, "taken");
  // The messages start with text so that the emptiness checks below prove that the call clears
  // them.
  VEKUnicodeString ticket, message = "m", message2 = "m2";
  const HRESULT result = QELSysGetLoginTicketAuth(VEKUnicodeString(content_.Base().c_str()), "u", "r.o.p", "",
                                                  ticket, message, message2);
  // The dump is switched off before the checks, so that the tests that follow in this process do
  // not write to a directory that is removed at the end.
  vek::platform::SetEnvironmentValue("VEKComSidlTraceFilePath", nullptr);
  EXPECT_TRUE(result == S_OK || result == S_FALSE) << result;
  EXPECT_EQ(Utf8(ticket), "T1");
  EXPECT_TRUE(message.IsEmpty());
  EXPECT_TRUE(message2.IsEmpty());
  // The order matters here: the session is opened first, then the context is posted, and the
  // ticket is asked last.
  EXPECT_EQ(content_.Lines(), (std::vector<std::string>{
                                  "GET /?tenant=OnPremise HTTP/1.1",
                                  "POST " + Selection("?tenant=&preferred=true") + " HTTP/1.1",
                                  "GET /ticket/get?tenant=OnPremise&runasctx=r.o.p HTTP/1.1",
                              }));
  // SetUp removed both arguments, so these values were stored by the call itself, from its context
  // and its server URL.
  EXPECT_EQ(Argument("Ctx"), "r.o.p");
  EXPECT_EQ(Argument("Url"), content_.Base());
  const std::string dumped = AllFiles(dump);
  // This check gives the two below their meaning: with no dump written, a search for the ticket
  // would find nothing and prove nothing.
  EXPECT_NE(dumped.find("tenant=OnPremise"), std::string::npos) << "the dump is written: " << dumped;
  EXPECT_EQ(dumped.find("T1"), std::string::npos);
  // Not even the word is there, so the ticket request's own path, "/ticket/get", is missing from
  // the dump as well as its answer.
  EXPECT_EQ(dumped.find("ticket"), std::string::npos);
  fs::remove_all(dump);
}

// The call runs in a child process, which keeps the two streams apart: the probe prints the ticket
// on its standard output, and the traces go to the standard error.
TEST_F(LoginTicket, TheTicketReachesNoTrace) {
  content_.Route("/?tenant=OnPremise", 200, "session");
  content_.Route("/ticket/get?tenant=OnPremise&runasctx=r.o.p", 200, "<x><ticket>TK-SECRET-93</ticket></x>");
  content_.Route(Selection("?tenant=&preferred=true"), 200, "taken");
  const vek::test::ProbeResult r = vek::test::RunProbe("ticket_trace_probe", {content_.Base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("probe:ticket=TK-SECRET-93\n"), std::string::npos) << r.out;
  // The ticket request has to appear in the trace, or the missing ticket below would also be
  // explained by a trace that is off.
  EXPECT_NE(r.err.find("ticket/get"), std::string::npos) << "the trace is on: " << r.err;
  EXPECT_EQ(r.err.find("TK-SECRET-93"), std::string::npos) << r.err;
}

// A ticket exchange that succeeds over HTTP still fails with E_FAIL when CutTicket finds no tag
// pair: no tags, no closing tag, or an empty body.
TEST_F(LoginTicket, AnswerWithoutTheTagsGivesNoTicket) {
  content_.Route("/?tenant=t1", 200, "session");
  content_.Route(Selection("?tenant=t1&preferred=true"), 200, "taken");
  for (const char* body : {"<x>no tag</x>", "<ticket>T1", ""}) {
    SCOPED_TRACE(body);
    content_.Route("/ticket/get?tenant=t1&runasctx=r.o.p", 200, body);
    // The ticket is set again in each round, so each body has to clear it by itself.
    VEKUnicodeString ticket = "stale", message, message2;
    EXPECT_EQ(QELSysGetLoginTicketAuth(VEKUnicodeString(content_.Base().c_str()), "u", "r.o.p", "t1", ticket,
                                       message, message2),
              E_FAIL);
    EXPECT_TRUE(ticket.IsEmpty());
  }
}

TEST_F(LoginTicket, FailedExchangesAreReturned) {
  // The session's opening fails: nothing else is sent, the arguments stay absent.
  VEKUnicodeString ticket, message, message2;
  // No route is set yet, so the opening request finds no answer on the peer. Failing HRESULT
  // values have their top bit set and are negative, so this check accepts whichever failure code
  // comes back.
  EXPECT_LT(QELSysGetLoginTicketAuth(VEKUnicodeString(content_.Base().c_str()), "u", "r.o.p", "t1", ticket, message,
                                     message2),
            0);
  EXPECT_EQ(content_.Lines(), std::vector<std::string>{"GET /?tenant=t1 HTTP/1.1"});
  EXPECT_EQ(Argument("Ctx"), "<absent>");
  // The ticket's request fails.
  content_.Route("/?tenant=t1", 200, "session");
  EXPECT_LT(QELSysGetLoginTicketAuth(VEKUnicodeString(content_.Base().c_str()), "u", "r.o.p", "t1", ticket, message,
                                     message2),
            0);
  EXPECT_TRUE(ticket.IsEmpty());
}

// The "&" of the tenant and of the role would split the query if sent as it is. "a&b" travels as
// a%26b and "r&x.o.p" as r%26x.o.p, with the dots left alone.
TEST_F(LoginTicket, TenantAndContextAreEncodedPlainValuesStay) {
  content_.Route("/?tenant=a%26b", 200, "session");
  content_.Route(Selection("?tenant=a%26b&preferred=true"), 200, "taken");
  content_.Route("/ticket/get?tenant=a%26b&runasctx=r%26x.o.p", 200, "<ticket>T2</ticket>");
  VEKUnicodeString ticket, message, message2;
  const HRESULT result = QELSysGetLoginTicketAuth(VEKUnicodeString(content_.Base().c_str()), "u", "r&x.o.p", "a&b",
                                                  ticket, message, message2);
  EXPECT_TRUE(result == S_OK || result == S_FALSE) << result;
  EXPECT_EQ(Utf8(ticket), "T2");
  // In the form the context is split before it is encoded, so the role alone carries the %26.
  EXPECT_NE(content_.Log().find("\"body\": \"Role=r%26x&Organization=o&Project=p\""), std::string::npos)
      << content_.Log();
}

// The first parameter is the tenant: an empty string still sends "?tenant=&preferred=true", while
// a null pointer sends the path without a query.
TEST_F(LoginTicket, SecurityContextPostsTheArguments) {
  content_.Route(Selection("?tenant=&preferred=true"), 200, "taken");
  content_.Route(Selection(""), 200, "taken");
  // Neither or only one argument: nothing is sent.
  EXPECT_EQ(QELSysSetSecurityContext("", 0), E_FAIL);
  // The URL has a path of its own, "/s", which shows that the selection path is appended to it and
  // does not replace it.
  const VEKUnicodeString url((content_.Base() + "/s").c_str()), context("r.o.p");
  QELSysTSAddArg("Url", &url);
  EXPECT_EQ(QELSysSetSecurityContext("", 0), E_FAIL);
  EXPECT_TRUE(content_.Lines().empty());
  QELSysTSAddArg("Ctx", &context);
  content_.Route("/s" + Selection("?tenant=&preferred=true"), 200, "taken");
  content_.Route("/s" + Selection(""), 200, "taken");
  EXPECT_EQ(QELSysSetSecurityContext("", 7), S_OK);
  EXPECT_EQ(QELSysSetSecurityContext(nullptr, 0), S_OK);
  EXPECT_EQ(content_.Lines(), (std::vector<std::string>{
                                  "POST /s" + Selection("?tenant=&preferred=true") + " HTTP/1.1",
                                  "POST /s" + Selection("") + " HTTP/1.1",
                              }));
  const std::string log = content_.Log();
  EXPECT_NE(log.find("\"body\": \"Role=r&Organization=o&Project=p\""), std::string::npos) << log;
  EXPECT_NE(log.find("application/x-www-form-urlencoded"), std::string::npos) << log;
  // A refusal of the server.
  content_.Route("/s" + Selection("?tenant=&preferred=true"), 500, "no");
  // Both arguments are present and the request is sent, so E_FAIL comes from the status 500 here.
  EXPECT_EQ(QELSysSetSecurityContext("", 0), E_FAIL);
}

// Arguments that are already set win for the context post but do not touch the ticket request. The
// post goes to the preset URL with the roles in capitals, and the ticket is still asked from the
// server and context given in the call.
TEST_F(LoginTicket, PresetArgumentsStayAndArePosted) {
  // The URL ends in a slash, and the route below expects "/s/common/...", so the join must not
  // double the slash.
  const VEKUnicodeString url((content_.Base() + "/s/").c_str()), context("R.O.P");
  QELSysTSAddArg("Url", &url);
  QELSysTSAddArg("Ctx", &context);
  content_.Route("/?tenant=OnPremise", 200, "session");
  content_.Route("/s" + Selection("?tenant=&preferred=true"), 200, "taken");
  content_.Route("/ticket/get?tenant=OnPremise&runasctx=r.o.p", 200, "<ticket>T3</ticket>");
  VEKUnicodeString ticket, message, message2;
  QELSysGetLoginTicketAuth(VEKUnicodeString(content_.Base().c_str()), "u", "r.o.p", "", ticket, message, message2);
  EXPECT_EQ(Utf8(ticket), "T3");
  EXPECT_EQ(Argument("Url"), content_.Base() + "/s/");
  EXPECT_EQ(Argument("Ctx"), "R.O.P");
  EXPECT_NE(content_.Log().find("\"body\": \"Role=R&Organization=O&Project=P\""), std::string::npos);
}

// CAS is asked before the content server sees anything, so a refused sign-in leaves the content
// server without a single request.
TEST_F(LoginTicket, CasSignInComesFirst) {
  vek::test::cas::Peer cas;
  ASSERT_TRUE(cas.Started());
  const VEKUnicodeString login((cas.Base() + "/cas/login").c_str()), server(content_.Base().c_str());
  // A refusing CAS server: no ticket is asked.
  cas.Config("page=json\npost_cookies=");
  // The second message starts with text to show that the refusal clears it while it fills the
  // first one.
  VEKUnicodeString ticket, message, message2 = "m2";
  EXPECT_EQ(QELSysGetLoginTicket(login, server, "u", "pw-77", "r.o.p", "", ticket, message, message2), E_FAIL);
  EXPECT_EQ(Utf8(message), "Error: CAS Authentication failed");
  EXPECT_TRUE(message2.IsEmpty());
  EXPECT_TRUE(content_.Lines().empty());
  // A signed-in user gets the ticket; the password went to CAS only.
  cas.Config("page=json\npost_cookies=CASTGC=TGT-5; Path=/");
  content_.Route("/?tenant=OnPremise", 200, "session");
  content_.Route(Selection("?tenant=&preferred=true"), 200, "taken");
  content_.Route("/ticket/get?tenant=OnPremise&runasctx=r.o.p", 200, "<ticket>T4</ticket>");
  const HRESULT result = QELSysGetLoginTicket(login, server, "u", "pw-77", "r.o.p", "", ticket, message, message2);
  EXPECT_TRUE(result == S_OK || result == S_FALSE) << result;
  EXPECT_EQ(Utf8(ticket), "T4");
  EXPECT_TRUE(message.IsEmpty());
  EXPECT_NE(cas.Log().find("password=pw-77"), std::string::npos);
  // The log of the content server covers the session, context and ticket requests, so the password
  // is looked for in what each of them sent.
  EXPECT_EQ(content_.Log().find("pw-77"), std::string::npos);
}

// The service ticket is read from the address the CAS server redirects to, so "/app?ticket=ST-41"
// gives "ST-41".
TEST(CollabPassword, AsksTheServiceTicketOfTheSimulationService) {
  vek::test::logon::CasServer server;
  ASSERT_TRUE(server.Started());
  server.Config("page=already\nalready_location=/app?ticket=ST-41");
  VEKUnicodeString ticket;
  EXPECT_EQ(GetCollabPassword(ticket), S_OK);
  EXPECT_EQ(Utf8(ticket), "ST-41");
  // The tab ends the request's target in the log, so a longer service name or a further parameter
  // would not match.
  EXPECT_NE(server.Log().find("GET /cas/login?service=Stelmo\t"), std::string::npos) << server.Log();
  // No ticket in the answer: the failure, the output untouched.
  server.Config("page=already\nalready_location=/app?none=1");
  ticket = "kept";
  // The login ticket is cleared on failure, but here the caller's old value stays, so callers must
  // go by the result and not by an empty string.
  EXPECT_LT(GetCollabPassword(ticket), 0);
  EXPECT_EQ(Utf8(ticket), "kept");
}

// Sets up one tree for each form of install directory. Drive D is mapped to "d" and the share
// srv\b to "unc", while "linux" is used by its real path.
class HelpPage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(dir_.Path());
    for (const char* d : {"d", "unc", "linux"}) fs::create_directories(root_ / d / "resources" / "html");
  }
  // Runs the lookup in a child with the given install path and the two maps, and returns the line
  // it prints. The exit code check also covers the probe's second lookup, which passes a null
  // output pointer and must get E_FAIL.
  std::string Run(const std::string& installPath, const std::string& alias = "x") {
    const vek::test::ProbeResult r = vek::test::RunProbe(
        "help_page_probe", {alias},
        {"VEKInstallPath=" + installPath, "VEKDriveMap=D=" + (root_ / "d").string(),
         "VEKUNCMap=srv\\b=" + (root_ / "unc").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  vek::test::TemporaryDirectory dir_;
  fs::path root_;
};

TEST_F(HelpPage, FirstReadableDirectoryWins) {
  const std::string both = "D:\\a;\\\\srv\\b";
  // "D:\a" lies one level below the mapped drive, so its page folder is d/a/resources/html and not
  // the one made in SetUp.
  fs::create_directories(root_ / "d" / "a" / "resources" / "html");
  std::ofstream(root_ / "unc" / "resources" / "html" / "x.htm") << "unc";
  // The first entry has the folder but not the page, so the search goes on to the share. Once the
  // page is written there too, the earlier entry wins.
  EXPECT_EQ(Run(both), "00000000 file://srv/b/resources/html/x.htm\n");
  std::ofstream(root_ / "d" / "a" / "resources" / "html" / "x.htm") << "d";
  EXPECT_EQ(Run(both), "00000000 file:///D:/a/resources/html/x.htm\n");
  const std::string linuxDir = (root_ / "linux").string();
  std::ofstream(root_ / "linux" / "resources" / "html" / "y.htm") << "linux";
  EXPECT_EQ(Run(both + ";" + linuxDir, "y"), "00000000 file://" + linuxDir + "/resources/html/y.htm\n");
}

TEST_F(HelpPage, NoReadablePageGivesNull) {
  EXPECT_EQ(Run("D:\\a;\\\\srv\\b"), "80004005 null\n");
  // An unmapped share and drive are passed over like missing pages.
  EXPECT_EQ(Run("E:\\a;\\\\other\\s"), "80004005 null\n");
  // The last list names variables to take out of the child's environment. Without an install path
  // just the result code is compared, and the rest of the line is left open.
  const vek::test::ProbeResult r = vek::test::RunProbe("help_page_probe", {"x"}, {}, {"VEKInstallPath"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.substr(0, 8), "80004005");
}

}  // namespace
