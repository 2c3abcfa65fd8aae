// The launcher's own update: the cloud's offer, the checked package handed to a stand-in
// installer, the comeback over the same-user socket, and the daemon's self-update, against a
// scripted pod service, package server and daemon on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/appupgrade.h>

#include "cloud/upgrade/launcher_comeback.h"
#include "platform/fs/temp_files.h"
#include "platform/net/local_datagram.h"
#include "platform/system/environ.h"
#include "tests/cloud/upgrade/manager_access.h"
#include "tests/support/comeback_sender.h"
#include "tests/support/daemon_peer.h"
#include "tests/support/probe.h"

namespace {

using Access = QELSysAppUpgradeManagerAccess;
using M = QELSysAppUpgradeManager;
using vek::test::DaemonPeer;
// In each of these codes the top bit is set, so as an HRESULT it is a failure. The tests compare
// exact codes, because the caller has to tell a malformed reply, a failed installer, a missing
// comeback and a busy daemon apart.
constexpr HRESULT kInvalidFormat = static_cast<HRESULT>(0x803D0000);
constexpr HRESULT kInstallerFailed = static_cast<HRESULT>(0x800F0248);
constexpr HRESULT kNotBack = static_cast<HRESULT>(0x800F0239);
constexpr HRESULT kBusy = static_cast<HRESULT>(0x803D0012);

// The text is 33 bytes long without its terminating null, which is where the size 33 in the
// install tests comes from. Changing it means changing the MD5 below, every 33, and the near
// misses 32 and 34 as well.
constexpr char kPackage[] = "PANORVIA-LAUNCHER-PACKAGE payload";
constexpr char kPackageMd5[] = "B0680C2EA6A28FAE63C92A78A8412C42";  // upper case: compared ignoring case

// Builds the reply to the resource check. The size and the options are pasted in as raw JSON, so
// "123" becomes a number and "null" a real null. The url and md5 are put between quotes without
// escaping and must not contain quotes or backslashes.
std::string Offer(const std::string& url, const std::string& md5, const std::string& size,
                  const std::string& options = "null") {
  return R"({"result": {"version": "2.7.1", "url": ")" + url + R"(", "md5": ")" + md5 + R"(", "size": )" + size +
         R"(, "options": )" + options + "}}";
}

// The context must point to a vector that outlives the call; the fixture passes its own member.
// The tests compare the whole vector, so a missing, repeated or reordered step shows up as well as
// a wrong one.
void Record(int progress, int, void* context) { static_cast<std::vector<int>*>(context)->push_back(progress); }

// A file that does not exist reads as an empty string, so a search in the installer's marker
// simply fails when the installer never ran.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pod service, its resource check and the package on one scripted peer; private temporary
// and run-time directories of the test's own.
class LauncherCloud : public ::testing::Test {
 protected:
  // The lock is declared before the other members, so it is taken first and released last.
  // TearDown, which empties the shared package directory, therefore still runs under it.
  LauncherCloud() : m_packageLock(std::string(VEKSYS_PROBE_DIR) + "/../package-directory.lock"), cloud({0}) {}
  void SetUp() override {
    ASSERT_TRUE(cloud.Started());
    ASSERT_FALSE(runtime.Path().empty());
    // The temporary directory is read once per process: the package directory lies in the real one.
    Forget();
    // The comeback socket is looked for under this directory, so Socket() and the code under test
    // agree on a path that belongs to this test alone.
    vek::platform::SetEnvironmentValue("XDG_RUNTIME_DIR", runtime.Path().c_str());
    // The build information sends the check back to /rpc on this same peer. The cluster name cl-1
    // is expected again in the pod information and in the body of the request.
    cloud.Route("/infos/build", 200,
                R"({"build": "pod-7", "onlineInstallURL": ")" + cloud.Base() + R"(/rpc", "clusterID": "cl-1"})");
    cloud.Route("/pkg", 200, kPackage);
    installation.m_corbelleUrl = cloud.Base().c_str();
    action.m_progress = Record;
    action.m_context = &progress;
    // The timeouts are state shared by the whole process and some tests lower them. They are reset
    // here and in TearDown, so no test depends on which one ran before it.
    vek::upgrade::LauncherComebackTimeouts() = {};
  }
  void TearDown() override {
    Forget();
    for (const char* name : {"XDG_RUNTIME_DIR", "QEL_ZORL_CHECK_UPDATE_RESOURCESV3",
                             "QELSysAppUpgradeInstaller"})
      vek::platform::SetEnvironmentValue(name, nullptr);
    vek::upgrade::LauncherComebackTimeouts() = {};
  }
  // One directory per effective user, for example QELSysUpgrade-1000 for user 1000. The name must
  // stay equal to the one the install code uses, or the checks on leftovers and permissions would
  // look at the wrong place.
  static std::string PackageDirectory() {
    return vek::platform::TemporaryDirectoryNative() + "/QELSysUpgrade-" + std::to_string(::geteuid());
  }
  // Also undoes what PackageDirectoryOpenToOthersIsRefused leaves behind, a foreign owner or a
  // changed mode: first the owner, then the mode, then the removal. A missing directory is normal
  // here, so the results are ignored and remove_all takes an error code instead of throwing.
  static void Forget() {
    std::error_code ignored;
    if (::geteuid() == 0) [[maybe_unused]] const int owned = ::chown(PackageDirectory().c_str(), 0, 0);
    ::chmod(PackageDirectory().c_str(), 0700);
    std::filesystem::remove_all(PackageDirectory(), ignored);
  }
  std::string Socket() const { return runtime.Path() + "/System_LauncherComeback"; }
  // The stand-in installer: its exit code, and whether it sends the comeback.
  void Installer(int exitCode, bool comeback) {
    // The command is a JSON array of strings: program, "install", marker file, exit code, and the
    // socket or "-" for no comeback. The install code adds the package path after these. The paths
    // are not escaped, so they must not contain quotes or backslashes.
    const std::string command = R"([")" + std::string(VEKSYS_PROBE_DIR) + R"(/upgrade_installer_probe", "install", ")" +
                                marker() + R"(", ")" + std::to_string(exitCode) + R"(", ")" +
                                (comeback ? Socket() : std::string("-")) + R"("])";
    vek::platform::SetEnvironmentValue("QELSysAppUpgradeInstaller", command.c_str());
  }
  // The installer probe writes its arguments and the package's contents to this file. Its
  // existence is the proof that the installer ran, so a test with several rounds has to remove it
  // in between.
  std::string marker() const { return work.Path() + "/installer.marker"; }
  bool InstallerRan() const { return std::filesystem::exists(marker()); }

  // The package directory is the user's one: test programs of this build tree take turns.
  vek::test::FixedPortLock m_packageLock;
  DaemonPeer cloud;
  vek::test::TemporaryDirectory runtime, work;
  QELSysAppUpgradeParamCheck installation;
  M::QELSysUpgradeParamAction action;
  std::vector<int> progress;
};

