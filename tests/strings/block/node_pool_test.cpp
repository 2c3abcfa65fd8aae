// The chains' node pool: blocks of every size stay apart while they live, whichever thread frees
// them, a thread keeps a bounded number of free bytes, and the rest of an ending thread's blocks
// serve the threads after it.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <veksys/blockpool.h>
#include <veksys/hashmaps.h>
#include <veksys/tsunicodestring.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "strings/block/sanitizer_build.h"

#if VEK_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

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

// Blocks freed in address order come back lowest first (the pool hands out the block freed last
// first), whatever order they were given in; blocks far apart are freed in the order given.
TEST(NodePool, BlocksFreedInAddressOrderComeBackLowestFirst) {
  const struct {
    size_t bytes;
    size_t count;
  } rows[] = {{240, 0}, {240, 1}, {240, 2}, {240, 63}, {240, 64}, {240, 65}, {232, 3000}, {256, 700}, {225, 257}};
  for (const auto& row : rows) {
    // A fresh thread, and sizes other tests do not use: the blocks are carved one after another.
    std::thread([row] {
      std::vector<void*> blocks;
      for (size_t i = 0; i < row.count; ++i) blocks.push_back(AllocatePoolBlock(row.bytes));
      std::vector<void*> given = blocks;
      for (size_t i = 0; i < given.size(); ++i) std::swap(given[i], given[(i * 7919 + 13) % given.size()]);
      const size_t before = vek::PooledBlockBytesForTest();
      vek::FreePoolBlocksInAddressOrder(given.data(), given.size(), row.bytes);
      EXPECT_EQ(vek::PooledBlockBytesForTest() - before, row.count * ((row.bytes + 15) / 16 * 16)) << row.bytes;
      std::vector<void*> again;
      for (size_t i = 0; i < row.count; ++i) again.push_back(AllocatePoolBlock(row.bytes));
      std::sort(blocks.begin(), blocks.end());
      EXPECT_EQ(again, blocks) << row.bytes << " " << row.count;
      for (void* block : again) FreePoolBlock(block, row.bytes);
    }).join();
  }
}

TEST(NodePool, BlocksFarApartOrOfTheHeapAreFreedAsGiven) {
  std::thread([] {
    // Two blocks with thousands between them: too few for their span, freed in the order given.
    std::vector<void*> run;
    for (int i = 0; i < 5000; ++i) run.push_back(AllocatePoolBlock(208));
    void* const given[] = {run.front(), run.back()};
    vek::FreePoolBlocksInAddressOrder(given, 2, 208);
    EXPECT_EQ(AllocatePoolBlock(208), run.back());
    EXPECT_EQ(AllocatePoolBlock(208), run.front());
    for (void* block : run) FreePoolBlock(block, 208);
    // Blocks past the pool's sizes go back to the heap (the sanitizer checks each is freed once).
    std::vector<void*> large;
    for (int i = 0; i < 300; ++i) large.push_back(AllocatePoolBlock(300 + i));
    for (int i = 0; i < 300; ++i) vek::FreePoolBlocksInAddressOrder(&large[static_cast<size_t>(i)], 1, 300 + static_cast<size_t>(i));
    std::vector<void*> same;
    for (int i = 0; i < 300; ++i) same.push_back(AllocatePoolBlock(400));
    vek::FreePoolBlocksInAddressOrder(same.data(), same.size(), 400);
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

// Blocks that travel between threads carry their serial and a fill drawn from it, so that a block
// handed to two owners at once shows as a broken stamp in one of them.
struct Stamped {
  unsigned char* memory;
  size_t bytes;
  uint64_t serial;
};

// Sizes across the classes, at and just past their bounds.
constexpr size_t kSizes[] = {17, 24, 32, 33, 48, 64, 100, 128, 129, 200, 255, 256};

Stamped TakeStamped(size_t bytes, uint64_t serial) {
  auto* memory = static_cast<unsigned char*>(AllocatePoolBlock(bytes));
  std::memcpy(memory, &serial, sizeof serial);
  std::memset(memory + sizeof serial, static_cast<unsigned char>(serial * 131 + 7), bytes - sizeof serial);
  return Stamped{memory, bytes, serial};
}

bool StampIntact(const Stamped& b) {
  uint64_t serial = 0;
  std::memcpy(&serial, b.memory, sizeof serial);
  if (serial != b.serial) return false;
  const auto fill = static_cast<unsigned char>(b.serial * 131 + 7);
  for (size_t i = sizeof serial; i < b.bytes; ++i)
    if (b.memory[i] != fill) return false;
  return true;
}

// Checks a block's stamp, then frees it; a broken stamp is counted.
void FreeStamped(const Stamped& b, std::atomic<int>& broken) {
  if (!StampIntact(b)) broken.fetch_add(1);
  FreePoolBlock(b.memory, b.bytes);
}

bool StampedApart(std::vector<Stamped> blocks) {
  std::sort(blocks.begin(), blocks.end(), [](const Stamped& a, const Stamped& b) { return a.memory < b.memory; });
  for (size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i - 1].memory + blocks[i - 1].bytes > blocks[i].memory) return false;
  return true;
}

uint64_t SerialOf(uint64_t thread, uint64_t n) { return thread << 32 | n; }

struct Mailbox {
  std::mutex lock;
  std::vector<Stamped> blocks;
  void Post(std::vector<Stamped>& sent) {
    std::lock_guard<std::mutex> hold(lock);
    blocks.insert(blocks.end(), sent.begin(), sent.end());
    sent.clear();
  }
  std::vector<Stamped> TakeAll() {
    std::lock_guard<std::mutex> hold(lock);
    return std::move(blocks);
  }
};

TEST(NodePoolThreads, BlocksPassedBetweenManyThreadsHaveOneOwnerEach) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  constexpr int kPerRound = 600;
  std::vector<Mailbox> boxes(kThreads);
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      uint64_t n = 0;
      std::vector<Stamped> sent;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) sent.push_back(TakeStamped(kSizes[(i + t) % std::size(kSizes)], SerialOf(t, n++)));
        // Each round to another thread, never to itself.
        boxes[(t + 1 + round % (kThreads - 1)) % kThreads].Post(sent);
        for (const Stamped& b : boxes[t].TakeAll()) FreeStamped(b, broken);
      }
      // The thread ends with the blocks of its last rounds still in other threads' boxes.
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<Stamped> left;
  for (Mailbox& box : boxes) {
    std::vector<Stamped> blocks = box.TakeAll();
    left.insert(left.end(), blocks.begin(), blocks.end());
  }
  EXPECT_TRUE(StampedApart(left));
  for (const Stamped& b : left) FreeStamped(b, broken);
  EXPECT_EQ(broken.load(), 0);
}

