// ctest-labels: concurrency
// The directory watcher on real directories: raw changes examined, merged and delivered.
#include <veksys/direvent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dir_watch.h"
#include "platform/fs_seam.h"
#include "platform/path_map.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;

// Runs the directory watcher against a new temporary directory for each test and checks what comes
// out. Collector's Callback is called with the changes while the test thread sleeps in WaitFor, so
// a mutex guards what the two share and a condition variable wakes the waiter. The usual order is
// Start, a change on disk, WaitFor, Stop, with the Collector declared before the watcher so that
// it outlives it. The last two tests leave the watcher out and drive the platform's directory
// watch directly, one for its warnings and one for its record format.
struct Seen {
  int type;
  std::u16string origin;
  std::u16string target;
  int originType;
};

struct Collector {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Seen> merged;
  int raw = 0;
  int batches = 0;

  static void Callback(int stage, const char16_t*, QELSysDirEventInfo* record, void* data) {
    auto* self = static_cast<Collector*>(data);
    std::lock_guard lock(self->mutex);
    // Stage -1 is a raw change: it is only counted and its record is not read. Any other stage is
    // taken as a merged delivery.
    if (stage == -1) {
      ++self->raw;
      return;
    }
    // The target can be null, as not every change has a second path. It is stored as empty text,
    // since a u16string must not be built from a null pointer.
    const char16_t* t = record->GetRelativePathTarget();
    self->merged.push_back({record->GetType(), record->GetRelativePathOrigin(), t != nullptr ? t : u"",
                            record->GetInfoOrigin().GetType()});
    self->cv.notify_all();
  }
  // Waits for a delivery of origin, then returns all deliveries so far.
  std::vector<Seen> WaitFor(const std::u16string& origin) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a delivery that arrived before the call is not
    // missed. After 20 seconds the wait gives up, and the caller's expectations fail instead of
    // the test hanging.
    cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const Seen& s : merged)
        if (s.origin == origin) return true;
      return false;
    });
    // The copy is made with the lock still held, because Callback may append to the vector at the
    // same time.
    return merged;
  }
};

class DirEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel processes out of each
    // other's directories.
    root_ = fs::temp_directory_path() / ("vek_direvent_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    text_ = vek::platform::PathUtf8ToUtf16(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  // Appends, so repeated calls make the file grow. The stream is a temporary and closes at the end
  // of the statement, which makes every call an open, write and close of its own.
  void Write(const std::string& relative, const std::string& content) {
    std::ofstream(root_ / relative, std::ios::binary | std::ios::app) << content;
  }
  fs::path root_;
  std::u16string text_;
};

TEST_F(DirEventTest, AFileWrittenInSeveralStepsIsDeliveredOnce) {
  Collector c;
  QELSysDirEvent watcher;
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  EXPECT_TRUE(watcher.IsReady());
  // One creation and four appends of 100 bytes each must be merged into a single Created change,
  // not a Created followed by modifications.
  for (int i = 0; i < 5; ++i) Write("f.txt", std::string(100, 'a' + i));
  auto seen = c.WaitFor(u"\\f.txt");
  watcher.Stop();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, QELSysDirEventCreated);
  EXPECT_EQ(seen[0].originType, QELSysDirEventFileUnknown);
}

TEST_F(DirEventTest, ChangesInADirectoryCreatedAfterStartAreReported) {
  Collector c;
  QELSysDirEvent watcher;
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  fs::create_directory(root_ / "sub");
  // This file is seen only if the watcher also picks up the directory made after Start. The
  // leading "%PDF-" is what the reported file type rests on.
  Write("sub/file", "%PDF-1.7 " + std::string(40, 'x'));
  auto seen = c.WaitFor(u"\\sub\\file");
  bool found = false;
  // The new directory may have a delivery of its own, so the file is searched for rather than
  // expected at a fixed index.
  for (const Seen& s : seen) {
    if (s.origin == u"\\sub\\file") {
      found = true;
      EXPECT_EQ(s.type, QELSysDirEventCreated);
      EXPECT_EQ(s.originType, QELSysDirEventFilePdf);
    }
  }
  EXPECT_TRUE(found);
  watcher.Stop();
}

TEST_F(DirEventTest, RenameIsPairedIntoOneChange) {
  // Written before Start, so that the rename is the only change the watcher can see.
  Write("a.txt", "content");
  Collector c;
  QELSysDirEvent watcher;
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  fs::rename(root_ / "a.txt", root_ / "b.txt");
  // A paired rename is delivered under the old name as origin, with the new name as target.
  auto seen = c.WaitFor(u"\\a.txt");
  watcher.Stop();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, QELSysDirEventRenamed);
  EXPECT_EQ(seen[0].target, u"\\b.txt");
}