TEST_F(LauncherCloud, OfferGivesTheInstructionByVersionAndForce) {
  struct Case {
    const char* installed;
    const char* options;
    M::UpdateInstruction_t instruction;
  } cases[] = {
      {"2.6.9", "null", M::UpdateInstructionAvailable},
      {"2.6.9", R"({"forceUpdate": true})", M::UpdateInstructionMandatory},
      {"2.6.9", R"({"forceUpdate": false})", M::UpdateInstructionAvailable},
      {"2.6.9", R"({"forceUpdate": null})", M::UpdateInstructionAvailable},
      {"2.7.1", R"({"forceUpdate": true})", M::UpdateInstructionUpToDate},
      {"2.7.1.0", "null", M::UpdateInstructionUpToDate},
      {"2.8", "null", M::UpdateInstructionUpToDate},
  };
  for (const Case& c : cases) {
    cloud.Route("/rpc", 200, Offer("http://pkg", "abc", "123", c.options));
    M manager;
    Access::SetVersions(manager, "2.7.0", c.installed);
    // Starts at a value that no case expects, so a check that left it untouched would fail.
    M::UpdateInstruction_t instruction = M::UpdateInstructionUnknown;
    QELSysAppUpgradePodInfo pod;
    EXPECT_EQ(Access::LauncherCheck(manager, installation.m_corbelleUrl, instruction, pod), S_OK) << c.installed;
    EXPECT_EQ(instruction, c.instruction) << c.installed << " " << c.options;
    EXPECT_EQ(manager.GetUpdateInstruction(), c.instruction);
    EXPECT_EQ(Access::Offer(manager).m_version.ConvertToChar(), std::string("2.7.1"));
    EXPECT_EQ(Access::Offer(manager).m_size, 123);
    EXPECT_EQ(pod.m_clusterId.ConvertToChar(), std::string("cl-1"));
  }
}

