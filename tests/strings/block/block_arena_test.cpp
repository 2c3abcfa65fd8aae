// The block arena: blocks carved in order, refusals, and chunks that go back only when the last
// of their blocks does, after the arena itself is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "strings/block/block_arena.h"
#include "tests/support/probe.h"

namespace {

using vek::strings::ArenaChunksInUseForTest;
using vek::strings::BlockArena;
using vek::strings::FlushArenaReleasesForTest;
using vek::strings::ReleaseArenaBlock;

TEST(BlockArena, CarvesAlignedBlocksInOrderAndRefusesWhatDoesNotFit) {
  BlockArena arena;
  struct Case {
    size_t bytes;
    bool given;
  } cases[] = {{1, true}, {24, true}, {57, true}, {BlockArena::kLargestBlock, true},
               {0, false}, {BlockArena::kLargestBlock + 1, false}};
  std::vector<void*> blocks;
  for (const Case& c : cases) {
    void* block = arena.Allocate(c.bytes);
    EXPECT_EQ(block != nullptr, c.given) << c.bytes << " bytes";
    if (block == nullptr) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    std::memset(block, 0xA5, c.bytes);  // the whole block is writable
    blocks.push_back(block);
  }
  // Blocks of one chunk follow each other: a tree is laid out as it is built.
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(static_cast<char*>(blocks[1]), static_cast<char*>(blocks[0]) + 8);
  EXPECT_EQ(static_cast<char*>(blocks[2]), static_cast<char*>(blocks[1]) + 24);
  for (void* block : blocks) ReleaseArenaBlock(block);
  FlushArenaReleasesForTest();
}

TEST(BlockArena, ChunksGoBackWithTheirLastBlockNotWithTheArena) {
  FlushArenaReleasesForTest();
  const size_t before = ArenaChunksInUseForTest();
  std::vector<char*> blocks;
  {
    BlockArena arena;
    // About four chunks of blocks, each marked with its index.
    for (int i = 0; i < 4 * 64 * 1024 / 256; ++i) {
      char* block = static_cast<char*>(arena.Allocate(256));
      ASSERT_NE(block, nullptr);
      std::memset(block, i & 0x7F, 256);
      blocks.push_back(block);
    }
    EXPECT_GE(ArenaChunksInUseForTest(), before + 4);
  }
  // The arena is gone; every block still holds what was written.
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i][0], char(i & 0x7F));
    ASSERT_EQ(blocks[i][255], char(i & 0x7F));
  }
  const size_t filled = ArenaChunksInUseForTest();
  // One block kept: its chunk stays, the others go.
  char* kept = blocks[blocks.size() / 2];
  for (char* block : blocks)
    if (block != kept) ReleaseArenaBlock(block);
  FlushArenaReleasesForTest();
  EXPECT_EQ(ArenaChunksInUseForTest(), before + 1);
  EXPECT_LT(ArenaChunksInUseForTest(), filled);
  EXPECT_EQ(kept[0], char((blocks.size() / 2) & 0x7F));
  ReleaseArenaBlock(kept);
  FlushArenaReleasesForTest();
  EXPECT_EQ(ArenaChunksInUseForTest(), before);
}

TEST(BlockArena, ReturnsBeforeTheArenaStopsLeaveTheChunkInUse) {
  FlushArenaReleasesForTest();
  const size_t before = ArenaChunksInUseForTest();
  {
    BlockArena arena;
    void* first = arena.Allocate(64);
    ASSERT_NE(first, nullptr);
    ReleaseArenaBlock(first);
    FlushArenaReleasesForTest();
    // Every block handed out so far is back, yet the arena still fills the chunk.
    EXPECT_EQ(ArenaChunksInUseForTest(), before + 1);
    void* second = arena.Allocate(64);
    ASSERT_NE(second, nullptr);
    std::memset(second, 1, 64);
    ReleaseArenaBlock(second);
  }
  FlushArenaReleasesForTest();
  EXPECT_EQ(ArenaChunksInUseForTest(), before);
}

