// The IR usage recorder: when it is active, the lines of its plain and scheduled modes in the
// "stats_usage.log" trace stream, the one-second rule, the separator, copies and a configuration
// that gives its channel another stream. Each case runs the probe in a process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;

// The probe sets its clock to 1798000000123456 microseconds; divided by 1000000 and cut to whole
// seconds that is the text here, so the two constants must change together.
constexpr char kTime[] = "1798000000";  // the probe's fixed real time, in seconds

struct TempDirectory {
  fs::path path;
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "ir_usage_test_XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX of pattern, which is why pattern is a mutable
    // string. On failure path stays empty.
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDirectory() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// What a probe run left: its output and the messages of the "USAGE_STATS" lines of every
// stats_usage.log under its trace directory.
struct UsageRun {
  vek::test::ProbeResult result;
  int files = 0;
  // Lines keep their order within one file. Between files the order is that of the directory walk,
  // which is unspecified, so tests that compare order rely on a single file.
  std::vector<std::string> lines;
  std::string identity;  // "user=<u>:host=<h>:upid=<pid>", with ':' as the recorder joins them
};

// Cuts each trace line down to its message: "...[USAGE_STATS][x] k=v" gives "k=v". Lines of other
// channels are passed over, so the text may be a whole log file or the error output of the probe.
std::vector<std::string> MessagesOf(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t channel = line.find("[USAGE_STATS][");
    if (channel == std::string::npos) continue;
    // 14 is the length of "[USAGE_STATS][", so the search starts inside the second bracket and
    // stops where that bracket closes.
    const size_t start = line.find("] ", channel + 14);
    if (start != std::string::npos) messages.push_back(line.substr(start + 2));
  }
  return messages;
}

// Runs one mode of the probe with a trace directory of its own and collects what it wrote. The
// second list names variables cleared from the inherited environment unless env sets them, so that
// the settings of the machine running the tests cannot activate or redirect the recorder.
UsageRun RunUsage(const std::string& mode, std::vector<std::string> env) {
  // The directory disappears when this function returns, so the logs have to be read into run
  // before that.
  TempDirectory dir;
  env.push_back("VEKTraceDir=" + dir.path.string());
  UsageRun run;
  run.result = vek::test::RunProbe("ir_manager_usage_probe", {mode}, env,
                                   {"QELSysIRManagerUsageForceActivation", "QELSysIRSendUsageUrl",
                                    "QELSysIRManagerUsageForceScheduling", "VEKSysStatSeparator", "VEKDevelopmentStage",
                                    "VQ_ONLINE_INSTANCE", "QELSysTrace", "VEKTraDecDir"});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
    if (entry.path().filename() != "stats_usage.log") continue;
    ++run.files;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (std::string& m : MessagesOf(text.str())) run.lines.push_back(std::move(m));
  }
  const std::string& out = run.result.out;
  // The probe prints its identity values as its first line, separated by spaces. "user=u host=h
  // upid=1" becomes "user=u:host=h:upid=1", the form in which they stand inside a usage line.
  const size_t end = out.find('\n');
  std::string identity = out.substr(0, end);
  for (char& c : identity) c = c == ' ' ? ':' : c;
  run.identity = identity;
  return run;
}

// Tests that need more variables copy this list first and append to the copy.
const std::vector<std::string> kActive = {"QELSysIRManagerUsageForceActivation=1"};

// Ends each message with a newline and turns the given separator into ':', so one expected text
// can serve for several separators. With the default nothing is replaced.
std::string Joined(const UsageRun& run, char separator = ':') {
  std::string lines;
  for (const std::string& line : run.lines) lines += line + "\n";
  for (char& c : lines) c = c == separator ? ':' : c;
  return lines;
}

