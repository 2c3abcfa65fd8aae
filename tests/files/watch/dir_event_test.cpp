// ctest-labels: concurrency
// The directory watcher on real directories: raw changes examined, merged and delivered.
#include <veksys/consumer.h>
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
#include <thread>
#include <vector>

#include "platform/fs/dir_watch.h"
#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"
#include "platform/fs/path_text.h"

namespace {

namespace fs = std::filesystem;

// Runs the directory watcher on temporary directories and checks what reaches its callback, then
// tests the layers beneath it separately. In the watcher tests a collector gathers raw and merged
// reports under a mutex while the test waits for a given path. Other tests read notify records
// straight from the platform watch, or hand a prepared buffer to the watcher's parser without
// starting it. In those buffers, actions 1 to 5 mean added, removed, modified, old name and new
// name, which differ from the record types the callback sees.
struct Seen {
  int type;
  std::u16string origin;
  std::u16string target;
  int originType;
};

// Shared between the test and the thread that runs the callback, so the callback and WaitFor both
// take the mutex. In each test it is declared before the watcher and therefore destroyed after it,
// which keeps the callback's data pointer valid for the watcher's whole life.
struct Collector {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Seen> merged;
  std::vector<Seen> rawSeen;
  int raw = 0;
  int batches = 0;

  static void Callback(int stage, const char16_t*, QELSysDirEventInfo* record, void* data) {
    auto* self = static_cast<Collector*>(data);
    std::lock_guard lock(self->mutex);
    // Stage -1 reports a raw change before merging; reports of other stages go to the merged list.
    if (stage == -1) ++self->raw;
    // A record without a target gives null, from which a std::u16string must not be built, so an
    // empty string is stored instead.
    const char16_t* t = record->GetRelativePathTarget();
    (stage == -1 ? self->rawSeen : self->merged)
        .push_back({record->GetType(), record->GetRelativePathOrigin(), t != nullptr ? t : u"",
                    record->GetInfoOrigin().GetType()});
    if (stage == 0) self->cv.notify_all();
  }
  // Waits for a delivery of origin, then returns all deliveries so far.
  std::vector<Seen> WaitFor(const std::u16string& origin) {
    std::unique_lock lock(mutex);
    // The predicate runs under the lock and before the first wait, so a delivery that came before
    // this call is found at once. After 20 seconds the wait gives up and the caller gets whatever
    // has arrived, so a missing delivery fails a check rather than hanging the test.
    cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const Seen& s : merged)
        if (s.origin == origin) return true;
      return false;
    });
    return merged;
  }
};

class DirEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart tests that run in parallel; a leftover directory
    // of the same name is removed first.
    root_ = fs::temp_directory_path() / ("vek_direvent_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    text_ = vek::platform::PathUtf8ToUtf16(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& relative, const std::string& content) {
    // Appends, and the temporary stream closes the file at the end of the statement, so each call
    // is a complete open, write and close.
    std::ofstream(root_ / relative, std::ios::binary | std::ios::app) << content;
  }
  fs::path root_;
  std::u16string text_;
};

