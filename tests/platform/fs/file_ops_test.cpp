// File operations with Win32 contracts: attributes, moves, copies, deletion, directories,
// permission and time changes, opens, and the fault-injecting seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/xattr.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;

// Creates or empties the file. The temporary stream is destroyed at the end of the statement, so
// the text is flushed and the file closed before the caller goes on. A failed open goes
// unreported.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so where absence matters the tests ask
// Exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a link counts as itself: it exists even if its target does not, and it is gone
// once it is removed although the target stays.
bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// Finds out by trying: it stores a small named stream on the file, which stays there, and returns
// whether that worked.
bool UserXattrs(const std::string& path) { return vp::SetNamedStream(path, "probe", "1"); }

TEST(FileOps, AttributesOfEachKindOfFile) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("file"), "12345");
  WriteFile(dir.Native("readonly"), "x");
  chmod(dir.Native("readonly").c_str(), 0444);
  mkdir(dir.Native("sub").c_str(), 0755);
  symlink(dir.Native("sub").c_str(), dir.Native("link").c_str());
  WriteFile(dir.Native("hidden"), "");
  // Hidden and system have no place in a Linux mode, so they can be expected back only where
  // extended attributes can be stored.
  const bool xattrs = UserXattrs(dir.Native("file"));
  if (xattrs) {
    ASSERT_TRUE(vp::SetFileAttributes(dir.Windows("hidden"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  }
  // Archive is reported for each regular file here, even for "hidden", which was given only hidden
  // and system: 0x20 with 0x2 and 0x4 makes 0x26. The link shows both its own kind and that of the
  // directory it leads to.
  const struct {
    const char* name;
    DWORD attributes;
    uint64_t size;
  } cases[] = {
      {"file", FILE_ATTRIBUTE_ARCHIVE, 5},
      {"readonly", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 1},
      {"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"link", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
      {"hidden", FILE_ATTRIBUTE_ARCHIVE | (xattrs ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM : 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vp::FileInformation info;
    ASSERT_TRUE(vp::GetFileInformation(dir.Windows(c.name), info));
    EXPECT_EQ(info.attributes, c.attributes);
    // The size of a real directory depends on the file system, so it is not compared with the
    // table. The link carries the reparse bit too, fails this equality and does have its size
    // checked.
    if (c.attributes != FILE_ATTRIBUTE_DIRECTORY) {
      EXPECT_EQ(info.size, c.size);
    }
    EXPECT_EQ(vp::GetFileAttributes(dir.Windows(c.name)), c.attributes);
    // Starts at a value that no file here has, so the call must have written the result.
    uint64_t size = 99;
    ASSERT_TRUE(vp::GetFileSizeOfPath(dir.Windows(c.name), size));
    EXPECT_EQ(size, info.size);  // a directory's own size too
    // FILETIMEs of this century.
    EXPECT_GT(info.lastWriteTime, vp::kFileTimeOf1970 + 30ull * 365 * 86400 * 10000000);
    // Times are in units of 100 ns, so 10000000 allows the last write to lie up to one second
    // before the creation time.
    EXPECT_GE(info.lastWriteTime, info.creationTime - 10000000);
  }
  // Skips only here, so the checks above also run where extended attributes are missing.
  if (!xattrs) GTEST_SKIP() << "no user extended attributes under /tmp: hidden and system not stored";
  // 0 clears hidden and system, yet archive is still reported for the regular file.
  ASSERT_TRUE(vp::SetFileAttributes(dir.Windows("hidden"), 0));
  EXPECT_EQ(vp::GetFileAttributes(dir.Windows("hidden")), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(FileOps, MissingFilesAndPathsAreTold) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("file"), "x");
  // A missing name in an existing directory is told apart from a path whose parent is missing or
  // is a file. The last two rows fail by their text: a drive that leads nowhere, and a character
  // that Windows names may not hold though Linux allows it.
  const struct {
    std::string path;
    DWORD error;
  } cases[] = {
      {dir.Windows("missing"), ERROR_FILE_NOT_FOUND},
      {dir.Windows("nodir\\missing"), ERROR_PATH_NOT_FOUND},
      {dir.Windows("file\\below"), ERROR_PATH_NOT_FOUND},
      {"Q:\\x", ERROR_PATH_NOT_FOUND},
      {"C:\\a<b", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    vp::SetLastError(0);
    EXPECT_EQ(vp::GetFileAttributes(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(vp::GetLastError(), c.error);
    // Cleared again, so the second check cannot pass on the error left by GetFileAttributes.
    vp::SetLastError(0);
    uint64_t size = 0;
    EXPECT_FALSE(vp::GetFileSizeOfPath(c.path, size));
    EXPECT_EQ(vp::GetLastError(), c.error);
  }
}

// POSIX rename would replace both the file "b" and the empty directory "d2" without a word, so
// MoveFile has to refuse an existing target by other means.
TEST(FileOps, MoveNeverReplaces) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("a"), "from");
  WriteFile(dir.Native("b"), "kept");
  EXPECT_FALSE(vp::MoveFile(dir.Windows("a"), dir.Windows("b")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(dir.Native("b")), "kept");
  EXPECT_EQ(ReadFile(dir.Native("a")), "from");
  mkdir(dir.Native("d1").c_str(), 0755);
  mkdir(dir.Native("d2").c_str(), 0755);
  EXPECT_FALSE(vp::MoveFile(dir.Windows("d1"), dir.Windows("d2")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(vp::MoveFile(dir.Windows("a"), dir.Windows("d1\\c")));
  EXPECT_EQ(ReadFile(dir.Native("d1/c")), "from");
  EXPECT_FALSE(Exists(dir.Native("a")));
  // "a" was moved away just above, so now the source is missing; in the next move it is the parent
  // of the target.
  EXPECT_FALSE(vp::MoveFile(dir.Windows("a"), dir.Windows("z")));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(vp::MoveFile(dir.Windows("b"), dir.Windows("nodir\\z")));
  EXPECT_EQ(vp::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileOps, MoveAcrossFileSystemsCopiesFilesOnly) {
  vektest::FsTempDir dir;
  char other[] = "/dev/shm/veksys-move-XXXXXX";
  if (mkdtemp(other) == nullptr) GTEST_SKIP() << "no /dev/shm for a second file system";
  struct stat a{}, b{};
  stat(dir.Native().c_str(), &a);
  stat(other, &b);
  // Equal device numbers mean a plain rename would do, and the copying path would not be reached.
  if (a.st_dev == b.st_dev) {
    // This directory lies outside the one FsTempDir made, so it is removed by hand on each way
    // out.
    rmdir(other);
    GTEST_SKIP() << "/tmp and /dev/shm are one file system";
  }
  const std::string target = std::string(other) + "/moved";
  WriteFile(dir.Native("f"), "content");
  // The source is given in Windows form and the target in Linux form; MoveFile takes either.
  EXPECT_TRUE(vp::MoveFile(dir.Windows("f"), target));
  EXPECT_EQ(ReadFile(target), "content");
  EXPECT_FALSE(Exists(dir.Native("f")));
  WriteFile(dir.Native("g"), "new");
  EXPECT_FALSE(vp::MoveFile(dir.Windows("g"), target));  // still never replaces
  EXPECT_EQ(vp::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(target), "content");
  EXPECT_TRUE(Exists(dir.Native("g")));
  mkdir(dir.Native("d").c_str(), 0755);
  // A file can be copied and then unlinked, but a directory is not copied, so the difference of
  // file systems reaches the caller as an error.
  EXPECT_FALSE(vp::MoveFile(dir.Windows("d"), std::string(other) + "/d"));
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SAME_DEVICE);
  // The file goes first, since rmdir removes only empty directories.
  unlink(target.c_str());
  rmdir(other);
}

TEST(FileOps, CopyKeepsTheTargetOrTheSource) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("src"), std::string(200000, 's'));
  chmod(dir.Native("src").c_str(), 0640);
  // Access time first, then modification time, both in seconds since 1970. The second one is
  // looked for on the copy below.
  ASSERT_TRUE(vp::SetFileTimes(dir.Windows("src"), 1000000000, 1200000000));
  WriteFile(dir.Native("dst"), "existing");
  // The last argument says whether an existing target makes the copy fail: true leaves "dst" as it
  // is, false overwrites it.
  EXPECT_FALSE(vp::CopyFile(dir.Windows("src"), dir.Windows("dst"), true));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(dir.Native("dst")), "existing");
  EXPECT_TRUE(vp::CopyFile(dir.Windows("src"), dir.Windows("dst"), false));
  EXPECT_EQ(ReadFile(dir.Native("dst")), std::string(200000, 's'));
  // A newly made copy takes over the mode and the modification time of its source.
  EXPECT_TRUE(vp::CopyFile(dir.Windows("src"), dir.Windows("new"), true));
  struct stat st{};
  ASSERT_EQ(stat(dir.Native("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtime, 1200000000);
  // Onto itself (another name of the same file): refused before anything is emptied.
  EXPECT_FALSE(vp::CopyFile(dir.Windows("src"), dir.Native("src"), false));
  // Emptying the target first would have destroyed the source, as both are one file; the size
  // check below shows that all 200000 bytes are still there.
  EXPECT_EQ(vp::GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFile(dir.Native("src")).size(), 200000u);
  mkdir(dir.Native("sub").c_str(), 0755);
  EXPECT_FALSE(vp::CopyFile(dir.Windows("sub"), dir.Windows("x"), true));
  EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);
  // The refusal must come before the target is made, or an empty "x" would be left behind.
  EXPECT_FALSE(Exists(dir.Native("x")));
}

// Without cutting the target to length, "short" would be followed by the remaining 99995 bytes of
// the old content.
TEST(FileOps, CopyOntoALongerFileLeavesOnlyTheSource) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("src"), "short");
  WriteFile(dir.Native("dst"), std::string(100000, 'o'));
  EXPECT_TRUE(vp::CopyFile(dir.Windows("src"), dir.Windows("dst"), false));
  const std::string copied = ReadFile(dir.Native("dst"));
  // Compares inside EXPECT_TRUE and prints just the size, since EXPECT_EQ would put up to 100000
  // characters in the log.
  EXPECT_TRUE(copied == "short") << copied.size() << " bytes";
}

// A private directory is taken only when it is a real directory of ours that no one else may
// enter; anything else planted under the name would receive our files.
TEST(FileOps, PrivateDirectoriesRefuseWhatIsNotOursAlone) {
  vektest::FsTempDir dir;
  EXPECT_TRUE(vp::CreatePrivateDirectory(dir.Windows("new")));
  struct stat st{};
  ASSERT_EQ(lstat(dir.Native("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(vp::CreatePrivateDirectory(dir.Windows("new")));  // our own, again
  // The link leads to a directory that was accepted under its own name, so the refusal below is
  // due to the link alone.
  ASSERT_EQ(symlink(dir.Native("new").c_str(), dir.Native("link").c_str()), 0);
  mkdir(dir.Native("open").c_str(), 0700);
  // One bit for the group here and one for others below; either is enough to be refused. Set by
  // chmod because the mode given to mkdir is cut by the umask.
  chmod(dir.Native("open").c_str(), 0710);
  mkdir(dir.Native("others").c_str(), 0700);
  chmod(dir.Native("others").c_str(), 0701);
  WriteFile(dir.Native("file"), "x");
  // Mode 0600 shuts everyone else out, so this one is refused for being a file and not for its
  // permissions.
  chmod(dir.Native("file").c_str(), 0600);
  for (const char* name : {"link", "open", "others", "file"}) {
    SCOPED_TRACE(name);
    vp::SetLastError(0);
    EXPECT_FALSE(vp::CreatePrivateDirectory(dir.Windows(name)));
    EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(vp::CreatePrivateDirectory(dir.Windows("missing\\sub")));
  EXPECT_EQ(vp::GetLastError(), ERROR_PATH_NOT_FOUND);
  if (geteuid() != 0) GTEST_SKIP() << "a directory of another user needs root to make";
  mkdir(dir.Native("theirs").c_str(), 0700);
  // The mode stays 0700, so the owner is the only thing wrong with this directory.
  ASSERT_EQ(chown(dir.Native("theirs").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(vp::CreatePrivateDirectory(dir.Windows("theirs")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileOps, DeleteRefusesDirectoriesAndReadOnlyFiles) {
  vektest::FsTempDir dir;
  mkdir(dir.Native("sub").c_str(), 0755);
  WriteFile(dir.Native("ro"), "x");
  // On Linux, unlinking depends on the rights to the directory and not on the mode of the file, so
  // DeleteFile has to check for read-only itself.
  chmod(dir.Native("ro").c_str(), 0444);
  WriteFile(dir.Native("f"), "x");
  symlink(dir.Native("sub").c_str(), dir.Native("link").c_str());
  EXPECT_FALSE(vp::DeleteFile(dir.Windows("sub")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(dir.Native("sub")));
  EXPECT_FALSE(vp::DeleteFile(dir.Windows("ro")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(vp::DeleteFile(dir.Windows("f")));
  EXPECT_TRUE(vp::DeleteFile(dir.Windows("link")));  // the link, not the directory
  EXPECT_TRUE(Exists(dir.Native("sub")));
  EXPECT_FALSE(vp::DeleteFile(dir.Windows("f")));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileOps, CreateAndRemoveDirectories) {
  vektest::FsTempDir dir;
  // Makes a single level: an existing name is an error, and a missing parent is reported, not
  // created.
  EXPECT_TRUE(vp::CreateDirectory(dir.Windows("a")));
  EXPECT_FALSE(vp::CreateDirectory(dir.Windows("a")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(vp::CreateDirectory(dir.Windows("x\\y")));
  EXPECT_EQ(vp::GetLastError(), ERROR_PATH_NOT_FOUND);
  WriteFile(dir.Native("a/f"), "x");
  EXPECT_FALSE(vp::RemoveDirectory(dir.Windows("a")));
  EXPECT_EQ(vp::GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(vp::RemoveDirectory(dir.Windows("a\\f")));
  EXPECT_EQ(vp::GetLastError(), ERROR_DIRECTORY);
  unlink(dir.Native("a/f").c_str());
  // The trailing separator is accepted and still names the directory itself.
  EXPECT_TRUE(vp::RemoveDirectory(dir.Windows("a\\")));
  EXPECT_FALSE(Exists(dir.Native("a")));
  mkdir(dir.Native("target").c_str(), 0755);
  symlink(dir.Native("target").c_str(), dir.Native("link").c_str());
  // Plain rmdir fails on a link, so a link to a directory needs its own handling: the link goes,
  // its target stays.
  EXPECT_TRUE(vp::RemoveDirectory(dir.Windows("link")));
  EXPECT_FALSE(Exists(dir.Native("link")));
  EXPECT_TRUE(Exists(dir.Native("target")));
}

TEST(FileOps, ModeTimesAndIdentity) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("f"), "x");
  chmod(dir.Native("f").c_str(), 0664);
  // Dropping the write permission clears all three write bits: 0664 becomes 0444.
  ASSERT_TRUE(vp::ChangeFileMode(dir.Windows("f"), 0x100));  // _S_IREAD alone: read-only
  struct stat st{};
  stat(dir.Native("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_NE(vp::GetFileAttributes(dir.Windows("f")) & FILE_ATTRIBUTE_READONLY, 0u);
  // 0x180 is _S_IREAD with _S_IWRITE. Write comes back for the owner alone, so the result is 0644
  // and not the 0664 the file began with.
  ASSERT_TRUE(vp::ChangeFileMode(dir.Windows("f"), 0x180));
  stat(dir.Native("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(vp::SetFileAttributes(dir.Windows("f"), FILE_ATTRIBUTE_READONLY));
  stat(dir.Native("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // The file is read-only at this point, and setting its times has to work all the same.
  ASSERT_TRUE(vp::SetFileTimes(dir.Windows("f"), 1500000000, 1600000000));
  stat(dir.Native("f").c_str(), &st);
  EXPECT_EQ(st.st_atime, 1500000000);
  EXPECT_EQ(st.st_mtime, 1600000000);
  vp::FileInformation info;
  ASSERT_TRUE(vp::GetFileInformation(dir.Windows("f"), info));
  // A FILETIME counts 100 ns steps from 1601, so the Unix seconds are multiplied by 10000000 and
  // added to the value for 1970.
  EXPECT_EQ(info.lastWriteTime, vp::kFileTimeOf1970 + 1600000000ull * 10000000);
  EXPECT_FALSE(vp::SetFileTimes(dir.Windows("f"), -1, 0));
  EXPECT_EQ(vp::GetLastError(), ERROR_INVALID_PARAMETER);

  // A hard link is a second name for one inode, so both paths must yield the same identity.
  link(dir.Native("f").c_str(), dir.Native("hard").c_str());
  vp::FileIdentity one, two;
  ASSERT_TRUE(vp::GetFileIdentity(dir.Windows("f"), one));
  ASSERT_TRUE(vp::GetFileIdentity(dir.Native("hard"), two));
  EXPECT_EQ(one, two);
  EXPECT_EQ(one.inode, static_cast<uint64_t>(st.st_ino));
}

TEST(FileOps, HandlesAndProbes) {
  vektest::FsTempDir dir;
  EXPECT_LT(vp::OpenFileHandle(dir.Windows("f"), GENERIC_READ, vp::OPEN_EXISTING), 0);
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  // Makes the file that the CREATE_NEW and OPEN_ALWAYS calls below then find in place.
  int fd = vp::OpenFileHandle(dir.Windows("f"), GENERIC_WRITE, vp::CREATE_NEW);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  EXPECT_LT(vp::OpenFileHandle(dir.Windows("f"), GENERIC_WRITE, vp::CREATE_NEW), 0);
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_EXISTS);
  fd = vp::OpenFileHandle(dir.Windows("f"), GENERIC_WRITE, vp::OPEN_ALWAYS);
  // The open succeeded; the error only tells that the file was there before. A caller must judge
  // by the descriptor and not by the last error.
  EXPECT_EQ(vp::GetLastError(), ERROR_ALREADY_EXISTS);
  close(fd);
  EXPECT_LT(vp::OpenFileHandle(dir.Windows(), GENERIC_READ, vp::OPEN_EXISTING), 0);
  EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);

  // Delete-on-close: the name goes at once, the open descriptor keeps the data.
  fd = vp::OpenFileHandle(dir.Windows("tmp"), GENERIC_READ | GENERIC_WRITE, vp::CREATE_NEW,
                          vp::FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Exists(dir.Native("tmp")));
  EXPECT_EQ(write(fd, "ab", 2), 2);
  char back[2] = {};
  // Reads at offset 0 explicitly, because the write left the file position at 2.
  EXPECT_EQ(pread(fd, back, 2, 0), 2);
  close(fd);

  EXPECT_TRUE(vp::CanOpenForReading(dir.Windows("f")));
  EXPECT_TRUE(vp::CanOpenForWriting(dir.Windows("f")));
  // A directory passes the probe for reading although OpenFileHandle refuses to open one, so a
  // true result does not promise that a file handle can be had.
  EXPECT_TRUE(vp::CanOpenForReading(dir.Windows()));
  EXPECT_FALSE(vp::CanOpenForWriting(dir.Windows()));
  EXPECT_FALSE(vp::CanOpenForReading(dir.Windows("none")));
}

TEST(FileOps, CrtStreamsTakeTheWindowsModeLetters) {
  vektest::FsTempDir dir;
  // N asks for a stream that child processes do not inherit, which on Linux is the close-on-exec
  // flag.
  FILE* f = vp::OpenCrtStream(dir.Windows("s"), "wbN");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  std::fputs("line\n", f);
  std::fclose(f);
  f = vp::OpenCrtStream(dir.Windows("s"), "rt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);  // without N a stream is inherited
  char line[16] = {};
  EXPECT_STREQ(std::fgets(line, sizeof line, f), "line\n");
  std::fclose(f);
  // The encoding suffix after the comma has to be accepted along with the mode.
  f = vp::OpenCrtStream(dir.Windows("s"), "a+, ccs=UTF-8");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // D deletes on close, which here takes the name away at once while the stream stays usable. That
  // is why the next open finds no "s".
  f = vp::OpenCrtStream(dir.Windows("s"), "w+bD");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(Exists(dir.Native("s")));
  std::fclose(f);
  EXPECT_EQ(vp::OpenCrtStream(dir.Windows("s"), "r"), nullptr);
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  // "s" is still missing here, yet the error is about the mode: an unknown letter is refused
  // before the file is looked for.
  EXPECT_EQ(vp::OpenCrtStream(dir.Windows("s"), "rq"), nullptr);
  EXPECT_EQ(vp::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vp::OpenCrtStream(dir.Windows(), "r"), nullptr);
  EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);
  WriteFile(dir.Native("x"), "");
  // x demands a new file, so an existing one makes the open fail even with w.
  EXPECT_EQ(vp::OpenCrtStream(dir.Windows("x"), "wx"), nullptr);
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_EXISTS);
}

TEST(FileOps, SeamCountsCallsAndInjectsErrors) {
  vektest::FsTempDir dir;
  WriteFile(dir.Native("f"), "x");
  vp::ResetFsSeam();
  vp::FileInformation info;
  ASSERT_TRUE(vp::GetFileInformation(dir.Windows("f"), info));
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Stat), 1u);
  // The last two arguments are the number of calls let through first and the number that then
  // fail: one passes, one fails, and the third works again.
  vp::InjectFsError(vp::FsOp::Stat, EACCES, 1, 1);
  EXPECT_TRUE(vp::GetFileInformation(dir.Windows("f"), info));  // the skipped call
  EXPECT_FALSE(vp::GetFileInformation(dir.Windows("f"), info));
  EXPECT_EQ(vp::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(vp::GetFileInformation(dir.Windows("f"), info));  // one failure only
  // A failure count of 0 sets no limit, so both deletes fail.
  vp::InjectFsError(vp::FsOp::Unlink, EBUSY, 0, 0);
  EXPECT_FALSE(vp::DeleteFile(dir.Windows("f")));
  EXPECT_FALSE(vp::DeleteFile(dir.Windows("f")));
  EXPECT_EQ(vp::GetLastError(), ERROR_BUSY);
  // Failed calls are counted too, and as the injected error takes the place of the real unlink,
  // the file is still there.
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Unlink), 2u);
  EXPECT_TRUE(Exists(dir.Native("f")));
  // EXDEV makes a move within one directory look like a move between file systems, so the copying
  // path is tested without a second one.
  vp::InjectFsError(vp::FsOp::Rename, EXDEV);
  EXPECT_TRUE(vp::MoveFile(dir.Windows("f"), dir.Windows("g")));  // copied and unlinked instead
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Copy), 1u);
  EXPECT_EQ(ReadFile(dir.Native("g")), "x");
  // Sets the counters back to zero, so the one Rename call of the move no longer shows, and the
  // delete below runs with no fault injected.
  vp::ResetFsSeam();
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Rename), 0u);
  EXPECT_TRUE(vp::DeleteFile(dir.Windows("g")));
}

}  // namespace