// The same check is made twice, first without the environment variable and then with it set. The
// first must ask ResourcesV2 by file name and without tags, the second ResourcesV3 by tags and
// without a type.
TEST_F(LauncherCloud, RequestNamesTheClusterAndTheResourceKind) {
  cloud.Route("/rpc", 200, Offer("http://pkg", "abc", "1"));
  M manager;
  M::UpdateInstruction_t instruction;
  QELSysAppUpgradePodInfo pod;
  ASSERT_EQ(Access::LauncherCheck(manager, installation.m_corbelleUrl, instruction, pod), S_OK);
  vek::platform::SetEnvironmentValue("QEL_ZORL_CHECK_UPDATE_RESOURCESV3", "");
  ASSERT_EQ(Access::LauncherCheck(manager, installation.m_corbelleUrl, instruction, pod), S_OK);
  std::vector<std::string> bodies;
  for (const auto& r : cloud.Requests())
    if (r.line == "POST /rpc") bodies.push_back(r.body);
  ASSERT_EQ(bodies.size(), 2u);
  // The request id is derived from the hash of the installation's URL, so both requests carry the
  // same one.
  const std::string id = "\"id\":" + std::to_string(installation.m_corbelleUrl.ComputeHashKey());
  for (const std::string& body : bodies) {
    // Blanks, tabs and line breaks are dropped so that the comparisons do not depend on how the
    // writer lays out the JSON.
    std::string compact;
    for (char c : body)
      if (c != '\t' && c != '\n' && c != ' ') compact += c;
    EXPECT_EQ(compact.find(id), 1u) << body;  // first member
    EXPECT_EQ(body.find("jsonrpc"), std::string::npos);
    EXPECT_NE(compact.find(R"("refine":"cl-1")"), std::string::npos) << body;
  }
  EXPECT_NE(bodies[0].find(R"("ResourcesV2::check")"), std::string::npos);
  EXPECT_NE(bodies[0].find(R"("PanorviaLauncher.msi")"), std::string::npos);
  EXPECT_EQ(bodies[0].find("\"tag\""), std::string::npos);
  EXPECT_NE(bodies[1].find(R"("ResourcesV3::check")"), std::string::npos);
  // The writer escapes each slash as \/, so the expected text holds the backslashes too.
  EXPECT_NE(bodies[1].find(R"("qx6w:what\/dpzqr:category\/PanorviaLauncher")"), std::string::npos);
  EXPECT_NE(bodies[1].find(R"("qx6w:what\/dpzqr:os\/Win64")"), std::string::npos);
  EXPECT_EQ(bodies[1].find("\"type\""), std::string::npos) << bodies[1];
}

