// The user agents, the Internet settings written to the registry, the pool size, and the proxy
// the user's settings choose for a URL.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <veksys/unicodestring.h>

#include "http/client/user_agent.h"
#include "platform/registry/registry_store.h"
#include "platform/system/environ.h"
#include "tests/support/probe.h"

namespace {

using vek::test::ProbeResult;
using vek::test::RunProbe;

// A temporary directory for the registry root and the os-release fixtures.
class Settings : public ::testing::Test {
 protected:
  // Gives each test an empty registry of its own, so values written by one test do not reach the
  // next.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/veksys-agent-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    root = dir + "/registry";
    // Covers calls made in this process; the probe children are given the same root through
    // RootVariable().
    setenv(vek::platform::kRegistryRootVariable, root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(vek::platform::kRegistryRootVariable);
    // A null value removes the variable, so a proxy set by one test is gone before the next.
    vek::platform::SetEnvironmentValue("http_proxy", nullptr);
    // Selects the overload that reports through an error code; a failed clean-up then neither
    // throws nor fails the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // The "NAME=value" form in which RunProbe takes a variable for the child.
  std::string RootVariable() const { return std::string(vek::platform::kRegistryRootVariable) + "=" + root; }
  // The size is in bytes and includes the terminating null: "abc" is (3 + 1) * 2 = 8. A failed
  // ASSERT_EQ leaves only this helper, though it still marks the test as failed.
  static void SetText(HKEY rootKey, const char16_t* key, const char16_t* name, std::u16string value) {
    ASSERT_EQ(vek::platform::RegSetKeyValueW(rootKey, key, name, REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * 2)),
              0);
  }
  static void SetDword(HKEY rootKey, const char16_t* key, const char16_t* name, DWORD value) {
    ASSERT_EQ(vek::platform::RegSetKeyValueW(rootKey, key, name, REG_DWORD, &value, sizeof value), 0);
  }

