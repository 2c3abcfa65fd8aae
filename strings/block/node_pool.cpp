// The size-class pool of small blocks behind the chains' nodes (lists, sets and hash maps) and the
// consumer's items.
//
// Each thread keeps a free list per class of 16-byte grain. Blocks are carved in order from one
// reserved range, a 64 KiB piece per thread at a time, so that a map's nodes lie together and a
// new node costs a few instructions instead of a heap call. A block may be freed on any thread: it
// joins that thread's list, and since every carved block keeps its class for good, no block ever
// reaches a list of another size. A thread keeps a bounded number of bytes; blocks past the bound
// go, 256 at a time, to a shared stack of their class, which a thread with an empty list takes
// from before it carves. An ending thread hands its lists and the rest of its piece to the shared
// stacks. Once the range is used up the heap serves the blocks, and such a block past the bound
// goes back to the heap. Under the address sanitizer a free block is poisoned (so that a use after
// free and a second free are reported, and a pointer left in it hides no leak), every carved block
// is followed by a poisoned grain that catches an overrun, and the range is a root of the leak
// checker, since the nodes there hold the only pointers to much of the heap.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include <veksys/blockpool.h>

#include "platform/fs/address_space.h"
#include "strings/block/sanitizer_build.h"

#if VEK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include <cstring>
#endif

namespace vek {
namespace {

constexpr size_t kGrain = 16;
constexpr size_t kRedZone = VEK_ADDRESS_SANITIZER ? kGrain : 0;  // after each carved block
// Classes 1 to 15: blocks of 32 to 256 bytes (17 to 256 asked for), so that every pooled block has
// room for the three words of a batch head; smaller blocks come from the heap.
constexpr size_t kClassCount = 16;
constexpr size_t kCacheBound = size_t(32) << 20;  // bytes one thread's lists keep
constexpr uint32_t kBatch = 256;                 // blocks moved to a shared stack at once
constexpr size_t kRange = size_t(1) << 30;
constexpr size_t kPiece = size_t(64) << 10;
constexpr size_t kCommitStep = size_t(4) << 20;

inline size_t ClassOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }
inline bool Pooled(size_t k) { return k - 1 < kClassCount - 1; }
inline size_t SizeOf(size_t k) { return (k + 1) * kGrain; }

// Bytes the address sanitizer must (Show) or must not (Hide) let the program reach.
inline void Show([[maybe_unused]] void* at, [[maybe_unused]] size_t bytes) {
#if VEK_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#endif
}
inline void Hide([[maybe_unused]] void* at, [[maybe_unused]] size_t bytes) {
#if VEK_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
}

// A word of a free block (the pool's own links), reached past the poison.
inline void* Word(void* block, int word = 0) {
  void** slot = static_cast<void**>(block) + word;
  Show(slot, sizeof(void*));
  void* value = *slot;
  Hide(slot, sizeof(void*));
  return value;
}
inline void SetWord(void* block, void* value, int word = 0) {
  void** slot = static_cast<void**>(block) + word;
  Show(slot, sizeof(void*));
  *slot = value;
  Hide(slot, sizeof(void*));
}

// A block given out: only the bytes asked for may be reached.
inline void* HandOut(void* block, [[maybe_unused]] size_t bytes) {
  Show(block, bytes);
  return block;
}
// A block given back, before the pool links it. The scrub reaches every byte the caller had, so
// the sanitizer reports a block freed twice. (The leak checker skips poisoned words: a pointer left
// in a free block hides no leak.)
inline void TakeBack([[maybe_unused]] void* block, [[maybe_unused]] size_t bytes, [[maybe_unused]] size_t size) {
#if VEK_ADDRESS_SANITIZER
  std::memset(block, 0, bytes);
  Hide(block, size);
#endif
}

// A chain of free blocks linked through their first word.
struct FreeList {
  void* head;
  uint32_t count;
};

struct NodeCache {
  FreeList lists[kClassCount];
  FreeList outgoing[kClassCount];  // past the bound, gathered for the shared stack
  size_t held;                     // bytes in lists
  int state;                       // 0 not set up, 1 on, -1 gone (the thread is ending)
  char* carveNext;
  char* carveEnd;
};

// A batch is a chain whose head also holds, in its second and third words, the next batch of the
// stack and its own length.
struct Shared {
  std::mutex lock;
  void* batches[kClassCount] = {};
  void* leftovers = nullptr;  // rests of pieces: first word the next rest, second its end
  bool reserved = false;
  uintptr_t next = 0, committed = 0, end = 0;
  std::atomic<bool> usedUp{false};
};

Shared& TheShared() {
  static Shared* shared = new Shared;  // never destroyed: blocks may come back during exit
  return *shared;
}

// Batches per class in the shared stacks, read without the lock so that a thread that carves
// does not take it for every block.
constinit std::atomic<uint32_t> g_batchCount[kClassCount] = {};
std::atomic<uintptr_t> g_rangeBegin{0};
std::atomic<uintptr_t> g_rangeSize{0};

inline bool IsCarved(const void* block) {
  const uintptr_t size = g_rangeSize.load(std::memory_order_acquire);
  return reinterpret_cast<uintptr_t>(block) - g_rangeBegin.load(std::memory_order_relaxed) < size;
}

void PushBatch(size_t k, FreeList chain) noexcept {
  if (chain.head == nullptr) return;
  Shared& s = TheShared();
  std::lock_guard<std::mutex> hold(s.lock);
  SetWord(chain.head, s.batches[k], 1);
  SetWord(chain.head, reinterpret_cast<void*>(uintptr_t(chain.count)), 2);
  s.batches[k] = chain.head;
  g_batchCount[k].fetch_add(1, std::memory_order_relaxed);
}

FreeList PopBatch(size_t k) noexcept {
  Shared& s = TheShared();
  if (g_batchCount[k].load(std::memory_order_relaxed) == 0) return FreeList{};
  std::lock_guard<std::mutex> hold(s.lock);
  void* head = s.batches[k];
  if (head == nullptr) return FreeList{};
  s.batches[k] = Word(head, 1);
  g_batchCount[k].fetch_sub(1, std::memory_order_relaxed);
  return FreeList{head, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Word(head, 2)))};
}

