// VEKWhence over PATH: later directories past a directory of the same name, the ".exe" and
// ".bat" tries, quoted names, files that are no programs, and the two failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <veksys/unicodestring.h>
#include <veksys/whence.h>

#include "tests/platform/fs/fs_temp_dir.h"

namespace {

class Whence : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    ASSERT_EQ(::mkdir(dir_.Native("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir_.Native("b").c_str(), 0700), 0);
    setenv("PATH", (dir_.Native("a") + ":" + dir_.Native("b")).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  void MakeFile(const std::string& name, mode_t mode) {
    std::ofstream(dir_.Native(name)) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(dir_.Native(name).c_str(), mode), 0);
  }

  static std::string Text(const VEKUnicodeString& s) { return s.ConvertToChar(); }

  vektest::FsTempDir dir_;
  std::string savedPath_;
};

TEST_F(Whence, SearchesPathInWindowsForm) {
  ASSERT_EQ(::mkdir(dir_.Native("a/tool").c_str(), 0700), 0);  // same name, a directory
  MakeFile("b/tool", 0755);
  MakeFile("a/script", 0644);  // no program: skipped
  MakeFile("b/script", 0755);
  MakeFile("b/prog.exe", 0755);
  MakeFile("b/batch.bat", 0755);

  struct Case {
    const char* name;
    std::string found;
  } cases[] = {
      {"tool", dir_.Windows("b") + "\\tool"},
      {"script", dir_.Windows("b") + "\\script"},
      {"prog", dir_.Windows("b") + "\\prog.exe"},
      {"batch", dir_.Windows("b") + "\\batch.bat"},
  };
  for (const Case& c : cases) {
    VEKUnicodeString result;
    EXPECT_EQ(VEKWhence(result, VEKUnicodeString(c.name)), 0) << c.name;
    EXPECT_EQ(Text(result), c.found) << c.name;
  }
}

TEST_F(Whence, NamesWithADirectoryPartAndQuotes) {
  MakeFile("b/tool", 0755);
  VEKUnicodeString result;
  // The quotes go first, then the blanks left at the end.
  const std::string quoted = "\"" + dir_.Windows("b") + "\\tool   \"";
  EXPECT_EQ(VEKWhence(result, VEKUnicodeString(quoted.c_str())), 0);
  EXPECT_EQ(Text(result), dir_.Windows("b") + "\\tool");

  VEKUnicodeString candidate(quoted.c_str());
  EXPECT_EQ(WhenceTryCandidate(candidate), 0);
  // The last try decides: "a" is a directory but "a.bat" names nothing; "c.bat" is a directory.
  VEKUnicodeString folder(dir_.Windows("a").c_str());
  EXPECT_EQ(WhenceTryCandidate(folder), -1);
  ASSERT_EQ(::mkdir(dir_.Native("c.bat").c_str(), 0700), 0);
  VEKUnicodeString batFolder(dir_.Windows("c").c_str());
  EXPECT_EQ(WhenceTryCandidate(batFolder), -2);
  VEKUnicodeString nothing(dir_.Windows("missing").c_str());
  EXPECT_EQ(WhenceTryCandidate(nothing), -1);
}

TEST_F(Whence, MissingProgramAndEmptyPath) {
  VEKUnicodeString result;
  EXPECT_EQ(VEKWhence(result, VEKUnicodeString("nowhere")), -2);
  EXPECT_EQ(Text(result), dir_.Windows("b") + "\\nowhere");  // the last candidate tried

  setenv("PATH", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(VEKWhence(result, VEKUnicodeString("nowhere")), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("VEKWhence -> VEKGetEnvU() | PATH incorrect : ", 0), 0u) << err;
}

}  // namespace
