// QELSysFileLogging: the dated names byte for byte, the once-only log directory, sequence
// numbers, the name forms and their refusals, appends, and failures that must not read as
// success. The scenarios that need a fresh process run in file_logging_probe.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <veksys/filelogging.h>

#include "platform/system/clock.h"
#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"
#include "trace/file_logging.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDirectory = "2026_12_19__09_05_07__4242";
constexpr const char* kStampOf1 = "0000000001__2026_12_19__09_06_00__";

std::map<std::string, std::string> RunScenario(const std::string& scenario, const std::string& root,
                                               const std::vector<std::string>& args = {}) {
  std::vector<std::string> all{scenario};
  all.insert(all.end(), args.begin(), args.end());
  const vek::test::ProbeResult result =
      vek::test::RunProbe("file_logging_probe", all, {"TZ=UTC", "VEKDriveMap=C=" + root}, {"VEKUNCMap"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::string> values;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("probe:", 0) != 0) continue;
    const size_t eq = line.find('=');
    values[line.substr(6, eq - 6)] = line.substr(eq + 1);
  }
  return values;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

TEST(FileLoggingNames, TheExampleByteForByteWhereTheDriveTableMapsC) {
  vektest::FsTempDir root;
  auto v = RunScenario("example", root.Native());
  EXPECT_EQ(v["init"], "00000000");
  EXPECT_EQ(v["date"], "2026_12_19__09_06_00");
  EXPECT_EQ(v["stamp"], kStampOf1);
  EXPECT_EQ(v["path"], std::string("C:\\Logs\\") + kDirectory + "\\" + kStampOf1 + "net.log");
  EXPECT_EQ(v["write1"], "00000000");
  EXPECT_EQ(v["write2"], "00000000");
  const std::string dir = root.Native("Logs/") + kDirectory;
  const std::string file = dir + "/" + kStampOf1 + "net.log";
  // Both writes of one second, number and name append to one file.
  EXPECT_EQ(Contents(file), "first second");
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);
  // A second InitPath answers S_OK, creates nothing and leaves the directory as it was.
  EXPECT_EQ(v["again"], "00000000");
  EXPECT_FALSE(fs::exists(root.Native("Other")));
  EXPECT_EQ(v["otherpath"], std::string("C:\\Logs\\") + kDirectory + "\\0000000000__2026_12_19__09_06_00__x.log");
}

TEST(FileLoggingNames, ATrailingBackslashIsNotDoubled) {
  vektest::FsTempDir root;
  auto v = RunScenario("trailing", root.Native());
  EXPECT_EQ(v["init"], "00000000");
  EXPECT_EQ(v["path"], std::string("C:\\Logs\\") + kDirectory + "\\" + kStampOf1 + "net.log");
  EXPECT_TRUE(fs::is_directory(root.Native("Logs/") + kDirectory));
}

TEST(FileLoggingNames, WritesBeforeAnyInitPathLandInTheCurrentDirectory) {
  vektest::FsTempDir root;
  auto v = RunScenario("early", root.Native(), {root.Native()});
  EXPECT_EQ(v["path"], std::string(kStampOf1) + "early.log");
  EXPECT_EQ(v["write"], "00000000");
  EXPECT_EQ(Contents(root.Native(std::string(kStampOf1) + "early.log")), "before");
}

TEST(FileLoggingSequence, SharedLoggersAlternateOnOneCounterAndOthersCountAlone) {
  vektest::FsTempDir root;
  auto v = RunScenario("alternate", root.Native());
  EXPECT_EQ(v["numbers"], "0000000001,0000000002,0000000003,0000000004,0000000005,0000000006,");
  EXPECT_EQ(v["late"], "0000000006");
  EXPECT_EQ(v["own"], "0000000002");
}

TEST(FileLoggingFailures, AShortWriteIsAFailureNotAPositiveCount) {
  vektest::FsTempDir root;
  auto v = RunScenario("short-write", root.Native());
  EXPECT_EQ(v["init"], "00000000");
  EXPECT_EQ(v["fits"], "00000000");
  EXPECT_EQ(v["short"], "80004005");
}

