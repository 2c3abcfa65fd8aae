// The file operations of a path: directories created with their ancestors and over files, removal
// with and without recursion and through links, refused moves, read and write probes, cached
// times, the temporary and standard directories and the search along the install path.
#include <veksys/path.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/path_map.h"
#include "platform/fs/path_text.h"
#include "tests/files/path_test_support.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace vp = vek::platform;
using vek::test::TextOf;
using vek::test::Vus;

// Facility 7 with Win32 code 0xB7 = 183, ERROR_ALREADY_EXISTS. The literal is unsigned and HRESULT
// is signed, hence the cast.
constexpr HRESULT kAlreadyExists = static_cast<HRESULT>(0x800700B7u);

std::u16string U16(const std::string& utf8) { return vp::PathUtf8ToUtf16(utf8); }

// The temporary stream closes at the end of the statement, so the contents are on disk when this
// returns. An existing file is truncated. Parents are not created and a failed open goes
// unreported, so the directory has to exist first.
void Touch(const std::string& native, const std::string& contents = "") {
  std::ofstream(native, std::ios::binary) << contents;
}

class PathFileOpsTest : public ::testing::Test {
 protected:
  // Without a name the result is the temporary directory itself, which the probe and
  // temporary-file tests rely on.
  QELSysPath PathOf(const std::string& name = "") const { return QELSysPath(Vus(U16(dir.Windows(name)))); }
  // gtest constructs a new fixture for each test, so names such as "d" or "file" can be used again
  // in several tests.
  vektest::FsTempDir dir;
};

TEST_F(PathFileOpsTest, CreateDirectoryMakesMissingLevelsAndRefusesAnExistingFile) {
  QELSysPath nested = PathOf("a\\b\\c");
  // Asking before the directory exists puts a negative answer into the cache. Without this call
  // the later IsDirectory check would not show that MakeDir drops it.
  EXPECT_FALSE(nested.IsDirectory());
  EXPECT_EQ(nested.MakeDir(), S_OK);
  EXPECT_TRUE(fs::is_directory(dir.Native("a/b/c")));
  EXPECT_TRUE(nested.IsDirectory());  // the cache was dropped
  EXPECT_EQ(nested.createDirectory(), S_OK);  // exists already

  Touch(dir.Native("file"), "data");
  QELSysPath overFile = PathOf("file");
  // A directory that already exists counts as success, a plain file of that name does not. The
  // check after it makes sure the refusal left the file in place.
  EXPECT_EQ(overFile.MakeDir(), kAlreadyExists);
  EXPECT_TRUE(fs::is_regular_file(dir.Native("file")));
  // Below a file nothing can be made.
  EXPECT_LT(PathOf("file\\x\\y").MakeDir(), 0);
  EXPECT_FALSE(fs::exists(dir.Native("file/x")));
}

TEST_F(PathFileOpsTest, RemoveDirectoryDeletesFilesAndOnlyWithRecursionSubdirectories) {
  fs::create_directories(dir.Native("d/sub/deeper"));
  Touch(dir.Native("d/file"));
  Touch(dir.Native("d/sub/deeper/f"));
  QELSysPath d = PathOf("d");
  // The failure is not a no-op: the plain file in d is deleted, and the call still fails because
  // d/sub keeps the directory from going away.
  EXPECT_LT(d.removeDirectory(0), 0);
  EXPECT_FALSE(fs::exists(dir.Native("d/file")));
  EXPECT_TRUE(fs::exists(dir.Native("d/sub/deeper/f")));
  EXPECT_EQ(d.removeDirectory(1), S_OK);
  EXPECT_FALSE(fs::exists(dir.Native("d")));
  EXPECT_EQ(d.removeDirectory(1), E_FAIL);  // nothing there any more

  // A path's removeFile removes an empty directory too.
  fs::create_directory(dir.Native("empty"));
  QELSysPath empty = PathOf("empty");
  EXPECT_EQ(empty.removeFile(), S_OK);
  EXPECT_FALSE(fs::exists(dir.Native("empty")));
}

TEST_F(PathFileOpsTest, RecursiveRemovalTakesLinksAndKeepsTheirTargets) {
  fs::create_directories(dir.Native("outside/inner"));
  Touch(dir.Native("outside/keep"), "x");
  Touch(dir.Native("outside/inner/keep2"), "y");
  fs::create_directory(dir.Native("d"));
  // Both links in d lead to places outside it. A removal that walked through the directory link
  // would reach inner/keep2, which is why that deeper file is checked as well.
  fs::create_directory_symlink(dir.Native("outside"), dir.Native("d/link"));
  fs::create_symlink(dir.Native("outside/keep"), dir.Native("d/filelink"));
  QELSysPath d = PathOf("d");
  EXPECT_EQ(d.Remove(1), S_OK);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Native("d"))));
  EXPECT_TRUE(fs::exists(dir.Native("outside/keep")));
  EXPECT_TRUE(fs::exists(dir.Native("outside/inner/keep2")));

  // A link named directly goes as a link as well.
  fs::create_directory_symlink(dir.Native("outside"), dir.Native("top"));
  QELSysPath top = PathOf("top");
  EXPECT_EQ(top.Remove(1), S_OK);
  // symlink_status looks at the link itself. A plain exists follows it, and would report a
  // leftover link as gone if its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Native("top"))));
  EXPECT_TRUE(fs::exists(dir.Native("outside/inner/keep2")));
}