TEST_F(DirEventTest, StartRefusals) {
  Collector c;
  QELSysDirEvent watcher;
  const std::u16string missing = text_ + u"/missing";
  EXPECT_EQ(watcher.Start(missing.c_str(), &Collector::Callback, &c), -1);
  EXPECT_EQ(watcher.Start(u"http://server/share", &Collector::Callback, &c), -1);
  EXPECT_EQ(watcher.Start(u"HTTPS://server/share\\", &Collector::Callback, &c), -1);
  // R: points at the same directory that Start accepts below, so the drive type alone is the
  // reason for the refusal.
  vek::platform::SetDriveMapping('R', root_.string(), 2 /* removable */);
  EXPECT_EQ(watcher.Start(u"R:\\", &Collector::Callback, &c), -1);
  vek::platform::ResetPathMappings();
  // The refused starts leave the object usable. Once it is watching, a second Start is refused,
  // even for the same directory.
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  EXPECT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), -1);
  watcher.Stop();
}

TEST_F(DirEventTest, StopReturnsPromptlyFromAQuietDirectoryAndTheObjectWatchesAgain) {
  Collector c;
  QELSysDirEvent watcher;
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  const auto before = std::chrono::steady_clock::now();
  watcher.Stop();
  // Nothing changes in the directory, so Stop has to end the wait itself and cannot rely on an
  // event to wake it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1200));
  EXPECT_FALSE(watcher.IsReady());
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  Write("again.txt", "x");
  auto seen = c.WaitFor(u"\\again.txt");
  watcher.Stop();
  ASSERT_EQ(seen.size(), 1u);
}

void CollectWarning(void* data, const char* text) { static_cast<std::vector<std::string>*>(data)->push_back(text); }

TEST_F(DirEventTest, AWatchThatCannotBeAddedIsWarned) {
  fs::create_directories(root_ / "deep" / "er");
  std::vector<std::string> warnings;
  vek::platform::ResetFsSeam();
  // ENOSPC is what inotify reports when the user's watch limit is reached. The root's own watch
  // still succeeds, so the open returns a watch and warns once about the subdirectory.
  vek::platform::InjectFsError(vek::platform::FsOp::Watch, ENOSPC, 1, 0);
  vek::platform::DirectoryWatch* watch =
      vek::platform::OpenDirectoryWatch(vek::platform::PathText(root_.string()), &CollectWarning, &warnings);
  // Reset before the assertions, because a failing ASSERT returns at once and would leave the
  // injected error armed for later tests.
  vek::platform::ResetFsSeam();
  ASSERT_NE(watch, nullptr);
  vek::platform::CloseDirectoryWatch(watch);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("watch limit"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("deep"), std::string::npos) << warnings[0];
}

TEST_F(DirEventTest, SourceWritesNotifyRecordsAndCancels) {
  vek::platform::DirectoryWatch* watch =
      vek::platform::OpenDirectoryWatch(vek::platform::PathText(root_.string()), nullptr, nullptr);
  ASSERT_NE(watch, nullptr);
  Write("x", "1");
  fs::rename(root_ / "x", root_ / "y");
  std::vector<std::pair<DWORD, std::u16string>> records;
  alignas(4) unsigned char buffer[8192];
  // One read may return only some of the records, so reading goes on until four have come in:
  // added, one for the write that is not checked, old name, new name.
  while (records.size() < 4) {
    DWORD written = 0;
    ASSERT_TRUE(vek::platform::ReadDirectoryWatch(watch, buffer, sizeof buffer, &written));
    for (size_t offset = 0; written != 0;) {
      DWORD next, action, length;
      // A record starts with three 4-byte fields: the offset to the next record, the action and
      // the name's length in bytes. The name follows at byte 12 without a terminator, so "x" has
      // length 2 and gives 2 / 2 = 1 unit.
      std::memcpy(&next, buffer + offset, 4);
      std::memcpy(&action, buffer + offset + 4, 4);
      std::memcpy(&length, buffer + offset + 8, 4);
      records.emplace_back(action, std::u16string(reinterpret_cast<const char16_t*>(buffer + offset + 12), length / 2));
      // Zero marks the last record of the buffer. Any other value counts from the start of the
      // current record, not of the buffer.
      if (next == 0) break;
      offset += next;
    }
  }
  EXPECT_EQ(records[0], (std::pair<DWORD, std::u16string>{1, u"x"}));
  EXPECT_EQ(records[2], (std::pair<DWORD, std::u16string>{4, u"x"}));
  EXPECT_EQ(records[3], (std::pair<DWORD, std::u16string>{5, u"y"}));
  // No read is pending here, yet the cancel is remembered: the next read returns false instead of
  // blocking.
  vek::platform::CancelDirectoryWatchRead(watch);
  DWORD written = 0;
  EXPECT_FALSE(vek::platform::ReadDirectoryWatch(watch, buffer, sizeof buffer, &written));
  vek::platform::CloseDirectoryWatch(watch);
}

}  // namespace
