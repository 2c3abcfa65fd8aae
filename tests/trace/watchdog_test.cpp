// The crash-report bridge: when it installs the driver and adapter, what they receive, what the
// forwarders answer with and without them, and the helpers (elevated start, hiding a file). The
// bridge and the loader keep their state per process, so every installation case runs in a probe
// of its own, with stand-in libraries linked under their real names into a directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/path.h>
#include <veksys/watchdog.h>

#include "platform/system/environ.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/fs_seam.h"
#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCouldNot[] = "Could not install watchdog\n";

struct TempDirectory {
  fs::path path;
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "watchdog_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Which stand-ins the probe finds under the names the bridge loads.
struct Libraries {
  bool driver = true;
  bool partialDriver = false;
  bool adapter = false;
};

// Runs the probe with the stand-ins of libraries on its library path and the variables of env;
// the activation and test-run variables and QELSysTrace are unset unless env names them.
vek::test::ProbeResult RunBridge(const Libraries& libraries, const std::vector<std::string>& steps,
                                 std::vector<std::string> env) {
  TempDirectory dir;
  const fs::path testlibs = VEKSYS_TESTLIB_DIR;
  if (libraries.driver) {
    fs::create_symlink(testlibs / (libraries.partialDriver ? "libwatchdog_partial_driver_testlib.so"
                                                           : "libwatchdog_driver_testlib.so"),
                       dir.path / "libQELSysIRDriver.so");
  }
  if (libraries.adapter)
    fs::create_symlink(testlibs / "libwatchdog_adapter_testlib.so", dir.path / "libQELSysIRMSysAdapter.so");
  env.push_back("LD_LIBRARY_PATH=" + dir.path.string());
  vek::test::ProbeResult r =
      vek::test::RunProbe("watchdog_probe", steps, env,
                          {"QELSysIRManagementActivation", "GXR_HBV_IN", "GXR_HBV_OUT", "GXR_HBV_TMP", "QELSysTrace",
                           "WD_TEST_INTEGRATE", "WD_TEST_EXCEPTION", "WD_TEST_SESSION", "WD_TEST_SERVER"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r;
}

constexpr char kIntegrated[] = "driver integrate activation=yes argc=3 argv=[host -x y z] second=null\n";

TEST(WatchDogInstall, TheActivationVariableDecides) {
  const struct {
    std::vector<std::string> env;
    bool installs;
    const char* integrated;  // the driver's integration line, when it is called
  } cases[] = {
      {{"QELSysIRManagementActivation=no"}, false, nullptr},
      {{"QELSysIRManagementActivation=No", "GXR_HBV_TMP=1"}, false, nullptr},
      {{"GXR_HBV_TMP=1"}, false, nullptr},
      {{"GXR_HBV_IN=1"}, false, nullptr},
      {{"QELSysIRManagementActivation=", "GXR_HBV_OUT=1"}, false, nullptr},
      {{"QELSysIRManagementActivation=yes", "GXR_HBV_TMP=1"}, true, kIntegrated},
      {{}, true, "driver integrate activation=null argc=3"},
      {{"QELSysIRManagementActivation=nope"}, true, "driver integrate activation=nope argc=3"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& e : c.env) label += e + " ";
    const vek::test::ProbeResult r = RunBridge({}, {"init", "init", "loads"}, c.env);
    EXPECT_EQ(Count(r.out, c.installs ? "init=0\n" : "init=-1\n"), 2u) << label << r.out;
    EXPECT_EQ(Count(r.out, kCouldNot), c.installs ? 0u : 1u) << label << r.out;
    EXPECT_EQ(Count(r.out, "driver integrate"), c.integrated != nullptr ? 1u : 0u) << label << r.out;
    if (c.integrated != nullptr) {
      EXPECT_TRUE(Has(r.out, c.integrated)) << label << r.out;
    }
    // "no" loads nothing at all; a test run without activation neither.
    if (!c.installs) {
      EXPECT_TRUE(Has(r.out, "loads=0\n")) << label << r.out;
    }
  }
}

TEST(WatchDogInstall, TheMessageComesOnceOverTwoCallsAndADirectInstallAfterwardsIsRefused) {
  const vek::test::ProbeResult failed =
      RunBridge({.driver = false}, {"init", "init"}, {"QELSysIRManagementActivation=yes"});
  EXPECT_EQ(failed.out, std::string(kCouldNot) + "init=-1\ninit=-1\n");

  const vek::test::ProbeResult installed =
      RunBridge({}, {"init", "install", "init"}, {"QELSysIRManagementActivation=yes"});
  EXPECT_EQ(installed.out, std::string(kIntegrated) + "init=0\ninstall=-1\ninit=0\n");
}

TEST(WatchDogInstall, TheDriverMustIntegrateAndOfferItsRequiredEntryPoints) {
  // A refused integration, and a driver without exception and session entry points: not installed,
  // and the forwarders find nothing.
  const vek::test::ProbeResult refused = RunBridge({}, {"init", "execute"},
                                                   {"QELSysIRManagementActivation=yes", "WD_TEST_INTEGRATE=1"});
  EXPECT_TRUE(Has(refused.out, std::string(kIntegrated) + kCouldNot + "init=-1\nexecute=-1\n")) << refused.out;

  const vek::test::ProbeResult partial = RunBridge({.partialDriver = true, .adapter = true}, {"init", "execute", "plus"},
                                                   {"QELSysIRManagementActivation=yes"});
  EXPECT_EQ(partial.out, std::string(kIntegrated) + kCouldNot + "init=-1\nexecute=-1\nplus=-1\n");
}

TEST(WatchDogInstall, TheMainInitialisationStartsTheBridgeAndItsFinalisationEndsTheChannel) {
  const vek::test::ProbeResult r = RunBridge({}, {"main", "init", "execute"},
                                             {"QELSysIRManagementActivation=yes", "QELSysTrace=-e --name WATCHDOG"});
  EXPECT_TRUE(Has(r.out, std::string(kIntegrated) + "main done\ninit=0\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "execute=42\n")) << r.out;
  // Only the installation wrote: the finalisation had ended the channel before the execution.
  EXPECT_EQ(Count(r.err, "[WATCHDOG]"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "] QELSysWatchDogInstall\n"), 1u) << r.err;
}

TEST(WatchDogForward, ExecuteHandsTheRecordToTheDriverAndReturnsItsValue) {
  const vek::test::ProbeResult r = RunBridge({}, {"init", "execute", "execute2", "plus"},
                                             {"QELSysIRManagementActivation=yes", "WD_TEST_EXCEPTION=77"});
  EXPECT_TRUE(Has(r.out, "driver exception code=7 first=0x1111 second=0x2222 third=0 fourth=0\nexecute=77\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "driver exception code=-9 first=0x2222 second=0x1111 third=3 fourth=4\nexecute2=77\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "driver plus\nplus=3\n")) << r.out;
}

TEST(WatchDogForward, WithoutDriverEveryForwarderAnswersMinusOneAndTheChannelShowsTheCalls) {
  const vek::test::ProbeResult r =
      RunBridge({.driver = false, .adapter = true}, {"init", "execute", "execute2", "plus", "finalize", "execute"},
                {"QELSysIRManagementActivation=yes", "QELSysTrace=-e --name WATCHDOG"});
  EXPECT_TRUE(Has(r.out, std::string(kCouldNot) + "init=-1\nexecute=-1\nexecute2=-1\nplus=-1\nfinalized\nexecute=-1\n"))
      << r.out;
  EXPECT_EQ(Count(r.err, "[WATCHDOG]"), 4u) << r.err;  // the ended channel writes nothing more
  EXPECT_EQ(Count(r.err, "] QELSysWatchDogInstall\n"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "] QELSysWatchDogExecute\n"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "] QELSysWatchDogExecute2\n"), 2u) << r.err;
  // The adapter was loaded before the driver was missed, yet the installation failed: no pop-up.
  EXPECT_FALSE(Has(r.out, "adapter popup")) << r.out;
}

TEST(WatchDogForward, WithoutAdapterTheInstallationStandsAndItsForwardersAnswerMinusOne) {
  const vek::test::ProbeResult r = RunBridge({}, {"init", "server", "session", "abend", "send"},
                                             {"QELSysIRManagementActivation=yes"});
  EXPECT_EQ(r.out, std::string(kIntegrated) + "init=0\nserver=-1\nsession=-1\nabend=-1 [untouched]\nsend=-1\n");
}

TEST(WatchDogForward, TheAdapterReceivesTheCallsAndItsServerAnswerDecidesOnTheDriversSessionCall) {
  const vek::test::ProbeResult r = RunBridge({.adapter = true}, {"init", "server", "session", "abend", "send"},
                                             {"QELSysIRManagementActivation=yes", "WD_TEST_SESSION=6"});
  EXPECT_EQ(r.out, std::string(kIntegrated) +
                       "adapter popup\ninit=0\n"
                       "adapter server s1 s2 s3\ndriver session first=null second=null\nserver=6\n"
                       "adapter session a b c d e\nsession=11\n"
                       "adapter abend size=64\nabend=0 [/var/abend]\n"
                       "adapter send hello length=5 1 2\nsend=13\n");

  const vek::test::ProbeResult refusing =
      RunBridge({.adapter = true}, {"init", "server"}, {"QELSysIRManagementActivation=yes", "WD_TEST_SERVER=9"});
  EXPECT_TRUE(Has(refusing.out, "adapter server s1 s2 s3\nserver=9\n")) << refusing.out;
  EXPECT_FALSE(Has(refusing.out, "driver session")) << refusing.out;

  // Found before the driver was missed: the adapter's own forwarders still serve.
  const vek::test::ProbeResult alone = RunBridge({.driver = false, .adapter = true}, {"init", "server"},
                                                 {"QELSysIRManagementActivation=yes"});
  EXPECT_TRUE(Has(alone.out, "adapter server s1 s2 s3\nserver=0\n")) << alone.out;
}

TEST(WatchDogRecord, FieldsLieAtTheirNaturalOffsets) {
  EXPECT_EQ(offsetof(QELSysWDExecuteStruct, code), 0u);
  EXPECT_EQ(offsetof(QELSysWDExecuteStruct, first), 8u);
  EXPECT_EQ(offsetof(QELSysWDExecuteStruct, second), 16u);
  EXPECT_EQ(offsetof(QELSysWDExecuteStruct, third), 24u);
  EXPECT_EQ(offsetof(QELSysWDExecuteStruct, fourth), 32u);
  EXPECT_EQ(sizeof(QELSysWDExecuteStruct), 40u);
}

TEST(WatchDogRunAs, RefusesWhatCannotBeStarted) {
  EXPECT_FALSE(QELSysWatchDogPlusHelpersRunAs(nullptr, u"x", true));
  EXPECT_FALSE(QELSysWatchDogPlusHelpersRunAs(u"/no/such/program", u"", false));
  EXPECT_FALSE(QELSysWatchDogPlusHelpersRunAs(u"no_such_program_of_watchdog_tests", u"", false));
  EXPECT_EQ(QELSysWatchDogPlusIsProcessElevated(), geteuid() == 0);
}

TEST(WatchDogRunAs, TheSuperuserStartsTheProgramWithParametersSplitByTheWindowsRules) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser's rights: without them the start goes through pkexec";
  TempDirectory dir;
  const fs::path fifo = dir.path / "args";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("WD_TEST_ARGS_FIFO", fifo.c_str()));
  const std::u16string program = vek::platform::PathUtf8ToUtf16(std::string(VEKSYS_PROBE_DIR) + "/watchdog_args_probe");
  const bool started = QELSysWatchDogPlusHelpersRunAs(program.c_str(), u"a;b c \"d e\" $HOME|x", false);
  vek::platform::SetEnvironmentValue("WD_TEST_ARGS_FIFO", nullptr);
  ASSERT_TRUE(started);
  // Opening the FIFO waits for the program to open it; reading to the end, for it to finish.
  std::ifstream in(fifo);
  std::stringstream text;
  text << in.rdbuf();
  // No shell took part: "$HOME" and "|" reach the program as written.
  EXPECT_EQ(text.str(), "euid=0\n[a;b]\n[c]\n[d e]\n[$HOME|x]\n");
}

TEST(WatchDogRunAs, WithoutRightsAndWithoutPkexecNothingStarts) {
  const bool pkexec = fs::exists("/usr/bin/pkexec") || fs::exists("/bin/pkexec");
  if (pkexec) GTEST_SKIP() << "pkexec is installed: the start would ask for authorisation";
  const vek::test::ProbeResult r = vek::test::RunProbe("watchdog_probe", {"runas-unprivileged"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "elevated=0\nrunas=0\n");
}

TEST(WatchDogHideFile, MarksAFileHiddenAndSystemAndLeavesTheRestUntouched) {
  TempDirectory dir;
  const fs::path file = dir.path / "abend.trace";
  std::ofstream(file) << "x";
  HideFile(QELSysPath(VEKUnicodeString(file.c_str())));
  const DWORD attributes = vek::platform::GetFileAttributes(vek::platform::PathText(file.string()));
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  const fs::path missing = dir.path / "missing";
  HideFile(QELSysPath(VEKUnicodeString(missing.c_str())));
  EXPECT_FALSE(fs::exists(missing));

  // A file system that keeps no attributes: the file stays as it was and the caller is told.
  const fs::path plain = dir.path / "plain.trace";
  std::ofstream(plain) << "x";
  vek::platform::InjectFsError(vek::platform::FsOp::Xattr, ENOTSUP, 0, 0);
  testing::internal::CaptureStdout();
  HideFile(QELSysPath(VEKUnicodeString(plain.c_str())));
  const std::string told = testing::internal::GetCapturedStdout();
  vek::platform::ResetFsSeam();
  std::string windowsForm = plain.string();  // the path value keeps its Windows form
  for (char& c : windowsForm) c = c == '/' ? '\\' : c;
  EXPECT_EQ(told, "Cannot hide file " + windowsForm + "\n");
  EXPECT_EQ(vek::platform::GetFileAttributes(vek::platform::PathText(plain.string())) & FILE_ATTRIBUTE_HIDDEN, 0u);

  HideFile(QELSysPath(VEKUnicodeString(dir.path.c_str())));
  const DWORD directory = vek::platform::GetFileAttributes(vek::platform::PathText(dir.path.string()));
  EXPECT_EQ(directory & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
}

}  // namespace