// One creation and several changes of the same file must collapse into a single creation. The 500
// letters written match no known head, hence the unknown type.
TEST_F(DirEventTest, AFileWrittenInSeveralStepsIsDeliveredOnce) {
  Collector c;
  QELSysDirEvent watcher;
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  EXPECT_TRUE(watcher.IsReady());
  for (int i = 0; i < 5; ++i) Write("f.txt", std::string(100, 'a' + i));
  auto seen = c.WaitFor(u"\\f.txt");
  // Stopping before the checks ensures that the watcher is no longer running when the copied
  // deliveries are examined.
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
  // Nothing waits between creating the directory and writing into it, so the file may exist before
  // the directory is being watched; it must be reported all the same. Its 49 bytes are enough for
  // typing by content, and its name has no extension to help.
  Write("sub/file", "%PDF-1.7 " + std::string(40, 'x'));
  auto seen = c.WaitFor(u"\\sub\\file");
  bool found = false;
  // Searched rather than counted, because the creation of the directory itself may be delivered
  // too.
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
  // Written before Start so that its creation is not part of the burst; a creation followed by a
  // rename would be merged into a creation of b.txt.
  Write("a.txt", "content");
  Collector c;
  QELSysDirEvent watcher;
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  fs::rename(root_ / "a.txt", root_ / "b.txt");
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
  // The scheme is recognised whatever its case.
  EXPECT_EQ(watcher.Start(u"HTTPS://server/share\\", &Collector::Callback, &c), -1);
  // The drive leads to a directory that exists, so the refusal comes from its removable kind and
  // not from a missing path.
  vek::platform::SetDriveMapping('R', root_.string(), 2 /* removable */);
  EXPECT_EQ(watcher.Start(u"R:\\", &Collector::Callback, &c), -1);
  // The mapping is not tied to this test's objects, so it is cleared before the watcher is used
  // further.
  vek::platform::ResetPathMappings();
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  // A watcher that is already running refuses a second Start.
  EXPECT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), -1);
  watcher.Stop();
}

TEST_F(DirEventTest, StopReturnsPromptlyFromAQuietDirectoryAndTheObjectWatchesAgain) {
  Collector c;
  QELSysDirEvent watcher;
  ASSERT_EQ(watcher.Start(text_.c_str(), &Collector::Callback, &c), 0);
  const auto before = std::chrono::steady_clock::now();
  watcher.Stop();
  // The blocked read is cancelled every 500 ms: a Stop that relies on it returns well within forty
  // of those even on a loaded machine, and one that does not never returns.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40 * 500));
  EXPECT_FALSE(watcher.IsReady());
  // The same object must start again after Stop and deliver as before, so Stop may leave nothing
  // behind that blocks a new watch.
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
  // ENOSPC is what Linux reports when the user's limit of inotify watches is reached. The failure
  // hits a directory below the root: opening still succeeds, and the loss is told through one
  // warning that names the directory.
  vek::platform::InjectFsError(vek::platform::FsOp::Watch, ENOSPC, 1, 0);
  vek::platform::DirectoryWatch* watch =
      vek::platform::OpenDirectoryWatch(vek::platform::PathText(root_.string()), &CollectWarning, &warnings);
  // Cleared before the first assertion, since a failing ASSERT leaves the test at once and the
  // injected error would stay active.
  vek::platform::ResetFsSeam();
  ASSERT_NE(watch, nullptr);
  vek::platform::CloseDirectoryWatch(watch);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("watch limit"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("deep"), std::string::npos) << warnings[0];
}

// Appends the records of the first written bytes of buffer: their actions and names.
void AppendRecords(const unsigned char* buffer, DWORD written, std::vector<std::pair<DWORD, std::u16string>>& records) {
  // Each record starts with three 4-byte fields: the distance to the next record, the action and
  // the name's length in bytes. The name follows at offset 12 without a terminator, hence the
  // division by two. A distance of 0 marks the last record, and nothing is read when no bytes were
  // written.
  for (size_t offset = 0; written != 0;) {
    DWORD next, action, length;
    std::memcpy(&next, buffer + offset, 4);
    std::memcpy(&action, buffer + offset + 4, 4);
    std::memcpy(&length, buffer + offset + 8, 4);
    records.emplace_back(action, std::u16string(reinterpret_cast<const char16_t*>(buffer + offset + 12), length / 2));
    if (next == 0) break;
    offset += next;
  }
}