// A batch counts the returns of a walk per chunk and hands each count to the thread's own when
// it moves on or ends; memory of no arena is left to its owner.
TEST(BlockArena, ABatchOfReturnsHandsEachChunkItsCount) {
  FlushArenaReleasesForTest();
  const size_t before = ArenaChunksInUseForTest();
  std::vector<void*> blocks;
  {
    BlockArena arena;
    for (int i = 0; i < 3 * 64 * 1024 / 512; ++i) blocks.push_back(arena.Allocate(512));
  }
  ASSERT_GE(ArenaChunksInUseForTest(), before + 3);
  int outside = 0;
  {
    vek::strings::ArenaReleaseBatch batch;
    EXPECT_FALSE(batch.Release(&outside));
    // Every second block, then the others backwards: the walk moves between chunks often.
    for (size_t i = 0; i < blocks.size(); i += 2) EXPECT_TRUE(batch.Release(blocks[i]));
    for (size_t i = blocks.size(); i-- > 0;)
      if (i % 2 == 1) {
        EXPECT_TRUE(batch.Release(blocks[i]));
      }
  }
  FlushArenaReleasesForTest();
  EXPECT_EQ(ArenaChunksInUseForTest(), before);
}

}  // namespace

namespace {

using vek::strings::ArenaChunkCounts;
using vek::strings::ArenaChunkCountsForTest;
using vek::strings::SetArenaWarmLimitForTest;

constexpr size_t kBlocksPerChunk = 7;  // of 8 KiB, after the chunk's header
constexpr size_t kBlockBytes = size_t(8) << 10;
constexpr size_t kFloor = 256;  // dead chunks always kept, within the bound

// Builds a tree of about chunks chunks, every byte written, and destroys it.
void BuildAndDestroy(size_t chunks) {
  std::vector<void*> blocks;
  {
    BlockArena arena;
    for (size_t i = 0; i < chunks * kBlocksPerChunk; ++i) {
      void* block = arena.Allocate(kBlockBytes);
      ASSERT_NE(block, nullptr);
      std::memset(block, int(i), kBlockBytes);
      blocks.push_back(block);
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const unsigned char* bytes = static_cast<const unsigned char*>(blocks[i]);
    ASSERT_EQ(bytes[0], static_cast<unsigned char>(i));
    ASSERT_EQ(bytes[kBlockBytes - 1], static_cast<unsigned char>(i));
  }
  for (void* block : blocks) ReleaseArenaBlock(block);
  FlushArenaReleasesForTest();
}

// One chunk taken and given back: one acquisition of a small tree.
void SmallTree() {
  {
    BlockArena arena;
    void* block = arena.Allocate(64);
    ASSERT_NE(block, nullptr);
    ReleaseArenaBlock(block);
  }
  FlushArenaReleasesForTest();
}

// Memory of this process handed back lazily and not yet taken, in KiB; -1 when the system does
// not say.
long LazyFreeKiB() {
  FILE* file = std::fopen("/proc/self/smaps_rollup", "r");
  if (file == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, file) != nullptr)
    if (std::sscanf(line, "LazyFree: %ld kB", &kib) == 1) break;
  std::fclose(file);
  return kib;
}

// Restores the bound a test changed.
struct WarmLimit {
  explicit WarmLimit(size_t chunks) : old(SetArenaWarmLimitForTest(chunks)) {}
  ~WarmLimit() { SetArenaWarmLimitForTest(old); }
  size_t old;
};

TEST(BlockArenaWarmChunks, TheBoundHoldsBelowAtAndAboveTheTreesSize) {
  constexpr size_t kTree = 400;  // above the floor, so that only the bound and the tree decide
  FlushArenaReleasesForTest();
  const size_t inUse = ArenaChunksInUseForTest();
  const size_t bounds[] = {0, 1, kFloor - 1, kFloor, kTree - 1, kTree, kTree + 1, 4 * kTree};
  for (size_t bound : bounds) {
    SCOPED_TRACE(bound);
    WarmLimit limit(0);  // no chunk kept from before
    ASSERT_EQ(ArenaChunkCountsForTest().warm, 0u);
    SetArenaWarmLimitForTest(bound);
    BuildAndDestroy(kTree);
    const ArenaChunkCounts counts = ArenaChunkCountsForTest();
    EXPECT_EQ(counts.inUse, inUse);
    EXPECT_EQ(counts.warmLimit, bound);
    EXPECT_EQ(counts.warm, std::min(bound, kTree));
    EXPECT_GE(counts.cold + counts.warm, kTree);
  }
}

TEST(BlockArenaWarmChunks, ALargeTreeIsKeptWhileSuchTreesComeAndHandedBackWhenOnlySmallOnesDo) {
  constexpr size_t kTree = 600;
  WarmLimit limit(0);
  SetArenaWarmLimitForTest(4 * kTree);
  BuildAndDestroy(kTree);
  ASSERT_EQ(ArenaChunkCountsForTest().warm, kTree);
  // The same tree again is built from the kept chunks and gives them all back.
  const size_t cold = ArenaChunkCountsForTest().cold;
  BuildAndDestroy(kTree);
  EXPECT_EQ(ArenaChunkCountsForTest().warm, kTree);
  EXPECT_EQ(ArenaChunkCountsForTest().cold, cold);
  // Small trees for a while keep what the last large one used...
  for (int i = 0; i < 100; ++i) SmallTree();
  EXPECT_EQ(ArenaChunkCountsForTest().warm, kTree);
  // ...and once two rounds have seen no large tree, the kept chunks come down to the floor.
  for (size_t i = 0; i < 4 * kTree && ArenaChunkCountsForTest().warm > kFloor; ++i) SmallTree();
  const ArenaChunkCounts counts = ArenaChunkCountsForTest();
  EXPECT_EQ(counts.warm, kFloor);
  EXPECT_GE(counts.cold, cold + kTree - kFloor);
  // A large tree again is kept again.
  BuildAndDestroy(kTree);
  EXPECT_EQ(ArenaChunkCountsForTest().warm, kTree);
}

TEST(BlockArenaWarmChunks, ChunksBeyondTheBoundHandTheirMemoryBack) {
  constexpr size_t kTree = 320;  // 20 MiB
  WarmLimit limit(0);
  SetArenaWarmLimitForTest(kTree);
  BuildAndDestroy(kTree);
  ASSERT_EQ(ArenaChunkCountsForTest().warm, kTree);
  const long before = LazyFreeKiB();
  if (before < 0) GTEST_SKIP() << "the system does not report lazily freed memory";
  // Lowering the bound hands the memory of the chunks beyond it back, but for the page that
  // holds a chunk's link in the list.
  SetArenaWarmLimitForTest(kTree / 4);
  EXPECT_EQ(ArenaChunkCountsForTest().warm, kTree / 4);
  const long handed = LazyFreeKiB() - before;
  EXPECT_GE(handed, long(kTree - kTree / 4) * 48) << "KiB handed back";
  // They are still usable: a tree built over them reads back what it writes.
  SetArenaWarmLimitForTest(kTree);
  BuildAndDestroy(kTree);
  EXPECT_EQ(ArenaChunkCountsForTest().warm, kTree);
}

TEST(BlockArenaWarmChunks, TheSettingSetsTheBoundInBytes) {
  struct Case {
    const char* value;  // null: unset
    const char* expected;
  } cases[] = {
      {nullptr, "4096 64\n"},               // 256 MiB
      {"0", "0 0\n"},                       // nothing kept
      {"65535", "0 0\n"},                   // below one chunk
      {"65536", "1 1\n"},
      {"1048576", "16 16\n"},
      {"4194304", "64 64\n"},               // the whole tree
      {"8388608", "128 64\n"},
      {"17179869184000", "262144 64\n"},    // past the reserved range: all of it
      {"16MiB", "4096 64\n"},               // not a count: the default
      {"-1", "4096 64\n"},
      {"99999999999999999999", "4096 64\n"},  // past 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    std::vector<std::string> env, unset;
    if (c.value == nullptr) {
      unset.push_back("VEKBlockArenaWarmBytes");
    } else {
      env.push_back(std::string("VEKBlockArenaWarmBytes=") + c.value);
    }
    const vek::test::ProbeResult r = vek::test::RunProbe("block_arena_probe", {}, env, unset);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

}  // namespace
