// Session start and end: the built-in registrations initialised in priority order at
// VEKSysNewSessionTS and finalised in reverse at VEKSysEndSessionTS, once per process; and
// QELSystemInit with and without a preferred language. Each case runs in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

// A supported-languages file of two languages, so that the language core can be configured.
class LanguageFile {
 public:
  LanguageFile() {
    char pattern[] = "/tmp/veksys_session_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return;
    dir_ = made;
    path_ = dir_ + "/SUPPLANG_K9";
    if (FILE* f = std::fopen(path_.c_str(), "w")) {
      std::fputs("*BEGIN*\nEnglish x en_US.UTF-8 UTF-8\nGerman x de_DE.UTF-8 UTF-8\n*END*\n", f);
      std::fclose(f);
    }
  }
  ~LanguageFile() {
    if (!path_.empty()) std::remove(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  LanguageFile(const LanguageFile&) = delete;
  LanguageFile& operator=(const LanguageFile&) = delete;

  std::string Setting() const { return "QELSysNLSInstallPath=" + path_; }

 private:
  std::string dir_;
  std::string path_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(SessionOrder, BuiltInRegistrationsRunInPriorityOrderAndFinaliseInReverse) {
  const vek::test::ProbeResult r = vek::test::RunProbe(
      "session_order_probe", {}, {"VEKInstallPath=/opt/first;/opt/second", "QELSysTrace=-E SessionProbe"},
      {"VEKBundleName"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 15u) << r.out;
  // Each of the probe's callbacks runs right behind the built-in registration of its number, and
  // 0xA000 before them all.
  const char* const expected[] = {
      "init A000 manager=0 install=",
      "init A001 manager=0 install=",
      "init A002 manager=1 install=",
      "init A003 manager=1 install=",
      "init A005 manager=1 install=[/opt/first][/opt/second]",
      "init A00A manager=1 install=[/opt/first][/opt/second]",
      "again",
      "dispatch -1",
      // Reverse: each probe callback now runs before the built-in one of its number.
      "end A00A manager=1 install=[/opt/first][/opt/second]",
      "end A005 manager=1 install=[/opt/first][/opt/second]",
      "end A003 manager=1 install=",
      "end A002 manager=1 install=",
      "end A001 manager=0 install=",
      "end A000 manager=0 install=",
  };
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(lines[i], expected[i]) << r.out;
  EXPECT_EQ(lines[14].rfind("end rc=0 ", 0), 0u) << lines[14];
}

TEST(SessionOrder, SessionEndSwitchesOffTheCallingThreadsStringPool) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("session_order_probe", {}, {}, {"ReplayPurify", "QELStringRecyclePoolForceEnable"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("end rc=0 pool=-1\n"), std::string::npos) << r.out;
}

TEST(SessionOrder, SystemInitRestartsTheLanguageCoreOnlyForAPreferredLanguage) {
  LanguageFile languages;
  const struct {
    std::vector<std::string> args;
    bool configured;
  } cases[] = {
      {{"systeminit"}, false},
      {{"systeminit", "German"}, true},
  };
  for (const auto& c : cases) {
    const vek::test::ProbeResult r = vek::test::RunProbe("session_order_probe", c.args, {languages.Setting()},
                                                         {"VEKReffilesPath", "VEKInstallPath", "LANG", "QEL_LANG"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("first 0 nls=", 0), 0u) << r.out;
    EXPECT_EQ(lines[0] != "first 0 nls=0", c.configured) << r.out;
    EXPECT_EQ(lines[1], "second -1");
  }
}

}  // namespace
