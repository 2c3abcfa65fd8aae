// ctest-labels: concurrency
// Proxies of the Internet layer: the proxy and bypass lists, the environment's settings, a
// recording peer as proxy, and a real forward proxy (tinyproxy) in front of the Python peers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <veksys/netinfo.h>

#include "platform/inet/inet_proxy.h"
#include "platform/system/environ.h"
#include "tests/platform/inet/internet_client.h"
#include "tests/support/child_peer.h"
#include "tests/support/scripted_peer.h"

namespace vek::platform {
namespace {

using vek::test::ChildPeer;
using vek::test::ScriptedPeer;

// Each row is a proxy list in the Windows form. An entry "scheme=proxy" serves that scheme alone,
// so "http=h:1" gives a secure request nothing, while an entry without a scheme serves requests
// that have no entry of their own. Scheme names match in either case, semicolons and blanks
// separate entries, and an empty result means no proxy.
TEST(ProxyLists, ASchemeTakesItsOwnEntryOrTheCommonOne) {
  struct Case {
    const char* list;
    // Selects the https entry when true and the http entry when false.
    bool secure;
    const char* proxy;
  } cases[] = {
      {"http=h:1;https=s:2", false, "h:1"},
      {"http=h:1;https=s:2", true, "s:2"},
      {"http=h:1", true, ""},
      {"common:3", true, "common:3"},
      {"common:3 https=s:2", true, "s:2"},
      {"HTTP=h:1", false, "h:1"},
      {"https=", true, ""},
      {"", false, ""},
      {";;  ;", false, ""},
  };
  for (const Case& c : cases) {
    // The rows share one assertion, so the trace tells which list failed.
    SCOPED_TRACE(c.list);
    EXPECT_EQ(ProxyFromList(c.list, c.secure), c.proxy);
  }
}

// A plain name covers itself and its sub-domains but matches at a dot: "example.com" takes
// "a.example.com" and not "badexample.com". A port limits the entry to that port, and one that is
// not a number makes the entry match nothing. "<local>" stands for names without a dot, and IPv6
// brackets may be on either side or absent.
TEST(ProxyLists, BypassEntriesMatchNamesSubDomainsAndPorts) {
  struct Case {
    const char* list;
    const char* host;
    unsigned port;
    bool bypass;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.1", "127.0.0.2", 80, false},
      {"example.com", "a.example.com", 80, true},
      {"example.com", "badexample.com", 80, false},
      {".example.com", "example.com", 80, true},
      {"*.example.com", "x.y.EXAMPLE.com", 80, true},
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {"*", "anything", 1, true},
      {"<local>", "intranet", 80, true},
      {"<local>", "intra.net", 80, false},
      {"a, b;c d", "c", 80, true},
      {"::1", "[::1]", 80, true},
      {"[::1]", "::1", 80, true},
      {"", "h", 80, false},
      {"example.com:x", "example.com", 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(HostBypassesProxy(c.list, c.host, c.port), c.bypass);
  }
}

// Sets environment values for a test and restores them after.
class EnvironmentGuard {
 public:
  // Saves the present state before it changes anything. A null value removes the variable, as the
  // destructor does for names that did not exist.
  void Set(const char* name, const char* value) {
    std::string old;
    // Keeps "not set" apart from "set to an empty text", which have to be restored differently.
    const bool had = GetEnvironmentValue(name, &old);
    m_saved.push_back({name, had, old});
    SetEnvironmentValue(name, value);
  }
  ~EnvironmentGuard() {
    // Runs backwards because a name may be set more than once. With http_proxy set to a URL and
    // then to null, the saved values are the original and the URL; undoing the URL first leaves
    // the original as the last one written.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
      SetEnvironmentValue(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  // In order of the Set calls, one entry per call, even for a repeated name.
  std::vector<Saved> m_saved;
};

// Types 0 and 4 read the environment, 1 gives no proxy at all, and 3 uses the list and bypass list
// passed in, even while the environment names another proxy.
TEST(ProxyChoice, AccessTypesPickTheirSource) {
  EnvironmentGuard environment;
  environment.Set("http_proxy", "http://127.0.0.1:3128");
  environment.Set("https_proxy", "http://127.0.0.1:3129");
  // The upper-case forms are removed so that values from the machine running the test cannot
  // decide the result.
  environment.Set("HTTPS_PROXY", nullptr);
  environment.Set("no_proxy", "skip.example");
  environment.Set("NO_PROXY", nullptr);
  std::string noProxy;
  EXPECT_EQ(ChooseProxy(0, "", "", false, "h", 80, &noProxy), "http://127.0.0.1:3128");
  // The bypass list that belongs to the chosen source comes back through the last argument.
  EXPECT_EQ(noProxy, "skip.example");
  EXPECT_EQ(ChooseProxy(4, "", "", true, "h", 443, &noProxy), "http://127.0.0.1:3129");
  // The host is a sub-domain of the no_proxy entry, so the environment's proxy is passed over.
  EXPECT_EQ(ChooseProxy(0, "", "", false, "a.skip.example", 80, &noProxy), "");
  EXPECT_EQ(ChooseProxy(1, "", "", false, "h", 80, &noProxy), "");
  EXPECT_EQ(ChooseProxy(3, "http=p:1", "h2", false, "h", 80, &noProxy), "p:1");
  // The same list as in the call before, but the host is now on the bypass list given as the third
  // argument.
  EXPECT_EQ(ChooseProxy(3, "http=p:1", "h2", false, "h2", 80, &noProxy), "");
  // Only the lower-case http_proxy counts: HTTP_PROXY may come from a request's headers in CGI.
  environment.Set("http_proxy", nullptr);
  environment.Set("HTTP_PROXY", "http://127.0.0.1:9");
  EXPECT_EQ(ChooseProxy(0, "", "", false, "h", 80, &noProxy), "");
}

// The tests tell by the body which peer answered. Get opens and closes a session of its own on
// each call, so a test can change the environment between two calls without a session left over
// from the first.
class InternetProxy : public ::testing::Test {
 protected:
  // A GET of http://127.0.0.1:<port>/path through a session of the access type: the body or
  // the error number.
  std::string Get(DWORD accessType, const char* list, unsigned port, const char* path, bool secure = false) {
    HINTERNET session = InternetOpenA("veksys-proxy", accessType, list, nullptr, INTERNET_FLAG_ASYNC);
    // The session is asynchronous: the recorder learns of completions through this callback, so it
    // has to be in place before the request starts.
    InternetSetStatusCallback(session, &Recorder::Callback);
    const std::string answer =
        recorder.Get(session, secure ? "localhost" : "127.0.0.1", port, path, secure ? INTERNET_FLAG_SECURE : 0);
    InternetCloseHandle(session);
    return answer;
  }
  DWORD_PTR Context() { return reinterpret_cast<DWORD_PTR>(&recorder); }

  // Without a line end, find gives npos and the whole text is returned.
  static std::string FirstLine(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n")); }

  Recorder recorder;
  // Its destructor puts the variables back when the test ends, also after a failed assertion.
  EnvironmentGuard environment;
};

TEST_F(InternetProxy, TheEnvironmentsProxyGetsTheAbsoluteTargetAndNoProxyBypassesIt) {
  ScriptedPeer proxy;
  ScriptedPeer target;
  proxy.Answer(ScriptedPeer::Ok("via proxy"));
  target.Answer(ScriptedPeer::Ok("direct"));
  environment.Set("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
  environment.Set("no_proxy", nullptr);
  environment.Set("NO_PROXY", nullptr);
  EXPECT_EQ(Get(INTERNET_OPEN_TYPE_PRECONFIG, nullptr, target.Port(), "/a?b"), "via proxy");
  // Checked with ASSERT because the next line indexes the first request.
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(FirstLine(proxy.Requests()[0].bytes),
            "GET http://127.0.0.1:" + std::to_string(target.Port()) + "/a?b HTTP/1.1");
  environment.Set("no_proxy", "127.0.0.1");
  EXPECT_EQ(Get(INTERNET_OPEN_TYPE_PRECONFIG, nullptr, target.Port(), "/c"), "direct");
  // Still one request: the second GET did not touch the proxy.
  EXPECT_EQ(proxy.Requests().size(), 1u);
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_EQ(FirstLine(target.Requests()[0].bytes), "GET /c HTTP/1.1");
  // A direct session ignores the environment.
  target.Answer(ScriptedPeer::Ok("direct"));
  // With no_proxy gone and http_proxy still set, the access type is the one remaining reason to go
  // direct.
  environment.Set("no_proxy", nullptr);
  EXPECT_EQ(Get(INTERNET_OPEN_TYPE_DIRECT, nullptr, target.Port(), "/d"), "direct");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(InternetProxy, AccessTypeThreeUsesTheSessionsList) {
  ScriptedPeer proxy;
  proxy.Answer(ScriptedPeer::Ok("listed"));
  // Removed so that the answer can come through the session's list alone.
  environment.Set("http_proxy", nullptr);
  // The https entry points at another port, so picking the wrong entry would not yield "listed".
  const std::string list = "http=127.0.0.1:" + std::to_string(proxy.Port()) + ";https=127.0.0.1:1";
  // Nothing has to listen on the target port 9, since the scripted proxy answers the request
  // itself.
  EXPECT_EQ(Get(INTERNET_OPEN_TYPE_PROXY, list.c_str(), 9, "/x"), "listed");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(FirstLine(proxy.Requests()[0].bytes), "GET http://127.0.0.1:9/x HTTP/1.1");
}

std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

TEST_F(InternetProxy, ThroughTinyproxyPlainAndTunnelledRequestsReachThePeers) {
  if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  vek::test::TestCa ca;
  ASSERT_TRUE(ca.Ok());
  uint16_t port = 0;
  std::unique_ptr<ChildPeer> proxy = vek::test::StartTinyproxy(ca.Directory(), &port);
  // A null result means that the proxy did not start; port is used further down on the strength of
  // this check.
  ASSERT_NE(proxy, nullptr);
  ChildPeer plain({Python(), vek::test::SupportDirectory() + "/http_peer.py"});
  ChildPeer secure({Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca.Cert("good"), "--key",
                    ca.Key("good")});
  ASSERT_NE(plain.Port(), 0);
  ASSERT_NE(secure.Port(), 0);
  // Makes the test's own authority known, so that the secure peer's certificate can be verified.
  environment.Set("SSL_CERT_FILE", ca.CaFile().c_str());
  environment.Set("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  environment.Set("https_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  environment.Set("HTTPS_PROXY", nullptr);
  environment.Set("no_proxy", nullptr);
  environment.Set("NO_PROXY", nullptr);
  // tinyproxy names itself in the Via header of what it forwards.
  EXPECT_NE(Get(INTERNET_OPEN_TYPE_PRECONFIG, nullptr, plain.Port(), "/via").find("(tinyproxy/"), std::string::npos);
  // A secure request passes a proxy as a CONNECT tunnel, so the peer's body comes back as the peer
  // wrote it.
  EXPECT_EQ(Get(INTERNET_OPEN_TYPE_PRECONFIG, nullptr, secure.Port(), "/tunnel", true), "GET /tunnel");
  // Both went through the proxy: without it they cannot connect.
  proxy.reset();
  // Both peers are still running here, so a request that went to them directly would succeed;
  // failing to connect shows that the proxy was really in the path.
  EXPECT_EQ(Get(INTERNET_OPEN_TYPE_PRECONFIG, nullptr, plain.Port(), "/via"),
            std::to_string(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(Get(INTERNET_OPEN_TYPE_PRECONFIG, nullptr, secure.Port(), "/tunnel", true),
            std::to_string(ERROR_INTERNET_CANNOT_CONNECT));
}

}  // namespace
}  // namespace vek::platform