TEST(NodePoolThreads, WhatOneThreadFreesPastItsBoundServesTheThreadsAfterIt) {
  constexpr int kProducers = 8;
  constexpr int kBlocks = 40000;  // 128 bytes each: 41 MB in all, past one thread's bound
  std::vector<std::vector<Stamped>> made(kProducers);
  {
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < kBlocks; ++i) made[t].push_back(TakeStamped(128, SerialOf(t, i)));
      });
    for (std::thread& thread : producers) thread.join();  // ended, every block outstanding
  }
  std::atomic<int> broken{0};
  size_t heldAfterFrees = 0;
  std::thread([&] {
    for (const auto& blocks : made)
      for (const Stamped& b : blocks) FreeStamped(b, broken);
    heldAfterFrees = vek::PooledBlockBytesForTest();
  }).join();
  EXPECT_LE(heldAfterFrees, size_t(32) << 20);
  EXPECT_GT(heldAfterFrees, size_t(16) << 20);
  // Fresh threads start with empty lists, so they take from the shared stacks all at once.
  std::vector<std::vector<Stamped>> taken(kProducers);
  {
    std::vector<std::thread> takers;
    for (int t = 0; t < kProducers; ++t)
      takers.emplace_back([&, t] {
        for (int i = 0; i < kBlocks; ++i) taken[t].push_back(TakeStamped(128, SerialOf(kProducers + t, i)));
      });
    for (std::thread& thread : takers) thread.join();
  }
  std::vector<Stamped> all;
  for (const auto& blocks : taken) all.insert(all.end(), blocks.begin(), blocks.end());
  EXPECT_TRUE(StampedApart(all));
  for (const Stamped& b : all) FreeStamped(b, broken);
  EXPECT_EQ(broken.load(), 0);
}

// Made before a thread's first block, so destroyed after its lists were handed on.
std::atomic<int> g_lateBroken{0};
struct LateStamped {
  std::vector<Stamped> blocks;
  ~LateStamped() {
    for (const Stamped& b : blocks) FreeStamped(b, g_lateBroken);
  }
};

TEST(NodePoolThreads, ThreadsEndingWhileOthersStartHandOnEveryBlockOnce) {
  constexpr int kThreads = 24;
  constexpr int kWaves = 3;
  constexpr int kBlocks = 3000;
  std::mutex lock;
  std::vector<Stamped> outstanding;  // left by ended threads, freed here at the end
  std::atomic<int> broken{0};
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, id = uint64_t(wave * kThreads + t)] {
        thread_local LateStamped late;
        std::vector<Stamped> mine;
        for (int i = 0; i < kBlocks; ++i) mine.push_back(TakeStamped(kSizes[i % std::size(kSizes)], SerialOf(id, i)));
        // A third freed here, a third freed by the thread's own late destructor, a third left over.
        for (int i = 0; i < kBlocks; i += 3) FreeStamped(mine[i], broken);
        for (int i = 1; i < kBlocks; i += 3) late.blocks.push_back(mine[i]);
        std::lock_guard<std::mutex> hold(lock);
        for (int i = 2; i < kBlocks; i += 3) outstanding.push_back(mine[i]);
      });
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_TRUE(StampedApart(outstanding));
  for (const Stamped& b : outstanding) FreeStamped(b, broken);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(g_lateBroken.load(), 0);
}

