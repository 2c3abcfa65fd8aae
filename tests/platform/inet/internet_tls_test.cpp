// ctest-labels: concurrency
// HTTPS through the Internet layer: a Python ssl peer with leaves of a test CA made at test
// time, trusted through SSL_CERT_FILE; certificate faults end the request whatever the flags.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>

#include <veksys/netinfo.h>

#include "platform/system/environ.h"
#include "tests/platform/inet/internet_client.h"
#include "tests/support/child_peer.h"
#include "tests/support/test_sockets.h"

namespace vek::platform {
namespace {

using vek::test::ChildPeer;
using vek::test::TestCa;

// These tests drive HTTPS requests through the Internet layer against local child servers and
// compare the outcome as one string: the body on success, or the error number as decimal text. The
// suite makes one test CA and shares it; each test opens its own asynchronous session, with a
// recorder that collects the results of its calls. Trust comes from SSL_CERT_FILE, a process-wide
// variable, so it is saved and set before each test and put back afterwards. The HTTP/2 test uses
// sessions of its own, because the protocol is chosen per session.
std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

class InternetTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca->Ok()) << "the openssl command could not make the test CA";
    // The old value has to be read before the next line overwrites it. The flag keeps a variable
    // that was unset apart from one that was set but empty.
    hadCaFile = GetEnvironmentValue("SSL_CERT_FILE", &oldCaFile);
    SetEnvironmentValue("SSL_CERT_FILE", ca->CaFile().c_str());
    session = InternetOpenA("veksys-tls", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    InternetSetStatusCallback(session, &Recorder::Callback);
  }
  void TearDown() override {
    InternetCloseHandle(session);
    // Null stands for a variable that was absent before the test, so it is not put back as an
    // empty string.
    SetEnvironmentValue("SSL_CERT_FILE", hadCaFile ? oldCaFile.c_str() : nullptr);
  }

  // A GET of / over https to a peer serving the leaf: the body, or the error number.
  std::string Get(const std::string& leaf, const char* host, DWORD securityFlags = 0) {
    ChildPeer peer({Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca->Cert(leaf), "--key",
                    ca->Key(leaf)});
    // This text is neither a body nor a number, so a peer that did not start cannot pass for an
    // expected certificate error.
    if (peer.Port() == 0) return "no peer";
    // The security flags go in twice, among the request's open flags and as an argument of their
    // own.
    return recorder.Get(session, host, static_cast<unsigned>(peer.Port()), "/",
                        INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE | securityFlags, securityFlags);
  }
  DWORD_PTR Context() { return reinterpret_cast<DWORD_PTR>(&recorder); }

  static TestCa* ca;
  Recorder recorder;
  HINTERNET session = nullptr;
  bool hadCaFile = false;
  std::string oldCaFile;
};
TestCa* InternetTls::ca = nullptr;

TEST_F(InternetTls, ALeafOfTheTrustedCaIsAccepted) {
  EXPECT_EQ(Get("good", "localhost"), "GET /");
  EXPECT_EQ(Get("good", "127.0.0.1"), "GET /");
}

