// Temporary names and files, the mapped file, and the user's known folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/known_folders.h"
#include "platform/fs/path_map.h"
#include "platform/fs/temp_files.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope instead of setting it. Only the pointer to the
  // name is kept, so the name must outlive the object, as the string literals in these tests do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // getenv points into the environment itself, so the old value is copied before setenv or
    // unsetenv can change it. had_ tells a variable that was unset from one that was set to an
    // empty string.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Scopes on the same variable unwind in reverse order, each putting back what it found: a second
  // scope on TMP first restores the value of the first, which then restores the original.
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(TempFiles, TemporaryDirectoryFromTheEnvironment) {
  // A relative TMPDIR is passed over and TMP is used next. Its trailing slash is dropped in the
  // native form, while the Windows form ends in exactly one backslash.
  ScopedEnv a("TMPDIR", "relative/ignored");
  ScopedEnv b("TMP", "/var/tmp/");
  EXPECT_EQ(vp::TemporaryDirectoryNative(), "/var/tmp");
  EXPECT_EQ(vp::GetTempPath(), "C:\\var\\tmp\\");
  // TMPDIR is still the relative path here, so with TMP and TEMP unset as well no variable is
  // usable and /tmp remains.
  ScopedEnv c("TMP", nullptr);
  ScopedEnv d("TEMP", nullptr);
  EXPECT_EQ(vp::TemporaryDirectoryNative(), "/tmp");
  EXPECT_EQ(vp::GetTempPath(), "C:\\tmp\\");
}

TEST(TempFiles, NamesFollowTheWindowsScheme) {
  // At most three characters of the prefix are used, then the low 16 bits of the number in
  // upper-case hex without padding: 0x12ABCD gives ABCD and 0x10005 gives 5. The accented prefix
  // shows that characters are counted, not bytes, since each one takes two bytes in UTF-8.
  EXPECT_EQ(vp::TempFileName("C:\\tmp", "HTPX", 0x12ABCD), "C:\\tmp\\HTPABCD.TMP");
  EXPECT_EQ(vp::TempFileName("C:\\tmp\\", "", 0x10005), "C:\\tmp\\5.TMP");
  EXPECT_EQ(vp::TempFileName("C:\\t", "\u00e9\u00e9\u00e9\u00e9", 0xF), "C:\\t\\\u00e9\u00e9\u00e9F.TMP");
}

