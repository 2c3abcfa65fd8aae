// The chains' node pool: blocks of every size stay apart while they live, whichever thread frees
// them, a thread keeps a bounded number of free bytes, and the rest of an ending thread's blocks
// serve the threads after it.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <veksys/blockpool.h>
#include <veksys/hashmaps.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using vek::AllocatePoolBlock;
using vek::FreePoolBlock;

struct Block {
  unsigned char* memory;
  size_t bytes;
  unsigned char fill;
};

Block Take(size_t bytes, unsigned char fill) {
  auto* memory = static_cast<unsigned char*>(AllocatePoolBlock(bytes));
  std::memset(memory, fill, bytes);
  return Block{memory, bytes, fill};
}

bool Intact(const Block& b) {
  for (size_t i = 0; i < b.bytes; ++i)
    if (b.memory[i] != b.fill) return false;
  return true;
}

// No two live blocks overlap.
bool Apart(std::vector<Block> blocks) {
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.memory < b.memory; });
  for (size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i - 1].memory + blocks[i - 1].bytes > blocks[i].memory) return false;
  return true;
}

TEST(NodePool, LiveBlocksOfEverySizeStayApartAndKeepTheirBytes) {
  std::vector<Block> live;
  for (int round = 0; round < 3; ++round) {
    for (size_t bytes = 1; bytes <= 600; bytes += 7) live.push_back(Take(bytes, static_cast<unsigned char>(bytes)));
    // Every other block back, then as many again: freed blocks are handed out anew.
    std::vector<Block> kept;
    for (size_t i = 0; i < live.size(); ++i) {
      if (i % 2 == 0) {
        ASSERT_TRUE(Intact(live[i]));
        FreePoolBlock(live[i].memory, live[i].bytes);
      } else {
        kept.push_back(live[i]);
      }
    }
    live = kept;
  }
  EXPECT_TRUE(Apart(live));
  for (const Block& b : live) {
    EXPECT_TRUE(Intact(b));
    FreePoolBlock(b.memory, b.bytes);
  }
  FreePoolBlock(nullptr, 24);  // a null block is nothing
}

TEST(NodePool, BlocksFreedOnOtherThreadsServeThemWithoutOverlap) {
  constexpr int kThreads = 4;
  constexpr int kBlocks = 40000;
  std::vector<std::vector<Block>> made(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kBlocks; ++i) made[t].push_back(Take(24 + 16 * (i % 3), static_cast<unsigned char>(t + 1)));
  // Each thread frees another's blocks, then takes as many of its own and checks them.
  std::vector<std::vector<Block>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (const Block& b : made[(t + 1) % kThreads]) FreePoolBlock(b.memory, b.bytes);
      for (int i = 0; i < kBlocks; ++i) taken[t].push_back(Take(24 + 16 * (i % 3), static_cast<unsigned char>(0x40 + t)));
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<Block> all;
  for (const auto& blocks : taken) all.insert(all.end(), blocks.begin(), blocks.end());
  EXPECT_TRUE(Apart(all));
  for (const Block& b : all) {
    ASSERT_TRUE(Intact(b));
    FreePoolBlock(b.memory, b.bytes);
  }
}

TEST(NodePool, AThreadKeepsABoundedNumberOfFreeBytes) {
  std::thread([] {
    std::vector<void*> blocks;
    for (int i = 0; i < 1600000; ++i) blocks.push_back(AllocatePoolBlock(32));  // 49 MiB
    for (void* block : blocks) FreePoolBlock(block, 32);
    EXPECT_LE(vek::PooledBlockBytesForTest(), size_t(32) << 20);
    // What went past the bound comes back for the next blocks.
    for (void*& block : blocks) block = AllocatePoolBlock(32);
    const std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (void* block : blocks) FreePoolBlock(block, 32);
  }).join();
}

// Made before the thread's first block, so destroyed after the thread's lists were handed on: its
// frees are those of an ending thread.
struct LateFrees {
  std::vector<void*> blocks;
  ~LateFrees() {
    for (void* block : blocks) vek::FreePoolBlock(block, 24);
  }
};

TEST(NodePool, BlocksFreedAfterAThreadHandedItsListsOnAreHandedOutOnce) {
  constexpr int kBlocks = 5000;
  for (int round = 0; round < 3; ++round) {
    std::thread([] {
      thread_local LateFrees late;
      for (int i = 0; i < kBlocks; ++i) late.blocks.push_back(AllocatePoolBlock(24));
      // Each holds the address of the next, as the nodes of a chain do.
      for (int i = 0; i < kBlocks; ++i) *static_cast<void**>(late.blocks[i]) = late.blocks[(i + 1) % kBlocks];
    }).join();
    // A fresh thread starts with empty lists, so it takes the shared blocks first.
    std::thread([] {
      std::vector<void*> taken;
      for (int i = 0; i < 3 * kBlocks; ++i) {
        taken.push_back(AllocatePoolBlock(24));
        std::memset(taken.back(), 0x5A, 24);
      }
      const std::set<void*> distinct(taken.begin(), taken.end());
      EXPECT_EQ(distinct.size(), taken.size());
      for (void* block : taken) FreePoolBlock(block, 24);
    }).join();
  }
}

TEST(NodePool, AMapBuiltOnOneThreadIsDestroyedOnAnother) {
  for (int round = 0; round < 4; ++round) {
    auto* map = new VEKSysTSHashMapOfIntToInt;
    std::thread([map] {
      for (int i = 0; i < 50000; ++i) map->Put(i * 7, i);
    }).join();
    int value = 0;
    ASSERT_EQ(map->Get(49999 * 7, value), S_OK);
    EXPECT_EQ(value, 49999);
    std::thread([map] { delete map; }).join();
  }
  // The ended threads' blocks serve a map of this one.
  VEKSysTSHashMapOfIntToInt here;
  for (int i = 0; i < 50000; ++i) here.Put(i, -i);
  int value = 0;
  ASSERT_EQ(here.Get(12345, value), S_OK);
  EXPECT_EQ(value, -12345);
  EXPECT_EQ(here.GetLength(), 50000);
}

}  // namespace