  std::string dir;
  std::string root;
};

TEST_F(Settings, TheFirstKindNamesTheDefaultAgent) {
  const std::string osRelease = dir + "/os-release";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the probe reads it.
  std::ofstream(osRelease) << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                              "VERSION_ID=\"12\"\nID=debian\n";
  ProbeResult r = RunProbe("user_agent_probe", {"agent", osRelease}, {RootVariable()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first call passes 'W' and fixes the shared text as QX_W, so the later calls with 'D' and
  // 'M' return that text too. VEKHttpBuildUserAgent is not bound by it and builds a QX_I text. The
  // system's name appears without "(bookworm)".
  EXPECT_EQ(r.out,
            "agent:Orlenta HTTP CLIENT v3.0-QX_W-(0.1)-(Debian GNU/Linux 12)-user_agent_probe\n"
            "same:1 distinct:1\nagain:1\n"
            "built:Orlenta HTTP CLIENT v3.0-QX_I-(0.1)-(Debian GNU/Linux 12)-user_agent_probe\n");

  // Needs a second process, since the first one has settled its agent. Without the file the
  // system's name shrinks to a blank between the parentheses.
  r = RunProbe("user_agent_probe", {"agent", dir + "/missing"}, {RootVariable()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("agent:Orlenta HTTP CLIENT v3.0-QX_W-(0.1)-( )-user_agent_probe\n"), std::string::npos)
      << r.out;
}

TEST_F(Settings, EachKindHasItsAgentBuiltOnce) {
  const ProbeResult r = RunProbe("user_agent_probe", {"kinds"}, {RootVariable()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Here the kind is honoured on each call: 'A' gives MS, 'D' gives C, and the unlisted 'x' falls
  // to Other. copies:1 means two equal texts at different addresses, stable:1 the same shared
  // pointer twice.
  EXPECT_EQ(r.out,
            "A:Orlenta HTTP CLIENT v3.0-QX_MS-(0.1)-( )-user_agent_probe copies:1 stable:1\n"
            "D:Orlenta HTTP CLIENT v3.0-QX_C-(0.1)-( )-user_agent_probe copies:1 stable:1\n"
            "x:Orlenta HTTP CLIENT v3.0-QX_Other-(0.1)-( )-user_agent_probe copies:1 stable:1\n");
}

TEST_F(Settings, WritesTheApplicationsFeatureValuesOnce) {
  // Both version values are present and disagree in their first number, 11 against 9; the expected
  // "ie:11" shows that svcVersion is preferred.
  SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", u"svcVersion", u"11.0.9600.19180");
  SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", u"Version", u"9.11.9600.19180");
  const ProbeResult r =
      RunProbe("user_agent_probe", {"settings"}, {RootVariable(), "VEKHTTP_ENABLE_KB914453=1"},
               {"VEKHTTP_ENABLE_KB886801", "QELSysHSHTMLRenderingMode"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the chunk time-out was enabled, so its value reads back as 4294967295, a DWORD with all
  // bits set. The thread setting was not written: its read gives -2147467259, which is E_FAIL, and
  // a value of 0.
  EXPECT_EQ(r.out,
            "once:0 0\nmode:0 0\napp:user_agent_probe\nuser_agent_probe:0:11001\nuser_agent_probe:0:1\n"
            "ChunkSelectTimeout:0:4294967295\nThreadTerminateWaitTime:-2147467259:0\nie:11\n");
}

TEST_F(Settings, ReadsThePoolSizeWithinItsRange) {
  struct Case {
    const char* value;
    const char* out;
  };
  // 1 to 32 is taken as given. 0, 33, text that is no number and an empty value all fall back to
  // 16, not to the nearest bound.
  const Case cases[] = {{"32", "pool:32 32\n"}, {"33", "pool:16 16\n"}, {"1", "pool:1 1\n"},
                        {"0", "pool:16 16\n"},  {"abc", "pool:16 16\n"}, {"", "pool:16 16\n"}};
  for (const Case& c : cases) {
    // One process for each value, because a process keeps the size it worked out first; the probe
    // prints it twice to show that.
    const ProbeResult r =
        RunProbe("user_agent_probe", {"pool"}, {std::string("QELSysMaxHTTPConnectionNumber=") + c.value});
    EXPECT_EQ(r.out, c.out) << c.value;
  }
  EXPECT_EQ(RunProbe("user_agent_probe", {"pool"}, {}, {"QELSysMaxHTTPConnectionNumber"}).out, "pool:16 16\n");
}

TEST_F(Settings, ReadsAndWritesSingleValues) {
  const char* key = "Software\\Veksys\\Test";
  DWORD value = 7;
  // With the key itself absent the result is E_FAIL, and the preset 7 is overwritten with 0, so a
  // caller cannot go on with an old value.
  EXPECT_EQ(VEKHttpTools::ReadRegKeys(nullptr, HKEY_CURRENT_USER, key, "Missing", &value), E_FAIL);
  EXPECT_EQ(value, 0u);
  // Creates the key along with the value; note that the value's name comes before the key in the
  // arguments.
  ASSERT_EQ(VEKHttpTools::CreateRegKey(nullptr, HKEY_CURRENT_USER, "Limit", key, 42, REG_OPTION_NON_VOLATILE), S_OK);
  EXPECT_EQ(VEKHttpTools::ReadRegKeys(nullptr, HKEY_CURRENT_USER, key, "Limit", &value), 0);
  EXPECT_EQ(value, 42u);
  // The key exists by now and only the value is missing, which gives the system's code 2 and not
  // E_FAIL.
  EXPECT_EQ(VEKHttpTools::ReadRegKeys(nullptr, HKEY_CURRENT_USER, key, "Other", &value), 2);  // not found
  EXPECT_EQ(value, 0u);

  SetText(HKEY_CURRENT_USER, u"Software\\Veksys\\Test", u"Name", u"abc");
  // Eight bytes hold "abc" and its null, but not "0123456789", which needs 11.
  char buffer[8];
  unsigned long size = sizeof buffer;
  EXPECT_EQ(ReadRegKeysRegSZ(nullptr, HKEY_CURRENT_USER, key, "Name", buffer, size), 0);
  EXPECT_STREQ(buffer, "abc");
  SetText(HKEY_CURRENT_USER, u"Software\\Veksys\\Test", u"Long", u"0123456789");
  // Set afresh before each read, so that no call depends on what the one before left in it.
  size = sizeof buffer;
  EXPECT_EQ(ReadRegKeysRegSZ(nullptr, HKEY_CURRENT_USER, key, "Long", buffer, size), 234);  // ERROR_MORE_DATA
  // A text that does not fit empties the buffer: neither its first characters nor the earlier
  // "abc" remain.
  EXPECT_EQ(buffer[0], '\0');
  size = sizeof buffer;
  EXPECT_EQ(ReadRegKeysRegSZ(nullptr, HKEY_CURRENT_USER, "Software\\None", "Name", buffer, size), E_FAIL);
}

struct Proxy {
  LONG result;
  std::string host;
  std::string portText;
  unsigned port;
};

// Wraps one lookup and copies the answers into plain strings before the Unicode strings go out of
// scope.
Proxy ProxyFor(const char* url, unsigned convert = 0) {
  VEKUnicodeString in, host, portText;
  in.BuildFromUTF8(url, std::strlen(url));
  // No expected port is 99, so a 0 in the result was written by the call.
  unsigned port = 99;
  const LONG result = VEKHttpGetProxyForUrl(in, host, portText, port, convert);
  return {result, host.ConvertToChar(), portText.ConvertToChar(), port};
}

TEST_F(Settings, FindsTheProxyOfTheUsersSettings) {
  const char16_t* key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  // Clears what the test's own environment may hold, since the lookup falls back to this variable.
  vek::platform::SetEnvironmentValue("http_proxy", nullptr);
  // Having no proxy is not an error: the result is 0 with an empty host and port 0.
  Proxy p = ProxyFor("http://h.example/");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.host, "");
  EXPECT_EQ(p.port, 0u);

  SetDword(HKEY_CURRENT_USER, key, u"ProxyEnable", 1);
  // With an entry for each scheme the https one is chosen, even though the URL asked about is
  // http.
  SetText(HKEY_CURRENT_USER, key, u"ProxyServer", u"http=p1:80;https=p2:8443");
  p = ProxyFor("http://h.example/");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.host, "p2");
  EXPECT_EQ(p.portText, "8443");
  EXPECT_EQ(p.port, 8443u);
  // A scheme that is not supported fails, while an empty URL is accepted with result 0.
  EXPECT_EQ(ProxyFor("ftp://h.example/").result, E_FAIL);
  EXPECT_EQ(ProxyFor("").result, 0);

  // ProxyServer is still stored, but with ProxyEnable at 0 it is passed over and http_proxy
  // decides.
  SetDword(HKEY_CURRENT_USER, key, u"ProxyEnable", 0);
  // The scheme and the closing slash are not part of the answer: only "envproxy" and 3128 come
  // back.
  vek::platform::SetEnvironmentValue("http_proxy", "http://envproxy:3128/");
  p = ProxyFor("http://h.example/");
  EXPECT_EQ(p.host, "envproxy");
  EXPECT_EQ(p.port, 3128u);
  // With convert set to 1 a ws URL finds the same proxy as an http one.
  p = ProxyFor("ws://h.example/", 1);
  EXPECT_EQ(p.host, "envproxy");
  EXPECT_EQ(p.port, 3128u);
}

// Needs no fixture, as the splitting works on its arguments alone and touches no registry.
TEST(ProxyAnswer, SplitsHostAndPort) {
  struct Case {
    const char* answer;
    const char* host;
    const char* portText;
    unsigned port;
  };
  // "p:x1" keeps the port text although it is no number and reports port 0; "p:" and a bare host
  // give an empty port text and 0. An "https=" entry with nothing behind it yields no host.
  const Case cases[] = {
      {"http=p1:80;https=p2:8443", "p2", "8443", 8443}, {"p:3128", "p", "3128", 3128},
      {"proxyhost", "proxyhost", "", 0},                  {"", "", "", 0},
      {"p:", "p", "", 0},                                 {"p:x1", "p", "x1", 0},
      {"https=", "", "", 0},
  };
  for (const Case& c : cases) {
    std::string host, portText;
    // Preset to 7 so that each expected 0 must have been stored by the call.
    unsigned port = 7;
    vek::http::SplitProxyAnswer(c.answer, &host, &portText, &port);
    EXPECT_EQ(host, c.host) << c.answer;
    EXPECT_EQ(portText, c.portText) << c.answer;
    EXPECT_EQ(port, c.port) << c.answer;
  }
}

}  // namespace