TEST(NodePoolThreads, MapsBuiltOnSomeThreadsAreCheckedAndDestroyedOnOthers) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 6;
  constexpr int kKeys = 8000;
  struct Built {
    VEKSysTSHashMapOfIntToInt* ints;
    VEKSysTSHashMapOfUnicodeStringToInt* texts;
    int seed;
  };
  struct Box {
    std::mutex lock;
    std::vector<Built> maps;
  };
  std::vector<Box> boxes(kThreads);
  std::atomic<int> wrong{0};
  auto check = [&](const Built& m) {
    if (m.ints->GetLength() != kKeys || m.texts->GetLength() != kKeys / 8) wrong.fetch_add(1);
    for (int i = 0; i < kKeys; i += 97) {
      int value = 0;
      if (m.ints->Get(i * 3 + m.seed, value) != S_OK || value != i) wrong.fetch_add(1);
    }
    for (int i = 0; i < kKeys / 8; i += 13) {
      int value = 0;
      const std::string key = "k" + std::to_string(m.seed) + "/" + std::to_string(i);
      if (m.texts->Get(VEKSysTSUnicodeString(key.c_str()), value) != S_OK || value != i) wrong.fetch_add(1);
    }
    delete m.ints;
    delete m.texts;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Built m{new VEKSysTSHashMapOfIntToInt, new VEKSysTSHashMapOfUnicodeStringToInt, t * 100 + round};
        for (int i = 0; i < kKeys; ++i) m.ints->Put(i * 3 + m.seed, i);
        for (int i = 0; i < kKeys / 8; ++i) {
          const std::string key = "k" + std::to_string(m.seed) + "/" + std::to_string(i);
          m.texts->Put(VEKSysTSUnicodeString(key.c_str()), i);
        }
        Box& to = boxes[(t + 1) % kThreads];
        {
          std::lock_guard<std::mutex> hold(to.lock);
          to.maps.push_back(m);
        }
        std::vector<Built> received;
        {
          std::lock_guard<std::mutex> hold(boxes[t].lock);
          received.swap(boxes[t].maps);
        }
        for (const Built& r : received) check(r);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (Box& box : boxes)
    for (const Built& m : box.maps) check(m);
  EXPECT_EQ(wrong.load(), 0);
}

// Under the address sanitizer the pool's blocks are watched as heap blocks are.
class NodePoolPoison : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VEK_ADDRESS_SANITIZER) GTEST_SKIP() << "only the address sanitizer watches the pool's blocks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

volatile unsigned char g_sink;
void ReadByte(const void* at) { g_sink = *static_cast<const volatile unsigned char*>(at); }

TEST_F(NodePoolPoison, AUseAfterFreeIsReported) {
  EXPECT_DEATH(
      {
        void* block = AllocatePoolBlock(48);
        FreePoolBlock(block, 48);
        ReadByte(static_cast<char*>(block) + 20);
      },
      "use-after-poison");
  // Also for a block freed on another thread than the one that took it.
  EXPECT_DEATH(
      {
        void* block = AllocatePoolBlock(64);
        std::thread([block] { FreePoolBlock(block, 64); }).join();
        ReadByte(block);
      },
      "use-after-poison");
}

TEST_F(NodePoolPoison, ASecondFreeIsReported) {
  EXPECT_DEATH(
      {
        void* block = AllocatePoolBlock(32);
        FreePoolBlock(block, 32);
        FreePoolBlock(block, 32);
      },
      "use-after-poison");
}

TEST_F(NodePoolPoison, AReadPastTheBytesAskedForIsReported) {
  // 40 bytes asked for lie in a 48-byte block; a full block is followed by a poisoned grain.
  for (const auto& [bytes, at] : {std::pair<size_t, size_t>{40, 40}, {48, 48}, {256, 256}, {17, 17}}) {
    void* block = AllocatePoolBlock(bytes);
    ReadByte(static_cast<char*>(block) + at - 1);
    EXPECT_DEATH(ReadByte(static_cast<char*>(block) + at), "use-after-poison") << bytes;
    FreePoolBlock(block, bytes);
  }
}

// The leak checker's verdict now, or -1 without the address sanitizer.
int LeaksNow() {
#if VEK_ADDRESS_SANITIZER
  return __lsan_do_recoverable_leak_check();
#else
  return -1;
#endif
}

TEST_F(NodePoolPoison, TheLeakCheckerSeesThroughTheNodes) {
  // Heap blocks whose only pointers are in live nodes are no leaks.
  static VEKSysTSHashMapOfIntToVoidPtr* map = new VEKSysTSHashMapOfIntToVoidPtr;
  for (int k = 0; k < 1000; ++k) map->Put(k, ::operator new(64));
  EXPECT_EQ(LeaksNow(), 0);
  map->DeleteAllAndThis();
  map = nullptr;
  // A pointer left in a freed node hides no leak.
  EXPECT_EXIT(
      {
        if (LeaksNow() != 0) std::_Exit(4);
        [] [[gnu::noinline]] {
          void* block = AllocatePoolBlock(48);
          static_cast<void**>(block)[3] = std::malloc(100);  // past the words the pool links by
          FreePoolBlock(block, 48);
        }();
        std::_Exit(LeaksNow() != 0 ? 3 : 0);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace

