// The TLS driver against real TLS peers on loopback (the Python ssl peer and openssl s_server),
// each request in a probe process of its own so that every once-read setting can vary: the
// host-name check, verification faults with their one retry, old protocol versions only on
// opt-in, the cipher list, sessions per host and port, the HTTPS proxy tunnel and the copy of a
// redirected driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_peer.h"
#include "tests/support/probe.h"
#include "tests/support/test_sockets.h"

namespace {

using vek::test::ChildPeer;
using vek::test::ProbeResult;
using vek::test::RunProbe;

// These names are removed from the probe's environment so that the settings of the machine cannot
// change a result. Some of them, such as https_proxy and SSL_Enable_TLSv1, are also set by single
// tests, so a value passed by a test has to win over the removal.
const std::vector<std::string> kUnset = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                         "NO_PROXY", "VEKHttpProxy", "VEKHttpProxyPort", "VEKHttpsProxy",
                                         "VEKHttpsProxyPort", "QELCommunicationHub", "VEKHttpSSLCacheMode",
                                         "SSL_Enable_TLSv1", "SSL_Enable_TLSv1_1", "SSL_CIPHER_FOR_OPENSSL",
                                         "SSL_CERT_DIR"};

std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The search moves on by one character after a hit, so overlapping hits count too: "aaa" holds
// "aa" twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The driver traces this text when it makes its second handshake. Counting it in the probe's error
// output tells 0 for a first handshake that was enough and 1 for a retry, provided that the HTTP
// trace is switched on.
constexpr char kRetry[] = "RETRY SSL CONNECTION ONLY ONCE";

// The test CA is made once for the suite and shared through static members, while servers and
// probe processes belong to the single test. Python and SServer start a peer with a leaf of that
// CA, and Probe runs the client side with the CA as its trusted file.
class TlsDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca = new vek::test::TestCa();
    // A failed CA is not reported here; SetUp asserts on it, so the tests of the suite fail with a
    // clear message.
    if (!ca->Ok()) return;
    // A leaf of the test CA whose RSA key has 1024 bits: too weak at any security level.
    const std::string d = ca->Directory();
    // The second command signs the request written by the first, so it runs only if that one
    // succeeded. A failure is kept in weakOk and stops just the test that uses this leaf.
    weakOk = vek::test::RunQuietly("openssl req -new -newkey rsa:1024 -nodes -keyout " + d + "/weak.key -out " + d +
                                   "/weak.csr -subj /CN=localhost") &&
             vek::test::RunQuietly("openssl x509 -req -in " + d + "/weak.csr -CA " + d + "/ca.pem -CAkey " + d +
                                   "/ca.key -CAcreateserial -days 2 -out " + d + "/weak.pem -extfile " + d +
                                   "/local.ext");
  }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ca->Ok()) << "the openssl command could not make the test CA"; }

  // This method hides the free function of the same name, hence the leading :: in the call below.
  std::unique_ptr<ChildPeer> Python(const std::string& leaf) {
    auto peer = std::make_unique<ChildPeer>(std::vector<std::string>{
        ::Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca->Cert(leaf), "--key", ca->Key(leaf)});
    // ASSERT_NE cannot be used in a function that returns a value, so a missing port is recorded
    // and the test goes on.
    EXPECT_NE(peer->Port(), 0);
    return peer;
  }
  // openssl s_server -www on a free loopback port with extra arguments; its port into *port.
  // The server binds a port of the kernel's choosing and names it ("ACCEPT 127.0.0.1:<port>"), so no
  // other program can take the port between a choice and the bind.
  std::unique_ptr<ChildPeer> SServer(const std::string& leaf, const std::vector<std::string>& extra, int* port) {
    // With -www the server answers with a status page that names the protocol and whether the
    // session is new or reused. The tests search the body for those words.
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                     "-cert", ca->Cert(leaf), "-key", ca->Key(leaf), "-www"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The port is not read by the constructor but taken from the server's ACCEPT line below. If
    // that line is missing, atoi gives 0 and the check reports it.
    auto peer = std::make_unique<ChildPeer>(argv, /*readPort=*/false);
    *port = std::atoi(peer->ReadLineAfter("ACCEPT 127.0.0.1:").c_str());
    EXPECT_GT(*port, 0) << "openssl s_server named no port";
    if (*port > 0) EXPECT_TRUE(vek::test::WaitUntilListening(static_cast<uint16_t>(*port)));
    return peer;
  }
  // env is taken by value, so the additions stay out of the caller's list. The first makes the
  // test CA the probe's trust file; the second switches on the trace lines that the tests count in
  // r.err.
  ProbeResult Probe(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.push_back("SSL_CERT_FILE=" + ca->CaFile());
    env.push_back("QELSysTrace=-E HTTP");
    return RunProbe("tls_driver_probe", args, env, kUnset);
  }

  // Static members are needed because SetUpTestSuite runs without a fixture object.
  static vek::test::TestCa* ca;
  static bool weakOk;
};