// The reader takes md5 before size and size before options, and stops at the first member it
// cannot use. Without an md5 the size stays 0 although the reply has 123; with a mistyped
// forceUpdate both md5 and size are kept. Missing options are accepted, but options of 1 are not.
// An error given as a string fails before anything is read, while an error object does not stop
// the result from being used.
TEST(LauncherCheckReply, MistypedMembersStopTheReadingAndKeepWhatCameBefore) {
  struct Case {
    const char* reply;
    HRESULT result;
    const char* md5;  // the offer's MD5 afterwards
    long long size;
  } cases[] = {
      {R"({"result": {"version": "2.7.1", "url": "u", "md5": "m", "size": "123", "options": null}})", kInvalidFormat,
       "m", 0},
      {R"({"result": {"version": "2.7.1", "url": "u", "md5": "m", "size": 123, "options": {"forceUpdate": "yes"}}})",
       kInvalidFormat, "m", 123},
      {R"({"result": {"version": "2.7.1", "url": "u", "md5": "m", "size": 123, "options": 1}})", kInvalidFormat, "m",
       123},
      {R"({"result": {"version": "2.7.1", "url": "u", "size": 123}})", kInvalidFormat, "", 0},
      {R"({"error": {"code": 1}, "result": {"version": "2.7.1", "url": "u", "md5": "m", "size": 5}})", S_OK, "m", 5},
      {R"({"result": {"version": "2.7.1", "url": "u", "md5": "m", "size": 5}})", S_OK, "m", 5},
      {R"({"error": "no resource", "result": {"version": "2.7.1", "url": "u", "md5": "m", "size": 5}})", E_FAIL, "",
       0},
      {R"({"result": [1]})", kInvalidFormat, "", 0},
      {"not json", kInvalidFormat, "", 0},
  };
  for (const Case& c : cases) {
    M manager;
    Access::SetVersions(manager, "2.7.0", "2.6.9");
    // The manager's own instruction and the argument start with different values, so the checks
    // below can tell which of the two a failed reply changed.
    Access::SetInstruction(manager, M::UpdateInstructionNotFound);
    M::UpdateInstruction_t instruction = M::UpdateInstructionMandatory;
    EXPECT_EQ(Access::DecodeLauncherCheck(manager, c.reply, instruction), c.result) << c.reply;
    EXPECT_EQ(Access::Offer(manager).m_md5.ConvertToChar(), std::string(c.md5)) << c.reply;
    EXPECT_EQ(Access::Offer(manager).m_size, c.size) << c.reply;
    if (c.result == S_OK) {
      EXPECT_EQ(instruction, M::UpdateInstructionAvailable);
    } else {
      // The argument is cleared, the manager's instruction kept.
      EXPECT_EQ(instruction, M::UpdateInstructionUnknown) << c.reply;
      EXPECT_EQ(manager.GetUpdateInstruction(), M::UpdateInstructionNotFound) << c.reply;
    }
  }
  // A null reply gives E_FAIL, unlike text that is not JSON, but it clears the argument in the
  // same way.
  M manager;
  M::UpdateInstruction_t instruction = M::UpdateInstructionMandatory;
  EXPECT_EQ(Access::DecodeLauncherCheck(manager, nullptr, instruction), E_FAIL);
  EXPECT_EQ(instruction, M::UpdateInstructionUnknown);
}

// An empty URL must give exactly E_FAIL. For the service that answers 404, only the lack of
// success is fixed, not the code.
TEST(LauncherCheckReply, EmptyUrlOrUnansweredServiceFails) {
  M manager;
  M::UpdateInstruction_t instruction;
  QELSysAppUpgradePodInfo pod;
  EXPECT_EQ(Access::LauncherCheck(manager, VEKUnicodeString(), instruction, pod), E_FAIL);
  DaemonPeer cloud({0});
  ASSERT_TRUE(cloud.Started());
  // The pod names a service that answers 404 with no JSON-RPC reply to the check.
  cloud.Route("/infos/build", 200,
              R"({"build": "p", "onlineInstallURL": ")" + cloud.Base() + R"(/none", "clusterID": "c"})");
  cloud.Route("/none", 404, "");
  EXPECT_NE(Access::LauncherCheck(manager, cloud.Base().c_str(), instruction, pod), S_OK);
}

