// ctest-labels: concurrency
// HTTPS through the Internet layer: a Python ssl peer with leaves of a test CA made at test
// time, trusted through SSL_CERT_FILE; certificate faults end the request whatever the flags.
#include <gtest/gtest.h>

#include <string>

#include "platform/system/environ.h"
#include "tests/platform/inet/internet_client.h"
#include "tests/support/child_peer.h"

namespace vek::platform {
namespace {

using vek::test::ChildPeer;
using vek::test::TestCa;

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
    hadCaFile = GetEnvironmentValue("SSL_CERT_FILE", &oldCaFile);
    SetEnvironmentValue("SSL_CERT_FILE", ca->CaFile().c_str());
    session = InternetOpenA("veksys-tls", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    InternetSetStatusCallback(session, &Recorder::Callback);
  }
  void TearDown() override {
    InternetCloseHandle(session);
    SetEnvironmentValue("SSL_CERT_FILE", hadCaFile ? oldCaFile.c_str() : nullptr);
  }

  // A GET of / over https to a peer serving the leaf: the body, or the error number.
  std::string Get(const std::string& leaf, const char* host, DWORD securityFlags = 0) {
    ChildPeer peer({Python(), vek::test::SupportDirectory() + "/http_peer.py", "--cert", ca->Cert(leaf), "--key",
                    ca->Key(leaf)});
    if (peer.Port() == 0) return "no peer";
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
    EXPECT_EQ(Get(c.leaf, "localhost"), std::to_string(c.error));
    EXPECT_EQ(Get(c.leaf, "localhost", ignoreAll), std::to_string(c.error));
  }
}

TEST_F(InternetTls, WithoutTheCaTheTrustedLeafIsRefused) {
  SetEnvironmentValue("SSL_CERT_FILE", (ca->Directory() + "/self.pem").c_str());
  EXPECT_EQ(Get("good", "localhost"), std::to_string(ERROR_INTERNET_INVALID_CA));
}

}  // namespace
}  // namespace vek::platform