TEST_F(DirEventTest, SourceWritesNotifyRecordsAndCancels) {
  vek::platform::DirectoryWatch* watch =
      vek::platform::OpenDirectoryWatch(vek::platform::PathText(root_.string()), nullptr, nullptr);
  ASSERT_NE(watch, nullptr);
  Write("x", "1");
  fs::rename(root_ / "x", root_ / "y");
  std::vector<std::pair<DWORD, std::u16string>> records;
  alignas(4) unsigned char buffer[8192];
  // One read may return only some of the records, so reading goes on until the creation, the write
  // and both halves of the rename have come.
  while (records.size() < 4) {
    DWORD written = 0;
    ASSERT_TRUE(vek::platform::ReadDirectoryWatch(watch, buffer, sizeof buffer, &written));
    AppendRecords(buffer, written, records);
  }
  // Record 1, between the creation and the rename, is the write and is not compared.
  EXPECT_EQ(records[0], (std::pair<DWORD, std::u16string>{1, u"x"}));
  EXPECT_EQ(records[2], (std::pair<DWORD, std::u16string>{4, u"x"}));
  EXPECT_EQ(records[3], (std::pair<DWORD, std::u16string>{5, u"y"}));
  // The cancel comes before the read is made and must still end it; otherwise this read would wait
  // on a quiet directory.
  vek::platform::CancelDirectoryWatchRead(watch);
  DWORD written = 0;
  EXPECT_FALSE(vek::platform::ReadDirectoryWatch(watch, buffer, sizeof buffer, &written));
  vek::platform::CloseDirectoryWatch(watch);
}

// The two halves of a rename are queued one after the other, so a read may take the first alone;
// every rename must still come out as one old-name record directly followed by its new name.
TEST_F(DirEventTest, SourcePairsRenamesWhoseHalvesAreReadApart) {
  constexpr int kFiles = 300;
  // Created before the watch is opened, so the renames alone produce records: 300 files give 600.
  for (int i = 0; i < kFiles; ++i) Write("f" + std::to_string(i), "x");
  vek::platform::DirectoryWatch* watch =
      vek::platform::OpenDirectoryWatch(vek::platform::PathText(root_.string()), nullptr, nullptr);
  ASSERT_NE(watch, nullptr);
  // Renaming runs alongside the reads, so that a read can fall between the two halves of a rename.
  std::thread renamer([&] {
    for (int i = 0; i < kFiles; ++i) fs::rename(root_ / ("f" + std::to_string(i)), root_ / ("g" + std::to_string(i)));
  });
  std::vector<std::pair<DWORD, std::u16string>> records;
  alignas(4) unsigned char buffer[8192];
  bool read = true;
  // A failed read also ends the loop, which lets the renamer be joined before the result is
  // checked.
  while (read && records.size() < 2 * size_t(kFiles)) {
    DWORD written = 0;
    read = vek::platform::ReadDirectoryWatch(watch, buffer, sizeof buffer, &written);
    AppendRecords(buffer, written, records);
  }
  renamer.join();  // before any check can end the test
  EXPECT_TRUE(read);
  vek::platform::CloseDirectoryWatch(watch);
  ASSERT_EQ(records.size(), 2 * size_t(kFiles));
  for (size_t i = 0; i < records.size(); i += 2) {
    ASSERT_EQ(records[i].first, vek::platform::FILE_ACTION_RENAMED_OLD_NAME) << i;
    ASSERT_EQ(records[i + 1].first, vek::platform::FILE_ACTION_RENAMED_NEW_NAME) << i;
    // The numbers must agree within a pair: f17 has to be followed by g17, not by another file's
    // new name.
    EXPECT_EQ(records[i + 1].second, u"g" + records[i].second.substr(1)) << i;
  }
}

}  // namespace

