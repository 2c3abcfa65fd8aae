// The web logon panel's tickets against a loopback CAS server: service tickets with the sign-ins
// they need, transient ticket-granting tickets and ticket validation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <veksys/cmdargs.h>
#include <veksys/tsunicodestring.h>
#include <veksys/webpanel.h>

#include "cloud/logon/web_panel_app.h"
#include "tests/cloud/logon/logon_peer.h"

namespace {

using vek::test::logon::CasServer;

// What a transient request returns when its third try is still answered with 302. The value has
// its top bit set and so is negative as an HRESULT, like E_FAIL, but callers can tell the two
// apart.
constexpr HRESULT kNotSignedIn = static_cast<HRESULT>(0x803D0005u);

// Each test gets a server, a log and a panel of its own. The panel finds the server through the
// CAS address that the server's constructor puts in the environment, and the tests compare the
// panel's results with the requests in the server's log.
class LogonTickets : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Started());
    // The form sign-in takes its user and password from these arguments; LogonCleanUp removes them
    // after the test.
    vek::test::logon::SetCommandLineCredentials("u", "pw");
  }
  CasServer server;
  WebLogonPanel panel;
};

// While the CAS server answers a ticket request with its login page, the panel signs in and asks
// again. It gives up with E_FAIL after three sign-ins, as the endless login page shows. A redirect
// ends the loop at once, and without a ticket in its address the result is E_FAIL with no sign-in.
TEST_F(LogonTickets, ServiceTicketSignsInWhileTheLoginPageShows) {
  struct Case {
    const char* name;
    const char* page;  // the CAS server's answer to the ticket request
    const char* location;
    HRESULT result;
    const char* ticket;
    int signIns;
  } cases[] = {
      {"signed in already", "ticket_at_once", "/app?ticket=ST-5&x", S_OK, "ST-5", 0},
      {"one sign-in", "svc", "/app?ticket=ST-6&x=1", S_OK, "ST-6", 1},
      {"ticket last in the query", "svc", "/app?x=1&ticket=ST-7", S_OK, "ST-7", 1},
      {"endless login page", "json", "", E_FAIL, nullptr, 3},
      {"redirect without ticket", "ticket_at_once", "/app?x=1", E_FAIL, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log, so the sign-ins are counted for this case alone, and changes the cookie, so
    // a sign-in of an earlier case does not carry over.
    server.Reset();
    // "ticket_at_once" is a word of this table, not a page of the server: it selects the page
    // "already". The other values go to the server as they are.
    const bool atOnce = std::string(c.page) == "ticket_at_once";
    // Both redirect settings get the same address, so the ticket does not depend on whether the
    // redirect comes before or after a sign-in.
    server.Config(std::string("page=") + (atOnce ? "already" : c.page) + "\nalready_location=" + c.location +
                  "\nticket_location=" + c.location);
    char* ticket = nullptr;
    EXPECT_EQ(panel.GetServiceTicket("K9", &ticket), c.result);
    if (c.ticket != nullptr) {
      ASSERT_NE(ticket, nullptr);
      EXPECT_STREQ(ticket, c.ticket);
    } else {
      EXPECT_EQ(ticket, nullptr);
    }
    // The ticket belongs to the caller, who releases it with free; null is allowed there.
    std::free(ticket);
    EXPECT_EQ(server.Count("POST /cas/login"), c.signIns) << server.Log();
  }
}

// A failed sign-in must end the loop. Asking again would only bring the same login page, so the
// log may hold one ticket request and no form post.
TEST_F(LogonTickets, ServiceTicketStopsWhenASignInFails) {
  // The CAS server shows its login page; the sign-in it needs does not happen.
  struct Case {
    const char* name;
    bool dialogWithoutPanel;  // else the login panel is switched off
  } cases[] = {{"dialog on a host without a panel", true}, {"login panel unavailable", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    if (c.dialogWithoutPanel) {
      // LoginWithUI asks for a dialog in place of the form, and without a panel factory there is
      // nothing to show it.
      const VEKUnicodeString value("True");
      QELSysTSAddArg("LoginWithUI", &value);
      vek::logon::SetPanelFactory(nullptr);
    } else {
      SetLoginPanelAvailability(false);
    }
    char* ticket = nullptr;
    EXPECT_EQ(panel.GetServiceTicket("K9", &ticket), E_FAIL);
    EXPECT_EQ(ticket, nullptr);
    // The tab ends the address in the log, so a longer service name that starts with K9 would not
    // count.
    EXPECT_EQ(server.Count("GET /cas/login?service=K9\t"), 1) << server.Log();
    EXPECT_EQ(server.Count("POST /cas/login"), 0);
    // The argument and the switch outlive the case, so both are put back before the next one. Only
    // EXPECT checks stand above, so these lines are reached even after a failed check.
    QELSysTSResetArg("LoginWithUI");
    SetLoginPanelAvailability(true);
  }
}

// The two string forms must hand back the same ticket as the char pointer form, cut at the "&":
// "ST-8" without the "y".
TEST_F(LogonTickets, ServiceTicketFormsCopyTheTicket) {
  server.Config("page=already\nalready_location=/app?ticket=ST-8&y");
  VEKUnicodeString unicode;
  EXPECT_EQ(panel.GetServiceTicket("K9", unicode), S_OK);
  EXPECT_TRUE(unicode == "ST-8");
  VEKSysTSUnicodeString ts;
  EXPECT_EQ(panel.GetServiceTicket("K9", ts), S_OK);
  EXPECT_STREQ(ts.ConvertToChar(), "ST-8");
}

// Encoding an http service leaves the colon and slashes alone and changes the blank to %20, unlike
// EncodeComponent, which encodes those as well.
TEST_F(LogonTickets, ServiceOfHttpIsEncodedOthersGoAsGiven) {
  server.Config("page=already\nalready_location=/app?ticket=ST-1");
  char* ticket = nullptr;
  ASSERT_EQ(panel.GetServiceTicket("http://s/a b", &ticket), S_OK);
  std::free(ticket);
  ticket = nullptr;
  ASSERT_EQ(panel.GetServiceTicket("K9", &ticket), S_OK);
  std::free(ticket);
  const std::string log = server.Log();
  EXPECT_NE(log.find("GET /cas/login?service=http://s/a%20b\t"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /cas/login?service=K9\t"), std::string::npos) << log;
}

TEST_F(LogonTickets, ServiceTicketRefusesMissingArgumentsAndAddress) {
  char* ticket = nullptr;
  EXPECT_EQ(panel.GetServiceTicket(nullptr, &ticket), E_FAIL);
  // The cast picks the char pointer form among the overloads of GetServiceTicket.
  EXPECT_EQ(panel.GetServiceTicket("K9", static_cast<char**>(nullptr)), E_FAIL);
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", "http://");  // seven characters: no address
  EXPECT_EQ(panel.GetServiceTicket("K9", &ticket), E_FAIL);
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
  EXPECT_EQ(panel.GetServiceTicket("K9", &ticket), E_FAIL);
  EXPECT_EQ(ticket, nullptr);
  // An empty log shows that each refusal came before any request was sent.
  EXPECT_EQ(server.Log(), "");
}

// A 302 means that a sign-in is needed: the panel signs in and repeats the request, up to three
// requests with two sign-ins between them. Only a 200 has its body read, so a 203 with a good body
// is E_FAIL, and a failed request gives its status negated, 500 as -500.
TEST_F(LogonTickets, TransientAnswersAreRead) {
  struct Case {
    const char* name;
    // One status for each request in turn: "302,200" refuses the first and answers the second.
    const char* statuses;
    const char* body;
    HRESULT result;
    const char* address;
    int signIns;
  } cases[] = {
      {"member", "200", "{\"a\":1,\"xzqr_reauth_url\":\"http://r/x\"}", S_OK, "http://r/x", 0},
      {"no member", "200", "{\"reauth\":\"http://r/x\"}", E_FAIL, nullptr, 0},
      {"member not closed", "200", "{\"xzqr_reauth_url\":\"http://r/x", E_FAIL, nullptr, 0},
      {"no body", "200", "", E_FAIL, nullptr, 0},
      {"signed in on the second", "302,200", "{\"xzqr_reauth_url\":\"http://r/y\"}", S_OK, "http://r/y", 1},
      {"signed in on the third", "302,302,200", "{\"xzqr_reauth_url\":\"http://r/z\"}", S_OK, "http://r/z", 2},
      {"302 thrice", "302,302,302", "", kNotSignedIn, nullptr, 2},
      {"other status", "203", "{\"xzqr_reauth_url\":\"http://r/x\"}", E_FAIL, nullptr, 0},
      {"failed request", "500", "{\"xzqr_reauth_url\":\"http://r/x\"}", -500, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    server.Config(std::string("transient_statuses=") + c.statuses + "\ntransient_body=" + c.body);
    // The old text must survive a failure, so the output is written only once an address has been
    // read.
    VEKUnicodeString address("kept");
    // With an empty CAS address the request goes to the one in the environment, which is this
    // server.
    EXPECT_EQ(panel.GetTransientCASTGC(VEKUnicodeString(""), address, VEKUnicodeString(""), 0), c.result);
    EXPECT_TRUE(address == (c.address != nullptr ? c.address : "kept")) << address.ConvertToChar();
    EXPECT_EQ(server.Count("POST /cas/login"), c.signIns) << server.Log();
  }
}

// The service is encoded as one value: "=" becomes %3D and "&" becomes %26, so "service=K9&a b"
// stays within a single query field.
TEST_F(LogonTickets, TransientRequestCarriesTheEncodedService) {
  server.Config("transient_body={\"xzqr_reauth_url\":\"http://r/x\"}");
  VEKUnicodeString address;
  // The CAS address given loses its trailing slashes.
  const VEKUnicodeString cas((server.Base() + "//").c_str());
  ASSERT_EQ(panel.GetTransientCASTGC(VEKUnicodeString("service=K9&a b"), address, cas, 4), S_OK);
  // The match must be at the very start of the log, so the path begins with one slash and no other
  // request came first.
  EXPECT_EQ(server.Log().rfind("GET /api/authenticated/cas/transient?service=service%3DK9%26a%20b\t", 0), 0u)
      << server.Log();
}

// The user is the text between the two cas:user tags, whatever surrounds them. An empty name is
// still a success and gives an allocated empty string; null is left for an answer without a
// complete pair of tags.
TEST_F(LogonTickets, ValidateTicketReadsTheUser) {
  struct Case {
    const char* name;
    const char* body;
    HRESULT result;
    const char* user;
  } cases[] = {
      {"user", "<cas:serviceResponse><cas:authenticationSuccess><cas:user>bob</cas:user>", S_OK, "bob"},
      {"empty user", "<cas:user></cas:user>", S_OK, ""},
      {"failure", "<cas:authenticationFailure code=\"INVALID_TICKET\">no</cas:authenticationFailure>", E_FAIL,
       nullptr},
      {"not closed", "<cas:user>bob", E_FAIL, nullptr},
      {"close before open", "</cas:user>x<cas:user>", E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Config(std::string("validate_body=") + c.body);
    char* user = nullptr;
    EXPECT_EQ(panel.ValidateTicket("http://s/x", "ST-5", &user), c.result);
    if (c.user != nullptr) {
      ASSERT_NE(user, nullptr);
      EXPECT_STREQ(user, c.user);
    } else {
      EXPECT_EQ(user, nullptr);
    }
    std::free(user);
  }
  EXPECT_NE(server.Log().find("GET /cas/proxyValidate?service=http://s/x&ticket=ST-5\t"), std::string::npos)
      << server.Log();
}

// Missing arguments, null or empty, are refused without a request and leave the output as it was.
// The same string output is then used in a call that succeeds, which shows that the server would
// have answered.
TEST_F(LogonTickets, ValidateTicketRefusals) {
  server.Config("validate_body=<cas:user>bob</cas:user>");
  char* user = nullptr;
  EXPECT_EQ(panel.ValidateTicket(nullptr, "ST-5", &user), E_FAIL);
  // The cast picks the plain character form, since a ticket may also be given as a
  // VEKUnicodeString.
  EXPECT_EQ(panel.ValidateTicket("K9", static_cast<const char*>(nullptr), &user), E_FAIL);
  VEKUnicodeString name("kept");
  EXPECT_EQ(panel.ValidateTicket("K9", VEKUnicodeString(""), name), E_FAIL);
  EXPECT_EQ(panel.ValidateTicket(nullptr, VEKUnicodeString("ST-5"), name), E_FAIL);
  EXPECT_TRUE(name == "kept");
  EXPECT_EQ(server.Log(), "");
  EXPECT_EQ(panel.ValidateTicket("K9", VEKUnicodeString("ST-5"), name), S_OK);
  EXPECT_TRUE(name == "bob");
  // A ticket cannot add query fields of its own.
  EXPECT_EQ(panel.ValidateTicket("K9", "ST-5&service=evil", &user), S_OK);
  std::free(user);
  // The "&" and "=" of the ticket arrive as %26 and %3D, so the server sees one ticket field and
  // no second service.
  EXPECT_NE(server.Log().find("&ticket=ST-5%26service%3Devil\t"), std::string::npos) << server.Log();
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
  EXPECT_EQ(panel.ValidateTicket("K9", "ST-5", &user), E_FAIL);
}

// The public services of the proxy ticket: one loopback TLS server stands for both hosts.
class LogonProxyTicket : public LogonTickets {
 protected:
  // The base set-up must be called by name, as this override replaces it. The certificate file is
  // named before the TLS server starts and before any request, so that the panel's client accepts
  // the test certificate.
  void SetUp() override {
    LogonTickets::SetUp();
    ASSERT_TRUE(ca.Ok());
    // Remembers whether the variable was set as well as its value, so that TearDown can tell an
    // empty value from none.
    hadCaFile = vek::platform::GetEnvironmentValue("SSL_CERT_FILE", &oldCaFile);
    vek::platform::SetEnvironmentValue("SSL_CERT_FILE", ca.CaFile().c_str());
    services.emplace(&ca);
    ASSERT_TRUE(services->Started());
    // The host variables take host and port without the scheme.
    host = services->Base().substr(std::string("https://").size());
    SetHosts(host.c_str(), host.c_str());
  }
  // These settings belong to the whole process. The login panel is switched on here too, in case a
  // test that switched it off ended early.
  void TearDown() override {
    SetHosts(nullptr, nullptr);
    SetLoginPanelAvailability(true);
    vek::platform::SetEnvironmentValue("SSL_CERT_FILE", hadCaFile ? oldCaFile.c_str() : nullptr);
  }
  // A null host removes its variable, while an empty string sets it to an empty value; the refusal
  // cases need both.
  static void SetHosts(const char* cas, const char* community) {
    vek::platform::SetEnvironmentValue("VEKSYS_PROXY_CAS_HOST", cas);
    vek::platform::SetEnvironmentValue("VEKSYS_PROXY_COMMUNITY_HOST", community);
  }
  // Declared ahead of the TLS server that is given its address, so it is destroyed after that
  // server.
  vek::test::TestCa ca;
  // Optional because the peer starts on construction, which has to wait until SetUp has checked
  // the certificate authority.
  std::optional<vek::test::cas::Peer> services;
  std::string host;
  std::string oldCaFile;
  bool hadCaFile = false;
};

// Two servers take part: the sign-in goes to the fixture's CAS server, the later requests to the
// TLS server. The result is S_OK although no ticket comes back, so the test checks the requests
// and their order instead.
TEST_F(LogonProxyTicket, SignsInThenAsksThePublicServices) {
  char kept[] = "kept";
  char* ticket = kept;
  EXPECT_EQ(panel.GetProxyTicket("K9", &ticket), S_OK);
  // Compares the pointer itself, not the text: the output must not have been assigned at all.
  EXPECT_EQ(ticket, kept);  // no ticket is taken from the answers
  EXPECT_EQ(server.Count("POST /cas/login"), 1) << server.Log();
  const std::string log = services->Log();
  const std::string port = host.substr(host.rfind(':') + 1);
  // In this order, the sign-in service's address naming the community's sign-in as its service.
  const std::string expected = "GET /cas/login?service=https%3A%2F%2Flocalhost%3A" + port +
                               "%2Fapi%2Faumbrel%2Flogin\t";
  // Must be the first line of the log, so this request comes before the two searched for below.
  ASSERT_EQ(log.rfind(expected, 0), 0u) << log;
  const size_t config = log.find("GET /api/index/getconfig\t");
  const size_t target = log.find("GET /api/user/getpt/target_apikey/STELMO\t");
  EXPECT_NE(config, std::string::npos) << log;
  EXPECT_NE(target, std::string::npos) << log;
  EXPECT_LT(config, target);
  // The string forms give an empty text.
  VEKUnicodeString unicode("kept");
  EXPECT_EQ(panel.GetProxyTicket("K9", unicode), S_OK);
  EXPECT_TRUE(unicode == "");
  VEKSysTSUnicodeString ts("kept");
  EXPECT_EQ(panel.GetProxyTicket("K9", ts), S_OK);
  EXPECT_STREQ(ts.ConvertToChar(), "");
}

// All conditions are checked before the sign-in, so neither server may see a request. An empty
// host counts as unset.
TEST_F(LogonProxyTicket, RefusesBeforeAnyRequest) {
  struct Case {
    const char* name;
    const char* service;
    bool output;
    const char* casHost;  // "-": the test server
    const char* communityHost;
    bool casAddress;
  } cases[] = {
      {"null service", nullptr, true, "-", "-", true},
      {"null output", "K9", false, "-", "-", true},
      {"no CAS address", "K9", true, "-", "-", false},
      {"sign-in host unset", "K9", true, nullptr, "-", true},
      {"community host unset", "K9", true, "-", nullptr, true},
      {"community host empty", "K9", true, "-", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    // Turns "-" into the test server's host, which is known only at run time. Null and the empty
    // string pass through unchanged.
    auto pick = [&](const char* given) { return given != nullptr && std::string(given) == "-" ? host.c_str() : given; };
    // Set again for each case, so that a host taken away by one case is there for the next.
    SetHosts(pick(c.casHost), pick(c.communityHost));
    if (!c.casAddress) vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
    char* ticket = nullptr;
    EXPECT_EQ(panel.GetProxyTicket(c.service, c.output ? &ticket : nullptr), E_FAIL);
    EXPECT_EQ(ticket, nullptr);
    EXPECT_EQ(server.Log(), "");
    // Put back for the next case, which would otherwise be refused for this reason and not for its
    // own.
    if (!c.casAddress) vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", server.Base().c_str());
  }
  EXPECT_EQ(services->Log(), "");
}

// Two different failures: a failed sign-in gives E_FAIL and ends the call, while a request that
// cannot connect gives its own negative code.
TEST_F(LogonProxyTicket, GivesTheSignInsOrTheLastRequestsFailure) {
  // The sign-in fails: nothing is asked of the public services.
  SetLoginPanelAvailability(false);
  char* ticket = nullptr;
  EXPECT_EQ(panel.GetProxyTicket("K9", &ticket), E_FAIL);
  EXPECT_EQ(services->Log(), "");
  SetLoginPanelAvailability(true);
  // A community host where nothing listens: the last request's own failure comes back.
  SetHosts(host.c_str(), "127.0.0.1:1");
  const HRESULT result = panel.GetProxyTicket("K9", &ticket);
  EXPECT_LT(result, 0);
  // E_FAIL is negative too, so the sign check alone would not tell a refusal from a failed
  // request.
  EXPECT_NE(result, E_FAIL);
  EXPECT_EQ(ticket, nullptr);
  // The sign-in service was still reached, so the failure came from a later step, at the community
  // host.
  EXPECT_EQ(services->Log().rfind("GET /cas/login?service=", 0), 0u);
}

// Uses no fixture, since a CasServer would set the address of a working server. LogonCleanUp
// removes the variable afterwards because the suite's name starts with "Logon".
TEST(LogonTicketsFailedRequest, IsReturned) {
  // A CAS address where nothing listens: the request's own failure comes back.
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", "http://127.0.0.1:1");
  WebLogonPanel panel;
  char* user = nullptr;
  const HRESULT validated = panel.ValidateTicket("K9", "ST-5", &user);
  EXPECT_LT(validated, 0);
  EXPECT_NE(validated, E_FAIL);
  VEKUnicodeString address;
  // The empty address argument falls back to the environment, so this request fails to connect as
  // well.
  const HRESULT transient = panel.GetTransientCASTGC(VEKUnicodeString(""), address, VEKUnicodeString(""), 0);
  EXPECT_LT(transient, 0);
  EXPECT_NE(transient, E_FAIL);
}

}  // namespace
