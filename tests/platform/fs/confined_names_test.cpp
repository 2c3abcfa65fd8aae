// Names confined to a target directory: the text rules and the links that lead out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/confined_names.h"
#include "platform/fs/fs_seam.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;

// Runs a confined directory against real temporary trees with links that lead inside and outside,
// and checks both the returned code and what changed on disk. A directory has to be opened first;
// names are then resolved below it for creating, opening and removing. Counting entries before and
// after shows whether a refused name left anything behind: links are counted but not entered, so
// nothing outside is included. Injected system errors cover failures that are hard to cause for
// real.
size_t CountAll(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(dir)) ++n;
  return n;
}

TEST(ConfinedNames, TheTable) {
  vektest::FsTempDir outside;
  vektest::FsTempDir dir;
  std::filesystem::create_directory(dir.Native("target"));
  std::filesystem::create_directory_symlink(outside.Native(), dir.Native("target/out"));
  std::filesystem::create_directory(dir.Native("target/in"));
  std::filesystem::create_directory_symlink("in", dir.Native("target/inlink"));
  // This is 3: the two links and the directory \"in\".
  const size_t before = CountAll(dir.Native("target"));

  vp::ConfinedDirectory target;
  ASSERT_EQ(target.Open(dir.Windows("target")), S_OK);
  struct Case {
    const char* name;
    HRESULT hr;
  };
  // Both slashes separate components, so \"a\\c\" lands beside \"a/b\" in the same directory, and
  // \"./d//e\" drops the dot and the empty part to become d/e.
  const Case cases[] = {
      {"a/b", S_OK},
      {"a\\c", S_OK},
      {"./d//e", S_OK},
      {"inlink/f", S_OK},  // a link that stays inside
      {"x..y/..z", S_OK},  // dots inside a component are a name
      {"../x", E_ACCESSDENIED},
      {"a/../../x", E_ACCESSDENIED},
      {"a/../x", E_ACCESSDENIED},  // every ".." is refused, also one that would stay inside
      {"..\\x", E_ACCESSDENIED},
      {"a\\..", E_ACCESSDENIED},
      {"/x", E_ACCESSDENIED},
      {"\\x", E_ACCESSDENIED},
      {"C:x", E_ACCESSDENIED},
      {"C:\\x", E_ACCESSDENIED},
      {"z:/x", E_ACCESSDENIED},
      {"\\\\s\\h\\x", E_ACCESSDENIED},
      {"\\\\?\\C:\\x", E_ACCESSDENIED},
      {"\\\\?\\UNC\\s\\h\\x", E_ACCESSDENIED},
      {"out/x", E_ACCESSDENIED},  // a link in the target pointing out
      {"out", E_ACCESSDENIED},
      {"", E_INVALIDARG},
      {"./", E_INVALIDARG},
  };
  size_t created = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Names starting with \"out\" are valid as text; only the link on disk makes them lead
    // outside, so the text check alone cannot refuse them.
    const bool textOnly = std::string(c.name).rfind("out", 0) != 0;
    if (textOnly) {
      EXPECT_EQ(vp::CheckConfinedName(std::string_view(c.name)), c.hr);
    }
    // No case expects 1, so the call has to write the result on success as well as on failure.
    HRESULT hr = 1;
    const int fd = target.OpenFile(std::string_view(c.name), O_WRONLY | O_CREAT | O_TRUNC, 0600, true, &hr);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(fd >= 0, c.hr == S_OK);
    if (fd >= 0) ::close(fd);
  }
  // a, a/b, a/c, d, d/e, in/f, x..y, x..y/..z
  created = 8;
  // The total is 3 + 8 = 11; a file or parent directory made for a refused name would raise it.
  EXPECT_EQ(CountAll(dir.Native("target")), before + created);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.Native("target/a/b")));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.Native("target/in/f")));
  EXPECT_TRUE(std::filesystem::is_empty(outside.Native()));  // nothing written out
  EXPECT_EQ(vp::CheckConfinedName(std::u16string_view(u"..\\x")), E_ACCESSDENIED);
  EXPECT_EQ(vp::CheckConfinedName(std::u16string_view(u"a/b")), S_OK);
}

