// ctest-labels: concurrency
// Insertions into one bundle index from several threads at once: folders shared between threads,
// every entry taken exactly once, each linked to the one folder of its text.
#include <veksys/bundleindex.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <veksys/unicodestring.h>

namespace {

TEST(BundleIndexConcurrency, TakesEveryEntryOnceFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 400;
  constexpr int kFolders = 8;
  QELSysBundleIndexTable table(16, 0);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        const std::string folder = "shared/f" + std::to_string(i % kFolders);
        if (table.InsertIndexEntry(name.c_str(), folder.c_str(), 100 + i, 1, 1, nullptr, 0x24) != S_OK)
          ++failures[t];
        // Every thread also tries one name that all of them insert: only one may win.
        if (i == 0) table.InsertIndexEntry("common", "shared", 50, 1, 1, nullptr, 0x24);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  uint32_t entries = 0, folders = 0;
  table.GetNbFile(entries);
  table.GetPathTable()->GetNbPath(folders);
  EXPECT_EQ(entries, uint32_t(kThreads * kPerThread + 1));
  EXPECT_EQ(folders, uint32_t(kFolders + 1));
  uint32_t references = 0;
  for (uint32_t i = 0; i < folders; ++i) {
    QELSysPathEntry* folder = nullptr;
    ASSERT_EQ(table.GetPathTable()->GetElem(folder, i), S_OK);
    references += folder->GetRefCount();
  }
  EXPECT_EQ(references, entries);
}

}  // namespace