TEST(TempFiles, CreatedExclusivelyUnderUnpredictableNames) {
  vektest::FsTempDir dir;
  std::set<std::string> names;
  std::set<uint32_t> uniques;
  for (int i = 0; i < 64; ++i) uniques.insert(vp::RandomUnique());
  EXPECT_GT(uniques.size(), 60u);  // 32 random bits: repeats would show a broken source
  for (int i = 0; i < 20; ++i) {
    std::string name;
    const int fd = vp::CreateTempFile(dir.Windows(), "QEL", name);
    ASSERT_GE(fd, 0);
    // The descriptor must not leak into a program started by exec, and the mode below keeps the
    // file to its owner.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    struct stat st{};
    fstat(fd, &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind(dir.Windows() + "\\QEL", 0), 0u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);

  // A taken name is skipped, never opened: the first two tries meet existing names.
  vp::ResetFsSeam();
  // The counters were reset just before, so the 20 files created above do not count: two refused
  // opens and the one that succeeds make the three expected below.
  vp::InjectFsError(vp::FsOp::Open, EEXIST, 0, 2);
  std::string name;
  int fd = vp::CreateTempFile(dir.Windows(), "QEL", name);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Open), 3u);

  // Delete-on-close leaves no name behind.
  fd = vp::CreateTempFile(dir.Windows(), "DEL", name, vp::FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_GE(fd, 0);
  // Checked while the descriptor is still open: the name is already gone before close.
  EXPECT_NE(access(vp::NativeFilePath(name).c_str(), F_OK), 0);
  close(fd);

  // A missing directory is an error for the caller, unlike a taken name, which leads to another
  // try.
  EXPECT_LT(vp::CreateTempFile(dir.Windows("missing"), "QEL", name), 0);
  EXPECT_EQ(vp::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(TempFiles, MappedFileIsNewSizedAndShared) {
  vektest::FsTempDir dir;
  vp::MappedFile ring;
  ASSERT_TRUE(ring.Create(dir.Windows("ring"), 65536));
  ASSERT_NE(ring.Data(), nullptr);
  // Written through the mapping and read back through an ordinary stream, which works only if the
  // mapping is shared with the file; a private one would keep the bytes to itself.
  std::memcpy(ring.Data(), "ring-start", 10);
  ASSERT_TRUE(ring.Flush());
  std::ifstream in(dir.Native("ring"), std::ios::binary);
  char head[10] = {};
  in.read(head, 10);
  EXPECT_EQ(std::string(head, 10), "ring-start");
  struct stat st{};
  stat(dir.Native("ring").c_str(), &st);
  EXPECT_EQ(st.st_size, 65536);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  vp::MappedFile moved = std::move(ring);
  // The move hands the view over and leaves the source without one, so a single object is left to
  // release it.
  EXPECT_EQ(ring.Data(), nullptr);
  EXPECT_EQ(moved.Size(), 65536u);
  vp::MappedFile again;
  EXPECT_FALSE(again.Create(dir.Windows("ring"), 4096));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_EXISTS);
  // The link dangles on purpose. An open that followed it would create the target, so the last
  // check looks for the target as well as for the failed call.
  symlink(dir.Native("target").c_str(), dir.Native("link").c_str());
  EXPECT_FALSE(again.Create(dir.Windows("link"), 4096));  // never through a link
  EXPECT_NE(access(dir.Native("target").c_str(), F_OK), 0);
}

TEST(TempFiles, MappedDescriptorGrowsTheFileAndLeavesTheDescriptorOpen) {
  vektest::FsTempDir dir;
  const std::string native = dir.Native("data");
  const int fd = open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    vp::MappedFile view;
    vp::ResetFsSeam();
    ASSERT_TRUE(view.Map(fd, 65536, true));
    EXPECT_EQ(vp::FsCallCount(vp::FsOp::Map), 1u);
    struct stat st{};
    fstat(fd, &st);
    EXPECT_EQ(st.st_size, 65536);  // reserved, so a store never meets a missing block
    std::memcpy(view.Data(), "mapped", 6);
    // A failed growth keeps the earlier view, its bytes still there.
    vp::InjectFsError(vp::FsOp::Map, ENOSPC);
    // The same call succeeds a few lines down, once the injected error is used up. Growing must
    // therefore have the new view in hand before it gives up the old one.
    EXPECT_FALSE(view.Map(fd, 131072, true));
    EXPECT_EQ(vp::GetLastError(), ERROR_DISK_FULL);
    ASSERT_NE(view.Data(), nullptr);
    EXPECT_EQ(view.Size(), 65536u);
    EXPECT_EQ(std::memcmp(view.Data(), "mapped", 6), 0);
    ASSERT_TRUE(view.Map(fd, 131072, true));
    EXPECT_EQ(std::memcmp(view.Data(), "mapped", 6), 0);
    // The failed attempt counts too: 65536, the refused 131072 and the repeated 131072.
    EXPECT_EQ(vp::FsCallCount(vp::FsOp::Map), 3u);
    // A read-only view leaves the file's size alone.
    vp::MappedFile reader;
    // The view is longer than the 131072 bytes of the file. Only the size is checked, because
    // touching pages wholly past the end of a file raises SIGBUS.
    ASSERT_TRUE(reader.Map(fd, 262144, false));
    fstat(fd, &st);
    EXPECT_EQ(st.st_size, 131072);
    EXPECT_FALSE(reader.Map(-1, 4096, false));
    EXPECT_EQ(vp::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(reader.Map(fd, 0, false));
    EXPECT_EQ(vp::GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The views are gone; the descriptor is still the caller's.
  char head[6] = {};
  // Destroying a view must not close the descriptor it was given: the read and the successful
  // close both depend on that.
  EXPECT_EQ(pread(fd, head, 6, 0), 6);
  EXPECT_EQ(std::string(head, 6), "mapped");
  EXPECT_EQ(close(fd), 0);
}

TEST(KnownFolders, HomeDocumentsAndDesktop) {
  vektest::FsTempDir dir;
  // setenv copies the value, so the temporary string may end with this statement.
  ScopedEnv home("HOME", dir.Native().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  mkdir(dir.Native(".config").c_str(), 0755);
  // The temporary stream is closed at the end of the statement, so the whole text is on disk
  // before the folders are looked up. It names only the desktop; documents fall back to the folder
  // name Documents under the home.
  std::ofstream(dir.Native(".config/user-dirs.dirs")) << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(vp::HomeDirectoryPath(), dir.Windows());
  EXPECT_EQ(vp::DocumentsDirectoryPath(), dir.Windows("Documents"));
  EXPECT_EQ(vp::DesktopDirectoryPath(), dir.Windows("Schreibtisch"));
  struct stat st{};
  EXPECT_EQ(stat(dir.Native("Documents").c_str(), &st), 0);  // created when missing
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(stat(dir.Native("Schreibtisch").c_str(), &st), 0);
  EXPECT_FALSE(vp::UserLoginName().empty());
  // Without HOME the password database names the home.
  ScopedEnv noHome("HOME", nullptr);
  EXPECT_FALSE(vp::HomeDirectoryPath().empty());
}

}  // namespace
