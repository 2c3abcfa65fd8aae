// The upgrade flows: what the action allows of a launcher change, the level's choice of install
// or reinstall, and the function bodies the daemon receives, against a scripted daemon, pod
// service (launcher offer, level check, encipher) and CAS server on loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <veksys/appupgrade.h>

#include "cloud/upgrade/launcher_comeback.h"
#include "platform/system/environ.h"
#include "tests/cloud/logon/logon_peer.h"
#include "tests/cloud/upgrade/manager_access.h"
#include "tests/support/comeback_sender.h"
#include "tests/support/daemon_peer.h"

namespace {

using M = QELSysAppUpgradeManager;
using vek::test::DaemonPeer;
// A launcher change is offered that the action kind neither permits nor may pass over.
constexpr HRESULT kNotAllowed = static_cast<HRESULT>(0x803D0007);
// No daemon answers and the action kind does not permit installing the launcher.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x803D000D);
// A reinstall was chosen but the daemon is older than 2.6.
constexpr HRESULT kTooOld = static_cast<HRESULT>(0x803D0011);
// The daemon reports itself busy when the media function is due.
constexpr HRESULT kBusy = static_cast<HRESULT>(0x803D0012);

// The context must point to a vector of int, as the fixture sets it up; the cast cannot check
// this. Only the step number is kept, so tests compare the order of steps.
void Record(int progress, int, void* context) { static_cast<std::vector<int>*>(context)->push_back(progress); }

std::string Compact(const std::string& text) {
  std::string compact;
  for (char c : text)
    if (c != '\t' && c != '\n') compact += c;
  return compact;
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sends the comeback once the listener's socket is there (within a generous cap).
class ComebackWhenListening {
 public:
  // LaunchLastUgrade blocks while it waits for the comeback, so the message has to come from
  // another thread. The lambda copies path and callback because the constructor's arguments are
  // gone while the thread still runs.
  explicit ComebackWhenListening(std::string path, std::function<void()> before = {})
      : m_thread([this, path, before] {
          // 1500 rounds of 20 ms make about 30 seconds, after which the thread gives up and the
          // flow under test has to end by itself.
          for (int i = 0; i < 1500 && !m_stop; ++i) {
            if (std::filesystem::exists(path)) {
              // The callback runs before each attempt to send, so the daemon's new state is in
              // place when the flow resumes. If sending fails it runs again on the next round and
              // must tolerate that.
              if (before) before();
              if (vek::test::SendComeback(path)) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // Destroying a thread that is still joinable ends the program, so the loop is told to stop and
  // then awaited. The flag is looked at between rounds only; a callback in progress is waited for.
  ~ComebackWhenListening() {
    m_stop = true;
    m_thread.join();
  }

 private:
  // Must stay declared before the thread: members are initialized in this order, and the thread
  // reads the flag as soon as it starts.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// By default everything is in place for a successful media install: the launcher matches the
// offer, the level asks for an update and the daemon is idle. Each test then changes the one part
// it is about. Since cloud and daemon are separate peers, their request logs can be checked apart.
class Flow : public ::testing::Test {
 protected:
  Flow() : cloud({0}), daemon({0}) {}
  void SetUp() override {
    ASSERT_TRUE(cloud.Started());
    ASSERT_TRUE(daemon.Started());
    ASSERT_TRUE(cas.Started());
    ASSERT_FALSE(runtime.Path().empty());
    // The comeback socket is created below this directory, so a private one keeps the tests away
    // from a real session and lets Socket() predict the path.
    vek::platform::SetEnvironmentValue("XDG_RUNTIME_DIR", runtime.Path().c_str());
    vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppGeneration", "6");
    vek::platform::SetEnvironmentValue("QELSysAppUpgradeNativeAppRelease", "427");
    // The ticket configured here has to reappear as xzqr_transient_auth_url in the media body.
    cas.Config("transient_body={\"xzqr_reauth_url\":\"TICKET-1\"}");
    cloud.Route("/infos/build", 200,
                R"({"build": "pod-7", "onlineInstallURL": ")" + cloud.Base() + R"(/rpc", "clusterID": "cl-1"})");
    cloud.Route("/security/encrypt", 200, "CIPHER");
    Offer(false);
    Level(1);
    // Launcher 2.7.1 equals the version in the offer, so no launcher change is due unless a test
    // lowers it.
    Daemon("2.7.0", "2.7.1");
    daemon.Route("/isDaemonBusy", 200, R"({"returnCode": 0, "content": false})");
    // One answer serves every function call. Its id and osds are what the discovery hands on to
    // the media body as "inst-9" and "osds-9".
    daemon.Route("/function", 200, R"({"returnCode": 0, "content": [{"id": "inst-9", "osds": "osds-9"}]})");
    installation.m_corbelleUrl = cloud.Base().c_str();
    installation.m_type = "TY";
    installation.m_installationType = "CT";
    installation.m_pkgId = "PKG";
    installation.m_spLevel = "SP2";
    installation.m_products = {"ABC", "DEF"};
    action.m_casUrl = cas.Base().c_str();
    action.m_helvaneUrl = "https://helvane.example";
    action.m_tenant = "T1";
    action.m_clusterId = "cl-1";
    action.m_progress = Record;
    action.m_context = &progress;
    // The accessor returns shared state by reference, and assigning {} restores the defaults. It
    // is done here and in TearDown, so a shortened wait cannot reach another test.
    vek::upgrade::LauncherComebackTimeouts() = {};
  }
  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "QELSysAppUpgradeNativeAppGeneration",
                             "QELSysAppUpgradeNativeAppRelease", "QELSysAppUpgradeInstaller"})
      vek::platform::SetEnvironmentValue(name, nullptr);
    vek::upgrade::LauncherComebackTimeouts() = {};
  }
  // May be called again during a test, even from the comeback thread, to let the daemon report new
  // versions.
  void Daemon(const std::string& daemonVersion, const std::string& launcher) {
    daemon.Route("/getVersion", 200,
                 R"({"returnCode": 0, "content": {"daemon": ")" + daemonVersion + R"(", "msi": ")" + launcher + "\"}}");
  }
  // The launcher offer and the level check go to the same /rpc path, so the method name in the
  // request decides which of the two answers is given.
  void Offer(bool force) {
    cloud.RouteWhen("/rpc", "ResourcesV2::check", 200,
                    R"({"result": {"version": "2.7.1", "url": "http://127.0.0.1:1/pkg", "md5": "abc", "size": 9,)"
                    R"( "options": {"forceUpdate": )" + std::string(force ? "true" : "false") + "}}}");
  }
  void Level(int instruction) {
    cloud.RouteWhen("/rpc", "CodeLevelV4::status", 200,
                    R"({"result": {"installs": [{"instruction": )" + std::to_string(instruction) +
                        R"(, "levels": [{"place": 1, "codeType": "CT", "codeLevel": "20260105-101010",)"
                        R"( "commercialName": "N", "release": "R2026x", "status": 1, "targetSPLevel": "SP3"}]}]}})");
  }
  // The payloads handed to the encipher service, in order.
  std::vector<std::string> Payloads() {
    // The daemon receives nothing but the fixed text "CIPHER", so the plain function bodies can be
    // observed only in what was sent to be enciphered.
    std::vector<std::string> payloads;
    for (const auto& r : cloud.Requests())
      if (r.line == "POST /security/encrypt") payloads.push_back(Compact(r.body));
    return payloads;
  }
  int LevelChecks() {
    int n = 0;
    // Each comparison adds 1 or 0. The log spans the whole test, so callers that run several flows
    // compare counts before and after.
    for (const auto& r : cloud.Requests()) n += r.body.find("CodeLevelV4::status") != std::string::npos;
    return n;
  }
  // The file name has to be the one the manager's listener uses; otherwise the helper thread would
  // wait for a socket that never appears.
  std::string Socket() const { return runtime.Path() + "/System_LauncherComeback"; }

  DaemonPeer cloud, daemon;
  vek::test::logon::CasServer cas;
  vek::test::TemporaryDirectory runtime;
  QELSysAppUpgradeParamCheck installation;
  M::QELSysUpgradeParamAction action;
  std::vector<int> progress;
};

// Steps 6 and 7 cover the media part; 4 and 5 are absent because no self-update runs. The
// discovery goes first, as the media body needs its result: "inst-9" comes back as
// baseInstallIdForHF. The pair added by the caller stands ahead of the pairs the flow adds itself.
TEST_F(Flow, UpToDateLauncherAndAnUpdateInstallsTheMedia) {
  M manager(daemon.Base().c_str());
  manager.AddInstVarData("mine", "1");
  EXPECT_EQ(manager.LaunchLastUgrade(action, installation), S_OK);
  EXPECT_EQ(progress, (std::vector<int>{6, 7}));
  const auto payloads = Payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], R"(value={"functionName":"discoverAllInstall","params":{"level":"","instType":"CT",)"
                         R"("installPath":null}})");
  const std::string& body = payloads[1];
  // Position 0 means the body begins with this text. It is cut off before the service address,
  // which changes from run to run.
  EXPECT_EQ(body.find(R"(value={"functionName":"installMedia","params":{"clusterID":"cl-1","osds":"osds-9",)"
                      R"("release":"R2026x","webServiceURL":")"),
            0u)
      << body;
  EXPECT_NE(body.find(R"("codeType":"CT","levelType":"Both","codeLevel":"20260105-101010","dataStoragePath":null,)"
                      R"("baseInstallIdForHF":"inst-9","processToInstallForOid":[{"oiid":"T1","process":["ABC"]}],)"
                      R"("instVarData":{"mine":"1","CorbelleURL":")"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("tenant":"T1","clusterID":"cl-1","xzqr_transient_auth_url":"TICKET-1"},"type":"TY"}})"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("uninstVarData"), std::string::npos);
}

// Launcher 2.6.9 is behind the offered 2.7.1, so a change is available in every row. Kind 0
// refuses it whether forced or not. Kind 1 passes over an optional change and goes on to the
// media, but stops at a forced one. The unlisted kind 7 is refused as well.
TEST_F(Flow, ActionDecidesOnTheLauncherChange) {
  Daemon("2.7.0", "2.6.9");
  struct Case {
    int kind;
    bool force;
    HRESULT result;
    bool media;
  } cases[] = {
      {0, false, kNotAllowed, false}, {0, true, kNotAllowed, false}, {1, true, kNotAllowed, false},
      {1, false, S_OK, true},         {7, false, kNotAllowed, false},
  };
  for (const Case& c : cases) {
    Offer(c.force);
    progress.clear();
    // The cloud's log grows over all rows, so each row measures only its own share.
    const int checksBefore = LevelChecks();
    const size_t payloadsBefore = Payloads().size();
    M manager(daemon.Base().c_str());
    action.m_actionKind = c.kind;
    // An empty SP level would read the install data: not reached when the flow ends first.
    QELSysAppUpgradeParamCheck description = installation;
    if (!c.media) description.m_spLevel = "";
    EXPECT_EQ(manager.LaunchLastUgrade(action, description), c.result) << c.kind;
    EXPECT_EQ(LevelChecks() - checksBefore, c.media ? 1 : 0) << c.kind;
    const auto payloads = Payloads();
    EXPECT_EQ(payloads.size() - payloadsBefore, c.media ? 2u : 0u) << c.kind;
    for (size_t i = payloadsBefore; i < payloads.size(); ++i)
      EXPECT_EQ(payloads[i].find("selfUpdate"), std::string::npos);
    EXPECT_EQ(progress, c.media ? (std::vector<int>{6, 7}) : (std::vector<int>{})) << c.kind;
  }
}

// Kind 2 permits the update, so steps 4 and 5 come before the media steps. The three payloads are
// the self-update, the discovery and the media install, in that order.
TEST_F(Flow, LauncherUpdateAllowedRunsTheSelfUpdateFirst) {
  Daemon("2.7.0", "2.6.9");
  action.m_actionKind = 2;
  M manager(daemon.Base().c_str());
  {
    // The daemon reports 2.7.1 before the comeback is sent, so the resumed flow meets the updated
    // versions. The enclosing block joins the helper thread before the results are examined.
    ComebackWhenListening comeback(Socket(), [this] { Daemon("2.7.1", "2.7.1"); });
    EXPECT_EQ(manager.LaunchLastUgrade(action, installation), S_OK);
  }
  EXPECT_EQ(progress, (std::vector<int>{4, 5, 6, 7}));
  const auto payloads = Payloads();
  ASSERT_EQ(payloads.size(), 3u);
  // The slashes of the address are expected in their escaped JSON form, which the raw string shows
  // literally.
  EXPECT_EQ(payloads[0], R"(value={"functionName":"selfUpdate","params":{"url":"http:\/\/127.0.0.1:1\/pkg",)"
                         R"("hash":"abc","size":9,"ws":null,"path":null}})");
  EXPECT_NE(payloads[2].find("installMedia"), std::string::npos);
}

TEST_F(Flow, SelfUpdateWithoutComebackEndsTheFlow) {
  Daemon("2.7.0", "2.6.9");
  action.m_actionKind = 3;
  // Nobody sends a comeback here, so the flow can end only when this wait runs out. It must then
  // stop with steps 4 and 5 reported and without a level check.
  vek::upgrade::LauncherComebackTimeouts().selfUpdate = 300;
  M manager(daemon.Base().c_str());
  EXPECT_EQ(manager.LaunchLastUgrade(action, installation), static_cast<HRESULT>(0x800F0239));
  EXPECT_EQ(progress, (std::vector<int>{4, 5}));
  EXPECT_EQ(LevelChecks(), 0);
}

// Instructions 1 and 3 lead to an install, 2 and 4 to a reinstall. Only the reinstall asks for a
// daemon of at least 2.6: 2.5.9 and 2.5 are too old for it, 2.6 and 2.6.0 will do, yet 2.5.9 still
// installs under instruction 1. Instruction 0 gives S_FALSE for nothing to do, and the unknown
// values 5 and -1 fail.
TEST_F(Flow, LevelChoosesInstallOrReinstall) {
  struct Case {
    int instruction;
    const char* daemonVersion;
    HRESULT result;
    const char* function;  // null: nothing sent
  } cases[] = {
      {0, "2.7.0", S_FALSE, nullptr},         {1, "2.5.9", S_OK, "installMedia"},
      {3, "2.7.0", S_OK, "installMedia"},     {2, "2.5.9", kTooOld, nullptr},
      {4, "2.5", kTooOld, nullptr},           {2, "2.6", S_OK, "reinstallMedia"},
      {4, "2.6.0", S_OK, "reinstallMedia"},   {5, "2.7.0", E_FAIL, nullptr},
      {-1, "2.7.0", E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    Level(c.instruction);
    Daemon(c.daemonVersion, "2.7.1");
    progress.clear();
    const size_t before = Payloads().size();
    M manager(daemon.Base().c_str());
    EXPECT_EQ(manager.LaunchLastUgrade(action, installation), c.result) << c.instruction << " " << c.daemonVersion;
    const auto payloads = Payloads();
    if (c.function == nullptr) {
      // Rows without a function must stop before the discovery, so neither a payload nor a
      // progress step may appear.
      EXPECT_EQ(payloads.size(), before) << c.instruction;
      EXPECT_TRUE(progress.empty()) << c.instruction;
      continue;
    }
    // Two more payloads per row: the discovery and the function itself.
    ASSERT_EQ(payloads.size(), before + 2) << c.instruction;
    const std::string& body = payloads.back();
    EXPECT_NE(body.find(std::string("\"functionName\":\"") + c.function + "\""), std::string::npos);
    const bool reinstall = std::string(c.function) == "reinstallMedia";
    // The discovered id goes under a different key for each function: installId for a reinstall,
    // baseInstallIdForHF for an install. Comparing with the flag checks both presence and absence.
    EXPECT_EQ(body.find(R"("installId":"inst-9")") != std::string::npos, reinstall) << body;
    EXPECT_EQ(body.find(R"("baseInstallIdForHF":"inst-9")") != std::string::npos, !reinstall) << body;
    EXPECT_EQ(body.find(R"(},"uninstVarData":{"uninstallType":"upgrade"},"type":"TY"}})") != std::string::npos,
              reinstall)
        << body;
    EXPECT_EQ(progress, (std::vector<int>{6, 7}));
  }
}

// The manager keeps its added pairs between flows. The second run must replace the pairs the flow
// itself adds instead of appending them again, and must not lose the caller's "mine" and "keep".
// Instruction 2 is used because only a reinstall carries uninstVarData.
TEST_F(Flow, SecondFlowSendsEachOfItsPairsOnce) {
  Level(2);
  M manager(daemon.Base().c_str());
  manager.AddInstVarData("mine", "1");
  manager.AddUninstVarData("keep", "2");
  ASSERT_EQ(manager.LaunchLastUgrade(action, installation), S_OK);
  ASSERT_EQ(manager.LaunchLastUgrade(action, installation), S_OK);
  const std::string body = Payloads().back();
  for (const char* key : {"\"CorbelleURL\"", "\"HelvaneURL\"", "\"tenant\"", "\"xzqr_transient_auth_url\"",
                          "\"uninstallType\"", "\"mine\"", "\"keep\""})
    EXPECT_EQ(Occurrences(body, key), 1u) << key << " in " << body;
  // "clusterID" is also a member of the parameters.
  EXPECT_EQ(Occurrences(body, "\"clusterID\""), 2u) << body;
}

// The busy question comes after the discovery and after both progress steps, so 6 and 7 in the log
// do not mean that the media function was sent.
TEST_F(Flow, BusyDaemonGetsNoMediaInstall) {
  daemon.Route("/isDaemonBusy", 200, R"({"returnCode": 0, "content": true})");
  M manager(daemon.Base().c_str());
  EXPECT_EQ(manager.LaunchLastUgrade(action, installation), kBusy);
  EXPECT_EQ(progress, (std::vector<int>{6, 7}));
  EXPECT_EQ(Payloads().size(), 1u);  // the discovery only
}

// The type is part of the media body but not of the discovery, so the discovery still goes out and
// the failure shows only when the media body is built.
TEST_F(Flow, IncompleteDescriptionSendsNoMediaBody) {
  installation.m_type = "";
  M manager(daemon.Base().c_str());
  EXPECT_EQ(manager.LaunchLastUgrade(action, installation), E_INVALIDARG);
  EXPECT_EQ(progress, (std::vector<int>{6, 7}));
  EXPECT_EQ(Payloads().size(), 1u);
}

TEST_F(Flow, MissingDaemonWithoutLeaveToInstallOne) {
  std::string dead;
  {
    // Starting a peer and letting it go yields an address at which nobody answers any more.
    DaemonPeer gone({0});
    dead = gone.Base();
  }
  // None of these kinds permits installing a launcher; kind 3 does, as the installer test below
  // shows.
  for (int kind : {0, 1, 2}) {
    M manager(dead.c_str());
    action.m_actionKind = kind;
    EXPECT_EQ(manager.LaunchLastUgrade(action, installation), kNotFound) << kind;
  }
  EXPECT_TRUE(progress.empty());
  M manager(dead.c_str());
  QELSysAppUpgradeInfo level;
  M::UpdateInstruction_t instruction;
  // A missing description is reported ahead of the missing daemon, as the next call with a
  // description shows.
  EXPECT_EQ(manager.CheckForUgrade(level, instruction, nullptr), E_INVALIDARG);
  EXPECT_EQ(manager.CheckForUgrade(level, instruction, &installation), kNotFound);
  EXPECT_EQ(manager.CheckForUgrade(level, nullptr), E_INVALIDARG);
}

TEST_F(Flow, CheckReportsTheLauncherInstructionThenTheLevel) {
  Daemon("2.7.0", "2.6.9");
  M manager(daemon.Base().c_str());
  QELSysAppUpgradeInfo level;
  // Starting from Unknown proves that the value was written by the check. The instruction stays
  // valid for the caller even though the level check afterwards fails.
  M::UpdateInstruction_t instruction = M::UpdateInstructionUnknown;
  // The level check reads the install data first, which this machine does not have: its code.
  const HRESULT result = manager.CheckForUgrade(level, instruction, &installation);
  EXPECT_EQ(instruction, M::UpdateInstructionAvailable);
  EXPECT_NE(result, S_OK);
  EXPECT_TRUE(Payloads().empty());
}

// No daemon at first: the action installs the launcher (a stand-in installer), which comes back
// as a daemon on the standard port; discovery finds it and the media follows.
class FlowInstallingTheLauncher : public Flow {
 protected:
  // The locks are members, so they last from construction until after TearDown and cover the whole
  // time the standard port and the package directory are in use.
  FlowInstallingTheLauncher()
      : m_lock(std::string(VEKSYS_PROBE_DIR) + "/../launcher-ports.lock"),
        m_packageLock(std::string(VEKSYS_PROBE_DIR) + "/../package-directory.lock") {}
  vek::test::FixedPortLock m_lock;
  vek::test::FixedPortLock m_packageLock;
};

TEST_F(FlowInstallingTheLauncher, InstallsThenFindsTheDaemonAndInstallsTheMedia) {
  // Both variables are removed so that a value from the surrounding environment plays no part in
  // finding the daemon.
  vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_LAUNCHERHTTP", nullptr);
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeLauncherHost", nullptr);
  const std::string package = "PKG-BYTES";
  cloud.Route("/pkg", 200, package);
  // The size of 9 is the length of "PKG-BYTES"; if the package text changes, size and md5 have to
  // change with it.
  cloud.RouteWhen("/rpc", "ResourcesV2::check", 200,
                  R"({"result": {"version": "2.7.1", "url": ")" + cloud.Base() +
                      R"(/pkg", "md5": "0f5522ea87cab24267e0b10c1596aa4b", "size": 9, "options": null}})");
  vek::test::TemporaryDirectory work;
  const std::string marker = work.Path() + "/marker";
  // The installer is given as a JSON array of program and arguments. The marker path is among
  // them, and the file's existence later shows that the program ran.
  const std::string command = R"([")" + std::string(VEKSYS_PROBE_DIR) + R"(/upgrade_installer_probe", "install", ")" +
                              marker + R"(", "0", "-"])";
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeInstaller", command.c_str());
  action.m_actionKind = 3;
  // Declared outside the block so that the daemon started by the helper thread outlives that
  // thread and its log can still be read at the end.
  std::unique_ptr<DaemonPeer> fixed;
  // No address is given, so the manager has to discover the daemon by itself.
  M manager;
  {
    // The daemon appears only after the installer has left its marker, so the first search is sure
    // to find none of ours.
    ComebackWhenListening comeback(Socket(), [&] {
      while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // A failed send runs this callback again; the daemon must not be started a second time on
      // the same port.
      if (fixed) return;
      fixed = vek::test::FixedDaemon({20250});
      if (!fixed->Started()) return;
      // The reported launcher already matches the offer, so no self-update follows and steps 4 and
      // 5 are missing from the expected progress.
      fixed->Route("/getVersion", 200, R"({"returnCode": 0, "content": {"daemon": "2.7.0", "msi": "2.7.1"}})");
      fixed->Route("/isDaemonBusy", 200, R"({"returnCode": 0, "content": false})");
      fixed->Route("/function", 200, R"({"returnCode": 0, "content": [{"id": "inst-9", "osds": "osds-9"}]})");
    });
    const HRESULT result = manager.LaunchLastUgrade(action, installation);
    // The port cannot be chosen freely here. If another program holds it the result says nothing
    // about the flow, so the test is skipped instead of failed.
    if (fixed && fixed->BusyPort() != 0) GTEST_SKIP() << "port " << fixed->BusyPort() << " is held by another program";
    EXPECT_EQ(result, S_OK);
  }
  // Steps 0 to 3 belong to the launcher installation; the usual media steps follow.
  EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3, 6, 7}));
  EXPECT_TRUE(std::filesystem::exists(marker));
  const auto payloads = Payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_NE(payloads[1].find("installMedia"), std::string::npos);
  ASSERT_TRUE(fixed);
  // The new daemon must receive two function calls, the discovery and the media install. Its log
  // holds version and busy requests as well, hence the filter on the request line.
  int functions = 0;
  for (const auto& r : fixed->Requests()) functions += r.line == "POST /function";
  EXPECT_EQ(functions, 2);
}

}  // namespace
