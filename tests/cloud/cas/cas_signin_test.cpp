// The CAS sign-in against scripted CAS and content servers on loopback (children of the test),
// over http and over https with the test CA.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/cmdargs.h>
#include <veksys/httpclient.h>
#include <veksys/httpcookies.h>
#include <veksys/webpanel.h>

#include "platform/system/environ.h"
#include "tests/cloud/cas/cas_peer.h"
#include "tests/support/child_peer.h"

namespace {

using vek::test::cas::DumpFolder;
using vek::test::cas::Fetch;
using vek::test::cas::Peer;
// Initialised before main starts the tests, so the environment variable is in place before the
// first sign-in can read it. The fixture checks the result, because an ASSERT cannot be used at
// this point.
const bool kDumpFolderSet = !DumpFolder().empty();

// These tests call the direct login and its helper functions against one CAS peer, new for each
// test, with no content server. A test scripts the peer with Config, calls the library, and checks
// the result code together with the requests in the log. The cookie store and the dump folder are
// shared by the whole process, so SetUp burns the cookies and the dump tests empty the folder
// themselves.
class CasSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDumpFolderSet);
    VEKSysBurnCookies();
    ASSERT_TRUE(m_cas.Started());
  }
  std::string Login() const { return m_cas.Base() + "/cas/login"; }
  Peer m_cas;
};

// The ticket can stand in a page in three forms. Each page carries its own number, LT-1, LT-3 or
// LT-2, so a search in the growing log cannot be satisfied by the POST of an earlier case.
TEST_F(CasSignIn, LoginTicketOfEachPageFormGoesInThePost) {
  struct Case {
    const char* page;
    const char* ticket;
  } cases[] = {{"json", "LT-1"}, {"plain", "LT-3"}, {"hidden", "LT-2"}};
  for (const Case& c : cases) {
    m_cas.Config(std::string("page=") + c.page + "\npost_cookies=CASTGC=TGT-1; Path=/");
    EXPECT_EQ(QELSysCASLogin(Login().c_str(), "u", "p", nullptr), S_OK) << c.page;
    EXPECT_NE(m_cas.Log().find(std::string("POST /cas/login\tusername=u&password=p&lt=") + c.ticket +
                               "&_eventId=submit"),
              std::string::npos)
        << m_cas.Log();
  }
}

// A login counts as accepted only if the answer to the POST sets CASTGC. Another cookie or none
// gives E_ACCESSDENIED, while a page without a login ticket gives E_FAIL, as there is nothing to
// post.
TEST_F(CasSignIn, WithoutTicketGrantingCookieAccessIsDenied) {
  for (const char* cookies : {"JSESSIONID=1; Path=/", ""}) {
    m_cas.Config(std::string("page=json\npost_cookies=") + cookies);
    EXPECT_EQ(QELSysCASLogin(Login().c_str(), "u", "p", nullptr), E_ACCESSDENIED) << cookies;
  }
  m_cas.Config("page=none");
  EXPECT_EQ(QELSysCASLogin(Login().c_str(), "u", "p", nullptr), E_FAIL);
}

// Both a service ticket and the stop text in the first answer mean that the user is already signed
// in. The count at the end covers the three calls together: none of them may have posted the
// credentials.
TEST_F(CasSignIn, ServiceTicketAtOnceOrStopTextSignsInWithoutPost) {
  m_cas.Config("page=ticket");
  EXPECT_EQ(QELSysCASLogin(Login().c_str(), "u", "p", nullptr), S_OK);
  m_cas.Config("page=stop");
  EXPECT_EQ(QELSysCASLogin(Login().c_str(), "u", "p", nullptr), S_OK);
  // The legacy login with an empty fourth text looks for the default stop text.
  EXPECT_EQ(QELSysVorlithLoginUnicode(VEKUnicodeString(Login().c_str()), "u", "p", ""), S_OK);
  EXPECT_EQ(m_cas.Posts(), 0);
}

// An unencoded & would end the password field and start another. The password a&b+c% must
// therefore arrive as a%26b%2Bc%25, with the percent sign itself encoded too.
TEST_F(CasSignIn, SeparatorsInThePasswordCannotAddFormFields) {
  m_cas.Config("page=json\npost_cookies=CASTGC=TGT-1; Path=/");
  EXPECT_EQ(QELSysCASLogin(Login().c_str(), "u", "a&b+c%", nullptr), S_OK);
  EXPECT_NE(m_cas.Log().find("username=u&password=a%26b%2Bc%25&lt=LT-1&_eventId=submit"), std::string::npos);
}