TEST(ConfinedNames, DirectoriesAndMissingParents) {
  vektest::FsTempDir dir;
  vp::ConfinedDirectory target;
  ASSERT_EQ(target.Open(dir.Native()), S_OK);
  EXPECT_EQ(target.MakeDirectories("p/q/r"), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Native("p/q/r")));
  EXPECT_EQ(target.MakeDirectories("p/q"), S_OK);  // existing ones are taken
  EXPECT_EQ(target.MakeDirectories("../p"), E_ACCESSDENIED);
  HRESULT hr = S_OK;
  // Without makeParents a missing directory is the system's error.
  EXPECT_EQ(target.OpenFile(std::string_view("m/n"), O_WRONLY | O_CREAT, 0600, false, &hr), -1);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The missing parent \"m\" has to be made first, so the injected error stops the call there and
  // ENOSPC comes back as the disk-full code.
  vp::InjectFsError(vp::FsOp::MakeDirectory, ENOSPC);
  EXPECT_EQ(target.OpenFile(std::string_view("m/n"), O_WRONLY | O_CREAT, 0600, true, &hr), -1);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_FALSE(std::filesystem::exists(dir.Native("m")));

  // A failed Open leaves the object unopened, and using it then gives E_UNEXPECTED.
  vp::ConfinedDirectory missing;
  EXPECT_NE(missing.Open(dir.Native("nothing")), S_OK);
  EXPECT_EQ(missing.OpenFile(std::string_view("a"), O_RDONLY, 0, false, &hr), -1);
  EXPECT_EQ(hr, E_UNEXPECTED);
}

TEST(ConfinedNames, RemovalTakesFilesAndLinksNeverWhatTheyLeadTo) {
  namespace fs = std::filesystem;
  vektest::FsTempDir dir;
  const fs::path box = dir.Native("box"), outside = dir.Native("outside");
  fs::create_directories(box / "sub" / "deeper");
  fs::create_directories(outside);
  std::ofstream(outside / "target") << "target";
  ::chmod((outside / "target").c_str(), 0444);
  std::ofstream(box / "plain") << "x";
  std::ofstream(box / "ro") << "x";
  ::chmod((box / "ro").c_str(), 0444);
  std::ofstream(box / "sub" / "f") << "x";
  fs::create_symlink(outside / "target", box / "link");
  fs::create_symlink(outside / "gone", box / "dangling");
  fs::create_directory_symlink(outside, box / "out");
  vp::ConfinedDirectory target;
  ASSERT_EQ(target.Open(box.string()), S_OK);
  // The last field says whether the name is absent from the box afterwards, so it is also true for
  // names that never existed. Order matters: \"plain/below\" runs after \"plain\" has been
  // removed. A directory gives S_FALSE and stays.
  struct Case {
    const char* name;
    HRESULT result;
    bool gone;
  } cases[] = {
      {"plain", S_OK, true},
      {"ro", S_OK, true},
      {"sub\\f", S_OK, true},
      {"link", S_OK, true},
      {"dangling", S_OK, true},
      {"sub/deeper", S_FALSE, false},
      {"missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true},
      {"nodir/missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true},
      {"plain/below", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true},
      {"out/target", E_ACCESSDENIED, false},
      {"../outside/target", E_ACCESSDENIED, false},
      {"/abs", E_ACCESSDENIED, false},
      {"", E_INVALIDARG, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target.RemoveFile(std::string_view(c.name)), c.result);
    // The direct look at the disk needs forward slashes, since a backslash is an ordinary
    // character in a file name here.
    std::string name = c.name;
    for (char& ch : name)
      if (ch == '\\') ch = '/';
    // Skips names that would take the path out of the box: joining an absolute name replaces the
    // box path entirely. The check does not follow a final link, so a dangling link still counts
    // as present until it is removed.
    if (!name.empty() && name[0] != '/' && name.find("..") == std::string::npos)
      EXPECT_EQ(fs::exists(fs::symlink_status(box / name)), !c.gone);
  }
  // Removing \"link\" must act on the link alone. The file it points to still exists with mode
  // 0444, so neither the deletion nor a permission change passed through.
  struct stat st{};
  ASSERT_EQ(::stat((outside / "target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(fs::is_symlink(box / "out"));
  // A failing deletion is reported and leaves the file.
  std::ofstream(box / "kept") << "x";
  // The code equals the one for a refused name, so the check that the file still exists completes
  // the test.
  vp::InjectFsError(vp::FsOp::Unlink, EACCES);
  EXPECT_EQ(target.RemoveFile(std::string_view("kept")), E_ACCESSDENIED);
  EXPECT_TRUE(fs::exists(box / "kept"));
  vp::ConfinedDirectory closed;
  EXPECT_EQ(closed.RemoveFile(std::string_view("kept")), E_UNEXPECTED);
}

}  // namespace
