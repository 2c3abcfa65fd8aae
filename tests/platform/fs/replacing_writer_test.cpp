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

// Counts the names directly inside dir, hidden ones included but not those in subdirectories. The
// tests use it to find leftovers: with one target in place, a count of 2 means a temporary name is
// still there.
size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Gives the permission bits without the file type. A failed stat gives 0, which matches none of
// the modes expected here, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplacingWriter, CommitPutsTheNewContentUnderTheNameWithTheMode) {
  vektest::FsTempDir dir;
  // The expected 0644 is 0666 with the bits of 022 removed, so the mask is fixed for the test. It
  // belongs to the process and is put back at the end.
  const mode_t old = ::umask(022);
  {
    vp::ReplacingWriter w;
    ASSERT_TRUE(w.Begin(dir.Windows("doc.bin")));  // Windows form, created fresh
    EXPECT_NE(w.Descriptor(), -1);
    // The temporary name is the target's own name, ".tmp." and 16 more characters.
    // RemoveStaleReplacements is tested below on leftovers of this shape, so the two have to
    // change together.
    EXPECT_EQ(w.TemporaryName().rfind("doc.bin.tmp.", 0), 0u);
    EXPECT_EQ(w.TemporaryName().size(), std::string("doc.bin.tmp.").size() + 16);
    ASSERT_TRUE(w.Write("hello ", 6));
    ASSERT_TRUE(w.Write("world", 5));
    EXPECT_FALSE(std::filesystem::exists(dir.Native("doc.bin")));  // nothing before the rename
    ASSERT_TRUE(w.Commit());
    // A commit also closes the descriptor; a caller must not keep using the number it got earlier.
    EXPECT_EQ(w.Descriptor(), -1);
  }
  EXPECT_EQ(ReadTextFile(dir.Native("doc.bin")), "hello world");
  EXPECT_EQ(ModeOf(dir.Native("doc.bin")), 0644u);  // 0666 under the umask, as "wb"
  EXPECT_EQ(Entries(dir.Native()), 1u);

  vp::ReplacingWriter w;
  // The mode comes from Begin and not from the file being replaced: the 0644 left above must
  // become 0600.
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
    // How many calls of op succeed before the one that fails: with Write and 1, the first write
    // goes through and the second is refused.
    uint32_t skip;
    int err;
    // 0 means that the last error is not checked for this row; the errno is checked for every row.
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
    // Armed only after dir is built, because the constructor of FsTempDir resets the seam and
    // would drop the injected error. The destructor resets it again, so no row's error reaches the
    // next.
    vp::InjectFsError(c.op, c.err, c.skip);
    vp::ReplacingWriter w;
    // The chain stops at the first step that fails, so each row ends in a different place. In the
    // second Write row, "new " is already in the temporary file when the error comes, and none of
    // it may reach the target.
    const bool done = w.Begin(dir.Native("doc")) && w.Write("new ", 4) && w.Write("content", 7) && w.Commit();
    EXPECT_FALSE(done);
    EXPECT_EQ(w.Errno(), c.err);
    if (c.lastError != 0) {
      EXPECT_EQ(vp::GetLastError(), c.lastError);
    }
    EXPECT_EQ(ReadTextFile(dir.Native("doc")), "old content");
    // The writer is still alive here, so the failing step itself must have removed the file; the
    // destructor has not run yet.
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
    // The target and the named temporary. The block then ends without a commit, which leaves the
    // removal to the destructor.
    EXPECT_EQ(Entries(dir.Native()), 2u);
  }
  EXPECT_EQ(Entries(dir.Native()), 1u);
  vp::ReplacingWriter w;
  ASSERT_TRUE(w.Begin(dir.Native("doc")));
  w.Abandon();
  EXPECT_EQ(Entries(dir.Native()), 1u);
  EXPECT_EQ(ReadTextFile(dir.Native("doc")), "old");
  // An abandoned writer refuses further steps until the next Begin, instead of writing through a
  // closed descriptor.
  EXPECT_FALSE(w.Write("x", 1));  // nothing under way
  EXPECT_FALSE(w.Commit());
}

