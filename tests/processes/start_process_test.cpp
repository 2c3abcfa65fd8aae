// VEKStartProcessEx and VEKStartShellExecuteEx seen from outside: each case runs in a probe
// process whose standard error carries the "SysProc" trace, and whose child (a helper probe)
// shows the argument vector and environment it received.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/processes/process_test_support.h"
#include "tests/support/probe.h"

namespace {

using vek::test::ChildProbePath;
using vek::test::ProbeResult;
using vek::test::ReadWholeFile;
using vek::test::SysProcMessages;

ProbeResult Start(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  env.push_back("QELSysTrace=-E SysProc");
  return vek::test::RunProbe("start_probe", args, env, {"VEKTraDecDir", "VEKStartProcessCreationMode"});
}

bool HasMessage(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

bool HasMessageStarting(const std::vector<std::string>& messages, const std::string& prefix) {
  return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
}

TEST(StartProcess, QuotesByTheWindowsRulesAndTheChildReadsTheSameArguments) {
  const std::string child = ChildProbePath();
  const ProbeResult r = Start({"call", "2", child, "print", "a", "b", "c d", "e\"f", "x\\", "x\\ y", "a\\\"b", ""});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto messages = SysProcMessages(r.err);
  EXPECT_TRUE(HasMessage(messages, "VEKStartProcessEx | Final command line: " + child +
                                       " print a b \"c d\" \"e\\\"f\" x\\ \"x\\ y\" \"a\\\\\\\"b\" \"\""))
      << r.err;
  EXPECT_EQ(r.out, "arg:a\narg:b\narg:c d\narg:e\"f\narg:x\\\narg:x\\ y\narg:a\\\"b\narg:\nresult:rc=0 pid=1 status=0\n");
}

TEST(StartProcess, ArgumentRulesOfTheEscapeAndLegacyFlags) {
  const std::string child = ChildProbePath();
  vek::test::ProcessTempDir dir;
  const std::string file = dir.Path("args");
  struct Case {
    const char* flags;
    std::vector<std::string> args;
    std::string commandLine;  // after the program path
    std::string childSaw;
  } cases[] = {
      // 0x8: as they are, so "c d" becomes two arguments.
      {"a", {"print", "a", "c d"}, child + " print a c d", "arg:a\narg:c\narg:d\n"},
      // 0x200 alone: as they are.
      {"202", {"print", "a", "c d"}, child + " print a c d", "arg:a\narg:c\narg:d\n"},
      // 0x200 with 0x1: each wrapped in quotes, nothing escaped (output muted, so through a file).
      {"203", {"write", file, "a", "c d"}, "\"" + child + "\" \"write\" \"" + file + "\" \"a\" \"c d\"", "arg:a\narg:c d\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"call", c.flags, child};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProbeResult r = Start(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(HasMessage(SysProcMessages(r.err), "VEKStartProcessEx | Final command line: " + c.commandLine))
        << c.flags << "\n" << r.err;
    const std::string saw = c.args[0] == "write" ? ReadWholeFile(file) : r.out.substr(0, r.out.find("result:"));
    EXPECT_EQ(saw, c.childSaw) << c.flags;
  }
}

// The value 0xC01 in the line's own "%08x" form.
TEST(StartProcess, NormalisedFlagsAreTracedWithTheirNamesAndMuteGoesToTheNullDevice) {
  const std::string child = ChildProbePath();
  const ProbeResult r = Start({"call", "c00", child, "exit", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto m = SysProcMessages(r.err);
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx PRE | ExePath=(" + child +
                                "), Flags(0x00000c01)=(VEKLibProcessMuteOutput | VEKLibProcessMuteUI), CustomEnv=false, "
                                "ArgNum=2, Args=(exit, 0)"))
      << r.err;
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Spawn method: CreateProcess"));
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Skip First Arg: false"));
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Add Program Path: true"));
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Mute Console Output allowed: true"));
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | GetFileType(hStdOutput): 0x0002"));
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | GetFileType(hStdError): 0x0002"));
  EXPECT_TRUE(HasMessageStarting(m, "VEKStartProcessEx POST | retval=VEKLibSuccess, pid="));
  EXPECT_NE(r.out.find("result:rc=0 pid=1 status=0"), std::string::npos);
}

TEST(StartProcess, WaitReportsTheExitStatusAndMuteLeavesTheOutputEmpty) {
  const std::string child = ChildProbePath();
  const ProbeResult three = Start({"call", "2", child, "exit", "3"});
  EXPECT_EQ(three.out, "result:rc=0 pid=1 status=3\n") << three.err;
  EXPECT_TRUE(HasMessageStarting(SysProcMessages(three.err), "VEKStartProcessEx POST | retval=VEKLibSuccess"));

  const ProbeResult muted = Start({"call", "402", child, "hello"});
  EXPECT_EQ(muted.out, "result:rc=0 pid=1 status=0\n");
  EXPECT_EQ(muted.err.find("hello-from-child"), std::string::npos);
  const ProbeResult loud = Start({"call", "2", child, "hello"});
  EXPECT_EQ(loud.out, "hello-from-child\nresult:rc=0 pid=1 status=0\n");
}

TEST(StartProcess, RefusalsStartNothing) {
  const std::string child = ChildProbePath();
  const ProbeResult missing = Start({"call", "2", "no_such_program_qel_7f3"});
  ASSERT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_EQ(missing.out, "result:rc=-1 pid=-7 status=-99\n");
  const auto m = SysProcMessages(missing.err);
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx POST | exitStatus=-99")) << missing.err;
  EXPECT_NE(missing.err.find("[E]"), std::string::npos);
  EXPECT_FALSE(HasMessageStarting(m, "VEKStartProcessEx | Spawn method"));

  const ProbeResult both = Start({"call", "1a", child, "exit", "0"});
  EXPECT_EQ(both.out, "result:rc=-1 pid=0 status=0\n");
  const auto b = SysProcMessages(both.err);
  EXPECT_TRUE(HasMessage(b, "VEKStartProcessEx | VEKLibProcessArgEscapeNone and VEKLibProcessArgEscape exclude each other"))
      << both.err;
  EXPECT_FALSE(HasMessageStarting(b, "VEKStartProcessEx | Spawn method"));
}

TEST(StartProcess, SecretValuesAreMaskedInTheTrace) {
  const std::string child = ChildProbePath();
  const ProbeResult r = Start({"call", "2", child, "exit", "0", "--password", "s3cr3tv", "token=abc123"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto m = SysProcMessages(r.err);
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx PRE | ExePath=(" + child +
                                "), Flags(0x00000002)=(VEKLibWaitProcess), CustomEnv=false, ArgNum=5, "
                                "Args=(exit, 0, --password, ***, token=***)"))
      << r.err;
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Final command line: " + child + " exit 0 --password *** token=***"));
  EXPECT_EQ(r.err.find("s3cr3tv"), std::string::npos);
  EXPECT_EQ(r.err.find("abc123"), std::string::npos);
}

TEST(StartProcess, EverySecretFormIsMaskedOnBothTraceLines) {
  const std::string child = ChildProbePath();
  const ProbeResult r =
      Start({"call", "2", child, "exit", "0", "{\"password\":\"j50n\"}", "DB_PASS=dbv4lue", "--pass", "p4ssarg",
             "https://user:urlpw9@host/x", "Authorization: Bearer b34rer", "http://h/p?a=1&token=qt0ken"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto m = SysProcMessages(r.err);
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx PRE | ExePath=(" + child +
                                "), Flags(0x00000002)=(VEKLibWaitProcess), CustomEnv=false, ArgNum=9, "
                                "Args=(exit, 0, {\"password\":\"***\"}, DB_PASS=***, --pass, ***, "
                                "https://user:***@host/x, Authorization: ***, http://h/p?a=1&token=***)"))
      << r.err;
  EXPECT_TRUE(HasMessageStarting(m, "VEKStartProcessEx | Final command line: ")) << r.err;
  for (const char* secret : {"j50n", "dbv4lue", "p4ssarg", "urlpw9", "b34rer", "qt0ken"})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
}

TEST(StartProcess, CreationModeTwoStartsThroughTheShellPath) {
  const std::string child = ChildProbePath();
  vek::test::ProcessTempDir dir;
  const std::string file = dir.Path("args");
  const ProbeResult skip =
      Start({"call", "102", child, "skipped", "write", file, "a"}, {"VEKStartProcessCreationMode=2"});
  ASSERT_EQ(skip.exitCode, 0) << skip.err;
  const auto m = SysProcMessages(skip.err);
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Spawn method: ShellExecuteEx")) << skip.err;
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Skip First Arg: true"));
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Add Program Path: false"));
  EXPECT_TRUE(HasMessage(m, "VEKStartProcessEx | Final command line: write " + file + " a"));
  EXPECT_EQ(ReadWholeFile(file), "arg:a\n");

  const ProbeResult plain = Start({"call", "2", child, "write", file, "b"}, {"VEKStartProcessCreationMode=2"});
  const auto p = SysProcMessages(plain.err);
  EXPECT_TRUE(HasMessage(p, "VEKStartProcessEx | Skip First Arg: false")) << plain.err;
  EXPECT_TRUE(HasMessage(p, "VEKStartProcessEx | Add Program Path: false"));
  EXPECT_TRUE(HasMessage(p, "VEKStartProcessEx | Final command line: write " + file + " b"));
  EXPECT_EQ(ReadWholeFile(file), "arg:b\n");
}

TEST(StartProcess, CreationModeDecidesOverTheShellFlag) {
  const std::string child = ChildProbePath();
  const struct {
    const char* mode;  // VEKStartProcessCreationMode, "" for unset
    const char* flags;
    const char* method;
  } cases[] = {
      {"", "2", "CreateProcess"},
      {"", "1002", "ShellExecuteEx"},
      {"1", "1002", "CreateProcess"},
      {"2", "2", "ShellExecuteEx"},
      {"7", "1002", "ShellExecuteEx"},
      {"7", "2", "CreateProcess"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env;
    if (c.mode[0] != '\0') env.push_back(std::string("VEKStartProcessCreationMode=") + c.mode);
    const ProbeResult r = Start({"call", c.flags, child, "exit", "0"}, env);
    EXPECT_TRUE(HasMessage(SysProcMessages(r.err), std::string("VEKStartProcessEx | Spawn method: ") + c.method))
        << c.mode << " " << c.flags << "\n" << r.err;
    EXPECT_EQ(r.out, "result:rc=0 pid=1 status=0\n");
  }
}

TEST(StartProcess, CustomEnvironmentGoesBeforeTheUserDefaults) {
  const std::string child = ChildProbePath();
  vek::test::ProcessTempDir dir;
  const std::string file = dir.Path("env");
  const ProbeResult r =
      Start({"env", "2", child, "env", file}, {"CUSTOM_ENV=Path=/x;HOM=1", "PROBE_MARK_QEL=inherited"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(HasMessageStarting(SysProcMessages(r.err), "VEKStartProcessEx PRE | ExePath=(" + child +
                                                             "), Flags(0x00000002)=(VEKLibWaitProcess), CustomEnv=true"));
  const std::string env = ReadWholeFile(file);
  EXPECT_TRUE(env.starts_with("env:Path=/x\nenv:HOM=1\n")) << env;
  EXPECT_EQ(env.find("env:PATH="), std::string::npos) << env;  // same name in another case
  EXPECT_NE(env.find("\nenv:HOME="), std::string::npos) << env;  // HOM is not HOME
  EXPECT_NE(env.find("\nenv:USER="), std::string::npos) << env;
  EXPECT_NE(env.find("\nenv:SHELL="), std::string::npos) << env;
  EXPECT_EQ(env.find("PROBE_MARK_QEL"), std::string::npos) << env;  // the caller's own is not inherited
}

TEST(ShellStart, DocumentsGoToTheOpenerAsOneArgumentAndProgramsRunDirectly) {
  vek::test::ProcessTempDir dir;
  ASSERT_EQ(::symlink(ChildProbePath().c_str(), dir.Path("xdg-open").c_str()), 0);
  const std::string document = dir.Path("my doc; $(x).txt");
  { std::ofstream(document) << "text"; }
  const std::string out = dir.Path("opened");
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env{"PATH=" + dir.Path() + ":" + (path != nullptr ? path : ""), "XDG_STANDIN_OUT=" + out};
  const ProbeResult r = Start({"shell", "2", document}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "result:rc=1 pid=1 status=0\n") << r.err;
  EXPECT_EQ(ReadWholeFile(out), "arg:" + document + "\n");

  // An executable runs itself: the helper without arguments exits with 1.
  const ProbeResult program = Start({"shell", "2", ChildProbePath()}, env);
  EXPECT_EQ(program.out, "result:rc=1 pid=1 status=1\n") << program.err;

  const ProbeResult missing = Start({"shell", "2", dir.Path("absent.txt")}, env);
  EXPECT_EQ(missing.out, "result:rc=0 pid=-7 status=-7\n");
}

TEST(ShellStart, TheTracedFileHidesAUrlsPasswordAndSecretQueryValues) {
  vek::test::ProcessTempDir dir;
  const std::string out = dir.Path("opened");
  ASSERT_EQ(::symlink(ChildProbePath().c_str(), dir.Path("xdg-open").c_str()), 0);
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env{"PATH=" + dir.Path() + ":" + (path != nullptr ? path : ""), "XDG_STANDIN_OUT=" + out};
  const ProbeResult r = Start({"shell", "2", "https://me:sh3llpw@example.test/doc?ticket=ST-77&x=1"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto m = SysProcMessages(r.err);
  EXPECT_TRUE(HasMessageStarting(m, "VEKStartShellExecuteEx | File=(https://me:***@example.test/doc?ticket=***&x=1)"))
      << r.err;
  EXPECT_EQ(r.err.find("sh3llpw"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ST-77"), std::string::npos) << r.err;
}

}  // namespace
