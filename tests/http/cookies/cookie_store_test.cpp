// The process cookie store: what is stored from Set-Cookie lines and what a request gets back,
// the lines dropped for their domain, the ticket protection, the burn, and the texts it reads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/cmdargs.h>
#include <veksys/httpcookies.h>

#include "http/client/cookies/cookie_store.h"
#include "http/client/cookies/cookie_text.h"
#include "http/client/string_hash.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/registry/registry_store.h"
#include "tests/support/probe.h"

namespace {

constexpr HRESULT kNone = static_cast<HRESULT>(0x80070103u);

// A fresh store over a registry root of its own (the store writes the application's Internet
// settings on first use).
class CookieStore : public ::testing::Test {
 protected:
  // The root is set before the store is touched, so its settings land in the test's own directory.
  // The store lives as long as the process, so the burn then removes what earlier tests left in
  // it.
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/veksys-cookies-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    setenv(vek::platform::kRegistryRootVariable, m_root.c_str(), 1);
    VEKSysBurnCookies();
  }
  // Goes in the reverse order: the burn still runs against the test's own root, then the variable
  // is dropped, and last the directory is removed. A failed removal is ignored and does not fail
  // the test.
  void TearDown() override {
    VEKSysBurnCookies();
    unsetenv(vek::platform::kRegistryRootVariable);
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  // The text for url, or "E<hex>" for a failure (and a null text).
  static std::string Get(const char* url, unsigned long flags, const char* name = nullptr) {
    // Starts as a non-null value so that a failing get is seen to set the pointer to null. On
    // success the text belongs to the caller, who must free it.
    char* out = reinterpret_cast<char*>(1);
    const int hr = VEKSysGetCookie(url, name, &out, flags);
    if (hr != 0) {
      EXPECT_EQ(out, nullptr);
      char text[16];
      std::snprintf(text, sizeof text, "E%X", static_cast<unsigned>(hr));
      return text;
    }
    std::string text = out != nullptr ? out : "(null)";
    std::free(out);
    return text;
  }

 private:
  std::string m_root;
};

// Each case burns the store, sets its cookies and asks once, so the cases do not depend on their
// order. The expected text covers the result code too: "E80070103" means that no cookie matched.
TEST_F(CookieStore, StoresAndSendsByDomainPathAndScheme) {
  struct Set {
    const char* url;
    const char* line;
    // Flag 1 keeps the cookie out of the Internet layer's jar. Together with the no-import flag of
    // the get, this keeps cookies of one case from coming back through the layer in another.
    int flags;
    int result;
  };
  struct Case {
    const char* name;
    std::vector<Set> sets;
    const char* url;
    unsigned long flags;
    const char* cookieName;
    const char* expected;
  };
  const unsigned long kHeader = VEKSYS_COOKIE_HEADER | VEKSYS_COOKIE_NO_IMPORT;
  const char* past = "Wed, 09 Jun 2021 10:18:14 GMT";
  // These two strings are named variables because the table holds their c_str pointers, which must
  // stay valid until the loop has run.
  const std::string expired = std::string("e=2; Expires=") + past;
  const std::string maxAgeWins = std::string("m=1; Max-Age=100; Expires=") + past;
  // Some rules the rows pin down: a cookie without Domain also goes to hosts below its own; the
  // default path is cut from the URL before its query, so "/a/b?q=/c/d" gives "/a/"; a parent
  // domain must begin at a dot, so badexample.com may not set example.com; an IP host takes no
  // Domain. Attributes count just at their own place, not inside a value. A Version of seven
  // characters is stored, one of eight is refused with 0x80070000.
  const Case cases[] = {
      {"parent domain", {{"https://a.example.com/", "s=1; Domain=example.com", 1, 0}}, "https://b.example.com/x",
       kHeader, nullptr, "Cookie: s=1\r\n"},
      {"host and below", {{"http://example.org/", "h=1", 1, 0}}, "http://www.example.org/", kHeader, nullptr,
       "Cookie: h=1\r\n"},
      {"leading dot is the same key",
       {{"https://a.example.com/", "s=1; Domain=.example.com", 1, 0},
        {"https://a.example.com/", "s=2; Domain=example.com", 1, 0}},
       "https://example.com/", kHeader, nullptr, "Cookie: s=2\r\n"},
      {"path below", {{"http://h.example/a/x", "p=1; Path=/a/", 1, 0}}, "http://h.example/a/b", kHeader, nullptr,
       "Cookie: p=1\r\n"},
      {"path elsewhere", {{"http://h.example/a/x", "p=1; Path=/a/", 1, 0}}, "http://h.example/b/", kHeader, nullptr,
       "E80070103"},
      {"default path", {{"http://h.example/a/b?q=/c/d", "d=1", 1, 0}}, "http://h.example/a/z", VEKSYS_COOKIE_NO_IMPORT,
       nullptr, "d=1; Path=/a/\r\n"},
      {"path attribute gets its slash", {{"http://h.example/", "p=1; Path=/a", 1, 0}}, "http://h.example/a/b",
       VEKSYS_COOKIE_NO_IMPORT, nullptr, "p=1; Path=/a/\r\n"},
      {"secure on http", {{"http://s.example/", "sec=1; Secure", 1, E_FAIL}}, "http://s.example/", kHeader, nullptr,
       "E80070103"},
      {"secure skipped on http", {{"https://s.example/", "sec=1; Secure", 1, 0}}, "http://s.example/", kHeader,
       nullptr, "E80070103"},
      {"secure skipped on ws", {{"https://s.example/", "sec=1; Secure", 1, 0}}, "ws://s.example/", kHeader, nullptr,
       "E80070103"},
      {"secure sent on https", {{"https://s.example/", "sec=1; secure", 1, 0}}, "https://s.example/", kHeader, nullptr,
       "Cookie: sec=1\r\n"},
      {"secure inside a value is no flag", {{"http://s.example/", "v=1; Comment=not secure", 1, 0}},
       "http://s.example/", kHeader, nullptr, "Cookie: v=1\r\n"},
      {"past expires removes", {{"http://x.example/", "e=1", 1, 0}, {"http://x.example/", expired.c_str(), 1, 0}},
       "http://x.example/", kHeader, nullptr, "E80070103"},
      {"max-age 0 deletes", {{"http://x.example/", "m=1", 1, 0}, {"http://x.example/", "m=1; Max-Age=0", 1, 0}},
       "http://x.example/", kHeader, nullptr, "E80070103"},
      {"max-age before expires", {{"http://x.example/", maxAgeWins.c_str(), 1, 0}}, "http://x.example/", kHeader,
       nullptr, "Cookie: m=1\r\n"},
      {"unreadable expires ignored",
       {{"http://x.example/", "u=1; Expires=Someday, 09 Foo 2021 10:18:14 GMT", 1, 0}}, "http://x.example/", kHeader,
       nullptr, "Cookie: u=1\r\n"},
      {"expires inside a value is no date",
       {{"http://x.example/", "v=expires=Wed, 09 Jun 2021 10:18:14 GMT", 1, 0}}, "http://x.example/", kHeader,
       nullptr, "Cookie: v=expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n"},
      {"delete attribute", {{"http://x.example/", "d=1", 1, 0}, {"http://x.example/", "d=1; delete", 1, 0}},
       "http://x.example/", kHeader, nullptr, "E80070103"},
      {"second value wins", {{"http://w.example/", "w=1", 1, 0}, {"http://w.example/", "w=2", 1, 0}},
       "http://w.example/", kHeader, nullptr, "Cookie: w=2\r\n"},
      {"several lines", {{"http://w.example/", "a=1\r\nSet-Cookie: b=2", 1, 0}}, "http://w.example/",
       kHeader, "b", "Cookie: b=2\r\n"},
      {"other site dropped", {{"http://a.example/", "o=1; Domain=other.example", 1, E_FAIL}},
       "http://other.example/", kHeader, nullptr, "E80070103"},
      {"public suffix com dropped", {{"http://a.com/", "o=1; Domain=com", 1, E_FAIL}}, "http://b.com/", kHeader,
       nullptr, "E80070103"},
      {"public suffix co.uk dropped", {{"http://a.co.uk/", "o=1; Domain=co.uk", 1, E_FAIL}}, "http://b.co.uk/",
       kHeader, nullptr, "E80070103"},
      {"a dropped line lets the others go on",
       {{"http://a.example/", "o=1; Domain=other.example\r\nk=2", 1, 0}}, "http://a.example/", kHeader, nullptr,
       "Cookie: k=2\r\n"},
      {"suffix of a label is no parent", {{"http://badexample.com/", "o=1; Domain=example.com", 1, E_FAIL}},
       "http://example.com/", kHeader, nullptr, "E80070103"},
      {"ip host: host only", {{"http://127.0.0.1/", "ip=1; Domain=0.0.1", 1, E_FAIL}, {"http://127.0.0.1/", "ip=2", 1, 0}},
       "http://127.0.0.1/", kHeader, nullptr, "Cookie: ip=2\r\n"},
      {"whole names", {{"https://c.example/", "CASTGC=TGT-1", 3, 0}}, "https://c.example/", kHeader, "CAS",
       "E80070103"},
      {"whole names match", {{"https://c.example/", "CASTGC=TGT-1", 3, 0}}, "https://c.example/", kHeader, "CASTGC",
       "Cookie: CASTGC=TGT-1\r\n"},
      {"no =", {{"http://n.example/", "novalue", 1, E_FAIL}}, "http://n.example/", kHeader, nullptr, "E80070103"},
      {"no protocol", {{"ftp://n.example/", "a=1", 1, E_FAIL}}, "http://n.example/", kHeader, nullptr, "E80070103"},
      {"version too long", {{"http://n.example/", "a=1; Version=12345678", 1, static_cast<int>(0x80070000u)}},
       "http://n.example/", kHeader, nullptr, "E80070103"},
      {"version at its bound", {{"http://n.example/", "a=1; Version=1234567", 1, 0}}, "http://n.example/", kHeader,
       nullptr, "Cookie: a=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKSysBurnCookies();
    // A set is checked as it happens, since some rows expect a refusal first and a good set after
    // it.
    for (const Set& set : c.sets) EXPECT_EQ(VEKSysSetCookie(set.url, set.line, set.flags), set.result) << set.line;
    EXPECT_EQ(Get(c.url, c.flags, c.cookieName), c.expected);
  }
}

// The forms are one Cookie line for both cookies, a line per cookie, and the plain list with its
// Path attributes. The order of the cookies is not fixed, so both orders are accepted.
TEST_F(CookieStore, WritesTheThreeForms) {
  ASSERT_EQ(VEKSysSetCookie("http://f.example/", "a=1", 1), 0);
  ASSERT_EQ(VEKSysSetCookie("http://f.example/", "b=2", 1), 0);
  const std::string header = Get("http://f.example/", VEKSYS_COOKIE_HEADER | VEKSYS_COOKIE_NO_IMPORT);
  EXPECT_TRUE(header == "Cookie: a=1; b=2\r\n" || header == "Cookie: b=2; a=1\r\n") << header;
  const std::string lines =
      Get("http://f.example/", VEKSYS_COOKIE_HEADER | VEKSYS_COOKIE_HEADER_PER_COOKIE | VEKSYS_COOKIE_NO_IMPORT);
  EXPECT_TRUE(lines == "Cookie: a=1\r\nCookie: b=2\r\n" || lines == "Cookie: b=2\r\nCookie: a=1\r\n") << lines;
  const std::string plain = Get("http://f.example/", 0);
  EXPECT_TRUE(plain == "a=1; Path=/; b=2; Path=/" || plain == "b=2; Path=/; a=1; Path=/") << plain;

  char* out = reinterpret_cast<char*>(1);
  // Even with a bad argument the out pointer is set to null, so a caller who frees it afterwards
  // does no harm.
  EXPECT_EQ(VEKSysGetCookie(nullptr, nullptr, &out, 0), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(VEKSysGetCookie("http://f.example/", nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(VEKSysSetCookie(nullptr, "a=1", 0), E_INVALIDARG);
  EXPECT_EQ(VEKSysSetCookie("http://f.example/", nullptr, 0), E_INVALIDARG);
  // An empty line is accepted as nothing to do, unlike a null one, which is an invalid argument.
  EXPECT_EQ(VEKSysSetCookie("http://f.example/", "", 0), 0);
  EXPECT_EQ(Get("http://nothing.example/", VEKSYS_COOKIE_NO_IMPORT), "E80070103");
  EXPECT_EQ(Get("http:/", 0), "E80004005");  // too short to import for
}

// While the argument is set, a CASTGC cookie is dropped yet the call returns 0, so the caller
// cannot tell from the result. The get afterwards shows it. The no-protection flag stores the
// ticket all the same.
TEST_F(CookieStore, KeepsTheTicketOutWhileTheLoginRunsThroughTheUi) {
  ASSERT_EQ(QELSysTSAddArg("LoginWithUI", static_cast<const VEKUnicodeString*>(nullptr)), S_OK);
  EXPECT_EQ(VEKSysSetCookie("https://cas.example/cas/", "CASTGC=TGT-1; Path=/cas/", 0), 0);
  EXPECT_EQ(Get("https://cas.example/cas/", VEKSYS_COOKIE_NO_IMPORT | VEKSYS_COOKIE_HEADER), "E80070103");
  EXPECT_EQ(VEKSysSetCookie("https://cas.example/cas/", "CASTGC=TGT-2; Path=/cas/", VEKSYS_COOKIE_NO_PROTECTION), 0);
  EXPECT_EQ(Get("https://cas.example/cas/", VEKSYS_COOKIE_NO_IMPORT | VEKSYS_COOKIE_HEADER), "Cookie: CASTGC=TGT-2\r\n");
  // The argument is seen by the whole process. Left in place it would decide the checks below,
  // which are about the CAS check.
  QELSysTSResetArg("LoginWithUI");

  // Without the argument, the CAS check decides; unset, it fails and the ticket is stored.
  EXPECT_EQ(VEKSysSetCookie("https://cas.example/cas/", "CASTGC=TGT-3; Path=/cas/", 0), 0);
  EXPECT_EQ(Get("https://cas.example/cas/", VEKSYS_COOKIE_NO_IMPORT | VEKSYS_COOKIE_HEADER), "Cookie: CASTGC=TGT-3\r\n");
  // A check that answers S_OK makes the store drop the ticket as the argument did. The set returns
  // 0 again, and the get still finds TGT-3, so a dropped ticket does not remove the one stored
  // before.
  vek::http::SetCasLoginCheck([](const char*) { return S_OK; });
  EXPECT_EQ(VEKSysSetCookie("https://cas.example/cas/", "CASTGC=TGT-4; Path=/cas/", 0), 0);
  EXPECT_EQ(Get("https://cas.example/cas/", VEKSYS_COOKIE_NO_IMPORT | VEKSYS_COOKIE_HEADER), "Cookie: CASTGC=TGT-3\r\n");
  // Taken out again because the hook is shared by the process and would drop the tickets that
  // later tests set.
  vek::http::SetCasLoginCheck(nullptr);
}

TEST_F(CookieStore, SharesCookiesWithTheInternetLayerBothWays) {
  // Given to the layer's jar unless flag 1 keeps it out.
  ASSERT_EQ(VEKSysSetCookie("http://jar.example/", "given=1", 0), 0);
  char buffer[256] = {};
  // In and out: the call reads the buffer's size from it and writes back the length, so it must be
  // set before each use.
  DWORD size = sizeof buffer;
  ASSERT_TRUE(vek::platform::InternetGetCookieExA("http://jar.example/", nullptr, buffer, &size, 0, nullptr));
  EXPECT_STREQ(buffer, "given=1");
  // What only the layer holds is imported by a get without flag 4.
  ASSERT_TRUE(vek::platform::InternetSetCookieA("http://jar2.example/", nullptr, "fromjar=7"));
  // Asked without import first, to show that the store itself does not hold the cookie. The second
  // get then finds it, so it can have come just from the layer.
  EXPECT_EQ(Get("http://jar2.example/", VEKSYS_COOKIE_HEADER | VEKSYS_COOKIE_NO_IMPORT), "E80070103");
  EXPECT_EQ(Get("http://jar2.example/", VEKSYS_COOKIE_HEADER), "Cookie: fromjar=7\r\n");
}

// A burn must reach more than the cookies. The test fills three places, the store, the session
// cache and the table of session connections, and checks each one before or after the burn.
TEST_F(CookieStore, BurnEmptiesTheStoreAndTheCachedHandles) {
  // One call with two lines stores two cookies, which the count of 2 confirms.
  ASSERT_EQ(VEKSysSetCookie("http://b.example/", "a=1\r\nb=2", 1), 0);
  EXPECT_EQ(vek::http::StoredCookieCount(), 2);
  HINTERNET session = vek::platform::InternetOpenA("burn-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(QELSysSetSession("burn-test", session, 1, 1), S_OK);
  QELSysTrace* trace = nullptr;
  ASSERT_EQ(QELSysSetHdlSessionConnection(session, &trace, 1), S_OK);
  EXPECT_EQ(VEKSysBurnCookies(), 0);
  EXPECT_EQ(vek::http::StoredCookieCount(), 0);
  EXPECT_EQ(QELSysGetSession("burn-test", 2, 1), nullptr);
  EXPECT_FALSE(IsHdlInSessionConnection(session, &trace, 2));
  DWORD type = 0, length = sizeof type;
  // The burn has closed the session handle itself, so a query on it fails. That is also why the
  // test does not close the handle.
  EXPECT_FALSE(vek::platform::InternetQueryOptionA(session, INTERNET_OPTION_HANDLE_TYPE, &type, &length));
  EXPECT_EQ(VEKSysListCookies(), 0);
}

TEST(CookieText, SplitsNamesValuesAndAttributes) {
  struct Case {
    const char* text;
    HRESULT result;
    const char* name;
    const char* value;
  };
  // Spaces and tabs around name and value are trimmed, and the first "=" is the one that splits,
  // so "a=b=c; x" gives "b=c". An empty name or value is accepted; a text without "=" fails.
  const Case cases[] = {
      {"a=b", S_OK, "a", "b"},          {"  a = b ; Path=/", S_OK, "a", "b"}, {"a=", S_OK, "a", ""},
      {"a = ;", S_OK, "a", ""},         {"=b", S_OK, "", "b"},               {"novalue", E_FAIL, "", ""},
      {"a=b=c; x", S_OK, "a", "b=c"},   {"\ta\t=\tb\t", S_OK, "a", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* name = nullptr;
    const char* value = nullptr;
    size_t nameLength = 0, valueLength = 0;
    ASSERT_EQ(GetCookieAttr(c.text, std::strlen(c.text), &name, &nameLength, &value, &valueLength, nullptr), c.result);
    // After a failure the out values have no expected content, so the loop goes on to the next
    // row.
    if (c.result != S_OK) continue;
    // Name and value come back as a pointer and a length. The value of "a=b=c; x" is followed by
    // more text and not by a NUL, so the length must be used.
    EXPECT_EQ(std::string(name, nameLength), c.name);
    EXPECT_EQ(std::string(value, valueLength), c.value);
  }
  // The length bounds the text.
  const char* name = nullptr;
  const char* value = nullptr;
  size_t nameLength = 0, valueLength = 0;
  // The length of 2 covers just "ab". The "=" right behind it must not be read, so the result is a
  // failure.
  EXPECT_EQ(GetCookieAttr("ab=cd", 2, &name, &nameLength, &value, &valueLength, nullptr), E_FAIL);

  std::string line = "Name=Value; Path=/A; HttpOnly; Domain=Ex.COM; SECURE";
  // Works in place on the string. The first name and value keep their case, later attribute names
  // are lowered and their values are not: "Path=/A" becomes "path=/A". Attributes without a value,
  // such as SECURE, are lowered whole.
  CookieToLower(line.data());
  EXPECT_EQ(line, "Name=Value; path=/A; httponly; domain=Ex.COM; secure");

  struct Flag {
    const char* lowered;
    bool secure;
  };
  // The word counts when it fills a whole part between semicolons. "secure=1", "path=/secure" and
  // "notsecure" do not count, and a miss does not end the search: "a=1; x=secure; secure" is still
  // true.
  const Flag flags[] = {{"a=1; secure", true},          {"a=1;secure;path=/", true},  {"a=1; secure=1", false},
                        {"a=secure", false},            {"a=1; path=/secure", false}, {"secure", true},
                        {"a=1; x=secure; secure", true}, {"a=1; notsecure", false}};
  for (const Flag& f : flags) EXPECT_EQ(vek::http::HasFlagAttribute(f.lowered, "secure"), f.secure) << f.lowered;
}

TEST(CookieText, ReadsExpiresDatesAndMaxAge) {
  struct Case {
    const char* text;
    bool read;
    int64_t seconds;
  };
  // A leading space and quote are skipped, and the fields must stand at fixed places, so a
  // one-digit day is refused. An unknown month or an hour of 25 fails as well.
  const Case cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", true, 1623233894},
      {" \"Thu, 01 Jan 1970 00:00:00 GMT\"", true, 0},
      {"Sun, 29 Feb 2032 23:59:59 GMT", true, 1961711999},
      {"Wed, 09 Foo 2021 10:18:14 GMT", false, 0},
      {"Wed, 9 Jun 2021 10:18:14 GMT", false, 0},  // 28 characters but not at their places
      {"Wed, 09 Jun 2021 10:18 GMT", false, 0},     // under 28
      {"", false, 0},
      {"Wed, 09 Jun 2021 25:18:14 GMT", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at -1 because the 1970 row expects 0: a reader that returned true without writing the
    // value would be noticed.
    int64_t seconds = -1;
    EXPECT_EQ(vek::http::ReadCookieExpires(c.text, &seconds), c.read);
    if (c.read) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
  int64_t age = 0;
  // A negative age is a good number. Trailing letters and an empty text are refused, and so is a
  // number of 19 digits, although this one would still fit into 64 bits.
  EXPECT_TRUE(vek::http::ReadCookieMaxAge("-5", &age));
  EXPECT_EQ(age, -5);
  EXPECT_FALSE(vek::http::ReadCookieMaxAge("5s", &age));
  EXPECT_FALSE(vek::http::ReadCookieMaxAge("", &age));
  EXPECT_FALSE(vek::http::ReadCookieMaxAge("1234567890123456789", &age));
}

TEST(CookieCache, ParsesRecordsAndFindsNoCacheHere) {
  // A record has nine lines: name, value, host with path, flags, four numbers and a closing "*".
  // The third line is split at its first slash, so "host.example/app/" gives the domain
  // "host.example" and the path "/app/".
  const std::string file =
      "JSESSIONID\nabc\nhost.example/app/\n2147484672\n1\n2\n3\n4\n*\n"
      "pref\nx y\n.example.com/\n0\n1\n2\n3\n4\n*\n";
  VEKHttpCookie* cookies = vek::http::ParseCookieCacheRecords(file);
  ASSERT_NE(cookies, nullptr);
  ASSERT_NE(cookies->next, nullptr);
  EXPECT_EQ(cookies->next->next, nullptr);
  EXPECT_STREQ(cookies->name, "JSESSIONID");
  EXPECT_STREQ(cookies->line, "JSESSIONID=abc");
  EXPECT_STREQ(cookies->domain, "host.example");
  EXPECT_STREQ(cookies->path, "/app/");
  // Bit 0 of the flags line is the secure mark. The number is larger than a signed 32-bit integer
  // can hold, so it must be read as unsigned.
  EXPECT_EQ(cookies->secure, 0);  // 2147484672 is even
  EXPECT_STREQ(cookies->next->domain, ".example.com");
  EXPECT_STREQ(cookies->next->value, "x y");
  // The domain keeps its leading dot as read, but the hash is made without it, so ".example.com"
  // and "example.com" fall under the same key.
  EXPECT_EQ(cookies->next->hash, VEKHttpStringHash("example.com"));
  // The second cookie goes first, because its address is read from the first one and is gone once
  // that is freed.
  vek::http::FreeCookie(cookies->next);
  vek::http::FreeCookie(cookies);

  // A third line without a slash has no path, so the record yields no cookie.
  EXPECT_EQ(vek::http::ParseCookieCacheRecords("a\nb\nnoslash\n0\n0\n0\n0\n0\n*\n"), nullptr);
  EXPECT_EQ(vek::http::ParseCookieCacheRecords("a\nb\nh/\n0\n0\n"), nullptr);  // cut short
  // A good record before a broken end is kept and the rest is ignored. Its flags value of 1 has
  // bit 0 set, so the cookie is secure.
  VEKHttpCookie* secure = vek::http::ParseCookieCacheRecords("a\nb\nh/\n1\n0\n0\n0\n0\n*\nbroken");
  ASSERT_NE(secure, nullptr);
  EXPECT_EQ(secure->secure, 1);
  EXPECT_EQ(secure->next, nullptr);
  vek::http::FreeCookie(secure);

  // A NUL ends the file's text, as it ends the entry read.
  const std::string cut("a\nb\nh/\n0\n0\n0\n0\n0\n*\nn\0x\nh/\n0\n0\n0\n0\n0\n*\n", 38);
  VEKHttpCookie* one = vek::http::ParseCookieCacheRecords(cut);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->next, nullptr);
  vek::http::FreeCookie(one);

  // Non-null at the start, so that the failing read is seen to clear it.
  char* data = reinterpret_cast<char*>(1);
  EXPECT_EQ(QELSysReadCookieCacheEntry("cookie:user@host.example/", &data), E_FAIL);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(QELSysInsertCookieFromIECache(nullptr, nullptr), E_INVALIDARG);
  // What is accepted here has a colon before the first slash and a path behind the port. Without
  // the port, with the colon inside the path, or without a path the call fails.
  EXPECT_EQ(QELSysInsertCookieFromIECache(nullptr, "host.example:8080/app/?q=1"), S_OK);
  EXPECT_EQ(QELSysInsertCookieFromIECache(nullptr, "host.example/app/"), E_FAIL);
  EXPECT_EQ(QELSysInsertCookieFromIECache(nullptr, "host.example/a:b/"), E_FAIL);
  EXPECT_EQ(QELSysInsertCookieFromIECache(nullptr, "host.example:8080"), E_FAIL);
}

TEST(CookieHub, EncodesTheQuery) {
  EXPECT_EQ(vek::http::HubCookieQuery("http://h/a b?x=1&y", nullptr, 0),
            "/QXHub/GetCookie?Url=http%3A%2F%2Fh%2Fa%20b%3Fx%3D1%26y");
  // A name and flags add their own parts to the query, which the call above with null and 0 does
  // not have. The "&" in the name becomes %26, since it would otherwise begin a new parameter, and
  // the flags 5 are sent as the byte %05.
  EXPECT_EQ(vek::http::HubCookieQuery("http://h/", "n&m", 5), "/QXHub/GetCookie?Url=http%3A%2F%2Fh%2F&Params=n%26m&Flags=%05");
}

// Runs in a child because the trace setting and the registry root are given through its
// environment. The child's output and its trace lines arrive apart, as out and err, which the
// checks below depend on.
TEST(CookieTrace, NamesCookiesAndNeverShowsTheirValues) {
  char pattern[] = "/tmp/veksys-cookie-trace-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const vek::test::ProbeResult r =
      vek::test::RunProbe("cookie_probe", {"trace"},
                          {"QELSysTrace=-E COOKIE HTTP", std::string(vek::platform::kRegistryRootVariable) + "=" + pattern});
  std::error_code ignored;
  // Done before the first assertion, because a failed ASSERT leaves the test at once and the
  // directory would stay behind.
  std::filesystem::remove_all(pattern, ignored);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The value does appear in the output, so the cookie really was stored and read back. Without
  // this, its absence from the trace would prove nothing.
  EXPECT_EQ(r.out, "set:0\nget:0\ntext:Cookie: session=s3cret\r\nlist:0\nburn:0\n");
  for (const char* line : {
           "\tVEKSysSetCookie (Url=<https://t.example/app/>)",
           "\tVEKSysSetCookie (Stored cookie session)",
           "\tVEKSysSetCookie OK",
           "\tsession",
           "\t\tProperties: path=</app/>, Secure=<true>, HttpOnly=<none>, Domain=<t.example>",
           "VEKHttpCookie->VEKSysBurnCookies",
           "\tVEKSysBurnCookies (session)",
       }) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
}

// The hub's port is held by a process of another user, number 65534. The client must notice this
// and give up with 80070005, the code for access denied, for the get and the burn, while the set
// still returns 0.
TEST(CookieHub, AnotherUsersHubGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a child to another user needs root";
  vek::test::RunningProbe other("hub_owner_probe", {"65534", "accept"});
  const auto portLine = other.Line();
  // The helper reports the port it listens on as "port:" and a number. The five characters of the
  // prefix are cut off below to build the setting.
  ASSERT_TRUE(portLine.has_value() && portLine->starts_with("port:"));
  const vek::test::ProbeResult r =
      vek::test::RunProbe("cookie_probe", {"hub"}, {"QELCommunicationHub=" + portLine->substr(5)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The probe starts with a non-null text pointer, so "text:null" shows that the refused get
  // cleared it.
  EXPECT_EQ(r.out, "set:0\nget:80070005 text:null\nburn:80070005\n");
  EXPECT_EQ(other.Finish(), 0);
}

}  // namespace
