// The block arena: blocks of one large tree (string blocks, element storage, parts) carved in
// order from 64 KiB chunks, so that building the tree rarely reaches the heap and walking or
// destroying it reads memory in sequence. Internal to the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <veksys/export.h>

namespace vek::strings {

struct ArenaChunk;

// One filler of chunks, used by one thread at a time. A block stays valid until it is returned
// with ReleaseArenaBlock, whatever happens to the arena: a chunk is counted by the blocks it
// handed out and goes back when the last of them does (from any thread), so a block taken out
// of a tree outlives the tree and the arena without a copy. Exported for the tests only.
class VEK_API BlockArena {
 public:
  BlockArena() = default;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;
  ~BlockArena();  // stops filling; the blocks handed out stay valid

  // bytes rounded up to 8, 8-aligned; null for blocks of more than kLargestBlock bytes or when
  // no chunk can be had (the caller then takes the heap).
  void* Allocate(size_t bytes) noexcept {
    bytes = (bytes + 7) & ~size_t{7};
    if (bytes - 1 < kLargestBlock && size_t(m_end - m_next) >= bytes) [[likely]] {
      void* block = m_next;
      m_next += bytes;
      ++m_handed;
      return block;
    }
    return AllocateSlow(bytes);
  }

  static constexpr size_t kLargestBlock = 16 << 10;

 private:
  void* AllocateSlow(size_t bytes) noexcept;
  void Seal() noexcept;

  ArenaChunk* m_chunk = nullptr;
  char* m_next = nullptr;
  char* m_end = nullptr;
  int64_t m_handed = 0;
  bool m_refused = false;  // no chunk could be had: the rest of the tree takes the heap
};

namespace detail {
// The reserved range of every chunk; both zero until the first arena asks for a chunk.
extern std::atomic<uintptr_t> g_arenaBegin;
extern std::atomic<uintptr_t> g_arenaSize;
}  // namespace detail

// True when memory is a block of an arena: a range test on the reserved address space, which
// reads nothing of the block.
inline bool InBlockArena(const void* memory) noexcept {
  const uintptr_t p = reinterpret_cast<uintptr_t>(memory);
  return p - detail::g_arenaBegin.load(std::memory_order_relaxed) < detail::g_arenaSize.load(std::memory_order_relaxed);
}

// Returns a block of any arena, from any thread. A thread counts the returns to the chunk it
// returned to last and hands the count over when it moves to another chunk or ends, so that
// destroying a tree costs one atomic step per chunk rather than one per block.
VEK_API void ReleaseArenaBlock(void* memory) noexcept;

constexpr size_t kArenaChunkSize = size_t(64) << 10;

// The returns of one walk that frees many blocks at once (a tree being destroyed): counted here
// per chunk, without the thread-local lookup of ReleaseArenaBlock, and handed to the chunk when
// the walk moves to another chunk or the batch ends. Used by one thread; exported for the tests.
class VEK_API ArenaReleaseBatch {
 public:
  ArenaReleaseBatch() noexcept;
  ~ArenaReleaseBatch() { Flush(); }
  ArenaReleaseBatch(const ArenaReleaseBatch&) = delete;
  ArenaReleaseBatch& operator=(const ArenaReleaseBatch&) = delete;

  // Counts memory's return when it is an arena block; false (nothing done) for any other block.
  // The range read at construction holds for every block that existed then.
  bool Release(void* memory) noexcept {
    const uintptr_t p = reinterpret_cast<uintptr_t>(memory);
    if (p - m_begin >= m_size) return false;
    const uintptr_t chunk = p & ~(kArenaChunkSize - 1);
    if (chunk == m_chunk) [[likely]] {
      ++m_count;
      return true;
    }
    MoveTo(chunk);
    return true;
  }
  void Flush() noexcept;

 private:
  void MoveTo(uintptr_t chunk) noexcept;

  uintptr_t m_begin;
  uintptr_t m_size;
  uintptr_t m_chunk = 0;
  int64_t m_count = 0;
};

// Test hooks: chunks of the arenas now in use (handed out and not yet all returned, including
// the chunk whose count the calling thread still holds), and a hand-over of that count.
VEK_API size_t ArenaChunksInUseForTest();
VEK_API void FlushArenaReleasesForTest();

// Test hooks: the chunk lists (in use, dead with their memory, dead with it handed back lazily,
// the bound of the second in chunks), and a new bound in chunks in place of the setting's,
// which answers the old one; warm chunks beyond a lowered bound hand their memory back at once.
struct ArenaChunkCounts {
  size_t inUse;
  size_t warm;
  size_t cold;
  size_t warmLimit;
};
VEK_API ArenaChunkCounts ArenaChunkCountsForTest();
VEK_API size_t SetArenaWarmLimitForTest(size_t chunks);

}  // namespace vek::strings
