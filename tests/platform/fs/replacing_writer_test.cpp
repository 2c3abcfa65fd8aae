// The replacing writer: the target holds its old or new content whole, whatever step fails, and
// no temporary file stays behind; the hard link beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/fs/file_ops.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/replacing_writer.h"
#include "platform/system/errors.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;

using vektest::ReadTextFile;
using vektest::WriteTextFile;

size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplacingWriter, CommitPutsTheNewContentUnderTheNameWithTheMode) {
  vektest::FsTempDir dir;
  const mode_t old = ::umask(022);
  {
    vp::ReplacingWriter w;
    ASSERT_TRUE(w.Begin(dir.Windows("doc.bin")));  // Windows form, created fresh
    EXPECT_NE(w.Descriptor(), -1);
    EXPECT_EQ(w.TemporaryName().rfind("doc.bin.tmp.", 0), 0u);
    EXPECT_EQ(w.TemporaryName().size(), std::string("doc.bin.tmp.").size() + 16);
    ASSERT_TRUE(w.Write("hello ", 6));
    ASSERT_TRUE(w.Write("world", 5));
    EXPECT_FALSE(std::filesystem::exists(dir.Native("doc.bin")));  // nothing before the rename
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(w.Descriptor(), -1);
  }
  EXPECT_EQ(ReadTextFile(dir.Native("doc.bin")), "hello world");
  EXPECT_EQ(ModeOf(dir.Native("doc.bin")), 0644u);  // 0666 under the umask, as "wb"
  EXPECT_EQ(Entries(dir.Native()), 1u);

  vp::ReplacingWriter w;
  ASSERT_TRUE(w.Begin(dir.Native("doc.bin"), 0600));  // Linux form, replacing
  ASSERT_TRUE(w.Write("new", 3));
  EXPECT_EQ(ReadTextFile(dir.Native("doc.bin")), "hello world");
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(ReadTextFile(dir.Native("doc.bin")), "new");
  EXPECT_EQ(ModeOf(dir.Native("doc.bin")), 0600u);
  EXPECT_EQ(Entries(dir.Native()), 1u);
  ::umask(old);
}

TEST(ReplacingWriter, AFailureAtAnyStepLeavesTheTargetAsItWas) {
  struct Case {
    vp::FsOp op;
    uint32_t skip;
    int err;
    DWORD lastError;
  };
  const Case cases[] = {
      {vp::FsOp::Open, 0, EACCES, ERROR_ACCESS_DENIED},
      {vp::FsOp::Write, 0, ENOSPC, ERROR_DISK_FULL},
      {vp::FsOp::Write, 1, EIO, 0},  // the second write
      {vp::FsOp::Flush, 0, EIO, 0},
      {vp::FsOp::Rename, 0, EACCES, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    vektest::FsTempDir dir;
    WriteTextFile(dir.Native("doc"), "old content");
    vp::InjectFsError(c.op, c.err, c.skip);
    vp::ReplacingWriter w;
    const bool done = w.Begin(dir.Native("doc")) && w.Write("new ", 4) && w.Write("content", 7) && w.Commit();
    EXPECT_FALSE(done);
    EXPECT_EQ(w.Errno(), c.err);
    if (c.lastError != 0) {
      EXPECT_EQ(vp::GetLastError(), c.lastError);
    }
    EXPECT_EQ(ReadTextFile(dir.Native("doc")), "old content");
    EXPECT_EQ(Entries(dir.Native()), 1u);  // the temporary file is gone
  }
}

TEST(ReplacingWriter, AbandonAndTheDestructorDropTheTemporaryFile) {
  vektest::FsTempDir dir;
  WriteTextFile(dir.Native("doc"), "old");
  {
    vp::ReplacingWriter w;
    ASSERT_TRUE(w.Begin(dir.Native("doc")));
    ASSERT_TRUE(w.Write("new", 3));
    EXPECT_EQ(Entries(dir.Native()), 2u);
  }
  EXPECT_EQ(Entries(dir.Native()), 1u);
  vp::ReplacingWriter w;
  ASSERT_TRUE(w.Begin(dir.Native("doc")));
  w.Abandon();
  EXPECT_EQ(Entries(dir.Native()), 1u);
  EXPECT_EQ(ReadTextFile(dir.Native("doc")), "old");
  EXPECT_FALSE(w.Write("x", 1));  // nothing under way
  EXPECT_FALSE(w.Commit());
}

TEST(ReplacingWriter, RefusedTargetsAndStaleTemporaries) {
  vektest::FsTempDir dir;
  vp::ReplacingWriter w;
  EXPECT_FALSE(w.Begin(dir.Native("missing-dir/doc")));
  EXPECT_EQ(vp::GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(w.Begin(dir.Native() + "/"));  // no name
  const int dirFd = ::open(dir.Native().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  EXPECT_FALSE(w.BeginAt(dirFd, "a/b", 0600));  // one component only
  EXPECT_FALSE(w.BeginAt(dirFd, "", 0600));

  WriteTextFile(dir.Native("hive"), "h");
  WriteTextFile(dir.Native("hive.tmp.0123456789abcdef"), "left by a crash");
  WriteTextFile(dir.Native("other.tmp.0123456789abcdef"), "someone else's");
  vp::RemoveStaleReplacements(dirFd, "hive");
  EXPECT_FALSE(std::filesystem::exists(dir.Native("hive.tmp.0123456789abcdef")));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("other.tmp.0123456789abcdef")));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("hive")));
  ::close(dirFd);
}

TEST(HardLink, ASecondNameOfOneFile) {
  vektest::FsTempDir dir;
  WriteTextFile(dir.Native("a"), "content");
  const uint64_t before = vp::FsCallCount(vp::FsOp::Link);
  ASSERT_TRUE(vp::CreateHardLink(dir.Windows("b"), dir.Windows("a")));
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Link), before + 1);
  vp::FileIdentity ia, ib;
  ASSERT_TRUE(vp::GetFileIdentity(dir.Native("a"), ia));
  ASSERT_TRUE(vp::GetFileIdentity(dir.Native("b"), ib));
  EXPECT_EQ(ia, ib);

  EXPECT_FALSE(vp::CreateHardLink(dir.Native("b"), dir.Native("a")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(vp::CreateHardLink(dir.Native("c"), dir.Native("missing")));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  vp::InjectFsError(vp::FsOp::Link, EXDEV);
  EXPECT_FALSE(vp::CreateHardLink(dir.Native("c"), dir.Native("a")));
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("c")));
}

}  // namespace
