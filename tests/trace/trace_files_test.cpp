// Trace file streams: the destination and per-process directories, plain, rotating and mapped
// ring files, the standard-output fall-back, and what closing leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <veksys/trace.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/clock.h"
#include "platform/system/environ.h"
#include "platform/text/format.h"
#include "platform/fs/path_text.h"
#include "platform/wait/thread_info.h"

namespace {

namespace fs = std::filesystem;

// 2026-12-19T12:49:48.123Z
int64_t FixedMicroseconds() {
  using namespace std::chrono;
  // sys_days counts in UTC, so the value does not depend on the machine's time zone. The stamps
  // and the directory name expected below are written out from this date and must change with it.
  const auto at = sys_days{year{2026} / 12 / 19} + hours{12} + minutes{49} + seconds{48} + milliseconds{123};
  return duration_cast<microseconds>(at.time_since_epoch()).count();
}

std::string ThreadTag() {
  char tag[32];
  // Sixteen padded digits and two brackets make 18 characters, the length that the prefix size in
  // the ring test counts on.
  vek::platform::Format(tag, sizeof tag, "[%016zX]", static_cast<size_t>(vek::platform::CurrentThreadId()));
  return tag;
}

// A missing file reads as an empty string, just like an empty one, so tests that care about the
// difference ask fs::exists. Binary mode keeps "\r\n" as written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned Permissions(const fs::path& path) {
  struct stat st{};
  // lstat reports on a link itself and not on its target. 0xFFFF lies outside the 0777 mask, so a
  // missing path cannot equal an expected mode.
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

void SetVariable(const char* name, const std::string* value) {
  vek::platform::SetEnvironmentValue(name, value != nullptr ? value->c_str() : nullptr);
}

// A channel writing info lines of a chosen verbosity with the full prefix.
class VerboseChannel : public QELSysVEKTrace {
 public:
  using QELSysVEKTrace::QELSysVEKTrace;
  int Info(int verbosity, const char* message) {
    QELSysTraceLineOptions options;
    options.mask = 63;
    options.level = 1;
    options.verbosity = verbosity;
    options.name = "WATCHDOG";
    options.lineEnd = "\n";
    // The message goes in as an argument of "%s", so a percent sign in it is not taken as a
    // format.
    return Print(&options, "%s", message);
  }