// Each of the three fields is required: an empty url, an empty md5 or a size of 0 gives
// E_INVALIDARG and leaves the body empty. The accepted case has a quote in its url to show that it
// is escaped and cannot end the JSON string early.
TEST(SelfUpdateBody, NeedsUrlHashAndSize) {
  M manager;
  struct Case {
    const char* url;
    const char* md5;
    long long size;
    HRESULT result;
  } cases[] = {
      {"http://h/p\"q", "abc", 1, S_OK}, {"", "abc", 1, E_INVALIDARG}, {"u", "", 1, E_INVALIDARG},
      {"u", "abc", 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    M::QELSysAppUpgradeManagerInfo offer;
    offer.m_url = c.url;
    offer.m_md5 = c.md5;
    offer.m_size = c.size;
    VEKUnicodeString body;
    EXPECT_EQ(Access::SelfUpdateBody(manager, body, offer), c.result) << c.url;
    if (c.result != S_OK) {
      EXPECT_TRUE(body.IsEmpty());
      continue;
    }
    std::string text = body.ConvertToChar();
    std::string compact;
    for (char ch : text)
      if (ch != '\t' && ch != '\n' && ch != ' ') compact += ch;
    EXPECT_EQ(compact, R"({"functionName":"selfUpdate","params":{"url":"http:\/\/h\/p\"q","hash":"abc","size":1,)"
                       R"("ws":null,"path":null}})");
  }
}

// The install: an offer of the scripted package, a manager that found no daemon.
class LauncherInstall : public LauncherCloud {
 protected:
  // Points the offer at the package on the same peer. The md5 and size are only what the offer
  // claims; the peer serves kPackage whatever they say, which is how a mismatch is made.
  void Offering(const std::string& md5, long long size) {
    cloud.Route("/rpc", 200, Offer(cloud.Base() + "/pkg", md5, std::to_string(size)));
  }
  // The instruction is set before every call because the install goes ahead only when no daemon
  // was found. Repeated calls in one test thus start from the same state.
  HRESULT Install() {
    Access::SetInstruction(manager, M::UpdateInstructionNotFound);
    QELSysAppUpgradePodInfo pod;
    return Access::Install(manager, action, installation, pod);
  }
  M manager;
};

// The offer and the installer are both good here, so the instruction is the only reason for the
// refusal. It comes before the first progress step, hence the empty list.
TEST_F(LauncherInstall, OnlyWithoutADaemon) {
  Offering(kPackageMd5, 33);
  Installer(0, true);
  for (M::UpdateInstruction_t instruction : {M::UpdateInstructionUnknown, M::UpdateInstructionUpToDate,
                                             M::UpdateInstructionAvailable}) {
    Access::SetInstruction(manager, instruction);
    QELSysAppUpgradePodInfo pod;
    EXPECT_EQ(Access::Install(manager, action, installation, pod), E_FAIL);
  }
  EXPECT_TRUE(progress.empty());
  EXPECT_FALSE(InstallerRan());
}

// The sizes miss the real 33 by one in each direction, the third md5 differs from the right one
// only in its last digit, and the last is empty. An empty md5 is a mismatch, not a check left out.
TEST_F(LauncherInstall, PackageNotMatchingTheOfferNeverRuns) {
  struct Case {
    const char* md5;
    long long size;
  } cases[] = {{kPackageMd5, 32}, {kPackageMd5, 34}, {"b0680c2ea6a28fae63c92a78a8412c43", 33}, {"", 33}};
  Installer(0, true);
  for (const Case& c : cases) {
    progress.clear();
    Offering(c.md5, c.size);
    EXPECT_EQ(Install(), E_FAIL) << c.md5 << " " << c.size;
    // Progress stops after 1; steps 2 and 3 belong to a package that passed its check.
    EXPECT_EQ(progress, (std::vector<int>{0, 1}));
    EXPECT_FALSE(InstallerRan());
    // Nothing of the download stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(PackageDirectory()));
  }
}

