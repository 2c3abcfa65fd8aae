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
// goes back to the heap. Under the address and thread sanitizers every node is a heap block of its
// own, so that a use after free stays visible.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include <veksys/blockpool.h>

#include "platform/fs/address_space.h"
#include "strings/block/sanitizer_build.h"

namespace vek {
namespace {

constexpr bool kPooled = !VEK_ADDRESS_SANITIZER && !VEK_THREAD_SANITIZER;
constexpr size_t kGrain = 16;
// Classes 1 to 15: blocks of 32 to 256 bytes (17 to 256 asked for), so that every pooled block has
// room for the three words of a batch head; smaller blocks come from the heap.
constexpr size_t kClassCount = 16;
constexpr size_t kCacheBound = size_t(32) << 20;  // bytes one thread's lists keep
constexpr uint32_t kBatch = 256;                 // blocks moved to a shared stack at once
constexpr size_t kRange = size_t(1) << 30;
constexpr size_t kPiece = size_t(64) << 10;
constexpr size_t kCommitStep = size_t(4) << 20;

inline size_t ClassOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }
inline bool Pooled(size_t k) { return kPooled && k - 1 < kClassCount - 1; }
inline size_t SizeOf(size_t k) { return (k + 1) * kGrain; }
inline void*& Link(void* block, int word = 0) { return static_cast<void**>(block)[word]; }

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
  return reinterpret_cast<uintptr_t>(block) - g_rangeBegin.load(std::memory_order_relaxed) <
         g_rangeSize.load(std::memory_order_relaxed);
}

void PushBatch(size_t k, FreeList chain) noexcept {
  if (chain.head == nullptr) return;
  Shared& s = TheShared();
  std::lock_guard<std::mutex> hold(s.lock);
  Link(chain.head, 1) = s.batches[k];
  Link(chain.head, 2) = reinterpret_cast<void*>(uintptr_t(chain.count));
  s.batches[k] = chain.head;
  g_batchCount[k].fetch_add(1, std::memory_order_relaxed);
}

FreeList PopBatch(size_t k) noexcept {
  Shared& s = TheShared();
  if (g_batchCount[k].load(std::memory_order_relaxed) == 0) return FreeList{};
  std::lock_guard<std::mutex> hold(s.lock);
  void* head = s.batches[k];
  if (head == nullptr) return FreeList{};
  s.batches[k] = Link(head, 1);
  g_batchCount[k].fetch_sub(1, std::memory_order_relaxed);
  return FreeList{head, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Link(head, 2)))};
}

// A fresh piece for the cache, or false once the range is used up or refused.
bool TakePiece(NodeCache& cache) noexcept {
  Shared& s = TheShared();
  if (s.usedUp.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.leftovers != nullptr) {
    char* rest = static_cast<char*>(s.leftovers);
    s.leftovers = Link(rest);
    cache.carveNext = rest;
    cache.carveEnd = static_cast<char*>(Link(rest, 1));
    return true;
  }
  if (!s.reserved) {
    s.reserved = true;
    if (void* range = vek::platform::ReserveAddressSpace(kRange)) {
      s.next = s.committed = reinterpret_cast<uintptr_t>(range);
      s.end = s.next + kRange;
      g_rangeSize.store(kRange, std::memory_order_relaxed);
      g_rangeBegin.store(s.next, std::memory_order_release);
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
  return true;
}

void GiveBackPiece(NodeCache& cache) noexcept {
  char* const rest = cache.carveNext;
  char* const end = cache.carveEnd;
  cache.carveNext = cache.carveEnd = nullptr;
  if (size_t(end - rest) < SizeOf(kClassCount - 1)) return;
  Shared& s = TheShared();
  std::lock_guard<std::mutex> hold(s.lock);
  Link(rest) = s.leftovers;
  Link(rest, 1) = end;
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
    list.head = Link(block);
    --list.count;
    cache->held -= size;
    return block;
  }
  if (size_t(cache->carveEnd - cache->carveNext) < size && !TakePiece(*cache)) return ::operator new(size);
  void* block = cache->carveNext;
  cache->carveNext += size;
  return block;
}

// Every free but one onto a list of the calling thread within the bound.
[[gnu::noinline]] void FreeSlow(void* block, size_t bytes) noexcept {
  const size_t k = ClassOf(bytes);
  if (!Pooled(k)) {
    ::operator delete(block);
    return;
  }
  NodeCache* cache = UsableCache(t_cache);
  const bool carved = IsCarved(block);
  if (cache == nullptr) {
    if (carved) {
      Link(block) = nullptr;  // a batch of one: its chain ends here
      PushBatch(k, FreeList{block, 1});
    } else {
      ::operator delete(block);
    }
    return;
  }
  const size_t size = SizeOf(k);
  if (cache->held + size <= kCacheBound) {
    FreeList& list = cache->lists[k];
    Link(block) = list.head;
    list.head = block;
    ++list.count;
    cache->held += size;
    return;
  }
  if (!carved) {
    ::operator delete(block);
    return;
  }
  FreeList& out = cache->outgoing[k];
  Link(block) = out.head;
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
      list.head = Link(block);
      --list.count;
      cache.held -= SizeOf(k);
      return block;
    }
    // An empty list with nothing gathered for the shared stack: carve, when no batch waits.
    if (cache.outgoing[k].head == nullptr && size_t(cache.carveEnd - cache.carveNext) >= SizeOf(k) &&
        g_batchCount[k].load(std::memory_order_relaxed) == 0) {
      void* block = cache.carveNext;
      cache.carveNext += SizeOf(k);
      return block;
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
    Link(node) = list.head;
    list.head = node;
    ++list.count;
    cache.held += SizeOf(k);
    return;
  }
  FreeSlow(node, bytes);
}

size_t PooledBlockBytesForTest() { return t_cache.held; }

}  // namespace vek