 private:
  // InternalMessagePrint takes a va_list, which only a function with variable arguments can start.
  // The result is kept until va_end has run.
  int Print(QELSysTraceLineOptions* options, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = InternalMessagePrint(options, format, args);
    va_end(args);
    return result;
  }
};

// The list lives as long as the process and nothing clears it. The one test that fills it compares
// the whole list, so another user would have to empty it first.
std::vector<std::string>& Attached() {
  static std::vector<std::string> attached;
  return attached;
}
// Record what the parser hands over; context is the published manager.
int AttachForTest(int /*mode*/, const char* stream, const char* channel, void* context) {
  // Without a published manager the context is null; the call fails and records nothing.
  if (context == nullptr) return -1;
  Attached().push_back(std::string(stream) + ":" + (channel != nullptr ? channel : ""));
  return 0;
}
int OptionForTest(const char*, int, int, void*) { return 0; }

// Each test traces into a directory of its own at a fixed clock.
class TraceFilesTest : public ::testing::Test {
 protected:
  // Clears the configuration sources, so that settings of the surrounding environment cannot reach
  // a test, and destroys a manager left from before. The clock is fixed last, ahead of any
  // Configure, because the directory name and the stamps depend on it.
  void SetUp() override {
    char pattern[] = "/tmp/vek_trace_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    const std::string root = root_.string();
    SetVariable("VEKTraceDir", &root);
    for (const char* name : {"QELSysTrace", "VEKTraDecDir", "VEKTemp"}) SetVariable(name, nullptr);
    QELSysTraceDestroyManager();
    vek::platform::SetClockOverride({FixedMicroseconds(), 0, 0});
  }
  // The manager goes first, so its files are closed before their directory is removed.
  // VEKTraDecDir is not in the list: the tests that set it clear it themselves, and SetUp clears
  // it again.
  void TearDown() override {
    QELSysTraceDestroyManager();
    vek::platform::ClearClockOverride();
    for (const char* name : {"VEKTraceDir", "QELSysTrace", "VEKTemp"}) SetVariable(name, nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Replaces the current manager; created must be 1, which shows that a new one was built. A null
  // text leaves the choice to the QELSysTrace variable and then to the option directory. A failed
  // assertion leaves only this function, not the calling test.
  static void Configure(const char* configText) {
    QELSysTraceDestroyManager();
    int created = 0;
    QELSysTraceCreateManager(configText, &created);
    ASSERT_EQ(created, 1);
  }

  fs::path Destination() const { return root_ / "QELSysTrace"; }
  // The name is made of the fixed date and time and the process id padded to eight digits: process
  // 1234 gives D20261219_T124948_P00001234_I.
  fs::path ProcessDirectory() const {
    char name[64];
    vek::platform::Format(name, sizeof name, "D20261219_T124948_P%08d_I", static_cast<int>(::getpid()));
    return Destination() / name;
  }

  // Everything a test creates lies below this directory, so removing it cleans up after the test.
  fs::path root_;
};

TEST_F(TraceFilesTest, PlainFileLineAtFixedClockInPrivateDirectories) {
  Configure("-Fapp.log LifeCycle");
  QELSysTrace channel("LifeCycle");
  EXPECT_EQ(channel.Info("starting"), 0);
  const fs::path file = ProcessDirectory() / "app.log";
  EXPECT_EQ(ReadFile(file), "[I][2026-12-19T12:49:48.123Z][LifeCycle]" + ThreadTag() + " starting\n");
  EXPECT_EQ(Permissions(Destination()), 0700u);
  EXPECT_EQ(Permissions(ProcessDirectory()), 0700u);
  EXPECT_EQ(Permissions(file), 0600u);
  // The filter must accept the name the trace code itself gave the directory, not just the
  // hand-written names tested further down.
  EXPECT_EQ(QELSysTraceFilterNameByPid(ProcessDirectory().filename().c_str(), static_cast<int>(::getpid())), 0);
  QELSysTraceDestroyManager();
  // A file with lines stays when the manager goes.
  EXPECT_EQ(ReadFile(file), "[I][2026-12-19T12:49:48.123Z][LifeCycle]" + ThreadTag() + " starting\n");
}

// The directory name holds no more than the second and the process id, so under the fixed clock
// the second stream comes to the same name and has to accept the directory that is already there.
TEST_F(TraceFilesTest, StreamsOfOneSecondShareTheProcessDirectory) {
  Configure("-Fa.log A");
  EXPECT_EQ(QELSysTraceManagerAddStreamTrace("b.log", "B", 0, 0), 0);
  QELSysTrace a("A"), b("B");
  EXPECT_EQ(a.Info("one"), 0);
  EXPECT_EQ(b.Info("two"), 0);
  EXPECT_NE(ReadFile(ProcessDirectory() / "a.log").find("[A]"), std::string::npos);
  EXPECT_NE(ReadFile(ProcessDirectory() / "b.log").find("[B]"), std::string::npos);
  size_t directories = 0;
  for (const auto& entry : fs::directory_iterator(Destination())) directories += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(directories, 1u);
}

TEST_F(TraceFilesTest, ClosingRemovesEmptyFilesAndEmptyDirectories) {
  Configure("-Fempty.log Quiet");
  ASSERT_TRUE(fs::exists(ProcessDirectory() / "empty.log"));
  QELSysTraceDestroyManager();
  EXPECT_FALSE(fs::exists(ProcessDirectory()));

  // This time one of two files has a line. The empty one is removed, while the other stays and
  // keeps the directory in place.
  Configure("-Fempty.log Quiet");
  EXPECT_EQ(QELSysTraceManagerAddStreamTrace("full.log", "Loud", 0, 0), 0);
  QELSysTrace loud("Loud");
  EXPECT_EQ(loud.Info("kept"), 0);
  QELSysTraceDestroyManager();
  EXPECT_FALSE(fs::exists(ProcessDirectory() / "empty.log"));
  EXPECT_TRUE(fs::exists(ProcessDirectory() / "full.log"));
}

TEST_F(TraceFilesTest, VariableConfiguresRotatingAndPlainFiles) {
  // The semicolon separates two stream entries: two channels share the rotating file and a third
  // goes to standard error. Two short lines stay far below 1000000 bytes, so nothing rotates here.
  const std::string value =
      "--file app.log --name LifeCycle WATCHDOG --rotate-file-count 5 --rotate-file-size 1000000;-e --name USAGE_STATS";
  SetVariable("QELSysTrace", &value);
  Configure(nullptr);
  QELSysTrace life("LifeCycle"), dog("WATCHDOG"), usage("USAGE_STATS");
  testing::internal::CaptureStderr();
  EXPECT_EQ(life.Info("up"), 0);
  EXPECT_EQ(dog.Warning("bark"), 0);
  EXPECT_EQ(usage.Info("counted"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string tid = ThreadTag();
  EXPECT_EQ(ReadFile(ProcessDirectory() / "app.log"), "[I][2026-12-19T12:49:48.123Z][LifeCycle]" + tid +
                                                          " up\n[W][2026-12-19T12:49:48.123Z][WATCHDOG]" + tid +
                                                          " bark\n");
  EXPECT_EQ(err, "[I][2026-12-19T12:49:48.123Z][USAGE_STATS]" + tid + " counted\n");

  // With -L10 a line of verbosity 9 is written and one of 10 is refused with -1. --local-time
  // changes the stamp: "@" replaces "T" and the "Z" is gone.
  const std::string plain = "-Fnet.log WATCHDOG -L10 --local-time";
  SetVariable("QELSysTrace", &plain);
  const std::string utc = "UTC0";
  const char* oldTz = std::getenv("TZ");
  // The old value is copied because a later setenv may invalidate the pointer that getenv
  // returned.
  const std::string keptTz = oldTz != nullptr ? oldTz : "";
  ::setenv("TZ", "UTC0", 1);
  // TZ is already UTC0 here, so local time equals the fixed UTC clock and the expected stamp holds
  // on any machine.
  Configure(nullptr);
  VerboseChannel watchdog("WATCHDOG");
  EXPECT_EQ(watchdog.Info(9, "low"), 0);
  EXPECT_EQ(watchdog.Info(10, "too verbose"), -1);
  EXPECT_EQ(ReadFile(ProcessDirectory() / "net.log"),
            "[I][2026-12-19@12:49:48.123][WATCHDOG]" + tid + "[00000009] low\n");
  if (oldTz != nullptr) ::setenv("TZ", keptTz.c_str(), 1); else ::unsetenv("TZ");
}

// Each line has 51 bytes of prefix, 100 of message and a line feed, 152 in all. Two would need 304
// bytes and pass the limit of 200, so every line after the first forces a rotation, and the three
// names each end up with one line.
TEST_F(TraceFilesTest, RotatingStreamMovesFullFilesIntoTheSeries) {
  // Streams can be added only to an existing manager; channel X serves no other purpose here.
  Configure("-E X");
  ASSERT_EQ(QELSysTraceManagerAddStreamTrace("rot.log", "R", 3, 200), 0);
  QELSysTrace channel("R");
  const std::string message(100, 'm');
  for (int i = 0; i < 6; ++i) EXPECT_EQ(channel.Info("%s", message.c_str()), 0);
  for (const char* name : {"rot.log", "rot.1.log", "rot.2.log"}) {
    const std::string text = ReadFile(ProcessDirectory() / name);
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_LE(text.size(), 200u) << name;
    EXPECT_EQ(text.back(), '\n') << name;  // a rotation never splits a line
  }
}

// The per-process directory is used through the descriptor it was opened and checked on: renamed
// away and replaced by a link, it still receives every file of a rotation and of a ring opened
// afterwards, and the link's target nothing.
TEST_F(TraceFilesTest, RotationsAndRingsFollowTheirDirectoryWhenItIsSwappedForALink) {
  Configure("-Fring.bin G -M8192");
  ASSERT_EQ(QELSysTraceManagerAddStreamTrace("rot.log", "R", 3, 200), 0);
  QELSysTrace channel("R");
  QELSysTrace ringChannel("G");
  const std::string message(100, 'm');
  // One line before the swap makes sure that the rotating file is already open in the real
  // directory.
  ASSERT_EQ(channel.Info("%s", message.c_str()), 0);
  const fs::path victim = root_ / "victim";
  fs::create_directory(victim);
  const fs::path moved = Destination() / "moved";
  fs::rename(ProcessDirectory(), moved);
  // From here on the old path leads to victim, so a file opened by path instead of through the
  // descriptor would turn up there.
  fs::create_directory_symlink(victim, ProcessDirectory());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(channel.Info("%s", message.c_str()), 0);
  EXPECT_EQ(ringChannel.Info("%s", "into the ring"), 0);
  EXPECT_TRUE(fs::is_empty(victim));
  // The ring file has its full mapped size after a single short line.
  EXPECT_EQ(fs::file_size(moved / "ring.bin"), 8192u);
  for (const char* name : {"rot.log", "rot.1.log", "rot.2.log"}) {
    const std::string text = ReadFile(moved / name);
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_LE(text.size(), 200u) << name;
  }
  // Removes the link itself and leaves its target alone.
  fs::remove(ProcessDirectory());
}

TEST_F(TraceFilesTest, MappedRingKeepsTheMostRecentBytes) {
  Configure("-Fring.bin R -M8192");
  QELSysTrace channel("R");
  // Each line: 48 bytes of prefix (no level tag in a ring), 50 of message, the ring's "\r\n".
  const std::string prefix = "[2026-12-19T12:49:48.123Z][R]" + ThreadTag() + " ";
  ASSERT_EQ(prefix.size(), 48u);
  std::string written;
  for (int i = 0; i < 100; ++i) {
    char message[64];
    // Padding to 50 digits gives every line the same length while its number keeps it distinct.
    vek::platform::Format(message, sizeof message, "%050d", i);
    ASSERT_EQ(channel.Info("%s", message), 0);
    written += prefix + message + "\r\n";
  }
  ASSERT_EQ(written.size(), 10000u);
  // The ring holds 8192 of the 10000 bytes. The last 1808 wrapped round and overwrote the start,
  // so the file begins with bytes 8192 to 9999, followed by the 6384 bytes from 1808 to 8191 that
  // are still in place.
  const std::string expected = written.substr(8192) + written.substr(10000 - 8192, 8192 - (10000 - 8192));
  const fs::path file = ProcessDirectory() / "ring.bin";
  // Read while the manager is still alive, so the content must be visible in the file before the
  // ring is closed.
  EXPECT_EQ(ReadFile(file), expected);
  EXPECT_EQ(Permissions(file), 0600u);
  QELSysTraceDestroyManager();
  EXPECT_EQ(ReadFile(file), expected);  // the mapped file keeps its content
}

// A mapped ring needs a file behind it. Asking for one on standard output leaves a channel whose
// lines fail with -1 instead of being written unmapped.
TEST_F(TraceFilesTest, MappedSizeOnStandardOutputWritesNothing) {
  Configure("-O X -M100");
  QELSysTrace channel("X");
  testing::internal::CaptureStdout();
  EXPECT_EQ(channel.Info("lost"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TraceFilesTest, UnopenablePlainFileFallsBackToStandardOutput) {
  // A link planted under the file's name is not followed: the lines go to standard output.
  fs::create_directories(ProcessDirectory());
  // Both directories are made by hand here and get mode 0700, so that they are accepted and the
  // link becomes the only obstacle to opening the file.
  fs::permissions(Destination(), fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(ProcessDirectory(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path target = root_ / "target";
  { std::ofstream(target) << ""; }
  fs::create_symlink(target, ProcessDirectory() / "app.log");
  Configure("-Fapp.log X");
  QELSysTrace channel("X");
  testing::internal::CaptureStdout();
  EXPECT_EQ(channel.Info("rescued"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[X]" + ThreadTag() + " rescued\n"), std::string::npos);
  EXPECT_EQ(ReadFile(target), "");
}

TEST_F(TraceFilesTest, StreamNamesLeadingOutOfTheDirectoryAreRefused) {
  // A manager has to exist, so that the -1 below comes from the name and not from a missing
  // manager.
  Configure("-E X");
  // Both kinds of separator are refused, and so is ".." anywhere in the name, even in "a..b",
  // which leads nowhere else.
  for (const char* name : {"..", "..\\up.log", "../up.log", "sub/a.log", "sub\\a.log", "a..b"})
    EXPECT_EQ(QELSysTraceManagerAddStreamTrace(name, "Y", 0, 0), -1) << name;
  // The same rule holds for names from the configuration text. The manager is still created, but Z
  // gets no stream and its line fails.
  Configure("-F../up.log Z");
  QELSysTrace z("Z");
  EXPECT_EQ(z.Info("nowhere"), -1);
  EXPECT_FALSE(fs::exists(Destination() / "up.log"));
  EXPECT_FALSE(fs::exists(root_ / "up.log"));
}

// The order is VEKTraceDir, VEKTemp, then the temporary directory. A variable naming a missing
// directory is passed over like an unset one, and that directory is not created.
TEST_F(TraceFilesTest, DestinationFallsBackInOrder) {
  const fs::path traceDir = root_ / "trace", tempVar = root_ / "vektemp", tmp = root_ / "tmpdir";
  for (const fs::path& dir : {traceDir, tempVar, tmp}) fs::create_directory(dir);
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // TMPDIR is set through both setenv and the platform call, and both are put back at the end of
  // the test.
  vek::platform::SetEnvironmentValue("TMPDIR", tmp.c_str());
  // Under the temporary directory the name carries the effective user id, so different users get
  // different directories.
  const std::string uid = "QELSysTrace-" + std::to_string(::geteuid());
  struct Case {
    const char* traceDir;  // null: unset
    const char* vekTemp;
    fs::path expected;
  } const cases[] = {
      {"trace", "vektemp", traceDir / "QELSysTrace"},
      {"missing", "vektemp", tempVar / "QELSysTrace"},
      {nullptr, "missing", tmp / uid},
      {nullptr, nullptr, tmp / uid},
  };
  for (const Case& c : cases) {
    const std::string t = c.traceDir != nullptr ? (root_ / c.traceDir).string() : "";
    const std::string v = c.vekTemp != nullptr ? (root_ / c.vekTemp).string() : "";
    SetVariable("VEKTraceDir", c.traceDir != nullptr ? &t : nullptr);
    SetVariable("VEKTemp", c.vekTemp != nullptr ? &v : nullptr);
    char buffer[2048];
    ASSERT_EQ(QELSysTraceGetDestinationDirectoryA(buffer, sizeof buffer), 0) << c.expected;
    std::string got(buffer);
    // The result may use backslashes, while the expected path has slashes.
    for (char& ch : got)
      if (ch == '\\') ch = '/';
    if (got.rfind("C:", 0) == 0) got.erase(0, 2);  // the temporary directory comes in Windows form
    EXPECT_EQ(got, c.expected.string());
    EXPECT_TRUE(fs::is_directory(c.expected));
    EXPECT_EQ(Permissions(c.expected), 0700u);
  }
  // A per-user directory that others may enter is not taken.
  fs::permissions(tmp / uid, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  char buffer[2048];
  // The last case left both variables unset, so the temporary directory is the only candidate and
  // refusing it fails the whole call.
  EXPECT_EQ(QELSysTraceGetDestinationDirectoryA(buffer, sizeof buffer), -1);
  EXPECT_EQ(QELSysTraceGetDestinationDirectoryA(nullptr, sizeof buffer), -1);
  // A buffer too small for every candidate, or for the name appended to the one chosen.
  const std::string t = traceDir.string();
  SetVariable("VEKTraceDir", &t);
  EXPECT_EQ(QELSysTraceGetDestinationDirectoryA(buffer, 4), -1);
  // Two bytes beyond the path leave room for a separator and the terminating null, but not for
  // "QELSysTrace".
  EXPECT_EQ(QELSysTraceGetDestinationDirectoryA(buffer, t.size() + 2), -1);
  if (oldTmp != nullptr) ::setenv("TMPDIR", keptTmp.c_str(), 1); else ::unsetenv("TMPDIR");
  vek::platform::SetEnvironmentValue("TMPDIR", oldTmp);
}

// A "QELSysTrace" found under VEKTraceDir (or VEKTemp) is taken only when it is a directory of
// ours that no one else may enter, as the one under the temporary directory.
TEST_F(TraceFilesTest, AnExistingTraceDirectoryMustBeOursAndPrivate) {
  const fs::path traceDir = root_ / "shared";
  const std::string t = traceDir.string();
  SetVariable("VEKTraceDir", &t);
  fs::create_directory(traceDir);
  fs::create_directory(root_ / "elsewhere");
  // The link's target is private and ours, so in that case only the link itself can be the reason
  // for the refusal.
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    int expected;
  } const cases[] = {
      {"open to all", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::all); }, -1},
      {"group may enter",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec, fs::perm_options::replace);
       },
       -1},
      {"a link to a private directory of ours",
       [this](const fs::path& p) { fs::create_directory_symlink(root_ / "elsewhere", p); }, -1},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, -1},
      {"another user's",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
         // Only root can give a directory away. For other users it stays their own, which is why
         // the expected result of this case depends on geteuid.
         if (::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) != 0) std::abort();
       },
       ::geteuid() == 0 ? -1 : 0},
      {"private, ours",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
       },
       0},
      {"missing: made private", [](const fs::path&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = traceDir / "QELSysTrace";
    // Clears what the previous case made; for the link, only the link is removed.
    fs::remove_all(destination);
    c.make(destination);
    char buffer[2048];
    EXPECT_EQ(QELSysTraceGetDestinationDirectoryA(buffer, sizeof buffer), c.expected);
    if (c.expected == 0) EXPECT_EQ(Permissions(destination), 0700u);
  }
  // Nothing may have been created through the link.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  SetVariable("VEKTraceDir", nullptr);
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Binary mode keeps CRLF as given.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Finds out whether a stream exists by setting an option on it, which succeeds only for a known
// name. The check therefore also changes the stream it finds.
bool StreamExists(const char* name) { return QELSysTraceManagerAddOptionToTrace(name, 4, 1) == 0; }

// Accepted are "OPFILE." and ".optionfile" with a digit such as 1, 2, 3 or 7, in any case of
// letters. The digit 0, a suffix that is no digit and a missing leading dot are passed over. Every
// file names its own stream, so the streams show which files were read.
TEST_F(TraceFilesTest, OptionFilesOfTheDirectoryConfigureTheManager) {
  const fs::path options = root_ / "options";
  fs::create_directory(options);
  WriteText(options / "OPFILE.1", "-Fone.log A\n");
  WriteText(options / ".optionfile3", "-Fthree.log B\n");
  WriteText(options / "opfile.7", "-Fseven.log G\n");  // letters in any case
  WriteText(options / "OPFILE.0", "-Fzero.log C\n");
  WriteText(options / "OPFILE.txt", "-Ftxt.log D\n");
  WriteText(options / "optionfile1", "-Fnodot.log E\n");
  // CRLF lines and a last line without a line feed keep their last channel name whole.
  WriteText(options / "OPFILE.2", "-Fcrlf.log X\r\n-Flast.log Y");
  const std::string dir = options.string() + "/";  // one trailing separator is dropped
  SetVariable("VEKTraDecDir", &dir);
  Configure(nullptr);
  SetVariable("VEKTraDecDir", nullptr);
  for (const char* name : {"one.log", "three.log", "seven.log", "crlf.log", "last.log"})
    EXPECT_TRUE(StreamExists(name)) << name;
  for (const char* name : {"zero.log", "txt.log", "nodot.log"}) EXPECT_FALSE(StreamExists(name)) << name;
  QELSysTrace x("X"), y("Y");
  // Were the carriage return kept as part of the name, channel X would find no stream and this
  // call would fail.
  EXPECT_EQ(x.Info("crlf"), 0);
  EXPECT_EQ(y.Info("last"), 0);
  EXPECT_NE(ReadFile(ProcessDirectory() / "crlf.log").find("[X]"), std::string::npos);
  EXPECT_NE(ReadFile(ProcessDirectory() / "last.log").find("[Y]"), std::string::npos);
}

// The option file is present throughout. It is ignored first because the variable is set and then
// because a text is given, so opt.log must not appear either time.
TEST_F(TraceFilesTest, OptionDirectoryIsTheLastSource) {
  const fs::path options = root_ / "options";
  fs::create_directory(options);
  WriteText(options / "OPFILE.1", "-Fopt.log A\n");
  const std::string dir = options.string();
  SetVariable("VEKTraDecDir", &dir);
  const std::string variable = "-Fvar.log B";
  SetVariable("QELSysTrace", &variable);
  Configure(nullptr);
  EXPECT_TRUE(StreamExists("var.log"));
  EXPECT_FALSE(StreamExists("opt.log"));
  Configure("-Fgiven.log C");
  EXPECT_TRUE(StreamExists("given.log"));
  EXPECT_FALSE(StreamExists("opt.log"));
  SetVariable("VEKTraDecDir", nullptr);
}

// Returning 0 lets the walk go on and -1 makes it fail. The path is copied into the list, so it
// need not outlive the call.
int CollectPath(const char16_t* path, void* context) {
  auto* paths = static_cast<std::vector<std::u16string>*>(context);
  paths->push_back(path);
  return paths->size() > 1 ? -1 : 0;  // the second file fails
}

TEST_F(TraceFilesTest, OptionFileWalkReportsFullPathsAndFailures) {
  const fs::path options = root_ / "options";
  fs::create_directory(options);
  WriteText(options / "OPFILE.1", "");
  fs::create_directory(options / "OPFILE.4");  // a directory is no option file
  std::vector<std::u16string> paths;
  const std::string dir = options.string();
  EXPECT_EQ(QELSysTraceGetOpFileInDirectory(dir.c_str(), CollectPath, &paths), 0);
  ASSERT_EQ(paths.size(), 1u);
  // Directory and file name are joined with a backslash, though the directory was given with
  // slashes.
  EXPECT_EQ(paths[0], vek::platform::PathUtf8ToUtf16(dir + "\\OPFILE.1"));
  WriteText(options / ".OptionFile9", "");
  // The list still holds the path from the first walk, so the first file reported now already
  // makes it two and the callback fails.
  EXPECT_EQ(QELSysTraceGetOpFileInDirectory(dir.c_str(), CollectPath, &paths), -1);
  EXPECT_EQ(QELSysTraceGetOpFileInDirectory(nullptr, CollectPath, &paths), -1);
  EXPECT_EQ(QELSysTraceGetOpFileInDirectory(dir.c_str(), nullptr, &paths), -1);
  EXPECT_EQ(QELSysTraceGetOpFileInDirectory((root_ / "missing").c_str(), CollectPath, &paths), -1);
}

TEST_F(TraceFilesTest, ConfigDirectoryAndOpenFileParser) {
  char buffer[16];
  // A null buffer of size 0 only asks whether the variable is set: -1 while it is not, 0 once it
  // is.
  EXPECT_EQ(QELSysTraceGetConfigDirectory(nullptr, 0), -1);  // not set
  EXPECT_EQ(QELSysTraceGetConfigDirectory(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "\\");
  const std::string dir = "/opt/t";
  SetVariable("VEKTraDecDir", &dir);
  EXPECT_EQ(QELSysTraceGetConfigDirectory(nullptr, 0), 0);
  EXPECT_EQ(QELSysTraceGetConfigDirectory(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "/opt/t");
  // "/opt/t" takes 6 characters and a null, exactly 7 bytes, yet a size of 7 already yields the
  // default; the buffer has to be larger than that.
  EXPECT_EQ(QELSysTraceGetConfigDirectory(buffer, 7), 0);  // too long for 7: the default
  EXPECT_STREQ(buffer, "\\");
  // One byte cannot hold even the default, which needs a backslash and a null.
  EXPECT_EQ(QELSysTraceGetConfigDirectory(buffer, 1), -1);
  EXPECT_EQ(QELSysTraceGetConfigDirectory(nullptr, 8), -1);
  SetVariable("VEKTraDecDir", nullptr);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("-Fparsed.log P\r\n-Fsecond.log Q", file);
  std::rewind(file);
  EXPECT_EQ(QELSysTraceOpFileParser(file, AttachForTest, OptionForTest, nullptr, nullptr), 0);  // no manager
  Configure("-E A");
  // The file is rewound so that the second parse starts at its beginning, however far the first
  // one read.
  std::rewind(file);
  EXPECT_EQ(QELSysTraceOpFileParser(file, AttachForTest, OptionForTest, nullptr, nullptr), 0);
  std::fclose(file);
  // Each stream is handed over once without a channel and then once for each channel. The carriage
  // return is not part of "P", and the parse without a manager added nothing.
  EXPECT_EQ(Attached(), (std::vector<std::string>{"parsed.log:", "parsed.log:P", "second.log:", "second.log:Q"}));
}

// The id is compared as a number, so the padding zeros do not matter. "P" without digits does not
// count as 0, and a "P" without an underscore before it is not taken as the id field.
TEST(TraceNamesTest, FilterNameByPid) {
  struct Case {
    const char* name;
    int pid;
    int expected;
  } const cases[] = {
      {"D20261219_T124948_P00001234_I", 1234, 0}, {"D20261219_T124948_P00001234_I", 1235, -1},
      {"D20261219_T124948_P_I", 0, -1},           {"NoUnderscoreP12", 12, -1},
      {"nothing", 0, -1},                         {nullptr, 0, -1},
  };
  // gtest prints a null character pointer as "(null)", so the null case can be streamed like the
  // others.
  for (const Case& c : cases) EXPECT_EQ(QELSysTraceFilterNameByPid(c.name, c.pid), c.expected) << c.name;
}

// The size is that of the whole buffer, not of the space left, and the result points to the new
// terminating null. "abcd" and "efghij" would need 11 bytes, so in 8 the text stops after 7
// characters.
TEST(TraceNamesTest, StrFastCatStaysBelowTheSize) {
  char text[8] = "ab";
  char* end = QELSysTraceStrFastCat(text, sizeof text, "cd");
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(end, text + 4);
  end = QELSysTraceStrFastCat(text, sizeof text, "efghij");
  EXPECT_STREQ(text, "abcdefg");
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(QELSysTraceStrFastCat(nullptr, 8, "x"), nullptr);
  EXPECT_EQ(QELSysTraceStrFastCat(text, sizeof text, nullptr), nullptr);
}

}  // namespace