// A fresh piece for the cache, or false once the range is used up or refused.
bool TakePiece(NodeCache& cache) noexcept {
  Shared& s = TheShared();
  if (s.usedUp.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.leftovers != nullptr) {
    char* rest = static_cast<char*>(s.leftovers);
    s.leftovers = Word(rest);
    cache.carveNext = rest;
    cache.carveEnd = static_cast<char*>(Word(rest, 1));
    return true;
  }
  if (!s.reserved) {
    s.reserved = true;
    if (void* range = vek::platform::ReserveAddressSpace(kRange)) {
      s.next = s.committed = reinterpret_cast<uintptr_t>(range);
      s.end = s.next + kRange;
      // The size last: a thread that sees it sees the beginning too.
      g_rangeBegin.store(s.next, std::memory_order_relaxed);
      g_rangeSize.store(kRange, std::memory_order_release);
#if VEK_ADDRESS_SANITIZER
      __lsan_register_root_region(range, kRange);
#endif
    }
  }
  if (s.next + kPiece > s.end) {
    s.usedUp.store(true, std::memory_order_relaxed);
    return false;
  }
  if (s.next + kPiece > s.committed) {
    if (!vek::platform::CommitPages(reinterpret_cast<void*>(s.committed), kCommitStep)) return false;
    s.committed += kCommitStep;
  }
  cache.carveNext = reinterpret_cast<char*>(s.next);
  cache.carveEnd = cache.carveNext + kPiece;
  s.next += kPiece;
  Hide(cache.carveNext, kPiece);
  return true;
}

void GiveBackPiece(NodeCache& cache) noexcept {
  char* const rest = cache.carveNext;
  char* const end = cache.carveEnd;
  cache.carveNext = cache.carveEnd = nullptr;
  if (size_t(end - rest) < SizeOf(kClassCount - 1)) return;
  Shared& s = TheShared();
  std::lock_guard<std::mutex> hold(s.lock);
  SetWord(rest, s.leftovers);
  SetWord(rest, end, 1);
  s.leftovers = rest;
  s.usedUp.store(false, std::memory_order_relaxed);
}

constinit thread_local NodeCache t_cache{};

struct Reaper {
  ~Reaper() {
    NodeCache& cache = t_cache;
    cache.state = -1;
    for (size_t k = 1; k < kClassCount; ++k) {
      PushBatch(k, cache.lists[k]);
      PushBatch(k, cache.outgoing[k]);
      cache.lists[k] = cache.outgoing[k] = FreeList{};
    }
    cache.held = 0;
    GiveBackPiece(cache);
  }
};
thread_local Reaper t_reaper;

// The cache of the calling thread, set up on first use; null once the thread is ending.
NodeCache* UsableCache(NodeCache& cache) noexcept {
  if (cache.state > 0) [[likely]]
    return &cache;
  if (cache.state < 0) return nullptr;
  (void)&t_reaper;  // constructs the reaper, which hands the lists on when the thread ends
  cache.state = 1;
  return &cache;
}

