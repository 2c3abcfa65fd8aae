// The application frame: the main sequences in processes of their own (registry and callback
// order, one termination also after exit, the message loop, the banner and dumps, the development
// stage under the frame), and in-process the configuration parser, comment lines, the cache path,
// test mode and the official path slots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <veksys/applicationframe.h>
#include <veksys/officialvariables.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>

#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;

// Counts matches that do not overlap, since each search resumes after the last match. part must
// not be empty: the search would then find the same place again and the loop would not end.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The lines of out that start with one of the prefixes, in order.
std::vector<std::string> LinesStarting(const std::string& out, std::initializer_list<const char*> prefixes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a newline runs to the end of the text, and start then moves past the
    // size, which ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // There is no break after a match, so a line that fits two prefixes is listed twice. Callers
    // pass prefixes that do not start one another.
    for (const char* p : prefixes)
      if (line.rfind(p, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(ApplicationFrameSequence, DesktopMainWithNullCallbacksStillWalksTheRegistry) {
  const vek::test::ProbeResult r = vek::test::RunProbe("application_frame_probe", {"desktop"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The probe passes no application callbacks here, so the registry's lines show that the states
  // and call 12 are sent whether or not the application listens.
  const std::vector<std::string> expected = {"registry init",    "registry state 8", "registry state 1",
                                             "registry call 12", "registry state 2", "registry state 0",
                                             "returned 0"};
  EXPECT_EQ(LinesStarting(r.out, {"registry", "returned"}), expected) << r.out;
}

TEST(ApplicationFrameSequence, CallbacksSeeEachStateOnceInOrder) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("frame_devphase_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The link gives the test library the file name under which the stage query finds it. The loader
  // reads LD_LIBRARY_PATH when a process starts, so the path is handed to the probe and not set in
  // this process.
  fs::create_symlink(fs::path(VEKSYS_TESTLIB_DIR) / "libkp2_dev_phase_testlib.so", dir / "libKP2DevPhase.so");
  const vek::test::ProbeResult r = vek::test::RunProbe("application_frame_probe", {"callbacks", "last-argument"},
                                                       {"LD_LIBRARY_PATH=" + dir.string()});
  // Cleaning up before the first ASSERT means a failing probe leaves no directory behind.
  fs::remove_all(dir);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> expected = {"app create",  "app state 8", "app state 1", "app call 12",
                                             "app state 2", "app state 0", "returned 0"};
  EXPECT_EQ(LinesStarting(r.out, {"app ", "returned"}), expected) << r.out;
  // Queried after the initialisation dispatch, the stage answers 2; cached until cleared.
  const std::vector<std::string> stages = {"devphase loaded", "stage first 0 2", "stage cached 0 2", "devphase loaded",
                                           "stage cleared 0 2"};
  EXPECT_EQ(LinesStarting(r.out, {"devphase", "stage"}), stages) << r.out;
  EXPECT_NE(r.out.find("getenvint 1 'from the frame'\n"), std::string::npos) << r.out;
  // The three arguments are the program's path, the mode "callbacks" and "last-argument".
  EXPECT_NE(r.out.find("arguments 3 last-argument\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("application_frame_probe\n"), std::string::npos) << "named from argv[0]: " << r.out;
}

TEST(ApplicationFrameSequence, WithoutTheDevelopmentLibraryTheStageIsZero) {
  const vek::test::ProbeResult r = vek::test::RunProbe("application_frame_probe", {"callbacks"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The first 0 is the call's result and the second the stage: a missing library counts as stage 0
  // and not as a failed call, and the flags no longer hold the probe's -1.
  EXPECT_NE(r.out.find("stage first 0 0\n"), std::string::npos) << r.out;
}

TEST(ApplicationFrameSequence, ExitInsideOnCreateTerminatesOnce) {
  const vek::test::ProbeResult r = vek::test::RunProbe("application_frame_probe", {"exit"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The newline is part of the searched text, so only a complete "state 0" line counts. Exactly
  // one is wanted from the application and one from the registry, although the process ends
  // through exit and not through a return from the frame's main.
  EXPECT_EQ(Count(r.out, "app state 0\n"), 1u) << r.out;
  EXPECT_EQ(Count(r.out, "registry state 0\n"), 1u) << r.out;
  EXPECT_EQ(r.out.find("app state 8"), std::string::npos) << "exit came before launch: " << r.out;
  EXPECT_EQ(r.out.find("returned"), std::string::npos);
}

TEST(ApplicationFrameSequence, ApplicationMainEndsWhenOnCreatePostsQuit) {
  const vek::test::ProbeResult r = vek::test::RunProbe("application_frame_probe", {"loop"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // This is the same sequence as for the desktop main. The quit is posted during OnCreate, yet
  // launch, resume and call 12 still come before suspend and terminate, so a waiting quit must not
  // cut the start short.
  const std::vector<std::string> expected = {"app create",  "app state 8", "app state 1", "app call 12",
                                             "app state 2", "app state 0", "returned 0"};
  EXPECT_EQ(LinesStarting(r.out, {"app ", "returned"}), expected) << r.out;
}

TEST(ApplicationFrameSequence, DesktopMainWithoutArgumentsStopsBeforeCreation) {
  const vek::test::ProbeResult r = vek::test::RunProbe("application_frame_probe", {"noargs"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // With an argument count of 0 not even the registry's init line may appear, so the check for
  // arguments has to come before the first dispatch.
  EXPECT_EQ(LinesStarting(r.out, {"app ", "registry", "returned"}), std::vector<std::string>{"returned -1"}) << r.out;
}

TEST(ApplicationFrameTrace, BannerSectionsAndMaskedArguments) {
  // The count of 6 in the dump is the program's path plus these five. "hunter2" is masked because
  // of the option before it, while "token=abc" carries its own name and loses only the part after
  // the equals sign.
  const vek::test::ProbeResult r = vek::test::RunProbe(
      "application_frame_probe", {"trace", "--password", "hunter2", "token=abc", "plain"},
      {"FRAME_PROBE_SECRET_TOKEN=s3cr3t", "FRAME_PROBE_DIR=C:\\data\\\\"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* line :
       {"******************************************************************",
        "*[ Welcome ]******************************************************",
        "   Your application is running on Zorevuz Irez (Work in Progress).",
        "-[ Welcome ]------------------------------------------------------",
        "Default traces are set with configuration '-E LifeCycle'",
        "*[ Official Variables ]********************************", "-[ Static Variables ]----------------------------------",
        "*[ Dynamic Variables ]*********************************", "*[ Arguments ]*****************************************",
        " Your arguments count is 6:", "      argv[1]='trace'", "      argv[2]='--password'", "      argv[3]='***'",
        "      argv[4]='token=***'", "      argv[5]='plain'", "*[ Directory ]*****************************************",
        "*[ Application Information ]***************************", "++ onLaunched", "++ onResume",
        "-- unknown call (12)", "-- onSuspend", "-- onTerminate (Flag 's_ExitAlreadyDone' is -1)",
        "-- OnCreate NOT found", " FRAME_PROBE_SECRET_TOKEN=***", " FRAME_PROBE_DIR=C:\\data",
        "Release cache directory path string"}) {
    // Each text is searched for anywhere in the output, so line prefixes do not matter and this
    // loop says nothing about order.
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
  // The closing quote ties the search to the argument dump, where an unmasked argument would read
  // 'token=abc'.
  EXPECT_EQ(r.err.find("abc'"), std::string::npos);
  EXPECT_LT(r.err.find("++ onLaunched"), r.err.find("-- onSuspend"));
}

TEST(ApplicationFrameFunctions, CommentLines) {
  const struct {
    const char* line;
    int expected;
  } cases[] = {{"# x", 0}, {"   ;x", 0}, {"\t:x", 0}, {"a # later", -1}, {"", -1}, {"  \t ", -1}, {nullptr, -1}};
  // The answer is 0 for a comment and -1 otherwise. The mark, one of #, ; or :, must be the first
  // character after blanks and tabs, so "a # later" is no comment, and neither are empty, blank or
  // null lines.
  for (const auto& c : cases)
    EXPECT_EQ(QELSysZorevuzIrezIsCommentLineA(c.line), c.expected) << (c.line ? c.line : "(null)");
}

// What one callback received. Both numbers are -1 for a line that does not begin with them, such
// as "abc".
struct ParsedLine {
  std::string text;
  int first;
  int second;
};

// Takes its two extra arguments in the order in which the test passes them after the callback: the
// vector, then the answer for "fail". va_arg checks no types, so a call with this callback must
// pass exactly these. Reading uses the list up, so the parser has to give each line a fresh one.
int Collect(const char* text, int first, int second, va_list args) {
  auto* lines = va_arg(args, std::vector<ParsedLine>*);
  const int answer = va_arg(args, int);
  lines->push_back({text, first, second});
  return std::string(text) == "fail" ? answer : 0;
}

TEST(ApplicationFrameFunctions, ConfigParserReadsNumbersWordsAndWholeLongLines) {
  const fs::path file = fs::temp_directory_path() / ("frame_config_" + std::to_string(getpid()) + ".txt");
  const std::string longText(600, 'x');
  {
    // The inner block closes the stream, which puts the text on disk before the parser opens the
    // file. Of the eight lines five reach the callback: the empty line and the two comments are
    // dropped.
    std::ofstream out(file);
    out << "12 34 word\r\n"
        << "abc\n"
        << "\n"
        << "  # comment\n"
        << "; another\n"
        << "07-08   spaced text\n"
        << "56 78 " << longText << "\n"
        << "99 99 fail\n";
  }
  std::vector<ParsedLine> lines;
  // The callback answers 5 for "fail", but the parser reports -1: callers learn that a callback
  // failed, not which value it gave.
  EXPECT_EQ(QELSysZorevuzIrezApplicationContextConfigParserA(file.c_str(), Collect, &lines, 5), -1)
      << "one callback failed";
  ASSERT_EQ(lines.size(), 5u);
  // The line ended in "\r\n", so the carriage return is removed along with the newline.
  EXPECT_EQ(lines[0].text, "word");
  EXPECT_EQ(lines[0].first, 12);
  EXPECT_EQ(lines[0].second, 34);
  EXPECT_EQ(lines[1].text, "abc");
  EXPECT_EQ(lines[1].first, -1);
  EXPECT_EQ(lines[1].second, -1);
  // The dash separates the numbers as a blank does, and "07" and "08" are read as decimal. Blanks
  // before the text go, while the one inside it stays.
  EXPECT_EQ(lines[2].text, "spaced text");
  EXPECT_EQ(lines[2].first, 7);
  EXPECT_EQ(lines[2].second, 8);
  EXPECT_EQ(lines[3].text, longText) << "read whole, not in 512-byte pieces";
  EXPECT_EQ(lines[4].text, "fail");

  lines.clear();
  { std::ofstream(file) << "12 34 word\n"; }
  // Opening the stream again emptied the file, so no "fail" line is left and the same callback
  // gives 0.
  EXPECT_EQ(QELSysZorevuzIrezApplicationContextConfigParserA(file.c_str(), Collect, &lines, 5), 0);
  fs::remove(file);
  // The file is gone now. A file that cannot be opened, a null name and a null callback each give
  // -1.
  EXPECT_EQ(QELSysZorevuzIrezApplicationContextConfigParserA(file.c_str(), Collect, &lines, 5), -1);
  EXPECT_EQ(QELSysZorevuzIrezApplicationContextConfigParserA(nullptr, Collect), -1);
  EXPECT_EQ(QELSysZorevuzIrezApplicationContextConfigParserA(file.c_str(), nullptr), -1);
}

TEST(ApplicationFrameFunctions, CachePathLosesTrailingBackslashesButNotItsFirstCharacter) {
  // Each pair of backslashes in these literals is one character: the first path ends in two and
  // loses both, and the third consists of three and keeps one.
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {{"C:\\cache\\\\", "C:\\cache"}, {"\\", "\\"}, {"\\\\\\", "\\"}, {"C:\\cache", "C:\\cache"}};
  for (const auto& c : cases) {
    ASSERT_EQ(QELSysZorevuzIrezApplicationSetCacheDirectoryPathA(c.given), 0);
    EXPECT_STREQ(QELSysZorevuzIrezApplicationGetCacheDirectoryPathA(), c.stored) << c.given;
  }
  // Null is accepted and clears the path, so the getter returns null and not an empty string.
  EXPECT_EQ(QELSysZorevuzIrezApplicationSetCacheDirectoryPathA(nullptr), 0);
  EXPECT_EQ(QELSysZorevuzIrezApplicationGetCacheDirectoryPathA(), nullptr);
}

TEST(ApplicationFrameFunctions, ApplicationNameFromWideTextKeepsEveryCharacter) {
  // The wide text is stored as UTF-8: U+00E9 becomes the two bytes C3 A9, and U+1F600 the four
  // bytes F0 9F 98 80.
  ASSERT_EQ(QELSysZorevuzIrezApplicationSetApplicationNameW(L"C:\\\u00e9t\u00e9\\\U0001F600.exe"), 0);
  EXPECT_STREQ(QELSysZorevuzIrezApplicationGetApplicationNameA(), "C:\\\xC3\xA9t\xC3\xA9\\\xF0\x9F\x98\x80.exe");
  // As with the cache path, null clears the name and counts as success.
  EXPECT_EQ(QELSysZorevuzIrezApplicationSetApplicationNameA(nullptr), 0);
  EXPECT_EQ(QELSysZorevuzIrezApplicationGetApplicationNameA(), nullptr);
}

TEST(ApplicationFrameFunctions, TestModeNeedsTheYrbFlagAndTheVariable) {
  setenv("GXR_HBV_IN", "1", 1);
  // The flag must still be off here. This test turns it on and does not turn it off again, so a
  // test that expects it off cannot run after this one in the same process.
  EXPECT_EQ(QELSysZorevuzIrezApplicationGetYRBIsOn(), -1);
  EXPECT_EQ(QELSysZorevuzIrezApplicationInTestMode(), -1) << "whatever the environment holds";
  QELSysZorevuzIrezApplicationSetYRBIsOn();
  EXPECT_EQ(QELSysZorevuzIrezApplicationInTestMode(), 0);
  unsetenv("GXR_HBV_IN");
  // Removing the variable ends test mode at once, so the environment is read at each call and not
  // remembered from the call before.
  EXPECT_EQ(QELSysZorevuzIrezApplicationInTestMode(), -1);
}

TEST(ApplicationFrameFunctions, ContextFieldsKeepTheirRules) {
  QELSysZorevuzIrezContext context;
  EXPECT_EQ(context.GetExitCode(), 127);
  EXPECT_FALSE(context.IsActive());
  context.Activate(0);
  EXPECT_TRUE(context.IsActive());
  // Types 1 to 4 are kept and others become 0. Trying 5 directly after 4 shows that a bad type
  // resets the field and does not leave the earlier 4 in place.
  for (int type : {0, 1, 4, 5, -1}) {
    context.SetType(type);
    EXPECT_EQ(context.GetType(), type >= 1 && type <= 4 ? type : 0);
  }
  context.SetIdentification("Id");
  context.SetIdentification(nullptr);
  EXPECT_STREQ(context.GetIdentification(), "Id") << "null is ignored";
  context.SetOutputDirectory("C:\\out");
  context.SetOutputDirectory(nullptr);
  EXPECT_EQ(context.GetOutputDirectory(), nullptr) << "null clears a directory";
  EXPECT_NE(context.GetEnvironmentManager(), nullptr);
}

TEST(OfficialVariables, OnlyExistingDirectoriesAndKnownSlotsAreAccepted) {
  const fs::path dir = fs::temp_directory_path() / ("frame_official_" + std::to_string(getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "file.txt") << "x"; }
  QELSysOfficialVariableManager manager;
  QELSysPath directory(VEKUnicodeString(dir.c_str()));
  QELSysPath file(VEKUnicodeString((dir / "file.txt").c_str()));
  QELSysPath missing(VEKUnicodeString((dir / "missing").c_str()));
  EXPECT_EQ(manager.setOfficialVariable(QELSysOfficialPathOutput, directory), S_OK);
  // E_FAIL is for a path that is no existing directory, whether it names a file or nothing. A slot
  // number out of range gives E_INVALIDARG, even with a good directory.
  EXPECT_EQ(manager.setOfficialVariable(QELSysOfficialPathOutput, file), E_FAIL);
  EXPECT_EQ(manager.setOfficialVariable(QELSysOfficialPathOutput, missing), E_FAIL);
  QELSysPath out;
  EXPECT_EQ(manager.getPathFromOfficialVariable(QELSysOfficialPathOutput, out), S_OK);
  EXPECT_TRUE(out == directory) << "a refused path leaves the slot as it was";
  EXPECT_EQ(manager.setOfficialVariable(static_cast<QELSysOfficialPathVariable>(9), directory), E_INVALIDARG);
  EXPECT_EQ(manager.getPathFromOfficialVariable(static_cast<QELSysOfficialPathVariable>(-1), out), E_INVALIDARG);
  // A copied manager carries the filled slots with it.
  QELSysOfficialVariableManager copy(manager);
  QELSysPath copied;
  copy.getPathFromOfficialVariable(QELSysOfficialPathOutput, copied);
  EXPECT_TRUE(copied == directory);
  fs::remove_all(dir);
}

TEST(DevelopmentStage, RefusesANullPlace) { EXPECT_EQ(QELSysDevelopmentStage(nullptr), -1); }

}  // namespace
