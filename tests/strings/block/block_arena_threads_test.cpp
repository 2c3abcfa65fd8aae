// Blocks of one thread's arena returned by other threads, and counts a thread still holds when it
// ends.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "strings/block/block_arena.h"

namespace {

using vek::strings::ArenaChunksInUseForTest;
using vek::strings::BlockArena;
using vek::strings::FlushArenaReleasesForTest;
using vek::strings::ReleaseArenaBlock;

TEST(BlockArenaThreads, OtherThreadsReturnTheBlocksAndTheChunksGoBack) {
  FlushArenaReleasesForTest();
  const size_t before = ArenaChunksInUseForTest();
  constexpr int kThreads = 4;
  std::vector<std::vector<char*>> shares(kThreads);
  {
    BlockArena arena;
    for (int i = 0; i < 3000; ++i) {
      char* block = static_cast<char*>(arena.Allocate(96));
      ASSERT_NE(block, nullptr);
      std::memset(block, i % kThreads, 96);
      // Interleaved, so that the threads return blocks of the same chunks at the same time.
      shares[i % kThreads].push_back(block);
    }
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (char* block : shares[t]) {
        if (block[0] != char(t) || block[95] != char(t)) ++wrong[t];
        ReleaseArenaBlock(block);
      }
      // The thread ends holding the count of its last chunk: its end hands it over.
    });
  }
  for (auto& thread : threads) thread.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  EXPECT_EQ(ArenaChunksInUseForTest(), before);
}

}  // namespace