// Every allocation but one from a non-empty list of the calling thread.
[[gnu::noinline]] void* AllocateSlow(size_t bytes) {
  const size_t k = ClassOf(bytes);
  if (!Pooled(k)) return ::operator new(bytes);
  const size_t size = SizeOf(k);
  NodeCache* cache = UsableCache(t_cache);
  if (cache == nullptr) return ::operator new(size);
  FreeList& list = cache->lists[k];
  if (list.head == nullptr) {
    FreeList taken = cache->outgoing[k];
    cache->outgoing[k] = FreeList{};
    if (taken.head == nullptr) taken = PopBatch(k);
    if (taken.head != nullptr) {
      list = taken;
      cache->held += size_t(taken.count) * size;
    }
  }
  if (void* block = list.head) {
    list.head = Word(block);
    --list.count;
    cache->held -= size;
    return HandOut(block, bytes);
  }
  if (size_t(cache->carveEnd - cache->carveNext) < size + kRedZone && !TakePiece(*cache))
    return ::operator new(size);
  void* block = cache->carveNext;
  cache->carveNext += size + kRedZone;
  return HandOut(block, bytes);
}

// Every free but one onto a list of the calling thread within the bound.
[[gnu::noinline]] void FreeSlow(void* block, size_t bytes) noexcept {
  const size_t k = ClassOf(bytes);
  if (!Pooled(k)) {
    ::operator delete(block);
    return;
  }
  const size_t size = SizeOf(k);
  NodeCache* cache = UsableCache(t_cache);
  const bool carved = IsCarved(block);
  if (!carved && (cache == nullptr || cache->held + size > kCacheBound)) {
    Show(block, size);  // a heap block of the whole class size
    ::operator delete(block);
    return;
  }
  TakeBack(block, bytes, size);
  if (cache == nullptr) {
    SetWord(block, nullptr);  // a batch of one: its chain ends here
    PushBatch(k, FreeList{block, 1});
    return;
  }
  if (cache->held + size <= kCacheBound) {
    FreeList& list = cache->lists[k];
    SetWord(block, list.head);
    list.head = block;
    ++list.count;
    cache->held += size;
    return;
  }
  FreeList& out = cache->outgoing[k];
  SetWord(block, out.head);
  out.head = block;
  if (++out.count == kBatch) {
    PushBatch(k, out);
    out = FreeList{};
  }
}

}  // namespace

void* AllocatePoolBlock(size_t bytes) {
  const size_t k = ClassOf(bytes);
  NodeCache& cache = t_cache;
  if (Pooled(k) && cache.state > 0) [[likely]] {
    FreeList& list = cache.lists[k];
    if (void* block = list.head) [[likely]] {
      list.head = Word(block);
      --list.count;
      cache.held -= SizeOf(k);
      return HandOut(block, bytes);
    }
    // An empty list with nothing gathered for the shared stack: carve, when no batch waits.
    if (cache.outgoing[k].head == nullptr && size_t(cache.carveEnd - cache.carveNext) >= SizeOf(k) + kRedZone &&
        g_batchCount[k].load(std::memory_order_relaxed) == 0) {
      void* block = cache.carveNext;
      cache.carveNext += SizeOf(k) + kRedZone;
      return HandOut(block, bytes);
    }
  }
  return AllocateSlow(bytes);
}

void FreePoolBlock(void* node, size_t bytes) noexcept {
  if (node == nullptr) return;
  const size_t k = ClassOf(bytes);
  NodeCache& cache = t_cache;
  if (Pooled(k) && cache.state > 0 && cache.held + SizeOf(k) <= kCacheBound) [[likely]] {
    FreeList& list = cache.lists[k];
    TakeBack(node, bytes, SizeOf(k));
    SetWord(node, list.head);
    list.head = node;
    ++list.count;
    cache.held += SizeOf(k);
    return;
  }
  FreeSlow(node, bytes);
}

void FreePoolBlocksInAddressOrder(void* const* blocks, size_t count, size_t bytes) noexcept {
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  uintptr_t offGrain = 0;
  for (size_t i = 0; i < count; ++i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(blocks[i]);
    low = at < low ? at : low;
    high = at > high ? at : high;
    offGrain |= at & (kGrain - 1);
  }
  // One bit a grain of the span; no more words than blocks, else the blocks are too far apart.
  const size_t words = count == 0 || offGrain != 0 ? 0 : (high - low) / kGrain / 64 + 1;
  uint64_t* marks = words != 0 && words <= count ? static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t))) : nullptr;
  if (marks == nullptr) {
    for (size_t i = 0; i < count; ++i) FreePoolBlock(blocks[i], bytes);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t grain = (reinterpret_cast<uintptr_t>(blocks[i]) - low) / kGrain;
    marks[grain / 64] |= uint64_t{1} << (grain % 64);
  }
  for (size_t w = words; w-- > 0;)
    for (uint64_t m = marks[w]; m != 0;) {
      const int top = 63 - __builtin_clzll(m);
      m &= ~(uint64_t{1} << top);
      FreePoolBlock(reinterpret_cast<void*>(low + (w * 64 + size_t(top)) * kGrain), bytes);
    }
  std::free(marks);
}

size_t PooledBlockBytesForTest() { return t_cache.held; }

}  // namespace vek