TEST_F(LauncherInstall, CheckedPackageGoesLastToTheInstallerAndTheComebackEndsTheWait) {
  Offering(kPackageMd5, 33);
  Installer(0, true);
  EXPECT_EQ(Install(), S_OK);
  EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3}));
  const std::string seen = ReadAll(marker());
  const std::string path = PackageDirectory() + "/PanorviaLauncher.msi";
  // The socket is the last argument of the configured command, so the package path right after it
  // shows that the path was appended at the end. The package line shows that the file was still
  // complete while the installer ran.
  EXPECT_NE(seen.find("arg=" + Socket() + "\narg=" + path + "\npackage=" + kPackage + "\n"), std::string::npos)
      << seen;
  // Handed over, then deleted; the directory is the user's alone.
  EXPECT_FALSE(std::filesystem::exists(path));
  struct stat info{};
  ASSERT_EQ(::stat(PackageDirectory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The listener's socket file is gone once the install returns, so a later install can listen
  // again under the same name.
  EXPECT_FALSE(std::filesystem::exists(Socket()));
}

TEST_F(LauncherInstall, InstallerOutcomes) {
  Offering(kPackageMd5, 33);
  // Bounds the wait in the case where the installer succeeds but never sends a comeback.
  vek::upgrade::LauncherComebackTimeouts().install = 300;
  // A failing exit code wins even if the comeback was sent, so {1, true} is a failed installer.
  // Exit code 0 without a comeback is kNotBack. With no installer configured the result is the
  // same as for a failed one, and progress still reaches 3, since the package was fetched and
  // checked before.
  struct Case {
    int exitCode;
    bool comeback;
    bool configured;
    HRESULT result;
  } cases[] = {
      {1, true, true, kInstallerFailed},
      {0, false, true, kNotBack},
      {0, true, false, kInstallerFailed},
  };
  for (const Case& c : cases) {
    progress.clear();
    // Otherwise the marker of the round before would make InstallerRan() true for a round that
    // started nothing.
    std::filesystem::remove(marker());
    if (c.configured) Installer(c.exitCode, c.comeback);
    else vek::platform::SetEnvironmentValue("QELSysAppUpgradeInstaller", nullptr);
    EXPECT_EQ(Install(), c.result) << c.exitCode;
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3})) << c.exitCode;
    EXPECT_EQ(InstallerRan(), c.configured);
  }
  // A command that cannot start is refused the same way.
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeInstaller", R"(["/nonexistent/installer"])");
  EXPECT_EQ(Install(), kInstallerFailed);
  vek::platform::SetEnvironmentValue("QELSysAppUpgradeInstaller", R"("not an array")");
  EXPECT_EQ(Install(), kInstallerFailed);
}

// A directory stands where the package file should go and cannot be replaced by a file, so the
// install moves on to PanorviaLauncher1.msi.
TEST_F(LauncherInstall, TakenFirstNameGivesTheNextOne) {
  Offering(kPackageMd5, 33);
  Installer(0, true);
  std::filesystem::create_directory(PackageDirectory());
  // Sets the mode to 0700 whatever the umask is. A directory open to others would be refused, and
  // the test would fail for another reason.
  std::filesystem::permissions(PackageDirectory(), std::filesystem::perms::owner_all);
  std::filesystem::create_directory(PackageDirectory() + "/PanorviaLauncher.msi");
  EXPECT_EQ(Install(), S_OK);
  EXPECT_NE(ReadAll(marker()).find("/PanorviaLauncher1.msi\n"), std::string::npos) << ReadAll(marker());
  // A stale file of ours under a name is replaced, not followed.
  std::filesystem::remove(marker());
  // The first name is still taken by the directory, so the second install comes to this file. The
  // marker must show the new package's contents and not "old".
  std::ofstream(PackageDirectory() + "/PanorviaLauncher1.msi") << "old";
  EXPECT_EQ(Install(), S_OK);
  EXPECT_NE(ReadAll(marker()).find("/PanorviaLauncher1.msi\npackage=" + std::string(kPackage)), std::string::npos);
}

