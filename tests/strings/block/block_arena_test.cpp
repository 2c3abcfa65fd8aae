// The block arena: blocks carved in order, refusals, and chunks that go back only when the last
// of their blocks does, after the arena itself is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "strings/block/block_arena.h"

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