TEST_F(PathFileOpsTest, MoveRefusesUrlsLogicalNamesAndExistingTargets) {
  Touch(dir.Native("src"), "1");
  Touch(dir.Native("taken"), "2");
  QELSysPath src = PathOf("src");
  const std::u16string refused[] = {u"http://host/x", u"https://host/x", u"\u0001\u0002\\x", u""};
  for (const std::u16string& target : refused) EXPECT_EQ(src.Move(QELSysPath(Vus(target))), E_FAIL);
  QELSysPath url(Vus(u"http://host/src"));
  // A URL is refused as the source just as it is as the target.
  EXPECT_EQ(url.move(PathOf("dst")), E_FAIL);
  QELSysPath moved;
  EXPECT_EQ(src.Move(std::move(moved)), E_FAIL);  // no implementation object
  EXPECT_EQ(src.Move(PathOf("taken")), kAlreadyExists);
  EXPECT_TRUE(fs::exists(dir.Native("src")));
  std::ifstream taken(dir.Native("taken"));
  // The two files hold different contents, "1" and "2", so this read shows that the refused move
  // did not overwrite the target.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "2");
  EXPECT_EQ(src.Move(PathOf("dst")), S_OK);
  EXPECT_FALSE(fs::exists(dir.Native("src")));
  EXPECT_TRUE(fs::exists(dir.Native("dst")));
}

TEST_F(PathFileOpsTest, ProbesOfAReadOnlyFileAndAWritableDirectory) {
  Touch(dir.Native("ro"), "r");
  // Mode 0444 clears every write bit. It is asserted because the write probe of this file would
  // mean nothing if the mode had not been set.
  ASSERT_EQ(::chmod(dir.Native("ro").c_str(), 0444), 0);
  Touch(dir.Native("rw"), "w");
  const QELSysPath ro = PathOf("ro"), rw = PathOf("rw"), d = PathOf(), missing = PathOf("missing");
  EXPECT_TRUE(ro.CanRead());
  EXPECT_FALSE(ro.CanWrite());
  EXPECT_TRUE(rw.canRead());
  EXPECT_TRUE(rw.canWrite());
  EXPECT_FALSE(missing.CanRead());
  EXPECT_FALSE(missing.CanWrite());
  EXPECT_FALSE(QELSysPath(Vus(u"http://host/x")).CanWrite());
  EXPECT_TRUE(d.CanWrite(1));
  // The probe file is gone.
  size_t entries = 0;
  // Each comparison adds 0 or 1, so any entry other than the two files shows up in the count. That
  // also catches a "missing" file created by the write probe of that path.
  for (const auto& e : fs::directory_iterator(dir.Native())) entries += e.path().filename() != "ro" && e.path().filename() != "rw";
  EXPECT_EQ(entries, 0u);
  EXPECT_TRUE(d.Exists() && d.IsDirectory() && !d.IsFile());
  EXPECT_TRUE(rw.exists() && rw.isFile() && !rw.isDirectory());
}

TEST_F(PathFileOpsTest, TimesComeFromTheCacheUntilARefresh) {
  Touch(dir.Native("f"));
  QELSysPath f = PathOf("f");
  __int64 modified = 0, accessed = 0;
  // The first query fills the cache, and the value kept from it is what the next GetTimes has to
  // repeat.
  ASSERT_EQ(f.GetTimes(modified, accessed), S_OK);
  const __int64 before = modified;
  // The modification time comes first and the access time second. The values differ so that a swap
  // would show in the Stat below. The file changes on disk while the cached times stay.
  EXPECT_EQ(f.SetTimes(1000000000, 1100000000), S_OK);
  ASSERT_EQ(f.getTimes(modified, accessed), S_OK);
  EXPECT_EQ(modified, before);
  _stat64 st{};
  // The 1 asks for a refresh. It also renews what GetTimes returns, so the next call reports
  // 1000000000.
  ASSERT_EQ(f.Stat(st, 1), S_OK);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_atime, 1100000000);
  ASSERT_EQ(f.GetTimes(modified, accessed), S_OK);
  EXPECT_EQ(modified, 1000000000);

  EXPECT_EQ(f.Chmod(0), S_OK);
  EXPECT_FALSE(f.CanWrite(1));
  // 0x80 is octal 0200, the owner's write bit, so this undoes the Chmod(0) above.
  EXPECT_EQ(f.chmod(0x80), S_OK);
  EXPECT_TRUE(f.CanWrite(1));
  QELSysPath gone = PathOf("gone");
  // A missing file gives Win32 code 2, file not found, when its times are set, but a plain E_FAIL
  // when they are read. A path that was never built gives E_FAIL for setting too.
  EXPECT_EQ(gone.SetTimes(1, 1), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(gone.GetTimes(modified, accessed), E_FAIL);
  EXPECT_EQ(QELSysPath().SetTimes(1, 1), E_FAIL);
}