TEST(FileLoggingFailures, AFailedInitPathLeavesTheNextOneItsChance) {
  vektest::FsTempDir root;
  std::ofstream(root.Native("Blocked")) << "a file, not a directory";
  auto v = RunScenario("failed-init", root.Native());
  EXPECT_EQ(v["blocked"].substr(0, 4), "8007");  // the layer's Win32 error as an HRESULT
  EXPECT_EQ(v["retry"], "00000000");
  EXPECT_EQ(v["path"], std::string("C:\\Deep\\er\\Logs\\") + kDirectory + "\\" + kStampOf1 + "n.log");
  EXPECT_EQ(v["write"], "00000000");
  EXPECT_EQ(Contents(root.Native("Deep/er/Logs/") + kDirectory + "/" + kStampOf1 + "n.log"), "ok");
}

// The log directory is opened once, as it was checked: renamed away and replaced by a link, it
// still receives the files, and the link's target gets nothing.
TEST(FileLoggingFailures, ALinkLeftWhereTheCheckedDirectoryWasReceivesNothing) {
  vektest::FsTempDir root;
  fs::create_directory(root.Native("victim"));
  auto v = RunScenario("swapped", root.Native(), {root.Native()});
  EXPECT_EQ(v["init"], "00000000");
  EXPECT_EQ(v["write1"], "00000000");
  EXPECT_EQ(v["write2"], "00000000");
  EXPECT_TRUE(fs::is_empty(root.Native("victim")));
  std::string moved;
  for (const auto& entry : fs::directory_iterator(root.Native("Logs/moved")))
    if (entry.path().filename().string().find("b.log") != std::string::npos) moved = Contents(entry.path());
  EXPECT_EQ(moved, "two");
}

// In this process the log directory is set once, under a fixed clock, for the tests below.
class FileLoggingInProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static vektest::FsTempDir root;
    SetUpClock();
    vek::SetFileLoggingProcessIdForTest(4242);
    static bool once = [] {
      QELSysFileLogging logger;
      return logger.InitPath(VEKUnicodeString(root.Native().c_str())) == S_OK;
    }();
    ASSERT_TRUE(once);
    s_dir = root.Native() + "/" + kDirectory + "/";
  }
  static void SetUpClock() {
    vek::platform::ClockOverride clock;
    clock.realMicroseconds = 1'797'671'107'000'000;  // 2026-12-19 09:05:07 UTC
    vek::platform::SetClockOverride(clock);
  }
  // Other tests of this program read the real clock.
  void SetUp() override { SetUpClock(); }
  void TearDown() override { vek::platform::ClearClockOverride(); }
  static void TearDownTestSuite() { vek::platform::ClearClockOverride(); }

  static std::string FileOf(unsigned sequence, const std::string& name) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%010u__2026_12_19__09_05_07__", sequence);
    return s_dir + stamp + name;
  }

  static inline std::string s_dir;
};

TEST_F(FileLoggingInProcess, EachNameFormTakesOrRefusesItsName) {
  enum Form { Unicode, UnicodeWithSequence, TSUnicode, Narrow, NarrowWithSequence };
  struct Case {
    Form form;
    const char* name;  // null: a null 8-bit name
    HRESULT expected;
  } cases[] = {
      {Unicode, "", E_FAIL},           {UnicodeWithSequence, "", E_FAIL},
      {TSUnicode, "", E_FAIL},         {Narrow, nullptr, E_FAIL},
      {NarrowWithSequence, nullptr, E_FAIL},
      {Narrow, "", S_OK},              {NarrowWithSequence, "", S_OK},
      {Unicode, "u.log", S_OK},        {UnicodeWithSequence, "us.log", S_OK},
      {TSUnicode, "ts.log", S_OK},     {Narrow, "n.log", S_OK},
      {NarrowWithSequence, "ns.log", S_OK},
      {Narrow, "a\\b.log", E_FAIL},    {Narrow, "a/b.log", E_FAIL},
      {Unicode, "..\\x.log", E_FAIL},  {TSUnicode, "../x.log", E_FAIL},
      {Unicode, "\xC3\xBC" "ber.log", S_OK},
  };
  unsigned sequence = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("form ") + std::to_string(c.form) + " name " + (c.name ? c.name : "(null)"));
    QELSysFileLogging logger;
    ++sequence;
    HRESULT hr = E_UNEXPECTED;
    switch (c.form) {
      case Unicode: logger.Write(VEKUnicodeString("x"), sequence, nullptr, 0);  // sets the number
                    hr = logger.Write(VEKUnicodeString(c.name), "data", 4); break;
      case UnicodeWithSequence: hr = logger.Write(VEKUnicodeString(c.name), sequence, "data", 4); break;
      case TSUnicode: logger.Write("x", sequence, nullptr, 0);
                      hr = logger.Write(VEKSysTSUnicodeString(c.name), "data", 4); break;
      case Narrow: logger.Write("x", sequence, nullptr, 0);
                   hr = logger.Write(c.name, "data", 4); break;
      case NarrowWithSequence: hr = logger.Write(c.name, sequence, "data", 4); break;
    }
    EXPECT_EQ(hr, c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(Contents(FileOf(sequence, c.name)), "data");
    }
  }
  // Nothing left the log directory.
  EXPECT_FALSE(fs::exists(fs::path(s_dir).parent_path().parent_path() / "x.log"));
  for (const auto& entry : fs::directory_iterator(s_dir)) EXPECT_TRUE(entry.is_regular_file()) << entry.path();
}