// The install does not tighten a directory it finds with the wrong mode or owner; it refuses it
// and writes nothing there. It gets as far as step 1 and ends with E_FAIL.
TEST_F(LauncherInstall, PackageDirectoryOpenToOthersIsRefused) {
  Offering(kPackageMd5, 33);
  Installer(0, true);
  std::filesystem::create_directory(PackageDirectory());
  ::chmod(PackageDirectory().c_str(), 0755);
  EXPECT_EQ(Install(), E_FAIL);
  EXPECT_EQ(progress, (std::vector<int>{0, 1}));
  EXPECT_TRUE(std::filesystem::is_empty(PackageDirectory()));
  EXPECT_FALSE(InstallerRan());
  // The mode check above has already run for every user; only the owner check below needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
  progress.clear();
  ::chmod(PackageDirectory().c_str(), 0700);
  // The mode is back to 0700 by now, so the foreign owner alone must cause the refusal. Forget()
  // takes the directory back before removing it.
  ASSERT_EQ(::chown(PackageDirectory().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Install(), E_FAIL);
  EXPECT_TRUE(std::filesystem::is_empty(PackageDirectory()));
  EXPECT_FALSE(InstallerRan());
}

// For a manager built with a daemon URL, the offer is deliberately unusable: md5 "wrong" and size
// 1 would end a checked download with E_FAIL after step 1. Getting kNotBack after all four steps
// shows that nothing was checked or started and only the wait took place.
TEST_F(LauncherInstall, GivenUrlModeOnlyWaitsForTheComeback) {
  DaemonPeer daemon({0});
  ASSERT_TRUE(daemon.Started());
  M given(daemon.Base().c_str());
  Offering("wrong", 1);
  Installer(0, true);
  Access::SetInstruction(given, M::UpdateInstructionNotFound);
  vek::upgrade::LauncherComebackTimeouts().install = 300;
  QELSysAppUpgradePodInfo pod;
  EXPECT_EQ(Access::Install(given, action, installation, pod), kNotBack);
  EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(InstallerRan());
}

TEST(LauncherComeback, OnlyTheLaunchersDatagramOfThisUserSetsTheEvent) {
  vek::test::TemporaryDirectory runtime;
  vek::platform::SetEnvironmentValue("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const std::string socket = runtime.Path() + "/System_LauncherComeback";
  vek::upgrade::ComebackHandle subscription;
  vek::platform::Handle event = nullptr;
  ASSERT_EQ(vek::upgrade::InitLauncherModification(subscription, event), S_OK);
  struct stat info{};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second listener while the first lives is refused, nothing left open.
  vek::upgrade::ComebackHandle second;
  vek::platform::Handle secondEvent = nullptr;
  EXPECT_EQ(vek::upgrade::InitLauncherModification(second, secondEvent), E_FAIL);
  EXPECT_EQ(secondEvent, nullptr);

  // Each message misses the launcher's in one point: another event id, another provider, no
  // provider, or no content at all. None may set the event.
  for (const char* other : {"Provider=Panorvia Launcher;EventID=258;Task=2", "Provider=Other;EventID=257;Task=2",
                            "EventID=257;Task=2", ""})
    ASSERT_TRUE(vek::test::SendComeback(socket, other));
  // The run-time directory may already keep the user nobody away from the socket, so both a
  // refused and a sent datagram are fine. What counts is that the wait below still runs out.
  if (::geteuid() == 0) {
    const auto r = vek::test::RunProbe("upgrade_installer_probe", {"nobody", socket});
    EXPECT_TRUE(r.out == "sent\n" || r.out == "refused\n") << r.out << r.err;
  }
  EXPECT_EQ(vek::upgrade::WaitLauncherComeback(event, 300), kNotBack);
  // The fields may come in any order, be separated by line breaks and have blanks around the
  // equals sign.
  ASSERT_TRUE(vek::test::SendComeback(socket, "Task=2\nEventID = 257\nProvider=Panorvia Launcher"));
  EXPECT_EQ(vek::upgrade::WaitLauncherComeback(event, 30000), S_OK);
  // The subscription ends before the event is closed, as an arriving comeback signals that event.
  // Ending it also removes the socket file.
  subscription.reset();
  vek::platform::CloseHandleObject(event);
  EXPECT_FALSE(std::filesystem::exists(socket));
  vek::platform::SetEnvironmentValue("XDG_RUNTIME_DIR", nullptr);
}

TEST(LauncherComeback, AnotherUsersDatagramIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as the user nobody";
  vek::test::TemporaryDirectory runtime;
  // The directory and the socket open to all, so that only the credentials decide.
  ::chmod(runtime.Path().c_str(), 0777);
  const std::string socket = runtime.Path() + "/comeback";
  vek::platform::LocalDatagramListener listener;
  ASSERT_TRUE(listener.Open(socket));
  ::chmod(socket.c_str(), 0666);
  // The probe has finished before the test sends its own datagram, so the foreign one is first in
  // the queue. Receive() returning "mine" therefore means that it was passed over.
  const auto r = vek::test::RunProbe("upgrade_installer_probe", {"nobody", socket});
  ASSERT_EQ(r.out, "sent\n") << r.err;
  ASSERT_TRUE(vek::test::SendComeback(socket, "mine"));
  std::string data;
  ASSERT_EQ(listener.Receive(data), vek::platform::LocalDatagramListener::Received::Datagram);
  EXPECT_EQ(data, "mine");
}

// Only a first argument of 1 together with an event is accepted; anything else here returns
// 0xFFFFFFFF. The wait with a timeout of 0 just looks at the event, and its kNotBack proves that
// the refused calls did not set it.
TEST(LauncherComeback, CallbackChecksItsArguments) {
  vek::platform::Handle event = vek::platform::CreateEventObject(true, false);
  EXPECT_EQ(vek::upgrade::CallbackLauncherConfig(2, event, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(vek::upgrade::CallbackLauncherConfig(1, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(vek::upgrade::WaitLauncherComeback(event, 0), kNotBack);
  EXPECT_EQ(vek::upgrade::CallbackLauncherConfig(1, event, nullptr), 0u);
  EXPECT_EQ(vek::upgrade::WaitLauncherComeback(event, 0), S_OK);
  vek::platform::CloseHandleObject(event);
}

// An instruction without a newer version is refused before any progress. Available and Mandatory
// both go on to ask the daemon, and a busy one ends the update with kBusy after steps 4 and 5,
// even when the update is mandatory.
TEST_F(LauncherCloud, SelfUpdateWhileTheDaemonIsBusy) {
  DaemonPeer daemon({0});
  ASSERT_TRUE(daemon.Started());
  M given(daemon.Base().c_str());
  daemon.Route("/isDaemonBusy", 200, R"({"returnCode": 0, "content": true})");
  // The members are given in the order version, md5, size, url.
  Access::Offer(given) = {"2.7.1", "abc", 33, "http://pkg"};
  Access::SetInstruction(given, M::UpdateInstructionUpToDate);
  EXPECT_EQ(Access::SelfUpdate(given, action, installation), E_FAIL);
  EXPECT_TRUE(progress.empty());
  for (M::UpdateInstruction_t instruction : {M::UpdateInstructionAvailable, M::UpdateInstructionMandatory}) {
    progress.clear();
    Access::SetInstruction(given, instruction);
    EXPECT_EQ(Access::SelfUpdate(given, action, installation), kBusy);
    EXPECT_EQ(progress, (std::vector<int>{4, 5}));
  }
  // An offer without a size is not sent, and the daemon not asked.
  progress.clear();
  Access::Offer(given).m_size = 0;
  // The request count is taken just before the call. If it is unchanged afterwards, the missing
  // size was noticed before even the busy question went out.
  const size_t asked = daemon.Requests().size();
  EXPECT_EQ(Access::SelfUpdate(given, action, installation), E_INVALIDARG);
  EXPECT_EQ(progress, (std::vector<int>{4, 5}));
  EXPECT_EQ(daemon.Requests().size(), asked);
}

}  // namespace
