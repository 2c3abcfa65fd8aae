// ctest-labels: concurrency
// The cookie jar of the Internet layer: answers' cookies reach later requests, NO_COOKIES keeps
// them out, the end of the browser session keeps only persistent ones, and the cookie calls.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/inet/internet_client.h"
#include "tests/support/child_peer.h"

namespace vek::platform {
namespace {

using vek::test::ChildPeer;

// Prefers the fixed path when it is executable and otherwise hands on the bare name.
std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Returns the cookies, or the error number in angle brackets, so one string comparison covers both
// outcomes and a failure cannot pass for cookie text. On success the size excludes the terminator,
// so it is the length of the string.
std::string GetCookies(const std::string& url, const char* name = nullptr, DWORD flags = 0) {
  char buffer[512];
  DWORD size = sizeof buffer;
  if (!InternetGetCookieExA(url.c_str(), name, buffer, &size, flags, nullptr))
    return "<" + std::to_string(GetLastError()) + ">";
  return std::string(buffer, size);
}

// The cookie jar belongs to the process and not to a session handle, so a new session alone would
// still see cookies of earlier tests. Each test therefore begins by ending the browser session,
// and a test that stores a persistent cookie has to expire it itself.
class InternetCookies : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the peer has no port the test body does not run, but TearDown still does, with session
    // left null.
    ASSERT_NE(peer.Port(), 0);
    InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
    // The session is asynchronous, so calls may return with their result pending; the callback
    // feeds the recorder, whose Finish waits for the completion.
    session = InternetOpenA("veksys-cookies", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    InternetSetStatusCallback(session, &Recorder::Callback);
  }
  void TearDown() override { InternetCloseHandle(session); }
  std::string Get(const char* path, DWORD flags = 0) {
    return recorder.Get(session, "127.0.0.1", static_cast<unsigned>(peer.Port()), path, flags);
  }
  std::string Url(const char* path) { return "http://127.0.0.1:" + std::to_string(peer.Port()) + path; }