vek::test::TestCa* TlsDriver::ca = nullptr;
bool TlsDriver::weakOk = false;

std::string Url(const std::string& host, int port, const std::string& path) {
  return "https://" + host + ":" + std::to_string(port) + path;
}

TEST_F(TlsDriver, ANameIsCheckedAndSentAsSniAnAddressByItsIpFormWithoutSni) {
  auto peer = Python("good");
  const ProbeResult r = Probe({"get", Url("localhost", peer->Port(), "/sni"), Url("127.0.0.1", peer->Port(), "/sni")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("type=s\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("get0=0x00000000 sni=localhost\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("get1=0x00000000 sni=none\n"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.err, kRetry), 0u);
}

TEST_F(TlsDriver, ACertificateThatDoesNotVerifyFailsAfterTwoHandshakes) {
  // The "other" leaf is tried by name and by address, since the two are matched against different
  // entries of a certificate.
  struct Case {
    const char* leaf;
    const char* host;
  } cases[] = {{"self", "localhost"}, {"expired", "localhost"}, {"other", "localhost"}, {"other", "127.0.0.1"}};
  for (const Case& c : cases) {
    auto peer = Python(c.leaf);
    const ProbeResult r = Probe({"get", Url(c.host, peer->Port(), "/")});
    // The probe exits with 0 even when a request fails; the request's own result stands in its get
    // line.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("get0=0x80072efd"), std::string::npos) << c.leaf << " " << c.host << "\n" << r.out;
    // One retry means two handshakes, and the second must not let the certificate through either.
    EXPECT_EQ(Count(r.err, kRetry), 1u) << c.leaf << " " << c.host;
  }
}

TEST_F(TlsDriver, SecurityFlagsDoNotRelaxTheCheck) {
  // The copy of a driver keeps the caller's security flags; the self-signed peer still fails.
  auto peer = Python("self");
  const ProbeResult r = Probe({"copy", Url("localhost", peer->Port(), "/")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("get0=0x80072efd"), std::string::npos) << r.out;
}

TEST_F(TlsDriver, OldProtocolVersionsOnlyOnOptIn) {
  int old = 0, modern = 0, weak = 0;
  // Recent OpenSSL refuses TLS 1.0 above security level 0, so the server has to lower its own
  // level before it can offer the old version.
  auto tls1 = SServer("good", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, &old);
  auto tls13 = SServer("good", {"-tls1_3"}, &modern);
  {
    // Without the opt-in the driver must fail even though the server is willing.
    const ProbeResult r = Probe({"get", Url("localhost", old, "/")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("get0=0x80072efd"), std::string::npos) << r.out;
  }
  {
    const ProbeResult r = Probe({"get", Url("localhost", old, "/")}, {"SSL_Enable_TLSv1=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("get0=0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("New, TLSv1.0,"), std::string::npos) << r.out;
    // The first handshake runs at the normal level and fails against this server, so success with
    // the opt-in costs exactly one retry.
    EXPECT_EQ(Count(r.err, kRetry), 1u) << "the second handshake is the one at level 0";
  }
  {
    // The opt-in lowers the oldest version allowed and leaves the newest alone: TLS 1.3 is still
    // agreed, and at the first attempt.
    const ProbeResult r = Probe({"get", Url("localhost", modern, "/")}, {"SSL_Enable_TLSv1=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("get0=0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TLSv1.3"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.err, kRetry), 0u);
  }
  ASSERT_TRUE(weakOk) << "the openssl command could not make the 1024-bit leaf";
  auto weakServer = SServer("weak", {"-cipher", "DEFAULT:@SECLEVEL=0"}, &weak);
  auto weakOld = std::unique_ptr<ChildPeer>();
  int weakOldPort = 0;
  weakOld = SServer("weak", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, &weakOldPort);
  // The opt-in must not admit the 1024-bit key. The first server can speak modern versions. The
  // second speaks just TLS 1.0, so it leads the driver to the handshake at level 0, where the
  // short key has to be refused as well.
  for (int port : {weak, weakOldPort}) {
    const ProbeResult r = Probe({"get", Url("localhost", port, "/")}, {"SSL_Enable_TLSv1=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("get0=0x80072efd"), std::string::npos) << port << "\n" << r.out;
  }
}

TEST_F(TlsDriver, ACipherListThatMatchesNothingFailsEveryConnection) {
  auto peer = Python("good");
  // Two URLs mean two drivers in one process, so the test shows that the bad list still fails
  // connections after the first one. The code differs from the 0x80072efd of a failed handshake.
  const ProbeResult r = Probe({"get", Url("localhost", peer->Port(), "/"), Url("localhost", peer->Port(), "/")},
                              {"SSL_CIPHER_FOR_OPENSSL=NOSUCH"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("get0=0x80072f78"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("get1=0x80072f78"), std::string::npos) << r.out;
}

TEST_F(TlsDriver, SessionsAreResumedPerHostAndPortInTheProcessCache) {
  int first = 0, second = 0;
  auto a = SServer("good", {}, &first);
  auto b = SServer("good", {}, &second);
  // The requests are, in order, a first visit, the same host and port again, the same host on
  // another port, and the first server under its address. Each has its own driver, so a session
  // reused by the second must come from a cache outside the driver.
  const std::vector<std::string> urls = {"get", Url("localhost", first, "/"), Url("localhost", first, "/"),
                                         Url("localhost", second, "/"), Url("127.0.0.1", first, "/")};
  {
    const ProbeResult r = Probe(urls, {"VEKHttpSSLCacheMode=2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The probe prints line breaks in a body as '|', so the whole status page of a request stands
    // on its one get line and can be cut out up to the next newline.
    auto line = [&](int i) {
      const size_t at = r.out.find("get" + std::to_string(i) + "=");
      return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_NE(line(0).find("0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(line(0).find("New,"), std::string::npos) << line(0);
    EXPECT_NE(line(1).find("Reused,"), std::string::npos) << line(1);
    EXPECT_NE(line(2).find("New,"), std::string::npos) << "another port is offered nothing: " << line(2);
    EXPECT_NE(line(3).find("New,"), std::string::npos) << "another host is offered nothing: " << line(3);
  }
  // The empty string means that the variable is left unset. Unset, 0 and 7 must all behave alike:
  // two full handshakes and no session reused.
  for (const char* mode : {"", "0", "7"}) {
    std::vector<std::string> env;
    if (*mode != '\0') env.push_back(std::string("VEKHttpSSLCacheMode=") + mode);
    const ProbeResult r = Probe({"get", Url("localhost", first, "/"), Url("localhost", first, "/")}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(r.out, "Reused,"), 0u) << mode << "\n" << r.out;
    EXPECT_EQ(Count(r.out, "New,"), 2u) << mode << "\n" << r.out;
  }
}

TEST_F(TlsDriver, KeepAliveRequestsShareOneConnection) {
  auto peer = Python("good");
  const ProbeResult r = Probe({"keep", Url("localhost", peer->Port(), "/k"), "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(r.out.find("get" + std::to_string(i) + "=0x00000000 GET /k\n"), std::string::npos) << r.out;
  // The trace line is written when the driver connects, so a single hit for three successful
  // requests proves that the connection was shared.
  EXPECT_EQ(Count(r.err, "VEKHttpSSLDriver::Connect (host:"), 1u) << r.err;
}

TEST_F(TlsDriver, AToCloseBodyEndsAtTheConnectionsEnd) {
  // s_server -www answers HTTP/1.0 without a length and closes.
  int port = 0;
  auto server = SServer("good", {}, &port);
  // Both requests use one driver that asks for keep-alive. The server closes after its answer all
  // the same, so the second request has to notice the ended connection and open another.
  const ProbeResult r = Probe({"keep", Url("localhost", port, "/"), "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("get0=0x00000000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("get1=0x00000000"), std::string::npos) << "the next request reconnects\n" << r.out;
}

// The probe copies twice. The first source is on other.example, so the copy for localhost loses
// both headers but keeps X-Keep. The second source is on localhost and keeps them, although its
// scheme and port differ from those of the target: the host name decides.
TEST_F(TlsDriver, TheCopyLeavesCredentialsAndCookiesBehindOnAnotherHost) {
  auto peer = Python("good");
  const ProbeResult r = Probe({"copy", Url("localhost", peer->Port(), "/echo-auth")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("type0=s keep=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("get0=0x00000000 auth=;cookie=\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("get1=0x00000000 auth=Basic dTpw;cookie=a=b\n"), std::string::npos) << r.out;
}

TEST_F(TlsDriver, ThroughTinyproxyTheTunnelPrecedesTheHandshakeAndSniNamesTheTarget) {
  if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  vek::test::TemporaryDirectory dir;
  // The first port the proxy is given is taken already, as by another program between the choice
  // and the bind: the proxy starts on another.
  uint16_t taken = 0;
  // The holder lives until the end of the test, so the port stays occupied while the proxy starts.
  const vek::test::Descriptor holder = vek::test::BoundLoopbackSocket(&taken);
  ASSERT_GE(holder.Get(), 0);
  uint16_t port = 0;
  const std::unique_ptr<ChildPeer> proxy = vek::test::StartTinyproxy(dir.Path(), &port, taken);
  ASSERT_NE(proxy, nullptr);
  EXPECT_NE(port, taken);
  auto peer = Python("good");
  const ProbeResult r = Probe({"get", Url("localhost", peer->Port(), "/sni")},
                              {"https_proxy=http://127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The peer saw the name localhost, so the handshake ran through the tunnel with the target and
  // not with the proxy.
  EXPECT_NE(r.out.find("get0=0x00000000 sni=localhost\n"), std::string::npos) << r.out << r.err;
}

}  // namespace

namespace {

// A derived fixture forms a suite of its own. The inherited suite set-up runs again for it, which
// makes a new CA after the one of the first suite was deleted; the static members are therefore
// never shared by two suites at the same time.
class TlsDriverEnds : public TlsDriver {};

TEST_F(TlsDriverEnds, APeerClosingWithoutItsAlertEndsAToCloseBodyButNotACountedOne) {
  auto peer = Python("good");
  // /cut-close sends a body without a length and /cut-length one with a length; both connections
  // end without the TLS closing alert. The third request shows that the process can still connect
  // after the failure.
  const ProbeResult r = Probe({"get", Url("localhost", peer->Port(), "/cut-close"),
                               Url("localhost", peer->Port(), "/cut-length"), Url("localhost", peer->Port(), "/after")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without a declared length there is nothing to measure the body against, so the ten bytes count
  // as complete and the missing alert shows up only in the trace.
  EXPECT_NE(r.out.find("get0=0x00000000 0123456789\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("(SSL Error: Premature close errno"), std::string::npos);
  // The line must be found first, since the check that it reports no success would also pass if it
  // were absent.
  const size_t counted = r.out.find("get1=");
  ASSERT_NE(counted, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("get1=0x00000000"), std::string::npos) << "a counted body cut short fails\n" << r.out;
  EXPECT_NE(r.out.find("get2=0x00000000 GET /after\n"), std::string::npos) << r.out;
}

TEST_F(TlsDriverEnds, TheClientFacadeTakesTheTlsDriverForHttpsAndAfterARedirect) {
  auto peer = Python("good");
  {
    // One client serves both URLs, and the type is printed after each request, so the driver is
    // seen to be the TLS one both times.
    const ProbeResult r = Probe({"client", Url("localhost", peer->Port(), "/one"), Url("localhost", peer->Port(), "/two")},
                                {"HTTPDriver=X"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("get0=0x00000000 GET /one\ntype0=s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("get1=0x00000000 GET /two\ntype1=s\n"), std::string::npos) << r.out;
  }
  {
    // The client starts at a plain peer, so its driver has to change while the redirect is
    // followed. The type printed afterwards is that of the driver that fetched the final page.
    const ProbeResult r = Probe({"redirect", Url("localhost", peer->Port(), "/landed")}, {"HTTPDriver=X"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("get0=0x00000000 GET /landed\ntype0=s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plain=1\n"), std::string::npos) << "one request on the plain peer\n" << r.out;
  }
}

}  // namespace

namespace {

// The peer closes before it sends a certificate, so no test CA is needed and RunProbe is called
// without the fixture. The trace has to be switched on here by hand, because the retry count
// depends on it.
TEST(TlsDriverProcess, APeerClosingMidHandshakeIsTriedOnTwoConnections) {
  const ProbeResult r = RunProbe("tls_driver_probe", {"midhandshake"}, {"QELSysTrace=-E HTTP"}, kUnset);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("get0=0x80072efd"), std::string::npos) << r.out;
  // The two accepted connections are the first attempt and its one retry: the retry opens a new
  // connection, since the first is already closed.
  EXPECT_NE(r.out.find("connections=2\n"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.err, kRetry), 1u);
}

}  // namespace
