// Prints the arena's bound on dead chunks kept with their memory, as the process's setting makes
// it, and the dead chunks kept after a tree of 64 chunks is built and destroyed: "bound kept".
#include <cstdio>
#include <vector>

#include "strings/block/block_arena.h"

int main() {
  using namespace vek::strings;
  std::vector<void*> blocks;
  {
    BlockArena arena;
    // 7 blocks of 8 KiB fill a chunk.
    for (int i = 0; i < 64 * 7; ++i) {
      void* block = arena.Allocate(8 << 10);
      if (block == nullptr) return 1;
      blocks.push_back(block);
    }
  }
  for (void* block : blocks) ReleaseArenaBlock(block);
  FlushArenaReleasesForTest();
  const ArenaChunkCounts counts = ArenaChunkCountsForTest();
  std::printf("%zu %zu\n", counts.warmLimit, counts.warm);
  return 0;
}