// An empty user name, an empty password and a null address are refused before any request, which
// the empty log shows. The log is read before the last two calls, so those are checked by their
// result alone.
TEST_F(CasSignIn, MissingArgumentsSendNothing) {
  const VEKUnicodeString login(Login().c_str());
  EXPECT_EQ(QELSysCASLoginUnicode(login, "", "p", ""), E_INVALIDARG);
  EXPECT_EQ(QELSysCASLoginUnicode(login, "u", "", ""), E_INVALIDARG);
  EXPECT_EQ(QELSysVorlithLoginUnicode(login, "", "p", ""), E_INVALIDARG);
  EXPECT_EQ(QELSysCASLogin(nullptr, "u", "p", nullptr), E_INVALIDARG);
  EXPECT_EQ(m_cas.Log(), "");
  // Null for all four arguments gives S_OK here, unlike the empty user name above, and the legacy
  // logout accepts even a text that is not an address.
  EXPECT_EQ(QELSysVorlithLogin(nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(QELSysVorlithLogout(VEKUnicodeString("x")), S_OK);
}

// The caller passes the address of the CAS application, and the call adds /logout to it: /cas
// becomes /cas/logout.
TEST_F(CasSignIn, LogoutGetsTheLogoutPath) {
  EXPECT_EQ(QELSysCASLogout(VEKUnicodeString((m_cas.Base() + "/cas").c_str())), 0);
  EXPECT_NE(m_cas.Log().find("GET /cas/logout"), std::string::npos);
}

// The cookie text may arrive in plain quotes or in quotes escaped with backslashes; both must be
// stored as the bare value abc.
TEST_F(CasSignIn, TicketGrantingCookieIsPlantedForTheHostAndSecure) {
  // An https address on the plain peer: the store's validity check cannot pass, so the cookie goes in.
  const std::string service = "https://localhost:" + m_cas.Base().substr(m_cas.Base().rfind(':') + 1) + "/x";
  for (const char* text : {"\"CASTGC=abc\"", "\\\"CASTGC=abc\\\""}) {
    // The second text must not find the cookie planted by the first, or its check would pass
    // without doing anything.
    VEKSysBurnCookies();
    EXPECT_EQ(QELBuildCASTGC(VEKUnicodeString(service.c_str()), VEKUnicodeString(text)), 0) << text;
    char* out = nullptr;
    ASSERT_EQ(VEKSysGetCookie((service + "/").c_str(), "CASTGC", &out, 0), 0);
    EXPECT_NE(std::strstr(out, "abc"), nullptr);
    EXPECT_EQ(std::strstr(out, "\""), nullptr);
    std::free(out);
    // The pointer was just freed. Null makes the free after the next lookup harmless if that
    // lookup fails without setting it.
    out = nullptr;
    const std::string plain = "http://localhost" + service.substr(service.rfind(':'));
    EXPECT_NE(VEKSysGetCookie((plain + "/").c_str(), "CASTGC", &out, 0), 0) << "Secure";
    std::free(out);
  }
  EXPECT_EQ(QELBuildCASTGC(VEKUnicodeString(service.c_str()), VEKUnicodeString("")), E_INVALIDARG);
}

// Walks through the sources in rising order of rank: neither, then the Cas argument, then the
// cookie store. The argument is still present in the last step, so TGT-STORE proves that the store
// wins.
TEST_F(CasSignIn, TicketGrantingCookieFromStoreThenArgument) {
  const std::string cas = m_cas.Base() + "/cas";
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", cas.c_str());
  VEKUnicodeString address, value;
  char program[] = "cas_test";
  char* argv[] = {program, nullptr};
  // Replaces the stored arguments with the program name alone, so that no Cas argument is found at
  // first. The store copies what it keeps, so local arrays are enough.
  QELSysTSSetArg(1, argv);
  EXPECT_EQ(QELGetCASTGC(address, value), static_cast<HRESULT>(0x8009030Eu));
  // The address is filled in even though the call failed, and it ends in a slash that the
  // environment value did not have.
  EXPECT_TRUE(address == (cas + "/").c_str());
  const VEKUnicodeString argument("TGT-ARG");
  QELSysTSAddArg("Cas", &argument);
  EXPECT_EQ(QELGetCASTGC(address, value), S_OK);
  EXPECT_TRUE(value == "TGT-ARG");
  ASSERT_EQ(VEKSysSetCookie((cas + "/").c_str(), "CASTGC=TGT-STORE; Path=/", VEKSYS_COOKIE_NO_PROTECTION), 0);
  EXPECT_EQ(QELGetCASTGC(address, value), S_OK);
  EXPECT_TRUE(value == "TGT-STORE") << value.ConvertToChar();
  // The variable belongs to the process and would otherwise reach the tests that follow.
  vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr);
}

// A slash is added where it is missing and not doubled where it is present. A value with a scheme
// but no host counts as no address, the same as a variable that is not set.
TEST(CasAddress, EnvironmentValueWithSlashOrNull) {
  struct Case {
    const char* value;
    const char* url;
  } cases[] = {{nullptr, nullptr}, {"http://", nullptr}, {"http://a", "http://a/"}, {"https://c/cas/", "https://c/cas/"}};
  for (const Case& c : cases) {
    vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", c.value);
    char* url = QELSysGetCASUrl();
    if (c.url == nullptr)
      EXPECT_EQ(url, nullptr);
    else
      EXPECT_STREQ(url, c.url);
    // The caller owns the returned text; free accepts the null of the first two cases.
    std::free(url);
  }
}

// An answer with a user name but no email does not count as valid, although the user name is still
// handed out. With both fields the call succeeds and returns the body, which the caller frees.
TEST_F(CasSignIn, ValidityNeedsUserNameAndEmail) {
  const VEKUnicodeString cas(m_cas.Base().c_str());
  VEKUnicodeString user, email;
  char* body = nullptr;
  m_cas.Config("me_status=200\nme_body={\"fields\":{\"username\":\"u\"}}");
  EXPECT_EQ(CheckIfCASValidFromCASUrl(cas, user, email, &body, 0), static_cast<HRESULT>(0x803D0022u));
  EXPECT_TRUE(user == "u");
  EXPECT_EQ(body, nullptr);
  m_cas.Config("me_body={\"fields\":{\"username\":\"u\",\"email\":\"u@h\"}}");
  EXPECT_EQ(CheckIfCASValidFromCASUrl(cas, user, email, &body, 1), S_OK);
  EXPECT_TRUE(email == "u@h");
  ASSERT_NE(body, nullptr);
  EXPECT_NE(std::strstr(body, "u@h"), nullptr);
  std::free(body);
  m_cas.Config("me_status=404");
  EXPECT_EQ(CheckIfCASValidFromCASUrl(cas, user, email, nullptr, 0), static_cast<HRESULT>(0x803D0022u));
  // The user name still held "u" from the calls before, so this shows that a failing call clears
  // it rather than leaving an old name behind.
  EXPECT_TRUE(user == "");
  // An empty address gives E_FAIL, a different code from the one for an answer that was not
  // accepted.
  EXPECT_EQ(CheckIfCASValidFromCASUrl(VEKUnicodeString(""), user, email, nullptr, 0), E_FAIL);
}

// 204 is a success status in HTTP, yet it counts as expired here: 200 alone means that the
// transient is still good.
TEST_F(CasSignIn, TransientAnsweredOtherThan200HasExpired) {
  const VEKUnicodeString url((m_cas.Base() + "/transient").c_str());
  m_cas.Config("transient_status=204");
  EXPECT_EQ(QELSysValidateTransient(url), static_cast<HRESULT>(0x803D0022u));
  m_cas.Config("transient_status=200");
  EXPECT_EQ(QELSysValidateTransient(url), S_OK);
}

// The answer to the POST has status 200, so IsRedirectedForLogin does not depend on a 3xx status.
// The same client then fetches another path and gives false, so the check follows the latest
// answer.
TEST_F(CasSignIn, StatusAndIdentityServiceHeaderOfAnAnswer) {
  m_cas.Config("post_status=200\niam_version=2");
  VEKHttpClient client;
  char* body = nullptr;
  int length = 0, keep = 0;
  client.Post((m_cas.Base() + "/cas/login").c_str(), 0x600000, "x", 1, VEKHTTP_FORMAT_FORM, &keep, &body, &length);
  std::free(body);
  EXPECT_EQ(QELGetHTTPStatusCode(client), 200);
  EXPECT_TRUE(IsRedirectedForLogin(client));
  // The old pointer has been freed, so it is cleared before the client is used again.
  body = nullptr;
  client.Get((m_cas.Base() + "/other").c_str(), 0x600000, &body, &length, &keep);
  std::free(body);
  EXPECT_FALSE(IsRedirectedForLogin(client));
  // A client that has made no request has no status: the result is 0 and a message goes to
  // standard output, captured here so that its exact text can be compared.
  VEKHttpClient unused;
  testing::internal::CaptureStdout();
  EXPECT_EQ(QELGetHTTPStatusCode(unused), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** ERROR: Could not get HTTP status code\n");
}

// Status and text must both match. 203 with the right text fails, and so does 200 with one extra
// space at the end.
TEST_F(CasSignIn, AuthenticationStatusNeeds200AndTheExactText) {
  struct Case {
    const char* config;
    bool authenticated;
  } cases[] = {{"status_status=200\nstatus_body=AUTHENTICATED", true},
               {"status_status=203\nstatus_body=AUTHENTICATED", false},
               {"status_status=200\nstatus_body=AUTHENTICATED ", false}};
  for (const Case& c : cases) {
    m_cas.Config(c.config);
    HRESULT result = 1;
    EXPECT_EQ(QELSysIsAumbrelAuthenticated(VEKUnicodeString((m_cas.Base() + "/").c_str()), &result), c.authenticated);
    // Not being authenticated is an answer and not an error, so the result code must not be
    // negative in any of the cases.
    EXPECT_GE(result, 0);
  }
  // The given address ends in a slash, and the status path must follow it with a single one. The
  // second search rules out a path appended to an address that already ended in it.
  EXPECT_NE(m_cas.Log().find("GET /api/user/authn/status"), std::string::npos);
  EXPECT_EQ(m_cas.Log().find("status/api"), std::string::npos);
}

// A panel that shows one address and one page text, counting the page-text reads.
class ScriptedPanel : public IQELSysWebPanel {
 public:
  ScriptedPanel(const char* url, const char* text) : m_url(url), m_text(text) {}
  // Asks the callback once instead of browsing: 1 if it ends the browsing, 2 if it does not or if
  // none is set.
  int Run() override { return m_callback && m_callback(this) ? 1 : 2; }
  HRESULT SetStartURL(const VEKUnicodeString&) override { return S_OK; }
  HRESULT Navigate(const char*) override { return S_OK; }
  HRESULT SetURL(const VEKUnicodeString& u) override {
    m_url = u;
    return S_OK;
  }
  HRESULT SetUserName(const VEKUnicodeString&) override { return S_OK; }
  HRESULT SetPassword(const VEKUnicodeString&) override { return S_OK; }
  HRESULT SetParams(const VEKUnicodeString&) override { return S_OK; }
  HRESULT SetAuxText(const char*) override { return S_OK; }
  HRESULT SetComment(const VEKUnicodeString&) override { return S_OK; }
  HRESULT SetErrorMessage(const VEKUnicodeString&) override { return S_OK; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT SetMode(int) override { return S_OK; }
  HRESULT SetEndOfBrowseCallback(EndOfBrowse callback) override {
    m_callback = std::move(callback);
    return S_OK;
  }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT GetCurrentURL(VEKUnicodeString& address) override {
    address = m_url;
    return S_OK;
  }
  HRESULT GetPageText(VEKUnicodeString& text) override {
    // Tests compare this count to see whether the page text was asked for at all.
    ++m_textReads;
    text = m_text;
    return S_OK;
  }
  HRESULT GetPageInfo(VEKUnicodeString&) override { return E_NOTIMPL; }
  HRESULT GetUserName(VEKUnicodeString&) override { return E_NOTIMPL; }
  HRESULT GetPassword(VEKUnicodeString&) override { return E_NOTIMPL; }
  HRESULT SetPasswordRequired(bool) override { return S_OK; }
  bool IsLogonDone() override { return false; }
  HRESULT Close(int) override { return S_OK; }
  HRESULT Release(int) override { return S_OK; }
  ~ScriptedPanel() override = default;

  VEKUnicodeString m_url;
  VEKUnicodeString m_text;
  int m_textReads = 0;
  EndOfBrowse m_callback;
};

// The address is checked before the text: where the path is not the status path, the page text
// must not be read, hence 0 reads. A prefix before the path and a query after it are accepted, but
// the comparison is case-sensitive, and a text that is no address gives false.
TEST(CasAuthenticationPanel, EndOfBrowsingOnTheStatusPageWithExactText) {
  struct Case {
    const char* url;
    const char* text;
    bool end;
    int reads;
  } cases[] = {{"https://a/api/user/authn/status", "AUTHENTICATED", true, 1},
               {"https://a/api/user/authn/status", "AUTHENTICATED ", false, 1},
               {"https://a/p/api/user/authn/status?x=1", "AUTHENTICATED", true, 1},
               {"https://a/login", "AUTHENTICATED", false, 0},
               {"https://a/api/user/authn/statuS", "AUTHENTICATED", false, 0},
               {"not a url", "AUTHENTICATED", false, 0}};
  for (const Case& c : cases) {
    ScriptedPanel panel(c.url, c.text);
    EXPECT_EQ(QELSysIsEndOfBrowseLoginAumbrel(&panel, nullptr), c.end) << c.url << "|" << c.text;
    EXPECT_EQ(panel.m_textReads, c.reads) << c.url;
  }
  // Without a panel there is nothing left to browse, so the answer is true.
  EXPECT_TRUE(QELSysIsEndOfBrowseLoginAumbrel(nullptr, nullptr));
  // As a panel's end-of-browsing callback.
  ScriptedPanel panel("https://a/api/user/authn/status", "AUTHENTICATED");
  // The callback type passes just the panel, so the lambda supplies the second argument. Run gives
  // 1 because the callback returns true.
  panel.SetEndOfBrowseCallback([](IQELSysWebPanel* p) { return QELSysIsEndOfBrowseLoginAumbrel(p, nullptr); });
  EXPECT_EQ(panel.Run(), 1);
}

TEST(CasAuthenticationPanel, LoginAddressWithOrWithoutSlash) {
  for (const char* in : {"https://a/", "https://a"})
    EXPECT_TRUE(QELSysGetAumbrelLoginURL(VEKUnicodeString(in)) == "https://a/login?redirect_authn_status=true") << in;
}

// directory_iterator gives no fixed order, and the tests below pick files by index, so the names
// are sorted. The folder must exist, or the iterator throws.
std::vector<std::string> DumpFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(DumpFolder())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// With no cookies for the address, a dump writes the URL file alone and does not advance the
// counter. Once a cookie is set, the next dump writes a cookie file as well.
TEST_F(CasSignIn, CookieDumpOfAnEmptyStoreWritesTheAddressOnly) {
  // Starts from an empty folder, since other tests of this program dump here too and the file
  // counts below are exact. The mode is set explicitly because create_directory gives wider
  // rights, depending on the umask.
  std::filesystem::remove_all(DumpFolder());
  std::filesystem::create_directory(DumpFolder());
  ::chmod(DumpFolder().c_str(), 0700);
  const std::string address = m_cas.Base() + "/nothing/";
  EXPECT_NE(SavCookies("EMPTY", address.c_str()), E_FAIL);
  EXPECT_NE(SavCookies("EMPTY", address.c_str()), E_FAIL);
  auto files = DumpFiles();
  ASSERT_EQ(files.size(), 1u);  // the counter stayed, so the same name was written again
  EXPECT_NE(files[0].find("_EMPTY_URL.txt"), std::string::npos);
  std::ifstream url(DumpFolder() + "/" + files[0]);
  std::string text((std::istreambuf_iterator<char>(url)), std::istreambuf_iterator<char>());
  // The file holds the address and nothing else, not even a line end.
  EXPECT_EQ(text, address);
  struct stat info {};
  ASSERT_EQ(::stat((DumpFolder() + "/" + files[0]).c_str(), &info), 0);
  // Readable and writable by the owner alone; a URL can carry tickets.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(VEKSysSetCookie(address.c_str(), "A=1; Path=/", 0), 0);
  EXPECT_EQ(SavCookies("FULL", address.c_str()), S_OK);
  files = DumpFiles();
  // One file from the empty dumps and two from the full one. In sorted order EMPTY comes before
  // FULL and COOKIES before URL, so the cookie file is at index 1.
  ASSERT_EQ(files.size(), 3u);
  const std::string cookies = DumpFolder() + "/" + files[1];
  EXPECT_NE(cookies.find("_FULL_COOKIES.txt"), std::string::npos) << cookies;
}

// The dump must not write through a symbolic link that already has the name of its file. The call
// has to fail, and the file that the link points to must keep its content.
TEST_F(CasSignIn, CookieDumpRefusesALinkPlantedAtItsName) {
  std::filesystem::remove_all(DumpFolder());
  std::filesystem::create_directory(DumpFolder());
  ::chmod(DumpFolder().c_str(), 0700);
  vek::test::TemporaryDirectory elsewhere;
  const std::string target = elsewhere.Path() + "/target";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // dump runs.
  std::ofstream(target) << "precious";
  // The next dump's name: this process, the counter as it stands (unchanged by URL-only dumps).
  const std::string address = m_cas.Base() + "/none/";
  ASSERT_NE(SavCookies("PROBE", address.c_str()), E_FAIL);
  // The folder was just emptied, so the probe's URL file is the only entry. Swapping PROBE for
  // LINKED in its name gives the name that the next dump will use, without the test having to know
  // how names are built.
  std::string probe = DumpFiles().at(0);
  const std::string planted = probe.replace(probe.find("PROBE"), 5, "LINKED");
  std::filesystem::create_symlink(target, DumpFolder() + "/" + planted);
  EXPECT_EQ(SavCookies("LINKED", address.c_str()), E_FAIL);
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
}

}  // namespace