TEST(ReplacingWriter, RefusedTargetsAndStaleTemporaries) {
  vektest::FsTempDir dir;
  vp::ReplacingWriter w;
  // One writer goes through all the refusals, so a failed Begin must also leave it fit for another
  // try.
  EXPECT_FALSE(w.Begin(dir.Native("missing-dir/doc")));
  EXPECT_EQ(vp::GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(w.Begin(dir.Native() + "/"));  // no name
  const int dirFd = ::open(dir.Native().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  // The name is taken relative to the open directory, so a separator in it, which would lead
  // elsewhere, is refused just like an empty name.
  EXPECT_FALSE(w.BeginAt(dirFd, "a/b", 0600));  // one component only
  EXPECT_FALSE(w.BeginAt(dirFd, "", 0600));

  WriteTextFile(dir.Native("hive"), "h");
  // A leftover is known by its name alone: the target, ".tmp." and 16 characters. The sweep for
  // "hive" must take this one, but neither "hive" itself nor the leftover of another target.
  WriteTextFile(dir.Native("hive.tmp.0123456789abcdef"), "left by a crash");
  WriteTextFile(dir.Native("other.tmp.0123456789abcdef"), "someone else's");
  vp::RemoveStaleReplacements(dirFd, "hive");
  EXPECT_FALSE(std::filesystem::exists(dir.Native("hive.tmp.0123456789abcdef")));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("other.tmp.0123456789abcdef")));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("hive")));
  ::close(dirFd);
}

