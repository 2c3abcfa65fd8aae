// The per-thread caches behind the JSON trees' allocations, and the arena scope of large trees.
//
// Blocks of the cached classes are carved in order from one reserved range, so that the blocks a
// tree is built from lie together whatever state the heap is in (a heap broken up by the host's
// other work would otherwise scatter them, and every walk over the tree would pay for it). A
// carved block then cycles through the caches as a heap block would: it may go back to any
// thread's cache, so a value built on one thread and destroyed on another is fine. A cache holds
// a bounded number of bytes; carved blocks beyond the bound go to a shared list of their class,
// which carving takes from first. Once the range is used up, and for large blocks, the heap is
// called directly. Under the address and thread sanitizers blocks are never recycled or carved,
// so that a use after free stays visible.
#include "codecs/json/json_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fs/address_space.h"

namespace vek::json {

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kClassCount = 128;                 // blocks of 16, 32, ..., 2048 bytes
constexpr size_t kCacheBound = size_t(16) << 20;    // bytes one thread's cache keeps

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kRecycle = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif
#else
constexpr bool kRecycle = true;
#endif

// The free blocks of one class, kept as a stack of addresses rather than linked through the
// blocks: taking one then reads the stack, not the cold block itself, so that taking many in a
// row does not wait on one cache miss after another.
struct Stack {
  void** slots;
  uint32_t count;
  uint32_t room;
};

}  // namespace

// Trivially destructible, so that frees during thread exit (after the reaper ran) still find it.
struct NodeCache {
  Stack classes[kClassCount];
  size_t held;
  int state;  // 0 not set up, 1 on, -1 gone (the thread is ending)
  vek::strings::BlockArena* arena;  // of the open NodeArenaScope; here to spare a second TLS lookup
  char* carveNext;                  // the rest of the piece of the carving range this thread fills
  char* carveEnd;
};

