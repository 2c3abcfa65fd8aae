// The launcher daemon client: discovery on the daemon's fixed ports (under a lock of the build
// tree), the basic requests, the reply readers and the enciphered function post with its ticket,
// against a scripted daemon, app-registry service and CAS server on loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <veksys/appupgrade.h>

#include "platform/system/environ.h"
#include "tests/cloud/logon/logon_peer.h"
#include "tests/cloud/upgrade/manager_access.h"
#include "tests/support/daemon_peer.h"
#include "tests/support/probe.h"

namespace {

using Access = QELSysAppUpgradeManagerAccess;
using M = QELSysAppUpgradeManager;
using vek::test::DaemonPeer;
using vek::test::FixedDaemon;
// Result for a daemon reply that is not JSON or lacks the expected members or types.
constexpr HRESULT kInvalidFormat = static_cast<HRESULT>(0x803D0000);
// Result when no launcher port answers. The manager's update instruction then becomes
// UpdateInstructionNotFound.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x803D000D);

// A port that was just free: nothing listens there.
std::string DeadUrl() {
  // Port 0 lets the system pick a free port. The return value is built before the peer is
  // destroyed, so the URL names a port that is closed again by the time the caller has it.
  DaemonPeer gone({0});
  return gone.Started() ? gone.Base() : "http://127.0.0.1:1";
}

// Counts the requests of a port ("GET /", "drop").
int Count(const std::vector<DaemonPeer::Request>& requests, int port, const std::string& line) {
  int n = 0;
  // The comparison adds 0 or 1, so each request that matches in both port and line counts once.
  for (const auto& r : requests) n += r.port == port && r.line == line;
  return n;
}

// The daemon's ports are the same for the whole machine, so the lock is held as a member for the
// length of a test. Without it, two test processes could bind or probe the same ports at once.
class FixedPorts : public ::testing::Test {
 protected:
  FixedPorts() : m_lock(std::string(VEKSYS_PROBE_DIR) + "/../launcher-ports.lock") {}
  void TearDown() override { vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_LAUNCHERHTTP", nullptr); }
  vek::test::FixedPortLock m_lock;
};

TEST_F(FixedPorts, DiscoveryTriesThePortsInOrderAndKeepsTheOneThatAnswers) {
  // The first list holds the ports that answer, the second the ports that accept a connection and
  // drop it, which the peer records as "drop".
  auto peer = FixedDaemon({40550}, {20250, 33150});
  DaemonPeer& daemon = *peer;
  START_FIXED_DAEMON(daemon);
  M manager;
  // S_FALSE says that a port was newly found, while S_OK in the second call says that the known
  // one still answers.
  EXPECT_EQ(Access::Port(manager), S_FALSE);
  EXPECT_EQ(Access::Url(manager), "http://127.0.0.1:40550");
  auto requests = daemon.Requests();
  // Lower bounds are used for the dropped ports, since a connection that was dropped may be tried
  // again. The answering port is counted exactly.
  ASSERT_GE(requests.size(), 3u);
  // Each port was tried in turn: 20250, 33150, then the daemon, asked once.
  EXPECT_EQ(requests.front().port, 20250);
  EXPECT_EQ(requests.front().line, "drop");
  EXPECT_EQ(requests.back().port, 40550);
  EXPECT_GE(Count(requests, 33150, "drop"), 1);
  EXPECT_EQ(Count(requests, 40550, "GET /"), 1);

  // Still there: kept without probing further.
  const size_t before = requests.size();
  EXPECT_EQ(Access::Port(manager), S_OK);
  requests = daemon.Requests();
  // Exactly one more request proves that the kept port was asked and that the search was not
  // started over.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().port, 40550);
  EXPECT_EQ(requests.back().line, "GET /");
  EXPECT_EQ(manager.GetUpdateInstruction(), M::UpdateInstructionUnknown);
}

TEST_F(FixedPorts, LoopbackProbeIsSwitchedOffByTheVariableEvenEmpty) {
  auto peer = FixedDaemon({40550});
  DaemonPeer& daemon = *peer;
  START_FIXED_DAEMON(daemon);
  // The value is empty on purpose: it is the presence of the variable that counts.
  vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_LAUNCHERHTTP", "");
  M manager;
  EXPECT_EQ(Access::Port(manager), kNotFound);
  EXPECT_EQ(manager.GetUpdateInstruction(), M::UpdateInstructionNotFound);
  // The daemon is up and would have answered, so the missing requests show that the probe was
  // skipped and did not merely fail.
  EXPECT_TRUE(daemon.Requests().empty());
  EXPECT_EQ(manager.Init(), kNotFound);
}

TEST_F(FixedPorts, PublicEndpointIsProbedOnItsThreePortsInOrderWhenAHostIsSet) {
  auto peer = FixedDaemon({20250}, {20300, 33200, 40600});
  DaemonPeer& daemon = *peer;
  START_FIXED_DAEMON(daemon);
  // With the loopback probe off, whatever reaches the peer comes from the search on the public
  // host.
  vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_LAUNCHERHTTP", "");
  // Naming the loopback address as the public host brings the probes to the scripted peer, whose
  // three endpoint ports drop the connection.
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeLauncherHost", "127.0.0.1");
  M manager;
  const HRESULT found = Access::Port(manager);
  // The variable is removed before the checks, as TearDown clears just the other one.
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeLauncherHost", nullptr);
  EXPECT_EQ(found, kNotFound);
  EXPECT_EQ(Access::Url(manager), "");
  const auto requests = daemon.Requests();
  // Each endpoint port was tried, in turn; the loopback daemon was not asked.
  std::vector<int> order;
  for (const auto& r : requests) {
    EXPECT_NE(r.port, 20250) << r.line;
    // Repeats in a row are folded, so 20300, 20300, 33200, 40600 counts as three ports. A return
    // to an earlier port would add a fourth entry and fail the comparison.
    if (order.empty() || order.back() != r.port) order.push_back(r.port);
  }
  EXPECT_EQ(order, (std::vector<int>{20300, 33200, 40600}));
}

// A given URL is tried by itself first. Its failure is reported without a search, and the URL is
// then dropped, so a second call is needed to find a daemon on the standard ports.
TEST_F(FixedPorts, GivenUrlFailsOnceThenTheStandardPortsAreSearched) {
  auto peer = FixedDaemon({40550});
  DaemonPeer& daemon = *peer;
  START_FIXED_DAEMON(daemon);
  daemon.Route("/getVersion", 200, R"({"returnCode": 0, "content": {"daemon": "2.7.1", "msi": "2.7.0"}})");
  M manager(DeadUrl().c_str());
  EXPECT_EQ(Access::Port(manager), kNotFound);
  EXPECT_EQ(manager.GetUpdateInstruction(), M::UpdateInstructionNotFound);
  // The daemon was up during the first call, so this shows that no standard port was tried yet.
  EXPECT_TRUE(daemon.Requests().empty());
  // The next call forgets the given URL and finds the daemon; Init reads its versions.
  EXPECT_EQ(manager.Init(), S_OK);
  EXPECT_EQ(Access::Url(manager), "http://127.0.0.1:40550");
  EXPECT_EQ(Access::Daemon(manager), "2.7.1");
  EXPECT_EQ(Access::Msi(manager), "2.7.0");
  EXPECT_EQ(manager.GetUpdateInstruction(), M::UpdateInstructionUnknown);
}

TEST(LauncherDiscovery, DeadGivenUrlIsReportedOnceForTesting) {
  // The second start searches as usual: with the loopback probe off and no public host, nothing.
  const auto r = vek::test::RunProbe("upgrade_tools_probe", {"launcher", DeadUrl()},
                                     {"QEL_ZORL_CHECK_UPDATE_LAUNCHERHTTP=", "QELSysTrace=-E AppUpgrade"},
                                     {"QELSysAppUpgradeLauncherHost"});
  EXPECT_EQ(r.out, "first=0x803D000D\nsecond=0x803D000D\ninstruction=1\n") << r.err;
  const size_t first = r.err.find("Could NOT retrieve Launcher port (for testing purpose)\n");
  EXPECT_NE(first, std::string::npos) << r.err;
  // The search starts at the first message, so the order of the two is checked as well. The text
  // ends in a line break right after "port", which the first message, with its suffix, cannot
  // match.
  EXPECT_NE(r.err.find("Could NOT retrieve Launcher port\n", first), std::string::npos) << r.err;
}

// A daemon on a free port, given to the manager as its URL.
class GivenDaemon : public ::testing::Test {
 protected:
  // The manager takes its URL from the daemon, so daemon must stay declared before manager:
  // members are constructed in the order of their declaration.
  GivenDaemon() : daemon({0}), manager(daemon.Base().c_str()) {}
  void SetUp() override {
    ASSERT_TRUE(daemon.Started());
    // The port is settled here, so the tests start with a manager that knows its daemon.
    ASSERT_EQ(Access::Port(manager), S_OK);
  }
  DaemonPeer daemon;
  M manager;
};

// The busy request answers with its result code: S_OK for busy and S_FALSE for idle. Both are
// non-failing codes, so a caller must compare them. A bad HTTP status or a nonzero returnCode
// gives E_FAIL, even when the content is well formed.
TEST_F(GivenDaemon, BasicRequestsSendTheClientIdAndReadTheReply) {
  struct Case {
    M::BasicPostType_t type;
    const char* path;
    int status;
    const char* reply;
    HRESULT result;
  } cases[] = {
      {M::BasicPostIsDaemonBusy, "/isDaemonBusy", 200, R"({"returnCode": 0, "content": false})", S_FALSE},
      {M::BasicPostIsDaemonBusy, "/isDaemonBusy", 200, R"({"returnCode": 0, "content": true})", S_OK},
      {M::BasicPostIsDaemonBusy, "/isDaemonBusy", 200, R"({"returnCode": 0, "content": "x"})", kInvalidFormat},
      {M::BasicPostIsDaemonBusy, "/isDaemonBusy", 200, R"({"returnCode": 4, "content": false})", E_FAIL},
      {M::BasicPostIsDaemonBusy, "/isDaemonBusy", 500, R"({"returnCode": 0, "content": false})", E_FAIL},
      {M::BasicPostGetVersion, "/getVersion", 200, R"({"returnCode": 0, "content": {"daemon": "2.6.0"}})",
       kInvalidFormat},
      {M::BasicPostGetVersion, "/getVersion", 200, R"({"returnCode": 0, "content": {"daemon": "2.6.0", "msi": "2.6"}})",
       S_OK},
  };
  for (const Case& c : cases) {
    // Setting a route again replaces its answer, so the rows can share a path.
    daemon.Route(c.path, c.status, c.reply);
    EXPECT_EQ(Access::Basic(manager, c.type), c.result) << c.reply;
    const auto requests = daemon.Requests();
    EXPECT_EQ(requests.back().line, std::string("POST ") + c.path);
    EXPECT_EQ(requests.back().body, "quivenId=NATIVE_APP");
  }
  EXPECT_EQ(Access::Daemon(manager), "2.6.0");
  // Just the last row carries an msi value, so this one comes from the complete reply.
  EXPECT_EQ(Access::Msi(manager), "2.6");
  // A manager that has neither a URL nor a found port has nowhere to send the request and fails.
  M empty;
  EXPECT_EQ(Access::Basic(empty, M::BasicPostGetVersion), E_FAIL);
}

// The code is checked before the content. With 7 and an empty list the discover reader gives
// E_FAIL, while the same list with 0 gives the format error. The code must be a whole number, so
// "0" and 0.5 are refused, and the discover reader refuses an empty list as well as two
// installations.
TEST(DaemonReplies, ReadersCheckTheCodeAndTheContent) {
  struct Case {
    int reader;  // 0 get-version, 1 busy, 2 install, 3 discover, 4 self-update
    const char* text;
    HRESULT result;
  } cases[] = {
      {0, R"({"returnCode": 0, "content": {"daemon": "1", "msi": "2"}})", S_OK},
      {0, R"({"returnCode": 2, "content": {"daemon": "1", "msi": "2"}})", E_FAIL},
      {0, R"({"returnCode": "0", "content": {"daemon": "1", "msi": "2"}})", kInvalidFormat},
      {0, R"({"content": {"daemon": "1", "msi": "2"}})", kInvalidFormat},
      {0, R"({"returnCode": 0, "content": ["1", "2"]})", kInvalidFormat},
      {0, R"({"returnCode": 0, "content": {"daemon": 1, "msi": "2"}})", kInvalidFormat},
      {0, "{\"returnCode\": 0", kInvalidFormat},
      {0, "[0]", kInvalidFormat},
      {1, R"({"returnCode": 0, "content": 0})", kInvalidFormat},
      {1, R"({"returnCode": 0})", kInvalidFormat},
      {2, R"({"returnCode": 0, "content": []})", S_OK},
      {2, R"({"returnCode": 0, "content": {}})", kInvalidFormat},
      {2, R"({"returnCode": 1, "content": []})", E_FAIL},
      {3, R"({"returnCode": 0, "content": [{"id": "i1", "osds": "o1"}]})", S_OK},
      {3, R"({"returnCode": 0, "content": [{"id": "i1", "osds": "o1"}, {"id": "i2", "osds": "o2"}]})", kInvalidFormat},
      {3, R"({"returnCode": 0, "content": []})", kInvalidFormat},
      {3, R"({"returnCode": 0, "content": [{"id": "i1"}]})", kInvalidFormat},
      {3, R"({"returnCode": 0, "content": ["i1"]})", kInvalidFormat},
      {3, R"({"returnCode": 7, "content": []})", E_FAIL},
      {3, R"({"content": []})", kInvalidFormat},
      {4, R"({"returnCode": 0})", S_OK},
      {4, R"({"returnCode": -1})", E_FAIL},
      {4, R"({"returnCode": 0.5})", kInvalidFormat},
  };
  for (const Case& c : cases) {
    // A new manager for each row keeps values from an earlier reply out of the next.
    M manager;
    EXPECT_EQ(Access::Decode(manager, c.reader, c.text), c.result) << c.reader << " " << c.text;
  }
  for (int reader = 0; reader < 5; ++reader) {
    M manager;
    // A null text is a plain failure, whereas text that cannot be parsed is a format error.
    EXPECT_EQ(Access::Decode(manager, reader, nullptr), E_FAIL);
  }
  // What was read before a fault stays; a discovered installation is kept.
  M manager;
  // The daemon's version is read before the msi's, so it is stored although the reply as a whole
  // is refused.
  EXPECT_EQ(Access::Decode(manager, 0, R"({"returnCode": 0, "content": {"daemon": "2.7.1"}})"), kInvalidFormat);
  EXPECT_EQ(Access::Daemon(manager), "2.7.1");
  EXPECT_EQ(Access::Decode(manager, 3, R"({"returnCode": 0, "content": [{"id": "i1", "osds": "o1"}]})"), S_OK);
  EXPECT_EQ(Access::InstallId(manager), "i1");
  EXPECT_EQ(Access::Osds(manager), "o1");
  // With a given URL an install reply needs no content.
  M given("http://127.0.0.1:1");
  EXPECT_EQ(Access::Decode(given, 2, R"({"returnCode": 0})"), S_OK);
}

// The app-registry service (the same scripted peer), the CAS server and the build numbers.
class FunctionPost : public GivenDaemon {
 protected:
  FunctionPost() : service({0}) {}
  void SetUp() override {
    // The base fixture comes first, as it finds the daemon's port.
    GivenDaemon::SetUp();
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(cas.Started());
    // The two numbers end up in the client id of the function post: 6 and 427 give
    // "NATIVE_APP6-427-0".
    vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppGeneration", "6");
    vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppRelease", "427");
    cas.Config("transient_body={\"xzqr_reauth_url\":\"TICKET-1\"}");
    // The cipher text contains "+", "/" and "=", which form encoding would change, so a test can
    // see whether it is sent as it is.
    service.Route("/security/encrypt", 200, "CIPHER+/=");
  }
  void TearDown() override {
    vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppGeneration", nullptr);
    vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppRelease", nullptr);
  }
  // Must run before a function post is expected to succeed: the post carries the daemon's version
  // and is refused without it.
  void ReadVersion() {
    daemon.Route("/getVersion", 200, R"({"returnCode": 0, "content": {"daemon": "2.7.1", "msi": "2.7.0"}})");
    ASSERT_EQ(Access::Basic(manager, M::BasicPostGetVersion), S_OK);
  }
  int Functions() { return Count(daemon.Requests(), std::stoi(daemon.Base().substr(17)), "POST /function"); }