TEST(ReplacingWriter, AnUnnamedTemporaryShowsNoNameUntilCommit) {
  vektest::FsTempDir dir;
  const mode_t old = ::umask(022);
  {
    vp::ReplacingWriter w;
    ASSERT_TRUE(w.Begin(dir.Windows("new.bin"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
    EXPECT_TRUE(w.TemporaryName().empty());
    ASSERT_TRUE(w.Write("whole", 5));
    EXPECT_EQ(Entries(dir.Native()), 0u);  // no name of any kind before the link
    // The counters are read just before the commit and compared as differences, so earlier calls
    // do not matter.
    const uint64_t links = vp::FsCallCount(vp::FsOp::Link), renames = vp::FsCallCount(vp::FsOp::Rename);
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(vp::FsCallCount(vp::FsOp::Link), links + 1);
    EXPECT_EQ(vp::FsCallCount(vp::FsOp::Rename), renames);  // one link, no rename
  }
  EXPECT_EQ(ReadTextFile(dir.Native("new.bin")), "whole");
  EXPECT_EQ(ModeOf(dir.Native("new.bin")), 0644u);
  EXPECT_EQ(Entries(dir.Native()), 1u);

  // Replacing an existing name: linked under a temporary name, renamed over it.
  vp::ReplacingWriter w;
  ASSERT_TRUE(w.Begin(dir.Native("new.bin"), 0600, vp::ReplacingWriter::Temporary::kUnnamed));
  ASSERT_TRUE(w.Write("again", 5));
  EXPECT_EQ(Entries(dir.Native()), 1u);
  // A hard link cannot take the place of an existing name, so replacing needs the rename as well;
  // it is also what keeps the old content visible until the new file is complete.
  const uint64_t renames = vp::FsCallCount(vp::FsOp::Rename);
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Rename), renames + 1);
  EXPECT_EQ(ReadTextFile(dir.Native("new.bin")), "again");
  EXPECT_EQ(ModeOf(dir.Native("new.bin")), 0600u);
  EXPECT_EQ(Entries(dir.Native()), 1u);

  // Abandoned or dropped: nothing to remove, nothing left.
  {
    vp::ReplacingWriter dropped;
    ASSERT_TRUE(dropped.Begin(dir.Native("gone"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
    ASSERT_TRUE(dropped.Write("x", 1));
  }
  ASSERT_TRUE(w.Begin(dir.Native("gone"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
  w.Abandon();
  EXPECT_EQ(Entries(dir.Native()), 1u);
  ::umask(old);
}

TEST(ReplacingWriter, AnUnnamedTemporaryRefusedALinkByDescriptorIsLinkedThroughProc) {
  // ENOENT is what a kernel before 6.10 answers AT_EMPTY_PATH without CAP_DAC_READ_SEARCH.
  vektest::FsTempDir dir;
  vp::ReplacingWriter w;
  ASSERT_TRUE(w.Begin(dir.Native("doc"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
  ASSERT_TRUE(w.Write("through proc", 12));
  // Only one link call is refused. The refused call is counted too, hence the two links expected
  // below: the one by descriptor and the one through /proc.
  vp::InjectFsError(vp::FsOp::Link, ENOENT);
  const uint64_t links = vp::FsCallCount(vp::FsOp::Link);
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Link), links + 2);
  EXPECT_EQ(ReadTextFile(dir.Native("doc")), "through proc");
  EXPECT_EQ(Entries(dir.Native()), 1u);

  // Both ways refused (the directory gone, say): a failure, nothing named.
  ASSERT_TRUE(w.Begin(dir.Native("other"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
  // No call is skipped and two fail in a row, so the fallback is refused as well.
  vp::InjectFsError(vp::FsOp::Link, ENOENT, 0, 2);
  EXPECT_FALSE(w.Commit());
  EXPECT_EQ(w.Errno(), ENOENT);
  EXPECT_EQ(Entries(dir.Native()), 1u);
  vp::ResetFsSeam();
}

TEST(ReplacingWriter, ANameTakenBeforeTheLinkIsReplacedWhole) {
  // What the writer replaces it replaces whatever came first: the name created meanwhile by
  // someone else (a file, or a link, which is replaced, never followed) gets the new content.
  for (const bool symlink : {false, true}) {
    SCOPED_TRACE(symlink);
    vektest::FsTempDir dir;
    WriteTextFile(dir.Native("elsewhere"), "not ours to touch");
    vp::ReplacingWriter w;
    ASSERT_TRUE(w.Begin(dir.Native("doc"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
    ASSERT_TRUE(w.Write("new content", 11));
    // The name is taken after Begin and before Commit, so a check made only when the writer starts
    // would miss it.
    if (symlink) {
      ASSERT_EQ(::symlink(dir.Native("elsewhere").c_str(), dir.Native("doc").c_str()), 0);
    } else {
      WriteTextFile(dir.Native("doc"), "created meanwhile");
    }
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(ReadTextFile(dir.Native("doc")), "new content");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Native("doc")));
    EXPECT_EQ(ReadTextFile(dir.Native("elsewhere")), "not ours to touch");
    // The two are "doc" and "elsewhere".
    EXPECT_EQ(Entries(dir.Native()), 2u);  // no temporary name left
  }
  // A directory took the name: refused, the directory and its content kept, nothing left.
  vektest::FsTempDir dir;
  vp::ReplacingWriter w;
  ASSERT_TRUE(w.Begin(dir.Native("doc"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
  ASSERT_TRUE(w.Write("new", 3));
  // A rename cannot put a file over a directory, so here the commit has to fail and also take back
  // the temporary name it may have linked.
  std::filesystem::create_directory(dir.Native("doc"));
  WriteTextFile(dir.Native("doc/inner"), "kept");
  EXPECT_FALSE(w.Commit());
  EXPECT_EQ(ReadTextFile(dir.Native("doc/inner")), "kept");
  EXPECT_EQ(Entries(dir.Native()), 1u);
}

TEST(ReplacingWriter, AnUnnamedTemporaryFailingAtAnyStepLeavesNothing) {
  struct Case {
    // With an existing target the commit makes more than one link call, which is how the row that
    // skips one link still meets its EDQUOT. The Rename row needs an existing target too, since a
    // fresh name is linked without a rename.
    vp::FsOp op;
    uint32_t skip;
    int err;
    bool existing;  // replacing "old content" (the link under a temporary name, then the rename)
  };
  const Case cases[] = {
      {vp::FsOp::Open, 0, EACCES, false},  {vp::FsOp::Write, 0, ENOSPC, false}, {vp::FsOp::Flush, 0, EIO, false},
      {vp::FsOp::Link, 0, ENOSPC, false},  {vp::FsOp::Link, 0, ENOSPC, true},   {vp::FsOp::Link, 1, EDQUOT, true},
      {vp::FsOp::Rename, 0, EACCES, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.skip));
    vektest::FsTempDir dir;
    if (c.existing) WriteTextFile(dir.Native("doc"), "old content");
    vp::InjectFsError(c.op, c.err, c.skip);
    vp::ReplacingWriter w;
    const bool done = w.Begin(dir.Native("doc"), 0666, vp::ReplacingWriter::Temporary::kUnnamed) &&
                      w.Write("new content", 11) && w.Commit();
    // Disarmed before the checks; the writer keeps its own copy of the errno, which is still read
    // below.
    vp::ResetFsSeam();
    EXPECT_FALSE(done);
    EXPECT_EQ(w.Errno(), c.err);
    if (c.existing) {
      EXPECT_EQ(ReadTextFile(dir.Native("doc")), "old content");
      EXPECT_EQ(Entries(dir.Native()), 1u);
    } else {
      // There was no target before, so even an empty or partial "doc" would count as a leftover.
      EXPECT_EQ(Entries(dir.Native()), 0u);
    }
  }
}

TEST(ReplacingWriter, WithoutUnnamedFilesTheTemporaryIsNamed) {
  // EOPNOTSUPP: a file system without O_TMPFILE; EISDIR: a kernel without it. Any other refusal
  // of the open is the writer's failure, not a reason to try another way.
  for (const int err : {EOPNOTSUPP, EISDIR}) {
    SCOPED_TRACE(err);
    vektest::FsTempDir dir;
    vp::InjectFsError(vp::FsOp::Open, err);
    const uint64_t opens = vp::FsCallCount(vp::FsOp::Open);
    vp::ReplacingWriter w;
    ASSERT_TRUE(w.Begin(dir.Native("doc"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
    // The refused open counts as one and the open of the named file as the second.
    EXPECT_EQ(vp::FsCallCount(vp::FsOp::Open), opens + 2);
    EXPECT_EQ(w.TemporaryName().rfind("doc.tmp.", 0), 0u);
    ASSERT_TRUE(w.Write("named", 5));
    EXPECT_EQ(Entries(dir.Native()), 1u);  // the temporary name
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(ReadTextFile(dir.Native("doc")), "named");
    EXPECT_EQ(Entries(dir.Native()), 1u);
  }
  vektest::FsTempDir dir;
  // Only this one open is refused, so a writer that wrongly tried the named way would succeed and
  // Begin would return true.
  vp::InjectFsError(vp::FsOp::Open, EMFILE);
  vp::ReplacingWriter w;
  EXPECT_FALSE(w.Begin(dir.Native("doc"), 0666, vp::ReplacingWriter::Temporary::kUnnamed));
  EXPECT_EQ(w.Errno(), EMFILE);
  EXPECT_EQ(Entries(dir.Native()), 0u);
  vp::ResetFsSeam();
}

TEST(HardLink, ASecondNameOfOneFile) {
  vektest::FsTempDir dir;
  WriteTextFile(dir.Native("a"), "content");
  const uint64_t before = vp::FsCallCount(vp::FsOp::Link);
  // The new name comes first and the existing file second; both are given in Windows form here and
  // in Linux form below.
  ASSERT_TRUE(vp::CreateHardLink(dir.Windows("b"), dir.Windows("a")));
  EXPECT_EQ(vp::FsCallCount(vp::FsOp::Link), before + 1);
  vp::FileIdentity ia, ib;
  ASSERT_TRUE(vp::GetFileIdentity(dir.Native("a"), ia));
  ASSERT_TRUE(vp::GetFileIdentity(dir.Native("b"), ib));
  // Equal identities show two names of one file; a copy would have the same content but an
  // identity of its own.
  EXPECT_EQ(ia, ib);

  // Unlike the writer, a hard link does not replace a name that is already taken.
  EXPECT_FALSE(vp::CreateHardLink(dir.Native("b"), dir.Native("a")));
  EXPECT_EQ(vp::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(vp::CreateHardLink(dir.Native("c"), dir.Native("missing")));
  EXPECT_EQ(vp::GetLastError(), ERROR_FILE_NOT_FOUND);
  // Both names lie in one directory, so the error of a link across file systems has to be
  // injected.
  vp::InjectFsError(vp::FsOp::Link, EXDEV);
  EXPECT_FALSE(vp::CreateHardLink(dir.Native("c"), dir.Native("a")));
  EXPECT_EQ(vp::GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("c")));
}

}  // namespace