// Names that would reach past the stamp: into a directory that happens to carry the stamp, or,
// the path being resolved lexically, out of the log directory altogether.
TEST_F(FileLoggingInProcess, ANameWithASeparatorCreatesNothingAnywhere) {
  const fs::path root = fs::path(s_dir).parent_path().parent_path();
  ASSERT_TRUE(fs::create_directory(FileOf(301, "a")));
  const struct {
    unsigned sequence;
    const char* name;
    fs::path unwanted;
  } cases[] = {
      {301, "a/b.log", fs::path(FileOf(301, "a")) / "b.log"},
      {302, "a\\b.log", fs::path(FileOf(302, "a")) / "b.log"},
      {303, "/../../escaped.log", root / "escaped.log"},
      {304, "\\..\\..\\escaped.log", root / "escaped.log"},
      {305, "/../inside.log", fs::path(s_dir) / "inside.log"},
      {306, "../x.log", root / "x.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELSysFileLogging narrow;
    EXPECT_EQ(narrow.Write(c.name, c.sequence, "data", 4), E_FAIL);
    QELSysFileLogging unicode;
    unicode.Write("x", c.sequence, nullptr, 0);
    EXPECT_EQ(unicode.Write(VEKUnicodeString(c.name), "data", 4), E_FAIL);
    EXPECT_FALSE(fs::exists(c.unwanted)) << c.unwanted;
  }
}

TEST_F(FileLoggingInProcess, BuffersAndFilesThatCannotBeWrittenFail) {
  QELSysFileLogging logger;
  EXPECT_EQ(logger.Write("nullbuffer.log", 7, nullptr, 4), E_FAIL);
  EXPECT_FALSE(fs::exists(FileOf(7, "nullbuffer.log")));
  EXPECT_EQ(logger.Write("empty.log", 7, nullptr, 0), S_OK);
  EXPECT_EQ(fs::file_size(FileOf(7, "empty.log")), 0u);
  // A directory under the name, or a link planted there, receives nothing.
  fs::create_directory(FileOf(8, "dir.log"));
  EXPECT_EQ(logger.Write("dir.log", 8, "x", 1), E_FAIL);
  vektest::FsTempDir outside;
  std::ofstream(outside.Native("target")) << "kept";
  fs::create_symlink(outside.Native("target"), FileOf(9, "link.log"));
  EXPECT_EQ(logger.Write("link.log", 9, "stolen", 6), E_FAIL);
  EXPECT_EQ(Contents(outside.Native("target")), "kept");
}

TEST_F(FileLoggingInProcess, CopiesCarryTheNumberFlagsAndDirectory) {
  QELSysFileLogging a;
  a.ResetSequenceNumber();
  a.NextSequenceNumber();  // 2
  QELSysFileLogging b(a), c;
  c = a;
  a.NextSequenceNumber();  // 3: the copies keep 2
  EXPECT_EQ(b.Write("copy.log", "b", 1), S_OK);
  EXPECT_EQ(c.Write("copy.log", "c", 1), S_OK);
  EXPECT_EQ(a.Write("copy.log", "a", 1), S_OK);
  EXPECT_EQ(Contents(FileOf(2, "copy.log")), "bc");
  EXPECT_EQ(Contents(FileOf(3, "copy.log")), "a");
  // A logger made after the set-up still writes into the one log directory.
  EXPECT_EQ(QELSysFileLogging().InitPath(VEKUnicodeString("C:\\elsewhere")), S_OK);
  EXPECT_EQ(c.Write("copy.log", "!", 1), S_OK);
  EXPECT_EQ(Contents(FileOf(2, "copy.log")), "bc!");
}

}  // namespace