  DaemonPeer service;
  vek::test::logon::CasServer cas;
};

// Encrypt drives the whole chain: the payload goes to the service, the ticket comes from CAS, and
// the cipher text goes on to the daemon.
TEST_F(FunctionPost, BodiesGoByteForByte) {
  ReadVersion();
  daemon.Route("/function", 200, R"({"returnCode": 0, "content": []})");
  VEKUnicodeString payload;
  // The payload has a two-byte UTF-8 letter, a blank, "&" and "=", each of which would look
  // different after a conversion or form encoding.
  const std::string text = "{\"media\":\"caf\xC3\xA9 & co=1\"}";
  payload.BuildFromUTF8(text.data(), text.size());
  ASSERT_EQ(Access::Encrypt(manager, service.Base().c_str(), cas.Base().c_str(), payload, M::FunctionMediaInstall),
            S_OK);
  const auto encrypt = service.Requests();
  ASSERT_EQ(encrypt.size(), 1u);
  EXPECT_EQ(encrypt[0].line, "POST /security/encrypt");
  EXPECT_EQ(encrypt[0].body, "value=" + text);
  const auto requests = daemon.Requests();
  EXPECT_EQ(requests.back().line, "POST /function");
  // The fields follow in a fixed order with the cipher text last and unencoded. The address in
  // cryptws is built from the same service URL, with decrypt in place of encrypt.
  EXPECT_EQ(requests.back().body, "quivenId=NATIVE_APP6-427-0&version=2.7.1&xzqr_transient_auth_url=TICKET-1&cryptws=" +
                                      service.Base() + "/security/decrypt&arg=CIPHER+/=");

  // The discover and self-update replies are read as theirs.
  daemon.Route("/function", 200, R"({"returnCode": 0, "content": [{"id": "i9", "osds": "o9"}]})");
  EXPECT_EQ(Access::Encrypt(manager, service.Base().c_str(), cas.Base().c_str(), payload, M::FunctionDiscoverInstall),
            S_OK);
  EXPECT_EQ(Access::InstallId(manager), "i9");
  daemon.Route("/function", 200, R"({"returnCode": 0})");
  // The function type chooses the reader of the reply: this one has no content, which the discover
  // reader would refuse.
  EXPECT_EQ(Access::Encrypt(manager, service.Base().c_str(), cas.Base().c_str(), payload, M::FunctionSelfUpdate), S_OK);
}

// The needs are taken away one after another, and the count of function posts must stay at 0 until
// the last step.
TEST_F(FunctionPost, NothingIsSentWithoutWhatTheFunctionNeeds) {
  // No daemon version yet: no request at all.
  EXPECT_EQ(Access::Function(manager, service.Base().c_str(), "TICKET", "CIPHER", M::FunctionMediaInstall), E_FAIL);
  EXPECT_EQ(Functions(), 0);
  ReadVersion();
  EXPECT_EQ(Access::Function(manager, service.Base().c_str(), "TICKET", nullptr, M::FunctionMediaInstall), E_FAIL);
  // Without a service URL, a payload or a CAS URL nothing is enciphered.
  EXPECT_EQ(Access::Encrypt(manager, "", cas.Base().c_str(), "{}", M::FunctionMediaInstall), E_FAIL);
  EXPECT_EQ(Access::Encrypt(manager, service.Base().c_str(), cas.Base().c_str(), "", M::FunctionMediaInstall), E_FAIL);
  // Checked before the CAS case on purpose: it covers the missing service URL and the missing
  // payload.
  EXPECT_TRUE(service.Requests().empty());
  // A missing CAS URL is reported as a bad argument, unlike the other missing values, which give
  // E_FAIL.
  EXPECT_EQ(Access::Encrypt(manager, service.Base().c_str(), "", "{}", M::FunctionMediaInstall), E_INVALIDARG);
  // The service refusing to encipher, and the build numbers unset.
  service.Route("/security/encrypt", 503, "busy");
  EXPECT_EQ(Access::Encrypt(manager, service.Base().c_str(), cas.Base().c_str(), "{}", M::FunctionMediaInstall), E_FAIL);
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppRelease", nullptr);
  // The version is known and both texts are given, so the unset release number is what stops the
  // post.
  EXPECT_EQ(Access::Function(manager, service.Base().c_str(), "TICKET", "CIPHER", M::FunctionMediaInstall), E_FAIL);
  EXPECT_EQ(Functions(), 0);
  // The daemon failing the function.
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppRelease", "427");
  daemon.Route("/function", 200, R"({"returnCode": 5, "content": []})");
  EXPECT_EQ(Access::Function(manager, service.Base().c_str(), "TICKET", "CIPHER", M::FunctionMediaInstall), E_FAIL);
  // The count separates this E_FAIL from those above: the request did reach the daemon, and the
  // code 5 in its reply made the call fail.
  EXPECT_EQ(Functions(), 1);
}

// The function post runs in a child with the AppUpgrade and HTTP traces on, and its standard error
// is searched for the two texts.
TEST_F(GivenDaemon, TicketAndCipherTextAreNeverTraced) {
  daemon.Route("/getVersion", 200, R"({"returnCode": 0, "content": {"daemon": "2.7.1", "msi": "2.7.0"}})");
  daemon.Route("/function", 200, R"({"returnCode": 0, "content": []})");
  const auto r = vek::test::RunProbe(
      "upgrade_tools_probe", {"function", daemon.Base(), "http://127.0.0.1:1"},
      {"QELSysTrace=-E AppUpgrade HTTP", "QELSysAppUpgradeNativeAppGeneration=6", "QELSysAppUpgradeNativeAppRelease=427"});
  EXPECT_EQ(r.out, "init=0x00000000\nfunction=0x00000000\n") << r.err;
  // The ticket did go out to the daemon, so its absence from the trace is not due to a post that
  // was not made.
  EXPECT_NE(daemon.Requests().back().body.find("TICKET-SECRET"), std::string::npos);
  EXPECT_EQ(r.err.find("TICKET-SECRET"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("CIPHER-SECRET"), std::string::npos) << r.err;
}

// The version request is still answered by a daemon of another user, as it carries no ticket. The
// function post is refused before anything is sent.
TEST(LauncherTicket, DaemonOfAnotherUserGetsNoTicket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the daemon as the user nobody";
  // The last argument runs the peer as the user nobody, which is why the test needs root and is
  // skipped otherwise.
  DaemonPeer daemon({0}, {}, true);
  if (!daemon.Started()) GTEST_SKIP() << "the user nobody cannot run the daemon peer here";
  daemon.Route("/getVersion", 200, R"({"returnCode": 0, "content": {"daemon": "2.7.1", "msi": "2.7.0"}})");
  daemon.Route("/function", 200, R"({"returnCode": 0, "content": []})");
  // The build numbers and the version are supplied so that the refusal below can be put down to
  // the daemon's user and not to a missing value.
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppGeneration", "6");
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppRelease", "427");
  M manager(daemon.Base().c_str());
  ASSERT_EQ(Access::Port(manager), S_OK);
  ASSERT_EQ(Access::Basic(manager, M::BasicPostGetVersion), S_OK);
  EXPECT_EQ(Access::Function(manager, "http://127.0.0.1:1", "TICKET-SECRET", "CIPHER", M::FunctionMediaInstall),
            E_ACCESSDENIED);
  // The result code alone would not show whether the ticket had left, so the requests the daemon
  // received are searched too.
  for (const auto& r : daemon.Requests()) {
    EXPECT_NE(r.line, "POST /function");
    EXPECT_EQ(r.body.find("TICKET-SECRET"), std::string::npos);
  }
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppGeneration", nullptr);
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppRelease", nullptr);
}

}  // namespace
