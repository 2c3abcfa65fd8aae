// The path mapper: Windows-form texts to Linux paths, and Linux paths back at intake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/system/errors.h"
#include "platform/fs/path_map.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

using vek::platform::MapPath;
using vek::platform::NativePath;

// Whole copies of piece are joined, so a multi-byte UTF-8 sequence is never cut; zero times gives
// an empty string.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  while (times-- > 0) out += piece;
  return out;
}

// The mapping tables are shared by the whole process, so they are reset on both sides of each
// test. T: is given with a trailing slash on purpose: the expected "/srv/tdrive/a" holds only if
// the mapper does not double the separator.
class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vek::platform::ResetPathMappings();
    vek::platform::SetDriveMapping('T', "/srv/tdrive/");
    vek::platform::SetUncMapping("srv", "sh", "/mnt/share");
  }
  void TearDown() override { vek::platform::ResetPathMappings(); }
};

TEST_F(PathMapTest, MapsEveryFormOrNamesTheError) {
  // 300 bytes is past the 255 a Linux name may hold, while the whole path stays far below the path
  // limit, so the name alone is what gets refused.
  const std::string longName(300, 'n');
  const struct {
    std::string in;
    const char* out;  // "" when the map fails
    DWORD error;
  } cases[] = {
      {"\\\\?\\T:\\a", "/srv/tdrive/a", 0},
      {"\\??\\T:\\a\\b", "/srv/tdrive/a/b", 0},
      {"\\\\?\\UNC\\srv\\sh\\x", "/mnt/share/x", 0},
      {"\\??\\UNC\\srv\\sh\\x", "/mnt/share/x", 0},
      {"\\??\\UNC\\other\\sh\\x", "", ERROR_BAD_NETPATH},
      {"\\\\SRV\\SH\\x\\y", "/mnt/share/x/y", 0},  // server and share names fold, file names do not
      {"\\\\srv\\other\\x", "", ERROR_BAD_NETPATH},
      {"\\\\srv", "", ERROR_BAD_NETPATH},
      {"C:\\a\\B", "/a/B", 0},
      {"c:/a/b", "/a/b", 0},
      {"C:", "/", 0},
      {"t:\\", "/srv/tdrive", 0},
      {"C:\\a\\..\\..\\..\\etc", "/etc", 0},
      {"T:\\..\\..\\x", "/srv/tdrive/x", 0},  // never above the drive root
      {"T:\\a\\.\\b\\", "/srv/tdrive/a/b/", 0},
      {"Q:\\a", "", ERROR_PATH_NOT_FOUND},
      {"/tmp/a", "/tmp/a", 0},
      {"/tmp\\a//b", "/tmp/a/b", 0},
      {"C:\\a*b", "", ERROR_INVALID_NAME},
      {"C:\\a?b", "", ERROR_INVALID_NAME},
      {"C:\\a\\b:c", "", ERROR_INVALID_NAME},
      {"C:\\a|b", "", ERROR_INVALID_NAME},
      {std::string("C:\\a\x01", 5), "", ERROR_INVALID_NAME},
      {"/tmp/a<b", "", ERROR_INVALID_NAME},
      {"C:\\" + longName, "", ERROR_FILENAME_EXCED_RANGE},
      {"C:\\" + std::string(255, 'n'), nullptr, 0},
      {"\\\\.\\pipe\\x", "", ERROR_PATH_NOT_FOUND},
      {"", "", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    NativePath out;
    // Cleared for each row, so that a success must leave 0 behind and a failure's code cannot be
    // left over from the row before.
    vek::platform::SetLastError(0);
    EXPECT_EQ(MapPath(c.in, out), c.error);
    EXPECT_EQ(vek::platform::GetLastError(), c.error);
    // A null out checks the error alone, while "" demands that a failed map leave the path empty.
    if (c.out != nullptr) {
      EXPECT_EQ(out.path, c.out);
    }
  }
}

TEST_F(PathMapTest, TooLongForLinuxIs206) {
  // Each round adds 201 bytes in a component of 200, so no single name is too long. 21 rounds give
  // 2 + 21 * 201 = 4,223 bytes, a Linux path of 4,221, and the total is what must be refused.
  std::string path = "C:";
  while (path.size() < 4200) path += "\\" + std::string(200, 'd');
  NativePath out;
  EXPECT_EQ(MapPath(path, out), ERROR_FILENAME_EXCED_RANGE);
}

// A Linux name holds 255 bytes and a Linux path 4,095 bytes before its NUL: each bound at, one
// past and one below it.
TEST_F(PathMapTest, NameAndPathLengthsAtTheirBounds) {
  // "C:" maps to "/", so the Linux path of "C:\\" + tail has 1 + tail's size bytes.
  const auto pathOf = [](size_t bytes) {
    // Components of 200 bytes and a separator are added while more than one such piece is still
    // needed, then a last name of 1 to 201 bytes fills the rest. For 4,095: 20 pieces make 4,020
    // bytes, then 4,095 - 1 - 4,020 = 74 bytes of 'e', so the tail is 4,094 and the leading "/"
    // completes the count. No name comes near 255.
    std::string tail;
    while (tail.size() + 1 + 201 < bytes) tail += std::string(200, 'd') + "\\";
    tail += std::string(bytes - 1 - tail.size(), 'e');
    return "C:\\" + tail;
  };
  const struct {
    std::string in;
    DWORD error;
  } cases[] = {
      {"C:\\" + std::string(254, 'n'), ERROR_SUCCESS},
      {"C:\\" + std::string(255, 'n'), ERROR_SUCCESS},
      {"C:\\" + std::string(256, 'n'), ERROR_FILENAME_EXCED_RANGE},
      {"C:\\" + std::string(256, 'n') + "\\x", ERROR_FILENAME_EXCED_RANGE},  // a directory component too
      {"C:\\" + Repeat("\xC3\xA9", 127) + "x", ERROR_SUCCESS},  // bytes count, not characters
      {"C:\\" + Repeat("\xC3\xA9", 128), ERROR_FILENAME_EXCED_RANGE},
      {pathOf(4094), ERROR_SUCCESS},
      {pathOf(4095), ERROR_SUCCESS},
      {pathOf(4096), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    NativePath out;
    EXPECT_EQ(MapPath(c.in, out), c.error);
    if (c.error == ERROR_SUCCESS) {
      // Only the two bytes of "C:" go away; each backslash becomes one slash, so nothing may be
      // cut short or added.
      EXPECT_EQ(out.path.size(), c.in.size() - 2);
    }
  }
}

TEST_F(PathMapTest, UnitsOfUtf16TextsMapAsUtf8) {
  NativePath out;
  // The last name is one character outside the BMP: two UTF-16 units that must be joined into one
  // four-byte UTF-8 sequence, not converted one by one.
  ASSERT_EQ(MapPath(u"T:\\\u00e9t\u00e9\\\U0001F600", out), ERROR_SUCCESS);
  EXPECT_EQ(out.path, "/srv/tdrive/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80");
  EXPECT_EQ(out.root, vek::platform::PathRoot::Drive);
  EXPECT_EQ(out.drive, 'T');
}

TEST_F(PathMapTest, RootedAndRelativeTextsFollowTheCurrentDirectory) {
  vektest::FsTempDir dir;
  char saved[4096];
  // The current directory belongs to the process, so it is kept here and restored at the end,
  // before dir is removed; otherwise later tests would run in a deleted directory.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.Native().c_str()), 0);
  NativePath out;
  EXPECT_EQ(MapPath("\\x", out), ERROR_SUCCESS);
  EXPECT_EQ(out.path, "/x");
  EXPECT_EQ(MapPath("a\\b", out), ERROR_SUCCESS);
  EXPECT_EQ(out.path, dir.Native("a/b"));
  // On another drive the rooted text stays on that drive, and ".." stops at its root.
  vek::platform::SetDriveMapping('W', dir.Native());
  // The directory now lies under both C: and W:, and the longer root names it.
  EXPECT_EQ(vek::platform::CurrentDirectoryPath(), "W:\\");
  EXPECT_EQ(MapPath("\\x", out), ERROR_SUCCESS);
  EXPECT_EQ(out.path, dir.Native("x"));
  // Plain Linux resolution would climb from the temporary directory through /tmp to "/y"; the W:
  // root must stop it.
  EXPECT_EQ(MapPath("..\\..\\y", out), ERROR_SUCCESS);
  EXPECT_EQ(out.path, dir.Native("y"));
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(PathMapTest, ReverseMapTakesTheLongestRoot) {
  // This root lies inside that of T:, so a path below it matches three drives, C:, T: and D:, and
  // the longest must win.
  vek::platform::SetDriveMapping('D', "/srv/tdrive/deeper");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/tmp", "C:\\tmp"},
      {"/", "C:\\"},
      {"/srv/tdrive", "T:\\"},
      {"/srv/tdrive/a/b", "T:\\a\\b"},
      {"/srv/tdrive/deeper/x", "D:\\x"},
      {"/srv/tdrivex/a", "C:\\srv\\tdrivex\\a"},  // a root holds only its own components
      {"/mnt/share/f", "\\\\srv\\sh\\f"},
      {"relative", "relative"},
  };
  for (const auto& c : cases) EXPECT_EQ(vek::platform::WindowsFormOfNativePath(c.in), c.out) << c.in;
  // Without C: a path outside every root stays in Linux form, which the mapper takes as it is.
  vek::platform::SetDriveMapping('C', "");
  EXPECT_EQ(vek::platform::WindowsFormOfNativePath("/tmp/x"), "/tmp/x");
  NativePath out;
  // An empty root takes the drive out of the table, so C: now fails like a letter that was never
  // mapped.
  EXPECT_EQ(MapPath("C:\\tmp", out), ERROR_PATH_NOT_FOUND);
}

TEST_F(PathMapTest, IntakeAnswersInWindowsForm) {
  const std::string exe = vek::platform::ExecutablePath();
  EXPECT_EQ(exe.substr(0, 3), "C:\\") << exe;
  EXPECT_NE(exe.find("veksys_platform_tests"), std::string::npos) << exe;
  const std::string module = vek::platform::ModuleDirectoryPath();
  EXPECT_EQ(module.substr(0, 3), "C:\\") << module;
  NativePath out;
  // The round trip: the Windows form handed out must map back to a path where the library can
  // really be read.
  ASSERT_EQ(MapPath(module + "\\libveksys.so", out), ERROR_SUCCESS);
  EXPECT_EQ(access(out.path.c_str(), R_OK), 0) << out.path;
}

TEST_F(PathMapTest, DriveTypes) {
  // The type is given with the mapping; a drive or share without a mapping has no root directory,
  // whatever its form.
  vek::platform::SetDriveMapping('R', "/srv/remote", vek::platform::DRIVE_REMOTE);
  EXPECT_EQ(vek::platform::DriveTypeOfPath("C:\\"), vek::platform::DRIVE_FIXED);
  EXPECT_EQ(vek::platform::DriveTypeOfPath("\\\\srv\\sh\\x"), vek::platform::DRIVE_REMOTE);
  EXPECT_EQ(vek::platform::DriveTypeOfPath("R:\\x"), vek::platform::DRIVE_REMOTE);
  EXPECT_EQ(vek::platform::DriveTypeOfPath("Q:\\"), vek::platform::DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(vek::platform::DriveTypeOfPath("\\\\nobody\\sh"), vek::platform::DRIVE_NO_ROOT_DIR);
}

TEST(PathMapSettings, DriveAndUncTablesComeFromTheEnvironment) {
  // A lower-case letter, a colon after it and a trailing slash on the root are accepted, as the X:
  // row shows. K: has a relative root and must map to nothing, and the malformed entries must not
  // disturb C:, which keeps its default.
  setenv("VEKDriveMap", "T=/srv/t;x:=/srv/x/;bad;9=/no;K=relative", 1);
  setenv("VEKUNCMap", "\\\\host\\data=/srv/data;host/other=/srv/other", 1);
  // The reset is what reads the variables, so it has to follow setenv here, and follow unsetenv
  // below to keep these tables from reaching other tests.
  vek::platform::ResetPathMappings();
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"T:\\a", "/srv/t/a"}, {"X:\\a", "/srv/x/a"}, {"C:\\a", "/a"}, {"K:\\a", ""},
      {"\\\\host\\data\\f", "/srv/data/f"}, {"\\\\host\\other\\f", "/srv/other/f"},
  };
  for (const auto& c : cases) {
    NativePath out;
    // The result is not looked at: a failed map shows as an empty path, which is what the K: row
    // expects.
    MapPath(c.in, out);
    EXPECT_EQ(out.path, c.out) << c.in;
  }
  unsetenv("VEKDriveMap");
  unsetenv("VEKUNCMap");
  vek::platform::ResetPathMappings();
}

}  // namespace
