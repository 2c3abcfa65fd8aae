// The NLS core: detection of the language from LANG / QEL_LANG, validation against the
// supported-languages file with the English fall-back, the configuration's results, the change
// listeners and the one configuration that serves concurrent readers. The core is process-wide,
// so every case runs in a probe process with an environment of its own.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/locale_fixture.h"
#include "tests/support/probe.h"
#include "tests/support/supplang_fixture.h"
#include "veksys/wintypes.h"

namespace {

using vek::test::SupplangFile;

// Variables of the test's own environment that would steer the core.
const std::vector<std::string> kSteering = {"LANG",           "QEL_LANG",        "LC_ALL",
                                            "LC_CTYPE",       "VEKReffilesPath", "VEKInstallPath",
                                            "QELSysNLSInstallPath", "QELSysNLSCoreTrace", "VEKDefaultEnvironment",
                                            "QELSysNLSCoreWinBetaUtf8_Disable"};

struct CoreRun {
  vek::test::ProbeResult result;
  std::map<std::string, std::string> values;  // the probe's key=value lines
  std::string pidPrefix;                      // "[PID:<pid>]" of the probe's trace lines
};

CoreRun RunCore(const std::vector<std::string>& args, std::vector<std::string> env) {
  EXPECT_TRUE(vek::test::GeneratedLocales::Ensure({"en_US", "de_DE", "ja_JP", "ko_KR"}));
  env.push_back(vek::test::GeneratedLocales::LocPathEntry());
  std::vector<std::string> unset;
  for (const std::string& name : kSteering) {
    bool given = false;
    for (const std::string& e : env) given = given || e.rfind(name + "=", 0) == 0;
    if (!given) unset.push_back(name);
  }
  CoreRun run;
  run.result = vek::test::RunProbe("nls_core_probe", args, env, unset);
  std::istringstream lines(run.result.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, 1, "[") != 0) run.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  run.pidPrefix = "[PID:" + run.values["pid"] + "]";
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  return run;
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(NLSCoreDetection, ChoosesTheEntryThatTheLangVariableSelects) {
  SupplangFile file(vek::test::kSupplangSample);
  const struct {
    const char* name;
    std::vector<std::string> env;
    const char* language;
    const char* langString;
    const char* codePage;
    const char* max;   // as the core reports it, then QELGetMultiByteCharMaxSize
    const char* mbcp;  // the runtime's multibyte code page afterwards
  } cases[] = {
      {"LANG ja_JP.932 through its language and territory", {"LANG=ja_JP.932"}, "Japanese", "ja_JP", "932", "2,2",
       "932"},
      {"QEL_LANG when LANG is undefined", {"QEL_LANG=de_DE"}, "German", "de_DE", "1252", "1,1", "1252"},
      {"LANG wins over QEL_LANG", {"LANG=ko_KR", "QEL_LANG=de_DE"}, "Korean", "ko_KR", "949", "2,2", "949"},
      {"LANG .UTF-8 takes the user's language and territory", {"LANG=.UTF-8"}, "English", "en_US.UTF-8", "UTF-8",
       "4,4", "65001"},
      {"no match: the English entry of the same code page", {"LANG=xx_XX.1252"}, "English", "en_US.1252", "1252",
       "1,1", "1252"},
      {"no match: English UTF-8", {"LANG=qq_QQ.UTF-8"}, "English", "en_US.UTF-8", "UTF-8", "4,4", "65001"},
      {"no match and no English entry of that page: the first English", {"LANG=zz_ZZ.949"}, "English", "en_US.1252",
       "1252", "1,1", "1252"},
      {"an empty LANG matches nothing", {"LANG="}, "English", "en_US.1252", "1252", "1,1", "1252"},
      // Without a lang variable the user format decides: UTF-8 when the ANSI code page is 65001.
      {"no lang variable: the user format", {"LC_ALL=C.UTF-8"}, "English", "en_US.UTF-8", "UTF-8", "4,4", "65001"},
      {"no lang variable, UTF-8 support disabled", {"LC_ALL=C.UTF-8", "QELSysNLSCoreWinBetaUtf8_Disable=1"}, "English",
       "en_US.1252", "1252", "1,1", "1252"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.push_back(file.InstallPathEntry());
    CoreRun run = RunCore({"report"}, env);
    EXPECT_EQ(run.values["init"], "4,1");
    EXPECT_EQ(run.values["language"], c.language);
    EXPECT_EQ(run.values["extra"], "x");
    EXPECT_EQ(run.values["langString"], c.langString);
    EXPECT_EQ(run.values["codePage"], c.codePage);
    // The decimal point of the applied C locale.
    EXPECT_EQ(run.values["decimal"], std::string(c.language) == "German" ? "," : ".");
    EXPECT_EQ(run.values["max"], c.max);
    EXPECT_EQ(run.values["mbcp"], c.mbcp);
    EXPECT_EQ(run.values["supported"], "Dutch,English,German,Japanese,Korean");
  }
}

TEST(NLSCoreDetection, DetectsWithoutConfiguring) {
  SupplangFile file(vek::test::kSupplangSample);
  const struct {
    std::vector<std::string> env;
    const char* entry;
    const char* traced;
  } cases[] = {
      {{"QEL_LANG=de_DE"}, "German|x|de_DE|1252", "LangEnv=\"de_DE\" | CodePage=\"1252\""},
      {{"LANG=.UTF-8"}, "English|x|en_US.UTF-8|UTF-8", "LangEnv=\"en_US.UTF-8\" | CodePage=\"UTF-8\""},
      {{"LANG=ja_JP.932"}, "Japanese|x|ja_JP|932", "LangEnv=\"ja_JP.932\" | CodePage=\"932\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::vector<std::string> env = c.env;
    env.push_back(file.InstallPathEntry());
    env.push_back("QELSysNLSCoreTrace=1");
    CoreRun run = RunCore({"detect"}, env);
    EXPECT_EQ(run.values["detected"], "1");
    EXPECT_EQ(run.values["entry"], c.entry);
    // The configuration for Japanese stays: no listener was told of another one.
    EXPECT_EQ(run.values["calls"], "1");
    EXPECT_EQ(run.values["language"], "Japanese");
    EXPECT_NE(run.result.out.find(run.pidPrefix + "[QELSysNLSCore][INFO] DetectNLSCoreFromEnvironment | " + c.traced +
                                  "\n"),
              std::string::npos)
        << run.result.out;
  }
  // Without an English entry even the fall-back finds nothing: the entry stays empty.
  SupplangFile noEnglish("*BEGIN*\nKorean x ko_KR 949\n");
  CoreRun run = RunCore({"detect"}, {"LANG=xx_XX.1252", noEnglish.InstallPathEntry()});
  EXPECT_EQ(run.values["entry"], "|||");
}

TEST(NLSCoreDetection, WithoutAReadableFileNothingIsConfiguredAndEveryCallTriesAgain) {
  SupplangFile file("");
  std::filesystem::remove(file.Path());
  const struct {
    const char* lang;
    bool zuvo;
    const char* codePage;      // detected
    const char* converterMax;  // the converter's buffers take the page's real size
  } cases[] = {{"LANG=ja_JP.932", false, "932", "2"}, {"LANG=.UTF-8", true, "UTF-8", "4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const bool zuvo = c.zuvo;
    std::vector<std::string> env = {c.lang, file.InstallPathEntry(), "QELSysNLSCoreTrace=1"};
    if (zuvo) env.push_back("VEKDefaultEnvironment=ZuvoEnvironment");
    CoreRun run = RunCore({"retry", file.Path()}, env);
    std::filesystem::remove(file.Path());
    EXPECT_EQ(run.values["init"], "0,0,4");
    // The readers saw the detected code page with the initial configuration.
    EXPECT_EQ(run.values["language"], "English");
    EXPECT_EQ(run.values["codePage"], c.codePage);
    EXPECT_EQ(run.values["max"], "1,1");
    EXPECT_EQ(run.values["converterMax"], c.converterMax);
    EXPECT_EQ(run.values["decimal"], ".");
    EXPECT_EQ(run.values["supported"], "");
    const std::string message =
        run.pidPrefix +
        "QELSysNLSCore failed to open SUPPLANG_K9 file. You may regenerate your runtime view to fix this issue "
        "(zuvo/pelsk/reinstall).\n";
    EXPECT_EQ(Occurrences(run.result.err, message), zuvo ? 0u : 1u) << run.result.err;
  }
}

// Every configuration detects from the environment as it is then: a variable changed with setenv
// between two of them, or changed back, or the ANSI code page's test value, shows in the next.
TEST(NLSCoreDetection, EachConfigurationSeesTheEnvironmentAsItIsThen) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    std::vector<std::string> env = {"QELSysNLSInstallPath=/nonexistent/veksys/SUPPLANG_K9"};
    if (traced) env.push_back("QELSysNLSCoreTrace=1");
    CoreRun run = RunCore({"changes"}, env);
    const char* const expected[] = {
        "0|ja_JP.932|932",        // LANG
        "0|de_DE|1252",           // LANG changed; no code page in it: the locale's
        "0|en_US.1252|1252",      // no lang variable: the user format (en-US without LC_ALL/LC_CTYPE)
        "0|ko_KR|949",            // QEL_LANG
        "0|en_US.1252|1252",      // QEL_LANG gone
        "0|de_DE.UTF-8|UTF-8",    // LC_ALL steers the user format and its UTF-8 code page
        "0|de_DE.1252|1252",      // the ANSI code page's test value
        "0|en_US.1252|1252",      // LC_ALL gone, test value reset
        "0|ja_JP.UTF-8|UTF-8",    // LC_CTYPE
        "0|ja_JP.932|932",        // back to the first LANG
    };
    for (size_t i = 0; i < std::size(expected); ++i)
      EXPECT_EQ(run.values["step" + std::to_string(i)], expected[i]) << "step " << i;
    if (traced) {
      // Each configuration wrote its detection line.
      EXPECT_EQ(Occurrences(run.result.out, "[QELSysNLS][INFO] LANG variable: \"ja_JP.932\""), 4u) << run.result.out;
    }
  }
}

// The search reads its variable at every configuration: a directory added to it is searched by
// the next one, and a missing file is looked for again.
TEST(NLSCoreDetection, TheSearchFollowsItsVariableFromOneConfigurationToTheNext) {
  SupplangFile file(vek::test::kSupplangSample);
  SupplangFile empty("");
  std::filesystem::remove(empty.Path());
  CoreRun run = RunCore({"moved", empty.Dir(), file.Path()}, {"LANG=ko_KR"});
  EXPECT_EQ(run.values["init"], "0,4,0");
  EXPECT_EQ(run.values["language"], "Korean");
  EXPECT_EQ(run.values["codePage"], "949");
}

TEST(NLSCoreTrace, WritesPrefixedLinesOnlyWhenSwitchedOn) {
  SupplangFile file(vek::test::kSupplangSample);
  CoreRun quiet = RunCore({"report"}, {"LANG=xx_XX.1252", file.InstallPathEntry()});
  EXPECT_EQ(quiet.result.out.find("[PID:"), std::string::npos) << quiet.result.out;
  EXPECT_EQ(quiet.result.err.find("[PID:"), std::string::npos) << quiet.result.err;

  CoreRun traced = RunCore({"report"}, {"LANG=xx_XX.1252", file.InstallPathEntry(), "QELSysNLSCoreTrace=1"});
  const std::string& p = traced.pidPrefix;
  for (const std::string& line : {p + "[QELSysNLS][INFO] LANG variable: \"xx_XX.1252\"\n",
                                  p + "[QELSysNLS][INFO] Lang string (in config file format): \"en_US.1252\"\n"})
    EXPECT_EQ(Occurrences(traced.result.out, line), 1u) << line << traced.result.out;
  EXPECT_NE(traced.result.out.find(p + "[QELSysNLS][INFO] Locale string (translated): \""), std::string::npos);
  EXPECT_NE(traced.result.err.find(p + "[QELSysNLS][WARNING] Failed to validate environment settings => Falling back "
                                       "to default locale settings\n"),
            std::string::npos)
      << traced.result.err;

  SupplangFile noBegin("English x en_US.1252 1252\n");
  CoreRun empty = RunCore({"report"}, {"LANG=xx_XX.1252", noBegin.InstallPathEntry(), "QELSysNLSCoreTrace=1"});
  EXPECT_EQ(empty.values["init"], "0,0");
  // Every try reads the file again, and says so each time.
  EXPECT_GE(Occurrences(empty.result.err, empty.pidPrefix + "*BEGIN* OS section not found\n"), 2u) << empty.result.err;
}

TEST(NLSCoreTrace, FormatsInTheWindowsDialect) {
  CoreRun traced = RunCore({"dialect"}, {"QELSysNLSCoreTrace=1"});
  const std::string line = traced.pidPrefix + "h\xC3\xA9|-5|w\n";
  EXPECT_EQ(Occurrences(traced.result.out, line), 1u) << traced.result.out;
}

TEST(NLSCorePreferredLanguage, AppliesAMatchAndConfiguresAnUnmatchedOneOnce) {
  SupplangFile file(vek::test::kSupplangSample);
  const struct {
    const char* preferred;
    const char* init;
    const char* calls;
    const char* language;
    const char* codePage;
    const char* mbcp;  // the runtime's multibyte code page afterwards (0 as at start)
  } cases[] = {
      // A matched language: later calls have nothing to do, even after LANG changes.
      {"Japanese", "4,1,1", "1,1,1", "Japanese", "932", "932"},
      // No entry carries it: one configuration serves the repeated calls and the readers; a new
      // LANG value configures again.
      {"Klingon", "4,4,4", "1,1,2", "English", "UTF-8", "65001"},
      {"", "4,4,4", "1,1,2", "English", "UTF-8", "65001"},
      // Three tokens: no code page, so the runtime's multibyte code page stays as it was.
      {"Dutch", "4,1,1", "1,1,1", "Dutch", "", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    CoreRun run = RunCore({"preferred", c.preferred}, {"LANG=en_US.UTF-8", file.InstallPathEntry()});
    EXPECT_EQ(run.values["init"], c.init);
    EXPECT_EQ(run.values["calls"], c.calls);
    EXPECT_EQ(run.values["converterKeptBetween"], "1");
    EXPECT_EQ(run.values["language"], c.language);
    EXPECT_EQ(run.values["codePage"], c.codePage);
    EXPECT_EQ(run.values["mbcp"], c.mbcp);
  }
}

TEST(NLSCoreCallbacks, ListenersMayInitialiseAndReadOnTheConfiguringThread) {
  SupplangFile file(vek::test::kSupplangSample);
  CoreRun run = RunCore({"nested"}, {"LANG=.UTF-8", file.InstallPathEntry()});
  EXPECT_EQ(run.values["init"], "4");
  // Inside the running configuration: 2 from the nested initialisation, then the new size.
  EXPECT_EQ(run.values["nested"], "2,4");
}

TEST(NLSCoreConcurrency, ReaderStormWithAnUnmatchedPreferredLanguageConfiguresOnce) {
  SupplangFile file(vek::test::kSupplangSample);
  CoreRun run = RunCore({"storm"}, {"LANG=en_US.UTF-8", file.InstallPathEntry()});
  EXPECT_EQ(run.values["calls"], "1");
  EXPECT_EQ(run.values["mismatches"], "0");
  EXPECT_EQ(run.values["init"], "4");
}

TEST(NLSCoreCallbacks, FourSlotsOneOfThemTheConverters) {
  SupplangFile file(vek::test::kSupplangSample);
  CoreRun run = RunCore({"callbacks"}, {"LANG=en_US.UTF-8", file.InstallPathEntry()});
  // null, first add, the same again, two more, and a fourth of ours that finds no free slot.
  const std::string expected = std::to_string(E_INVALIDARG) + ",0,1,0,0," + std::to_string(E_FAIL);
  EXPECT_EQ(run.values["add"], expected);
}

}  // namespace