  ChildPeer peer{{Python(), vek::test::SupportDirectory() + "/http_peer.py"}};
  Recorder recorder;
  HINTERNET session = nullptr;
};

TEST_F(InternetCookies, ASetCookieOfOneAnswerReachesTheNextRequestUnlessNoCookies) {
  // The spaces are escaped because they stand in a request path. Path=/ matters: without it the
  // cookie would be limited to the directory of the setting URL and would not go to /echo-cookie.
  ASSERT_EQ(Get("/set-cookie/s=1;%20Path=/"), "cookie set");
  EXPECT_EQ(Get("/echo-cookie/b"), "cookie=s=1");
  EXPECT_EQ(Get("/echo-cookie/b", INTERNET_FLAG_NO_COOKIES), "cookie=");
  // A cookie answered to a request without cookies is not kept either.
  ASSERT_EQ(Get("/set-cookie/n=2;%20Path=/", INTERNET_FLAG_NO_COOKIES), "cookie set");
  EXPECT_EQ(Get("/echo-cookie/b"), "cookie=s=1");
  // The jar is also read directly, which shows that n was not stored, and not merely left out of
  // the request.
  EXPECT_EQ(GetCookies(Url("/b")), "s=1");
}

TEST_F(InternetCookies, ACookieSetOrDroppedBetweenTwoRequestsIsSeenByTheNextOne) {
  // Requests one after another reuse the layer's handles: the jar's state at each request counts.
  EXPECT_EQ(Get("/echo-cookie/b"), "cookie=");
  ASSERT_TRUE(InternetSetCookieA(Url("/").c_str(), "late", "1"));
  EXPECT_EQ(Get("/echo-cookie/b"), "cookie=late=1");
  ASSERT_TRUE(InternetSetCookieA(Url("/").c_str(), "late", "2"));
  EXPECT_EQ(Get("/echo-cookie/b"), "cookie=late=2");
  // The data may carry attributes after the value. Here the value is empty and Max-Age=0 expires
  // the cookie at once, which is how a cookie is deleted.
  ASSERT_TRUE(InternetSetCookieA(Url("/").c_str(), "late", "; Max-Age=0"));
  EXPECT_EQ(Get("/echo-cookie/b"), "cookie=");
}

TEST_F(InternetCookies, TheEndOfTheBrowserSessionKeepsPersistentCookies) {
  ASSERT_EQ(Get("/set-cookie/s=1;%20Path=/"), "cookie set");
  ASSERT_EQ(Get("/set-cookie/p=2;%20Path=/;%20Max-Age=3600"), "cookie set");
  const std::string both = Get("/echo-cookie");
  // Both cookies have the same path, so either order is accepted.
  EXPECT_TRUE(both == "cookie=s=1; p=2" || both == "cookie=p=2; s=1") << both;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  EXPECT_EQ(Get("/echo-cookie"), "cookie=p=2");
  // Expire it, for the next tests.
  ASSERT_EQ(Get("/set-cookie/p=;%20Path=/;%20Max-Age=0"), "cookie set");
  EXPECT_EQ(GetCookies(Url("/")), "<259>");
}

TEST(InternetCookieCalls, CookiesAreMatchedToTheirDomainPathAndScheme) {
  InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
  // Without a Path attribute the cookie takes the directory of the URL, /app: it goes to /app/x
  // but not to /other. Without Domain it stays with its exact host, so the subdomain below does
  // not get it.
  EXPECT_TRUE(InternetSetCookieA("http://www.example.test/app/page", "a", "1"));
  // With a null name the data holds the whole cookie, name included. Domain=example.test opens it
  // to every host under that domain.
  EXPECT_TRUE(InternetSetCookieA("http://www.example.test/", nullptr, "d=4; Domain=example.test; Path=/"));
  EXPECT_EQ(InternetSetCookieExA("https://www.example.test/", "s", "3; Secure; Path=/", 0, 0), COOKIE_STATE_ACCEPT);
  EXPECT_EQ(GetCookies("http://www.example.test/app/x"), "a=1; d=4");
  EXPECT_EQ(GetCookies("http://www.example.test/other"), "d=4");
  EXPECT_EQ(GetCookies("http://sub.example.test/"), "d=4");
  // The domain has to match at the end of the host name; here it is only at the start.
  EXPECT_EQ(GetCookies("http://example.test.evil/"), "<259>");
  EXPECT_EQ(GetCookies("https://www.example.test/app/x"), "a=1; d=4; s=3");
  EXPECT_EQ(GetCookies("http://www.example.test/app/x", "a"), "a=1");
  // The size protocol.
  DWORD size = 0;
  // A null buffer asks for the size and succeeds: "a=1; d=4" is 8 characters, and the terminator
  // makes 9.
  EXPECT_TRUE(InternetGetCookieExA("http://www.example.test/app/x", nullptr, nullptr, &size, 0, nullptr));
  EXPECT_EQ(size, 9u);
  char small[4];
  size = sizeof small;
  // A buffer that is too small fails, but still reports the 9 bytes needed, so the caller can
  // allocate and call again.
  EXPECT_FALSE(InternetGetCookieExA("http://www.example.test/app/x", nullptr, small, &size, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 9u);

  struct Refused {
    const char* url;
    const char* data;
    DWORD flags;
  } refused[] = {
      {"http://www.example.test/", "x=1; Domain=other.test", 0},    // a domain that does not cover the host
      {"http://www.example.test/", "x=1; Domain=test", 0},          // a top-level domain
      {"http://www.example.test/", "x=1; HttpOnly", 0},             // HttpOnly without its flag
      {"http://www.example.test/", "x=1; Secure", 0},               // Secure over http
      {"http://www.example.test/", "novalue", 0},                   // no '='
      {"http://www.example.test/", "x=a\r\nInjected: 1", 0},        // a line break
      {"ftp://www.example.test/", "x=1", 0},                        // not http
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.data);
    EXPECT_EQ(InternetSetCookieExA(r.url, nullptr, r.data, r.flags, 0), COOKIE_STATE_UNKNOWN);
  }
  EXPECT_EQ(InternetSetCookieExA("http://www.example.test/", nullptr, "h=5; HttpOnly; Path=/",
                                 INTERNET_COOKIE_HTTPONLY, 0),
            COOKIE_STATE_ACCEPT);
  // Without the flag an HttpOnly cookie looks as if it did not exist, even when asked for by name.
  EXPECT_EQ(GetCookies("http://www.example.test/", "h"), "<259>");
  EXPECT_EQ(GetCookies("http://www.example.test/", "h", INTERNET_COOKIE_HTTPONLY), "h=5");
  // None of the cookies accepted here has a lifetime, so ending the session empties the jar for
  // the tests that follow.
  InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
  EXPECT_EQ(GetCookies("http://www.example.test/"), "<259>");
}

}  // namespace
}  // namespace vek::platform