// Results are printed in hexadecimal: 1 is S_FALSE and 80004005 is E_FAIL. An inactive recorder
// thus answers begin and end with a success code, but refuses fields, and does not even create an
// empty log.
TEST(IRManagerUsage, InactiveItAnswersOneAndLeavesNoFile) {
  const UsageRun run = RunUsage("plain", {});
  EXPECT_NE(run.result.out.find("first=80004005\nbegin=1\nadd=80004005\nend=1\n"), std::string::npos) << run.result.out;
  EXPECT_EQ(run.files, 0);
}

TEST(IRManagerUsage, PlainModeWritesOneLineWhenTheEventEnds) {
  for (const char* variable : {"QELSysIRManagerUsageForceActivation=1", "QELSysIRSendUsageUrl=https://x"}) {
    const UsageRun run = RunUsage("plain", {variable});
    EXPECT_NE(run.result.out.find("first=80004005\nbegin=0\nadd=0\nend=0\n"), std::string::npos) << run.result.out;
    ASSERT_EQ(run.files, 1) << variable;
    // The time is that of the begin, although the line is written two seconds later. The probe
    // passes an empty second argument to BeginEvent, and no Appname item appears for it.
    const std::string expected = std::string("them=WORKBENCH:time=") + kTime + ":Workbench=W:Brand=B:" + run.identity +
                                 ":tenant=on_premise:k=v:elps=2\n";
    EXPECT_EQ(Joined(run), expected) << variable;
  }
  // The application's setting activates it as the environment does; the tenant comes from the
  // environment when set.
  const UsageRun setting = RunUsage("setting", {"VQ_ONLINE_INSTANCE=acme"});
  ASSERT_EQ(setting.lines.size(), 1u) << setting.result.out;
  EXPECT_NE(setting.lines[0].find(":tenant=acme:k=v:elps=2"), std::string::npos) << setting.lines[0];
}

// The probe lets 999999 microseconds pass, one short of a second. Normally the end then fails and
// nothing is written; in the development stage the line is kept, with the duration cut down to
// elps=0.
TEST(IRManagerUsage, EventsUnderASecondAreDroppedOutsideTheDevelopmentStage) {
  const UsageRun dropped = RunUsage("short", kActive);
  EXPECT_NE(dropped.result.out.find("begin=0\nadd=0\nend=80004005\n"), std::string::npos) << dropped.result.out;
  EXPECT_TRUE(dropped.lines.empty()) << Joined(dropped);

  std::vector<std::string> env = kActive;
  env.push_back("VEKDevelopmentStage=TRUE");
  const UsageRun kept = RunUsage("short", env);
  EXPECT_NE(kept.result.out.find("begin=0\nadd=0\nend=0\n"), std::string::npos) << kept.result.out;
  ASSERT_EQ(kept.lines.size(), 1u);
  EXPECT_NE(kept.lines[0].find(":k=v:elps=0"), std::string::npos) << kept.lines[0];
  // In the development stage the user name stays in clear (the probe printed it the same way).
  EXPECT_NE(kept.lines[0].find(kept.identity), std::string::npos) << kept.lines[0] << "\n" << kept.identity;
}

// The begin line carries the identity, the end line the fields and the duration, and the shared
// number ties them together. The second event comes from another recorder object and still gets
// number 2, so the count belongs to the process. It ends with no time passed, yet is written with
// elps=0: the one-second rule does not drop it here.
TEST(IRManagerUsage, ScheduledModeNumbersABeginAndAnEndLinePerEvent) {
  std::vector<std::string> env = kActive;
  env.push_back("QELSysIRManagerUsageForceScheduling=1");
  const UsageRun run = RunUsage("scheduled", env);
  EXPECT_NE(run.result.out.find("begin=0\nadd=0\nend=0\nbegin2=0\nend2=0\n"), std::string::npos) << run.result.out;
  const std::string tail = run.identity + ":tenant=on_premise\n";
  // The second event begins two seconds after the first.
  EXPECT_EQ(Joined(run), std::string("bevt=1:them=WORKBENCH:time=") + kTime + ":Workbench=W:Brand=B:" + tail +
                             "eevt=1:k=v:elps=2\n" + "bevt=2:them=WORKBENCH:time=1798000002:Workbench=X:Appname=App:" +
                             tail + "eevt=2:elps=0\n");
}