namespace {

// The carving range: reserved once, committed as it is taken, handed to threads a piece at a time.
// Its memory is never given back, so its size bounds what it keeps.
constexpr size_t kCarveRange = size_t(64) << 20;
constexpr size_t kCarvePiece = size_t(64) << 10;
constexpr size_t kCarveCommitStep = size_t(4) << 20;
// A rest of a piece that is kept holds a block of every class.
static_assert(kCarvePiece / 16 >= kClassCount * kGrain);

std::atomic<uintptr_t> g_carveBegin{0};
std::atomic<uintptr_t> g_carveSize{0};

inline bool IsCarved(const void* memory) {
  return reinterpret_cast<uintptr_t>(memory) - g_carveBegin.load(std::memory_order_relaxed) <
         g_carveSize.load(std::memory_order_relaxed);
}

struct Carving {
  std::mutex lock;
  bool reserved = false;
  uintptr_t next = 0, committed = 0, end = 0;
  std::vector<void*> spare[kClassCount];  // carved blocks that left the caches
  std::atomic<uint32_t> spareCount[kClassCount] = {};
  std::vector<std::pair<char*, char*>> leftovers;  // the unused rests of pieces of ended threads
  // No piece left to hand out (the range used up or never reserved): read without the lock, so
  // that from then on a cache with an empty stack goes to the heap without taking it.
  std::atomic<bool> usedUp{false};
};

Carving& TheCarving() {
  static Carving* carving = new Carving;  // never destroyed: blocks may come back during exit
  return *carving;
}

// A carved block that no cache keeps: to the shared list of its class. Without memory for the
// list the block is kept nowhere (it stays reserved, never reused).
void Spare(void* memory, size_t k) noexcept {
  Carving& c = TheCarving();
  std::lock_guard<std::mutex> hold(c.lock);
  try {
    c.spare[k].push_back(memory);
    c.spareCount[k].fetch_add(1, std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
  }
}

// A block of class k for a cache whose stack of the class is empty: a spared one, one carved from
// the thread's piece (a fresh piece when the rest is too short), or null once the range is used up.
void* Carve(NodeCache& cache, size_t k) noexcept {
  const size_t size = (k + 1) * kGrain;
  if (size_t(cache.carveEnd - cache.carveNext) >= size) [[likely]] {
    void* block = cache.carveNext;
    cache.carveNext += size;
    return block;
  }
  Carving& c = TheCarving();
  if (c.usedUp.load(std::memory_order_relaxed) && c.spareCount[k].load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard<std::mutex> hold(c.lock);
  if (c.spareCount[k].load(std::memory_order_relaxed) != 0) {
    void* block = c.spare[k].back();
    c.spare[k].pop_back();
    c.spareCount[k].fetch_sub(1, std::memory_order_relaxed);
    return block;
  }
  if (!c.reserved) {
    c.reserved = true;
    if (void* range = vek::platform::ReserveAddressSpace(kCarveRange)) {
      c.next = c.committed = reinterpret_cast<uintptr_t>(range);
      c.end = c.next + kCarveRange;
      g_carveSize.store(kCarveRange, std::memory_order_relaxed);
      g_carveBegin.store(c.next, std::memory_order_release);
    }
  }
  if (!c.leftovers.empty()) {
    const auto [piece, end] = c.leftovers.back();
    c.leftovers.pop_back();
    cache.carveNext = piece + size;
    cache.carveEnd = end;
    return piece;
  }
  if (c.next + kCarvePiece > c.end) {
    c.usedUp.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  if (c.next + kCarvePiece > c.committed) {
    if (!vek::platform::CommitPages(reinterpret_cast<void*>(c.committed), kCarveCommitStep)) return nullptr;
    c.committed += kCarveCommitStep;
  }
  char* piece = reinterpret_cast<char*>(c.next);
  c.next += kCarvePiece;
  cache.carveNext = piece + size;
  cache.carveEnd = piece + kCarvePiece;
  return piece;
}

// The rest of an ending thread's piece, for another thread to carve from; a short rest is dropped.
void GiveBackPiece(NodeCache& cache) noexcept {
  char* const next = cache.carveNext;
  char* const end = cache.carveEnd;
  cache.carveNext = cache.carveEnd = nullptr;
  if (size_t(end - next) < kCarvePiece / 16) return;
  Carving& c = TheCarving();
  std::lock_guard<std::mutex> hold(c.lock);
  try {
    c.leftovers.emplace_back(next, end);
    c.usedUp.store(false, std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
  }
}

// A block of class k that no cache keeps.
void Release(void* memory, size_t k) noexcept {
  if (IsCarved(memory))
    Spare(memory, k);
  else
    ::operator delete(memory);
}

}  // namespace

namespace {

using Cache = NodeCache;

constinit thread_local Cache t_cache{};

void Drain(Cache& cache) noexcept {
  for (Stack& stack : cache.classes) {
    const size_t k = size_t(&stack - cache.classes);
    for (uint32_t i = 0; i < stack.count; ++i) Release(stack.slots[i], k);
    std::free(stack.slots);
    stack = Stack{};
  }
  GiveBackPiece(cache);
  cache.held = 0;
}

struct Reaper {
  ~Reaper() {
    t_cache.state = -1;
    Drain(t_cache);
  }
};
thread_local Reaper t_reaper;

// The class index of a block of n bytes; kClassCount or more for blocks the caches do not keep.
inline size_t ClassOf(size_t n) { return n == 0 ? 0 : (n - 1) / kGrain; }

Cache* UsableCache(Cache& cache) noexcept {
  if (cache.state > 0) [[likely]]
    return &cache;
  if (cache.state < 0) return nullptr;
  (void)&t_reaper;  // constructs the reaper, which drains the cache when the thread ends
  cache.state = 1;
  return &cache;
}

// Up to sixteen lines of a block, asked for with the intent to write them.
inline void FetchForWriting(const void* block, size_t bytes) noexcept {
  const char* p = static_cast<const char*>(block);
  for (size_t at = 0; at < bytes && at < 1024; at += 64) __builtin_prefetch(p + at, 1, 3);
}

// Room for one more address; false without memory (the block then goes to the heap).
bool Grow(Stack& stack) noexcept {
  const uint32_t room = stack.room == 0 ? 64 : stack.room * 2;
  void* grown = std::realloc(stack.slots, size_t(room) * sizeof(void*));
  if (grown == nullptr) return false;
  stack.slots = static_cast<void**>(grown);
  stack.room = room;
  return true;
}

}  // namespace

NodeArenaScope::NodeArenaScope(vek::strings::BlockArena* arena) noexcept : m_outer(t_cache.arena) {
  t_cache.arena = arena;
}
NodeArenaScope::~NodeArenaScope() { t_cache.arena = m_outer; }

namespace {

// Every case of AllocateNodes but a block of the open arena or a recycled block taken from a
// stack that holds at least two: out of line, so that the common cases save no registers and set
// up no frame. The arena, if any, had no room.
[[gnu::noinline]] void* AllocateSlow(Cache& local, size_t bytes) noexcept {
  const size_t k = ClassOf(bytes);
  if (kRecycle && k < kClassCount) {
    if (Cache* cache = UsableCache(local)) {
      Stack& stack = cache->classes[k];
      if (stack.count != 0) {
        cache->held -= (k + 1) * kGrain;
        return stack.slots[--stack.count];  // the last one: no next block to fetch
      }
      if (void* block = Carve(*cache, k)) return block;
    }
    return ::operator new((k + 1) * kGrain, std::nothrow);
  }
  return ::operator new(bytes, std::nothrow);
}

}  // namespace

void* AllocateNodes(size_t bytes, const std::nothrow_t&) noexcept {
  Cache* cachePointer = &t_cache;
  // One lookup of the thread's cache: the compiler would otherwise ask for the address of a
  // thread-local of a shared library (a call) again after the arena test.
  asm("" : "+r"(cachePointer));
  Cache& local = *cachePointer;
  if (vek::strings::BlockArena* arena = local.arena)
    if (void* block = arena->Allocate(bytes)) return block;
  const size_t k = ClassOf(bytes);
  if (kRecycle && k < kClassCount && local.state > 0) [[likely]] {
    Stack& stack = local.classes[k];
    const uint32_t count = stack.count;
    if (count >= 2) [[likely]] {
      local.held -= (k + 1) * kGrain;
      stack.count = count - 1;
      // The caller's next element of this kind gets the next block of the class. Recycled
      // blocks are cold (the last tree's teardown read them long ago), and a tree being built
      // writes them, so the next one's first lines are asked for now, for writing.
      FetchForWriting(stack.slots[count - 2], (k + 1) * kGrain);
      return stack.slots[count - 1];
    }
  }
  return AllocateSlow(local, bytes);
}

void* AllocateNodes(size_t bytes) {
  void* memory = AllocateNodes(bytes, std::nothrow);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void FreeNodes(void* memory, size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (vek::strings::InBlockArena(memory)) {
    vek::strings::ReleaseArenaBlock(memory);
    return;
  }
  FreePoolNodes(CallingThreadNodeCache(), memory, bytes);
}

NodeCache* CallingThreadNodeCache() noexcept { return kRecycle ? UsableCache(t_cache) : nullptr; }

namespace {

// Every case of FreePoolNodes but a block pushed on a stack with room: out of line, as above.
[[gnu::noinline]] void FreeSlow(NodeCache* cache, void* memory, size_t bytes) noexcept {
  const size_t k = ClassOf(bytes);
  if (kRecycle && k < kClassCount) {
    const size_t size = (k + 1) * kGrain;
    if (cache != nullptr && cache->held + size <= kCacheBound) {
      Stack& stack = cache->classes[k];
      if (stack.count < stack.room || Grow(stack)) {
        stack.slots[stack.count++] = memory;
        cache->held += size;
        return;
      }
    }
    Release(memory, k);
    return;
  }
  ::operator delete(memory);
}

}  // namespace

void FreePoolNodes(NodeCache* cache, void* memory, size_t bytes) noexcept {
  const size_t k = ClassOf(bytes);
  if (kRecycle && k < kClassCount && cache != nullptr) [[likely]] {
    const size_t size = (k + 1) * kGrain;
    Stack& stack = cache->classes[k];
    if (cache->held + size <= kCacheBound && stack.count < stack.room) [[likely]] {
      stack.slots[stack.count++] = memory;
      cache->held += size;
      return;
    }
  }
  FreeSlow(cache, memory, bytes);
}

size_t CachedNodeBytesForTest() { return t_cache.held; }

}  // namespace vek::json
