// ctest-labels: concurrency
// Threads sharing one path object: readers of the cached record and of the translation beside a
// refresher, and threads adding and looking up unreachable servers at once.
#include <veksys/path.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/path_map.h"
#include "platform/fs/path_text.h"
#include "tests/files/outer_library_support.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

namespace vp = vek::platform;
using Record = std::shared_ptr<const QELSysPathFileInfo64>;

// Threads are held at a latch and released together, then use shared path objects or the
// process-wide server list. They count failures in an atomic that the main thread checks after
// joining them. The locals are captured by reference, so the joins must come before the end of the
// test.
constexpr int kReaders = 6;
constexpr int kRounds = 400;

TEST(FileInfoThreads, ReadersAndARefresherOfOnePathSeeWholeRecords) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("f"), std::ios::binary) << "0123456789";
  vek::test::SetLogicalRoot(vp::PathUtf8ToUtf16(dir.Windows() + "\\"));
  QELSysPathImpl file, logical;
  ASSERT_EQ(file.BuildFromWCHAR(vp::PathUtf8ToUtf16(dir.Windows("f")).c_str()), S_OK);
  ASSERT_EQ(logical.BuildFromWCHAR(u"\u0001\u0002\\f"), S_OK);

  // The extra place is for the refresher; with a smaller count it could start after the readers
  // had begun.
  std::latch start(kReaders + 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        Record record;
        // Even threads read the plain path and odd ones the logical path, three of each.
        const QELSysPathImpl& path = (t % 2 == 0) ? file : logical;
        // The file has ten bytes and never changes, so another size would mean a half-replaced
        // record.
        if (path.FileInfoGet(record, false) != S_OK || record == nullptr || record->statData.st_size != 10) ++bad;
        VEKUnicodeString real;
        if (!logical.getTranslatedPath(real)) ++bad;
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      Record record;
      if (file.FileInfoGet(record, true) != S_OK || logical.FileInfoGet(record, true) != S_OK) ++bad;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(FileInfoThreads, ServersAreListedAndLookedUpFromManyThreads) {
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("f"), std::ios::binary) << "x";
  vp::SetUncMapping("vekft-live", "s", dir.Native());
  std::latch start(kReaders);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        Record record;
        QELSysPathImpl dead, live;
        // Fifty rounds over 20 names make each thread meet every name at least twice. Threads 0, 2
        // and 4 start at name 0, the others at name 10, so adding a server and finding it listed
        // overlap.
        const std::string server = "\\\\vekft-dead" + std::to_string((t * 50 + i) % 20) + "\\s\\f";
        if (dead.BuildFromWCHAR(vp::PathUtf8ToUtf16(server).c_str()) != S_OK ||
            dead.FileInfoGet(record, false) != static_cast<HRESULT>(0x80070035u))
          ++bad;
        // The reachable server must keep answering while the list grows.
        if (live.BuildFromWCHAR(u"\\\\vekft-live\\s\\f") != S_OK || live.FileInfoGet(record, false) != S_OK) ++bad;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