TEST_F(PathFileOpsTest, TheTemporaryDirectoryHasNoTrailingSeparatorAndNamesAreReservedAsFiles) {
  const char16_t* wide = QELSysPathImplGetTemporaryDirectoryPathW();
  ASSERT_NE(wide, nullptr);
  const std::u16string text(wide);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'\\');
  EXPECT_EQ(wide, QELSysPathImplGetTemporaryDirectoryPathW());  // kept
  EXPECT_EQ(std::string(QELSysPathImplGetTemporaryDirectoryPathA()), vp::PathUtf16ToUtf8(text));
  QELSysPath temp;
  ASSERT_EQ(QELSysPathTemporary(temp), S_OK);
  EXPECT_TRUE(temp.IsDirectory());

  QELSysPath name, directory = PathOf();
  const VEKUnicodeString prefix = Vus(u"PREFIX");
  ASSERT_EQ(QELSysPath::GetTempFilePath(name, &prefix, &directory), S_OK);
  const std::u16string file = TextOf(name);
  // Only the first three units of the prefix are used: "PREFIX" becomes "PRE" at the start of the
  // file name.
  const std::u16string start = u"\\\\?\\" + U16(dir.Windows()) + u"\\PRE";
  ASSERT_EQ(file.substr(0, start.size()), start);
  EXPECT_EQ(file.substr(file.size() - 4), u".TMP");
  EXPECT_TRUE(name.IsFile());  // reserved: created, empty
  // Stepping back three units from the end of start puts "PRE" back, so the substring is the bare
  // file name, which can then be looked up in the native directory.
  EXPECT_EQ(fs::file_size(dir.Native(vp::PathUtf16ToUtf8(file.substr(start.size() - 3)))), 0u);
  // With neither prefix nor directory the file lands in the system's temporary directory. The
  // fixture does not clean that up, so the test removes the file itself.
  ASSERT_EQ(QELSysPath::getTempFilePath(name, nullptr, nullptr), S_OK);
  EXPECT_EQ(TextOf(name).find(u"\\\\?\\" + text), 0u);
  EXPECT_TRUE(name.IsFile());
  EXPECT_EQ(name.Remove(), S_OK);
}

TEST_F(PathFileOpsTest, StandardDirectoriesAreWindowsFormPaths) {
  // The folders are made when missing: made here, not in the user's home.
  ::setenv("XDG_DOCUMENTS_DIR", dir.Native("Documents").c_str(), 1);
  ::setenv("XDG_DESKTOP_DIR", dir.Native("Desktop").c_str(), 1);
  QELSysPath home, documents, desktop;
  EXPECT_EQ(QELSysPathHome(home), S_OK);
  EXPECT_TRUE(home.IsAbsolute());
  EXPECT_EQ(QELSysPathDocument(documents), S_OK);
  EXPECT_EQ(QELSysPathDesktop(desktop), S_OK);
  EXPECT_TRUE(documents.IsDirectory(1));
  EXPECT_TRUE(desktop.IsDirectory(1));
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("XDG_DESKTOP_DIR");
  // The move serves only to empty home. A moved-from path cannot receive a result and is answered
  // with E_POINTER.
  QELSysPath none(std::move(home));
  EXPECT_EQ(QELSysPathDesktop(home), E_POINTER);
}

TEST_F(PathFileOpsTest, FindFileByRelPathTakesTheFirstEntryThatHoldsIt) {
  // Mapping T: to the fixture's directory lets the search list and the expected results be short
  // Windows paths.
  vp::SetDriveMapping('T', dir.Native());
  fs::create_directories(dir.Native("a"));
  fs::create_directories(dir.Native("b"));
  Touch(dir.Native("b/f"));
  // The doubled semicolon leaves an empty entry in the middle, which must not stop the search from
  // reaching b.
  const VEKUnicodeString list = Vus(u"T:\\a;;T:\\b");
  VEKUnicodeString out = Vus(u"unchanged");
  ASSERT_TRUE(QELFindFileByRelPath(Vus(u"f"), out, &list));
  EXPECT_EQ(TextOf(out), u"T:\\b\\f");
  // Now both directories hold f, and the earlier entry wins although b answered a moment ago.
  Touch(dir.Native("a/f"));
  ASSERT_TRUE(QELFindFileByRelPath(Vus(u"f"), out, &list));
  EXPECT_EQ(TextOf(out), u"T:\\a\\f");
  fs::create_directory(dir.Native("b/sub"));
  // A directory counts as a hit as well as a file.
  ASSERT_TRUE(QELFindFileByRelPath(Vus(u"sub"), out, &list));
  EXPECT_EQ(TextOf(out), u"T:\\b\\sub");
  // The marker is set again because the hits above overwrote it; a search that finds nothing has
  // to leave it alone.
  out = Vus(u"unchanged");
  EXPECT_FALSE(QELFindFileByRelPath(Vus(u"none"), out, &list));
  EXPECT_EQ(TextOf(out), u"unchanged");
}

}  // namespace
