// The step-by-step CAS sign-in against a scripted content server and CAS server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/httpcookies.h>

#include "tests/cloud/cas/cas_peer.h"

namespace {

using vek::test::cas::Peer;

// Each test gets a new fixture object and so two new child servers with empty logs. The content
// server plays the protected application and points to the CAS server; the CAS server takes the
// credentials and redirects back to m_service with a ticket. Tests change single settings through
// Config, call SignIn, and then read the error record and the logs of both servers.
class CasSequence : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The order matters: m_service needs the
  // content server's port, and both Config calls need m_service. The cookies are burnt because the
  // store outlives a single test, and a ticket-granting cookie left by an earlier one could change
  // the road taken.
  void SetUp() override {
    ASSERT_FALSE(vek::test::cas::DumpFolder().empty());
    VEKSysBurnCookies();
    ASSERT_TRUE(m_content.Started());
    ASSERT_TRUE(m_cas.Started());
    m_service = m_content.Base() + "/app";
    m_content.Config("cas=" + m_cas.Base() + "\nservice=" + m_service);
    // The default script is the full form road: a page with login ticket LT-7, then a POST
    // answered by a redirect carrying ST-1. The bar separates two cookies of the same name and
    // path, so that a test can see which one survives.
    m_cas.Config("page=form\nform_body=<input value=\"LT-7\">\npost_location=" + m_service +
                 "?ticket=ST-1\npost_cookies=CASTGC=TGT-1; Path=/|CASTGC=TGT-2; Path=/");
  }
  // The defaults describe a sign-in that succeeds with the SetUp script. The expected CAS address
  // falls back to m_cas, and "Welcome" is the text that the final page must contain.
  HRESULT SignIn(QELCASLoginError* error, char** cookie = nullptr, int level = 0, const char* expected = nullptr,
                 const char* user = "u") {
    return QELCASLogin(expected != nullptr ? expected : m_cas.Base().c_str(), m_service.c_str(), nullptr, user, "p",
                       "Welcome", error, cookie, level);
  }
  Peer m_content;
  Peer m_cas;
  std::string m_service;
};

// The POST sets CASTGC twice, first TGT-1 and then TGT-2, and the cookie handed back must hold the
// later value. The caller owns that text and releases it with free.
TEST_F(CasSequence, FormRoadKeepsTheSecondTicketGrantingCookie) {
  QELCASLoginError error;
  char* cookie = nullptr;
  EXPECT_EQ(SignIn(&error, &cookie), S_OK);
  EXPECT_EQ(error.getKey(), nullptr);
  ASSERT_NE(cookie, nullptr);
  EXPECT_NE(std::strstr(cookie, "CASTGC=TGT-2"), nullptr) << cookie;
  std::free(cookie);
  const std::string log = m_cas.Log();
  // In the log a tab separates the request line from its body, so this one search checks the end
  // of the POST address and the complete form body, including the LT-7 taken from the page.
  EXPECT_NE(log.find("&type=1\tusername=u&password=p&lt=LT-7&_eventId=submit"), std::string::npos) << log;
  // The ticket must also reach the service: this shows that the redirect after the POST was
  // followed to the content server.
  EXPECT_NE(m_content.Log().find("GET /app?ticket=ST-1"), std::string::npos);
}

// The CAS server redirects with a ticket at once, as it does for a user who is already signed in.
// User name and password may then both be null, and no POST may appear in the log.
TEST_F(CasSequence, SignedInRoadSendsNoCredentials) {
  m_cas.Config("page=already\nalready_location=" + m_service + "?ticket=ST-2");
  // The cookie argument goes in and out, so the text is allocated with malloc to match the free
  // below. "CASTGC=TGT-0" takes 12 characters and a terminator, 13 of the 16 bytes. With no new
  // cookie in the answers, the value must come back unchanged.
  char* cookie = static_cast<char*>(std::malloc(16));
  std::strcpy(cookie, "CASTGC=TGT-0");
  EXPECT_EQ(QELCASLogin(nullptr, m_service.c_str(), nullptr, nullptr, nullptr, "Welcome", nullptr, &cookie, 0), S_OK);
  EXPECT_STREQ(cookie, "CASTGC=TGT-0");
  std::free(cookie);
  EXPECT_EQ(m_cas.Posts(), 0);
}

