// ctest-labels: concurrency
// The plain interface of the directory watcher and its path functions.
#include <veksys/direvent.h>
#include <veksys/direventc.h>
#include <veksys/path.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/file_ops.h"
#include "platform/fs/path_text.h"

namespace {

namespace fs = std::filesystem;

// Collects the reports of a watch. The callback and the waiting test may be on different threads,
// so both go through the mutex. Since the interface takes a plain function, the object itself
// travels as the user pointer.
struct Calls {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<int, std::u16string>> seen;
  static void Callback(const QELSysDirEventStruct* change, void* user) {
    auto* self = static_cast<Calls*>(user);
    std::lock_guard lock(self->mutex);
    // The text is copied into an owned string, so nothing depends on how long the watcher keeps
    // its buffer.
    self->seen.emplace_back(change->type, change->originPath != nullptr ? change->originPath : u"<null>");
    if (change->type == QELSysDirEventStartSignal) {
      EXPECT_EQ(change->directory, nullptr);
      EXPECT_FALSE(change->isDirectory);
      EXPECT_EQ(change->size, 0u);
      EXPECT_GT(change->modificationTime, 0);
    }
    self->cv.notify_all();
  }
  // The predicate runs with the mutex held and may read seen directly. The result is false if it
  // still does not hold after 20 seconds, so a missing report fails the test instead of hanging
  // it.
  template <class P>
  bool WaitFor(P predicate) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), predicate);
  }
};

class DirEventCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name keep tests that run at the same time in separate
    // directories.
    root_ = fs::temp_directory_path() / ("vek_direventc_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left behind by an earlier run with the same process number would bring
    // unexpected entries, so it is cleared first.
    fs::remove_all(root_);
    fs::create_directories(root_);
    text_ = vek::platform::PathUtf8ToUtf16(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  std::u16string In(const std::string& relative) const {
    return vek::platform::PathUtf8ToUtf16((root_ / relative).string());
  }
  fs::path root_;
  std::u16string text_;
};

TEST_F(DirEventCTest, StartSignalComesFirstThenMergedChangesOnly) {
  QELSysPath path;
  ASSERT_GE(path.Set(text_.c_str()), 0);
  Calls calls;
  QELSysDirEventHandle handle = nullptr;
  QELSysDirEventStart(&handle, path, &Calls::Callback, &calls);
  ASSERT_NE(handle, nullptr);
  QELSysDirEventHandle first = handle;
  // A handle that is not null marks a watch in use. The second call neither replaces it nor adds a
  // second start signal, as the final count of two shows.
  QELSysDirEventStart(&handle, path, &Calls::Callback, &calls);  // leaves the first watch alone
  EXPECT_EQ(handle, first);
  // The file is created after the start signal has arrived. Created earlier, it could be missed
  // because the watch was not running yet.
  ASSERT_TRUE(calls.WaitFor([&] { return !calls.seen.empty(); }));
  std::ofstream(root_ / "n.txt") << "x";
  ASSERT_TRUE(calls.WaitFor([&] { return calls.seen.size() >= 2; }));
  QELSysDirEventStop(&handle);
  EXPECT_EQ(handle, nullptr);
  QELSysDirEventStop(&handle);
  QELSysDirEventStop(nullptr);
  // seen is read here without the lock, which relies on no callback running once Stop has
  // returned.
  ASSERT_EQ(calls.seen.size(), 2u);  // no stage -1 report reached the client
  EXPECT_EQ(calls.seen[0].first, QELSysDirEventStartSignal);
  // The path is relative to the watched directory and begins with a backslash.
  EXPECT_EQ(calls.seen[1], (std::pair<int, std::u16string>{QELSysDirEventCreated, u"\\n.txt"}));
}

TEST_F(DirEventCTest, AWatchThatDidNotStartIsHandedBackAndNeverCalls) {
  QELSysPath path;
  const std::u16string missing = In("missing");
  ASSERT_GE(path.Set(missing.c_str()), 0);
  Calls calls;
  QELSysDirEventHandle handle = nullptr;
  QELSysDirEventStart(&handle, path, &Calls::Callback, &calls);
  // The handle is not null although the directory does not exist, so a handle is no proof of a
  // running watch. It still has to be given to Stop.
  ASSERT_NE(handle, nullptr);
  QELSysDirEventStop(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(calls.seen.empty());
  // Without a callback no handle is made at all, unlike with a missing directory.
  QELSysDirEventStart(&handle, path, nullptr, &calls);
  EXPECT_EQ(handle, nullptr);
}

TEST(DirEventCPaths, CanonizeAndBackSlashes) {
  struct Case {
    const char16_t* in;
    const char16_t* canonized;
    const char16_t* rewritten;
  } cases[] = {
      {u"C:\\a\\b\\", u"C:/a/b", u"C:/a/b"},
      {u"\\\\?\\C:\\a", u"C:/a", u"\\\\?\\C:/a"},
      {u"\\\\?\\UNC\\srv\\share\\x", u"srv/share/x", u"\\\\?\\UNC/srv/share/x"},
      {u"\\\\srv\\share\\", u"\\\\srv/share", u"\\\\srv/share"},
      {u"a/b\\c/", u"a/b/c", u"a/b/c"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    char16_t* copy = QELSysDirEventCanonizePathAlloc(c.in);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), c.canonized);
    std::free(copy);
    std::u16string text(c.in);
    // The rewriting happens in the caller's own buffer, so it needs writable text. It keeps the
    // prefix and drops a trailing separator: \\?\C:\a becomes \\?\C:/a.
    EXPECT_EQ(std::u16string(QELSysDirEventWinBackSlashes(text.data())), c.rewritten);
  }
  EXPECT_EQ(QELSysDirEventCanonizePathAlloc(nullptr), nullptr);
  EXPECT_EQ(QELSysDirEventWinBackSlashes(nullptr), nullptr);
}

TEST_F(DirEventCTest, FileAndDirectoryFunctions) {
  const std::u16string dir = In("d");
  EXPECT_EQ(QELSysDirEventAccess(dir.c_str()), -1);
  EXPECT_EQ(QELSysDirEventDirCreate(dir.c_str(), false), 0);
  EXPECT_EQ(QELSysDirEventAccess(dir.c_str()), 0);
  // An existing directory only has its attributes changed.
  EXPECT_EQ(QELSysDirEventDirCreate(dir.c_str(), true), 0);
  const DWORD attributes = vek::platform::GetFileAttributes(vek::platform::PathText(dir));
  // The true argument asks for the hidden and system attributes together, and both must be set on
  // the directory that already existed.
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  fs::create_directories(root_ / "d" / "e" / "f");
  std::ofstream(root_ / "d" / "e" / "f" / "file") << "x";
  std::ofstream(root_ / "d" / "top") << "x";
  // The link is made before its target exists, which symbolic links allow. The target lies outside
  // d, so deleting d shows whether links are followed.
  fs::create_symlink(root_ / "keep", root_ / "d" / "link");
  std::ofstream(root_ / "keep") << "kept";

  const std::u16string moved = In("moved"), top = In("d/top");
  // The new name comes first and the existing one second. Repeating the call fails because the
  // source has gone.
  EXPECT_EQ(QELSysDirEventFileOrDirRename(moved.c_str(), top.c_str()), 0);
  EXPECT_TRUE(fs::exists(root_ / "moved"));
  EXPECT_EQ(QELSysDirEventFileOrDirRename(moved.c_str(), top.c_str()), -1);
  EXPECT_EQ(QELSysDirEventFileDel(moved.c_str()), 0);
  EXPECT_EQ(QELSysDirEventFileDel(moved.c_str()), -1);

  // The directory still holds nested directories, a file and the link, so this one call has to
  // remove the contents before the directory itself.
  EXPECT_EQ(QELSysDirEventDirDel(dir.c_str()), 0);
  EXPECT_FALSE(fs::exists(root_ / "d"));
  EXPECT_TRUE(fs::exists(root_ / "keep"));  // a link inside is removed, not followed
  EXPECT_EQ(QELSysDirEventDirDel(dir.c_str()), -1);

  // These three functions share one signature, so a single loop can check that null gives -1.
  for (auto* f : {&QELSysDirEventAccess, &QELSysDirEventDirDel, &QELSysDirEventFileDel}) EXPECT_EQ(f(nullptr), -1);
  EXPECT_EQ(QELSysDirEventDirCreate(nullptr, false), -1);
  EXPECT_EQ(QELSysDirEventFileOrDirRename(nullptr, dir.c_str()), -1);
}

}  // namespace