TEST(IRManagerUsage, TheSeparatorVariableJoinsTheItems) {
  std::vector<std::string> env = kActive;
  env.push_back("VEKSysStatSeparator=|");
  const UsageRun run = RunUsage("plain", env);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].find(':'), std::string::npos) << run.lines[0];
  // 30 characters are the 20 of "them=WORKBENCH|time=" plus the ten digits of the time.
  EXPECT_EQ(run.lines[0].substr(0, 30), std::string("them=WORKBENCH|time=") + kTime);
  EXPECT_NE(run.lines[0].find("|tenant=on_premise|k=v|elps=2"), std::string::npos) << run.lines[0];
}

// With the channel sent to the error output by configuration, the same message must turn up there
// and no stats_usage.log may be created.
TEST(IRManagerUsage, AChannelConfiguredOnAnotherStreamKeepsTheRecorderWriting) {
  std::vector<std::string> env = kActive;
  env.push_back("QELSysTrace=-e --name USAGE_STATS");
  const UsageRun run = RunUsage("plain", env);
  EXPECT_EQ(run.files, 0);
  const std::vector<std::string> lines = MessagesOf(run.result.err);
  ASSERT_EQ(lines.size(), 1u) << run.result.err;
  EXPECT_EQ(lines[0], std::string("them=WORKBENCH:time=") + kTime + ":Workbench=W:Brand=B:" + run.identity +
                          ":tenant=on_premise:k=v:elps=2");
}

// The probe makes both copies after k=v was added and before only=original, then ends the
// original, the assigned and the copied recorder in that order. The late field must show up in the
// first line alone, while all three measure two seconds from the one begin they share.
TEST(IRManagerUsage, CopiesOwnTheirFieldsAndAnEndedEventStaysEnded) {
  const UsageRun run = RunUsage("copy", kActive);
  EXPECT_NE(run.result.out.find("end=0\nend=0\nend=0\nagain=1\nlate=80004005\n"), std::string::npos)
      << run.result.out;
  ASSERT_EQ(run.lines.size(), 3u) << Joined(run);
  EXPECT_NE(run.lines[0].find(":k=v:only=original:elps=2"), std::string::npos) << run.lines[0];
  EXPECT_NE(run.lines[1].find(":tenant=on_premise:k=v:elps=2"), std::string::npos) << run.lines[1];
  EXPECT_EQ(run.lines[1], run.lines[2]);
}

// The probe begins "Old" with a field and begins W without ending it. The open event leaves no
// line, and its field must not leak into the next one.
TEST(IRManagerUsage, ABeginOverAnOpenEventDropsIt) {
  const UsageRun run = RunUsage("restart", kActive);
  ASSERT_EQ(run.lines.size(), 1u) << Joined(run);
  EXPECT_EQ(run.lines[0].find("Old"), std::string::npos) << run.lines[0];
  EXPECT_EQ(run.lines[0].find("dropped"), std::string::npos) << run.lines[0];
  EXPECT_NE(run.lines[0].find(":Workbench=W:"), std::string::npos) << run.lines[0];
}

// Between begin and end the wall clock goes back 3600 seconds while the monotonic counter gains
// 2000000000 nanoseconds. elps=2 shows that the duration comes from the counter; the time item
// still holds the wall clock at the begin.
TEST(IRManagerUsage, TheDurationIgnoresAStepOfTheWallClock) {
  const UsageRun run = RunUsage("stepback", kActive);
  ASSERT_EQ(run.lines.size(), 1u) << run.result.out;
  EXPECT_NE(run.lines[0].find(std::string("time=") + kTime + ":"), std::string::npos) << run.lines[0];
  EXPECT_NE(run.lines[0].find(":elps=2"), std::string::npos) << run.lines[0];
}

}  // namespace