// A redirect without an address gives E_FAIL and a key that names the cause. An HTTP error status
// comes back negated instead, 404 as -404, with no key set.
TEST_F(CasSequence, FirstAnswerFailures) {
  QELCASLoginError error;
  m_content.Config("app=noloc");
  EXPECT_EQ(SignIn(&error), E_FAIL);
  EXPECT_STREQ(error.getKey(), "ERR_K9_REDIRECT_MISSING_LOCATION");
  EXPECT_STREQ(error.getCatalog(), "VEKPLMxProviderLoginMsg");
  QELCASLoginError notFound;
  m_content.Config("app=404");
  EXPECT_EQ(SignIn(&notFound), -404);
  EXPECT_EQ(notFound.getKey(), nullptr);
  // The argument checks cover a missing service address, a scheme other than http or https, and a
  // user name without a password. Leaving out both credentials is allowed, as the signed-in road
  // shows.
  EXPECT_EQ(QELCASLogin(nullptr, nullptr, nullptr, "u", "p", nullptr, nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(QELCASLogin(nullptr, "ftp://host/x", nullptr, "u", "p", nullptr, nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(QELCASLogin(nullptr, m_service.c_str(), nullptr, "u", nullptr, nullptr, nullptr, nullptr, 0), E_INVALIDARG);
}

// The expected CAS address is set to the content server's own, while the redirect still leads to
// m_cas. The two differ in the port, so the comparison must include it. The empty log shows that
// the sign-in stopped before any request to the other server, not merely before the POST.
TEST_F(CasSequence, AnotherCasServerGetsNoCredentials) {
  QELCASLoginError error;
  const std::string other = m_content.Base();  // same host, another port
  EXPECT_EQ(SignIn(&error, nullptr, 0, other.c_str()), E_FAIL);
  EXPECT_STREQ(error.getKey(), "ERR_CAS_AUTH_UNEXPECTED_REDIRECT");
  EXPECT_EQ(m_cas.Log(), "");
}

// Status 200 after the POST means that the form came back instead of a redirect. The code in the
// body is reported as the reason with iam_version 2; with version 1, an empty version or a body
// cut off in the middle, the plain failure key is used.
TEST_F(CasSequence, FormShownAgainGivesTheCasReason) {
  struct Case {
    const char* config;
    const char* key;
    const char* param;
  } cases[] = {
      {"post_status=200\niam_version=2\npost_body={\"errorMsgs\":{\"code\":\"BAD_PW\"}}", "ERR_CAS_AUTH_FAILED_WITH_REASON",
       "BAD_PW"},
      {"post_status=200\niam_version=1\npost_body={\"errorMsgs\":{\"code\":\"BAD_PW\"}}", "ERR_CAS_AUTH_FAILED", nullptr},
      {"post_status=200\niam_version=\npost_body={\"errorMsgs\":{\"code\":\"X\"}}", "ERR_CAS_AUTH_FAILED", nullptr},
      {"post_status=200\niam_version=2\npost_body={\"errorMsgs\":{\"code\"", "ERR_CAS_AUTH_FAILED", nullptr},
  };
  for (const Case& c : cases) {
    m_cas.Config(c.config);
    // A new record for each case, because setError keeps earlier texts where it is given null, and
    // an old key or parameter could then hide a missing one.
    QELCASLoginError error;
    EXPECT_EQ(SignIn(&error), E_FAIL) << c.config;
    EXPECT_STREQ(error.getKey(), c.key) << c.config;
    if (c.param != nullptr) { EXPECT_STREQ(error.getParam1(), c.param); }
  }
}

// Three ways for the form road to break, told apart by their keys: a redirect to an address
// outside the service, a redirect with no address, and a first page without a login ticket, which
// fails before any POST.
TEST_F(CasSequence, RedirectsAwayFromTheServiceFail) {
  QELCASLoginError unexpected;
  m_cas.Config("post_location=http://127.0.0.1:1/elsewhere?ticket=ST-1");
  EXPECT_EQ(SignIn(&unexpected), E_FAIL);
  EXPECT_STREQ(unexpected.getKey(), "ERR_CAS_AUTH_UNEXPECTED_REDIRECT");
  // A 302 without Location is refused by the driver itself.
  QELCASLoginError missing;
  m_cas.Config("post_location=");
  EXPECT_EQ(SignIn(&missing), E_FAIL);
  EXPECT_STREQ(missing.getKey(), "ERR_CAS_AUTH_FAILED");
  QELCASLoginError noTicket;
  m_cas.Config("form_body=no quotes at all");
  EXPECT_EQ(SignIn(&noTicket), E_FAIL);
  EXPECT_STREQ(noTicket.getKey(), "ERR_CAS_REQ1_FAILED_TO_GET_LT");
}

// Every step succeeds here except the last: the service page lacks "Welcome". A ticket alone is
// therefore not enough for S_OK.
TEST_F(CasSequence, FinalPageWithoutStopTextIsDenied) {
  m_content.Config("final=Some other page");
  QELCASLoginError error;
  EXPECT_EQ(SignIn(&error), E_ACCESSDENIED);
  EXPECT_STREQ(error.getKey(), "ERR_CAS_K9_UNEXPECTED_RESPONSE");
  EXPECT_STREQ(error.getParam1(), "Tessivo");
}

// Checks both directions. The expected lines prove that the debug output was written and has stars
// in the right places; without them the search for secrets below would also pass on empty output.
TEST_F(CasSequence, DebugLinesHideTicketsAndCookies) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(SignIn(nullptr, nullptr, 3), S_OK);
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"==DBG== REQUEST #1:\n", "==DBG== REQUEST #2a:\n", "==DBG== REQUEST #2b:\n",
                           "==DBG== RESPONSE #2b (0)\n", "==DBG==  - lt : [***]\n", "==DBG==  - http [302]\n",
                           "INFO: CASTGC is found!\n", "==DBG==  - cookie : [CASTGC=***; Path=/]\n",
                           "==DBG==  - body       : [<input value=\"***\">]\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_NE(out.find("==DBG==  - POST [" + m_cas.Base() + "/cas/login]\n"), std::string::npos);
  EXPECT_NE(out.find("==DBG==  - GET  [" + m_service + "?ticket=***]\n"), std::string::npos) << out;
  // The login ticket, both cookie values, the service ticket and the password must be missing from
  // the whole output, not just from the lines listed above.
  for (const char* secret : {"LT-7", "TGT-1", "TGT-2", "ST-1", "password=p"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// Stands outside the fixture because its peers need the certificate. SSL_CERT_FILE must be set
// before the first Config call, since the script itself is sent to the peers over https.
TEST(CasSequenceHttps, SignsInOverTlsWithTheTestCa) {
  vek::test::TestCa ca;
  ASSERT_TRUE(ca.Ok());
  std::string oldCaFile;
  const bool hadCaFile = vek::platform::GetEnvironmentValue("SSL_CERT_FILE", &oldCaFile);
  vek::platform::SetEnvironmentValue("SSL_CERT_FILE", ca.CaFile().c_str());
  {
    // The inner block ends the two peers before the variable gets its old value back.
    VEKSysBurnCookies();
    Peer content(&ca), cas(&ca);
    ASSERT_TRUE(content.Started() && cas.Started());
    const std::string service = content.Base() + "/app";
    content.Config("cas=" + cas.Base() + "\nservice=" + service);
    // The page is nothing but the quoted ticket, with no input element around it, and the sign-in
    // must still find LT-5. The cookie is marked Secure, which an https answer may set.
    cas.Config("page=form\nform_body=\"LT-5\"\npost_location=" + service +
               "?ticket=ST-3\npost_cookies=CASTGC=TGT-9; Path=/; Secure");
    QELCASLoginError error;
    char* cookie = nullptr;
    // ":443"-free address of another port stays as given.
    EXPECT_EQ(QELCASLogin(cas.Base().c_str(), service.c_str(), nullptr, "u", "p", "Welcome", &error, &cookie, 0), S_OK)
        << (error.getKey() ? error.getKey() : "");
    ASSERT_NE(cookie, nullptr);
    EXPECT_NE(std::strstr(cookie, "TGT-9"), nullptr);
    std::free(cookie);
    // The same CAS server is then used through the direct login, which posts to the login address
    // and involves no service.
    cas.Config("page=json\npost_cookies=CASTGC=TGT-8; Path=/; Secure");
    EXPECT_EQ(QELSysCASLogin((cas.Base() + "/cas/login").c_str(), "u", "p", nullptr), S_OK);
  }
  // An empty old value and a variable that was not set are different states, so hadCaFile decides
  // rather than the text.
  vek::platform::SetEnvironmentValue("SSL_CERT_FILE", hadCaFile ? oldCaFile.c_str() : nullptr);
}

}  // namespace
