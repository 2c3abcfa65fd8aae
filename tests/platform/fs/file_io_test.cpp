// Opening files by Linux-form and Windows-form path texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

TEST(FileIo, NativePathTakesBothSeparatorsAndTheDefaultDrive) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/tmp/a/b", "/tmp/a/b"},     {"\\tmp\\a\\b", "/tmp/a/b"}, {"/tmp\\a/b", "/tmp/a/b"},
      {"C:\\tmp\\a", "/tmp/a"},     {"c:/tmp/a", "/tmp/a"},      {"C:", "/"},
      {"C:tmp", "/tmp"},
      {"D:\\tmp", ""},  // an unmapped drive names nothing
  };
  for (const auto& c : cases) EXPECT_EQ(vek::platform::NativeFilePath(c.in), c.out) << c.in;
  // A relative text names a file of the current directory.
  EXPECT_EQ(vek::platform::NativeFilePath("relative\\x"), std::filesystem::current_path().string() + "/relative/x");
}

TEST(FileIo, OpensRegularFilesOnlyAndReportsWhy) {
  char dir[] = "/tmp/veksys-fileio-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  std::ofstream(base + "/file.txt") << "line\n";
  ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);

  std::string windowsForm = base + "/file.txt";
  for (char& ch : windowsForm)
    if (ch == '/') ch = '\\';
  uint64_t size = 0;
  const int fd = vek::platform::OpenFileForReading(windowsForm, &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 5u);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
  FILE* stream = vek::platform::OpenFileStreamForReading(base + "/file.txt");
  ASSERT_NE(stream, nullptr);
  char line[16] = {};
  EXPECT_STREQ(std::fgets(line, sizeof line, stream), "line\n");
  std::fclose(stream);

  const struct {
    std::string path;
    DWORD error;
  } failures[] = {
      {base + "/missing", ERROR_FILE_NOT_FOUND},
      {base, ERROR_INVALID_PARAMETER},            // a directory
      {base + "/fifo", ERROR_INVALID_PARAMETER},  // neither blocks nor opens
      {"", ERROR_INVALID_PARAMETER},
      {std::string("a\0b", 3), ERROR_INVALID_PARAMETER},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    vek::platform::SetLastError(0);
    EXPECT_EQ(vek::platform::OpenFileForReading(f.path), -1);
    EXPECT_EQ(vek::platform::GetLastError(), f.error);
    EXPECT_EQ(vek::platform::OpenFileStreamForReading(f.path), nullptr);
  }
  std::filesystem::remove_all(base);
}

// Private files are appended to where they stand: a link planted under the name is refused and
// what it points at stays as it was.
TEST(FileIo, AppendsToPrivateFilesButNeverThroughALink) {
  char dir[] = "/tmp/veksys-fileio-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(vek::platform::AppendToPrivateFile(base + "\\log", "one\n", 4));
  EXPECT_TRUE(vek::platform::AppendToPrivateFile(base + "/log", "two\n", 4));
  EXPECT_EQ(read(base + "/log"), "one\ntwo\n");
  struct stat st{};
  ASSERT_EQ(stat((base + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(base + "/target") << "kept";
  ASSERT_EQ(symlink((base + "/target").c_str(), (base + "/planted").c_str()), 0);
  ASSERT_EQ(symlink((base + "/absent").c_str(), (base + "/dangling").c_str()), 0);
  for (const char* name : {"/planted", "/dangling"}) {
    SCOPED_TRACE(name);
    vek::platform::SetLastError(0);
    EXPECT_FALSE(vek::platform::AppendToPrivateFile(base + name, "evil", 4));
    EXPECT_NE(vek::platform::GetLastError(), 0u);
  }
  EXPECT_EQ(read(base + "/target"), "kept");
  EXPECT_FALSE(std::filesystem::exists(base + "/absent"));
  std::filesystem::remove_all(base);
}

// A private directory opened once keeps its files when it is renamed away and a link left in
// its place: they are made relative to the descriptor, never through the path again.
TEST(FileIo, FilesOfAnOpenedPrivateDirectoryFollowItWhenItIsSwappedForALink) {
  vektest::FsTempDir dir;
  std::filesystem::create_directory(dir.Native("victim"));
  const int fd = vek::platform::OpenPrivateDirectory(dir.Native("logs"));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::rename(dir.Native("logs").c_str(), dir.Native("moved").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Native("victim").c_str(), dir.Native("logs").c_str()), 0);
  EXPECT_TRUE(vek::platform::AppendToPrivateFileAt(fd, "a.log", "one", 3));
  FILE* stream = vek::platform::AppendPrivateStreamAt(fd, "b.log");
  ASSERT_NE(stream, nullptr);
  std::fputs("two", stream);
  std::fclose(stream);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Native("victim")));
  std::ifstream a(dir.Native("moved/a.log")), b(dir.Native("moved/b.log"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), "one");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), "two");
  struct stat st{};
  ASSERT_EQ(::stat(dir.Native("moved/b.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The path itself, now a link, is refused; so is a link planted as a file's name, and any name
  // of more than one component.
  EXPECT_EQ(vek::platform::OpenPrivateDirectory(dir.Native("logs")), -1);
  EXPECT_EQ(vek::platform::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(::symlink(dir.Native("victim/planted").c_str(), dir.Native("moved/c.log").c_str()), 0);
  EXPECT_FALSE(vek::platform::AppendToPrivateFileAt(fd, "c.log", "x", 1));
  EXPECT_EQ(vek::platform::AppendPrivateStreamAt(fd, "c.log"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("victim/planted")));
  for (const char* name : {"", ".", "..", "../x", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vek::platform::AppendToPrivateFileAt(fd, name, "x", 1));
    EXPECT_EQ(vek::platform::GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(vek::platform::AppendPrivateStreamAt(fd, name), nullptr);
  }
  ::close(fd);
}

}  // namespace