TEST_F(InternetTls, CertificateFaultsEndTheRequestEvenWithEveryIgnoreFlag) {
  const DWORD ignoreAll = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                          SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_REVOCATION |
                          SECURITY_FLAG_IGNORE_WRONG_USAGE;
  struct Case {
    const char* leaf;
    DWORD error;
  } cases[] = {{"expired", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
               {"other", ERROR_INTERNET_SEC_CERT_CN_INVALID},
               {"self", ERROR_INTERNET_INVALID_CA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    // The plain request sets the baseline and the next one repeats it with the ignore flags. For
    // "expired" both must give "12037".
    EXPECT_EQ(Get(c.leaf, "localhost"), std::to_string(c.error));
    EXPECT_EQ(Get(c.leaf, "localhost", ignoreAll), std::to_string(c.error));
  }
}

TEST_F(InternetTls, WithoutTheCaTheTrustedLeafIsRefused) {
  // SetUp has already opened the session with the CA trusted, so this test relies on the variable
  // still taking effect for later requests. TearDown restores it.
  SetEnvironmentValue("SSL_CERT_FILE", (ca->Directory() + "/self.pem").c_str());
  EXPECT_EQ(Get("good", "localhost"), std::to_string(ERROR_INTERNET_INVALID_CA));
}

// The answer's HTTP version as the layer reports it, after a GET of path on host:port over
// https in a session with or without HTTP/2 asked for: "<body> <version> <protocol used>".
std::string VersionOf(bool http2, const char* host, unsigned port, const char* path) {
  Recorder recorder;
  HINTERNET session = InternetOpenA("veksys-h2", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(session, &Recorder::Callback);
  if (http2) {
    // The option is passed as a DWORD by address and size, and is set before the connection and
    // request are made from the session.
    DWORD protocols = HTTP_PROTOCOL_FLAG_HTTP2;
    InternetSetOptionA(session, INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  }
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&recorder);
  HINTERNET connection = InternetConnectA(session, host, static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, 0, context);
  HINTERNET request = HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, context);
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  auto result = recorder.Finish(HttpSendRequestExA(request, &buffers, nullptr, 0, context));
  if (result.first) result = recorder.Finish(HttpEndRequestW(request, nullptr, 0, context));
  // A failed request answers with the error number alone, without version or protocol.
  std::string answer = result.first ? "" : std::to_string(result.second);
  if (result.first) {
    char buffer[256];
    DWORD read = 0;
    // A successful read of zero bytes marks the end of the body. For "over h2", a read of 7 bytes
    // is appended and the next, of 0, ends the loop.
    while (recorder.Finish(InternetReadFile(request, buffer, sizeof buffer, &read)).first && read != 0)
      answer.append(buffer, read);
    char version[32];
    DWORD length = sizeof version;
    if (HttpQueryInfoA(request, HTTP_QUERY_VERSION, version, &length, nullptr)) answer += " " + std::string(version);
    // The start value differs from the 0 and 2 the tests expect, so a query that succeeds without
    // writing it would show as 255.
    DWORD used = 0xFF;
    // The length is both input and output, and the version query may have changed it.
    length = sizeof used;
    if (InternetQueryOptionA(request, INTERNET_OPTION_HTTP_PROTOCOL_USED, &used, &length))
      answer += " " + std::to_string(used);
  }
  InternetCloseHandle(session);
  return answer;
}

TEST_F(InternetTls, HttpTwoIsSpokenOnlyWhenTheSessionAsksForIt) {
  // The skip ends the whole test, including the checks against the Python peer further down.
  if (::access("/usr/sbin/nghttpd", X_OK) != 0) GTEST_SKIP() << "nghttpd is not installed";
  vek::test::TemporaryDirectory root;
  std::ofstream(root.Path() + "/page") << "over h2";
  const unsigned port = QELSysNetstatInfo().GetLocalFreePort();
  ASSERT_NE(port, 0u);
  ChildPeer nghttpd({"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", root.Path(), std::to_string(port),
                     ca->Key("good"), ca->Cert("good")},
                    /*readPort=*/false);
  ASSERT_TRUE(nghttpd.Started());
  bool listening = false;
  // The port is given to nghttpd rather than read from it, so readiness is found by connecting: up
  // to 200 tries, 100 ms apart, about 20 seconds.
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = vek::test::ConnectLoopback(static_cast<uint16_t>(port)).Get() >= 0;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(listening);
  EXPECT_EQ(VersionOf(true, "localhost", port, "/page"), "over h2 HTTP/2.0 2");
  // The same GET without the option goes as HTTP/1.1 (which nghttpd, an HTTP/2 server, refuses;
  // the Python peer answers it).
  EXPECT_NE(VersionOf(false, "localhost", port, "/page").substr(0, 7), "over h2");
  ChildPeer python({Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca->Cert("good"), "--key",
                    ca->Key("good")});
  ASSERT_NE(python.Port(), 0);
  EXPECT_EQ(VersionOf(false, "localhost", static_cast<unsigned>(python.Port()), "/p"), "GET /p HTTP/1.1 0");
  // Asking for HTTP/2 of a server without it falls back to HTTP/1.1.
  EXPECT_EQ(VersionOf(true, "localhost", static_cast<unsigned>(python.Port()), "/p"), "GET /p HTTP/1.1 0");
}

}  // namespace
}  // namespace vek::platform