struct QELSysDirEventTestAccess {
  // Parses buffer as the flush thread does, with stage -1 reports going to c and no consumer.
  static void Parse(QELSysDirEvent& watcher, const std::u16string& directory, Collector& c,
                    const std::vector<unsigned char>& buffer) {
    // Without a consumer the parsed records get no further than the stage -1 report, so the merged
    // list stays empty.
    delete watcher.m_consumer;
    watcher.m_consumer = nullptr;
    std::free(watcher.m_directory);
    // The extra zeroed unit is the terminator, as the copy below brings only the characters. The
    // memory comes from calloc because this member is released with free.
    watcher.m_directory = static_cast<char16_t*>(std::calloc(directory.size() + 1, sizeof(char16_t)));
    std::memcpy(watcher.m_directory, directory.data(), directory.size() * 2);
    watcher.m_callback = &Collector::Callback;
    watcher.m_callbackData = &c;
    watcher.QELSysDirEventNotifyInformationFlush(buffer.data());
    std::free(watcher.m_directory);
    // Set to null so that the watcher does not keep a pointer to freed memory when it is
    // destroyed.
    watcher.m_directory = nullptr;
  }
};

namespace {

std::vector<unsigned char> NotifyBuffer(const std::vector<std::pair<DWORD, std::u16string>>& records) {
  // The parser is given no size and relies on the last record's zero distance to stop. The records
  // must fit into these 131,072 bytes, as nothing here enlarges the buffer.
  std::vector<unsigned char> buffer(0x20000, 0);
  size_t offset = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const DWORD bytes = static_cast<DWORD>(records[i].second.size() * 2);
    // Rounded up to a multiple of four so that the next header is aligned: "mod.txt" takes 14
    // bytes, and 12 + 14 = 26 becomes 28.
    const DWORD length = (12 + bytes + 3) & ~DWORD{3};
    const DWORD next = i + 1 < records.size() ? length : 0;
    std::memcpy(&buffer[offset], &next, 4);
    std::memcpy(&buffer[offset + 4], &records[i].first, 4);
    std::memcpy(&buffer[offset + 8], &bytes, 4);
    std::memcpy(&buffer[offset + 12], records[i].second.data(), bytes);
    offset += length;
  }
  return buffer;
}

// The parser compares the records with what is on disk, so new.txt, mod.txt and back.txt exist
// while old.txt and gone.txt do not. Seven records give four reports: the rename halves become
// one, the repeated change is dropped, the removal of back.txt turns into a change, and of
// gone.txt only the deletion is left.
TEST_F(DirEventTest, ParserPairsRenamesSkipsRepeatedChangesAndSeesRemovalsUndone) {
  Write("new.txt", "x");
  Write("mod.txt", "y");
  Write("back.txt", "z");
  QELSysDirEvent watcher;
  Collector c;
  QELSysDirEventTestAccess::Parse(watcher, text_, c,
                                  NotifyBuffer({{4, u"old.txt"},
                                                {5, u"new.txt"},
                                                {3, u"mod.txt"},
                                                {3, u"mod.txt"},
                                                {2, u"back.txt"},
                                                {1, u"gone.txt"},
                                                {2, u"gone.txt"}}));
  // Must be an ASSERT, because the loop below indexes four entries without looking at the size
  // again.
  ASSERT_EQ(c.rawSeen.size(), 4u);
  EXPECT_TRUE(c.merged.empty());
  struct Expected {
    int type;
    std::u16string origin, target;
    int originType;
  } expected[] = {
      {QELSysDirEventRenamed, u"\\old.txt", u"\\new.txt", QELSysDirEventFileUnknown},
      {QELSysDirEventModified, u"\\mod.txt", u"", QELSysDirEventFileUnknown},  // reported once
      {QELSysDirEventModified, u"\\back.txt", u"", QELSysDirEventFileUnknown}, // removed, but there again
      {QELSysDirEventDeleted, u"\\gone.txt", u"", QELSysDirEventFileUndetermined},  // its creation is skipped
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.rawSeen[i].type, expected[i].type) << i;
    EXPECT_EQ(c.rawSeen[i].origin, expected[i].origin) << i;
    EXPECT_EQ(c.rawSeen[i].target, expected[i].target) << i;
    EXPECT_EQ(c.rawSeen[i].originType, expected[i].originType) << i;
  }
}

}  // namespace
