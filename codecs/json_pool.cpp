// The per-thread caches behind the JSON trees' allocations, and the arena scope of large trees.
//
// Every block is an ordinary heap block of its class's exact size, so a block may go back to any
// thread's cache or to the heap: a value built on one thread and destroyed on another is fine.
// A cache holds a bounded number of bytes; beyond the bound, and for large blocks, the heap is
// called directly. Under the address and thread sanitizers blocks are never recycled, so that a
// use after free stays visible.
#include "codecs/json_pool.h"

#include <cstdint>
#include <cstdlib>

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
};

namespace {

using Cache = NodeCache;

constinit thread_local Cache t_cache{};

void Drain(Cache& cache) noexcept {
  for (Stack& stack : cache.classes) {
    for (uint32_t i = 0; i < stack.count; ++i) ::operator delete(stack.slots[i]);
    std::free(stack.slots);
    stack = Stack{};
  }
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

void* AllocateNodes(size_t bytes, const std::nothrow_t&) noexcept {
  Cache* cachePointer = &t_cache;
  // One lookup of the thread's cache: the compiler would otherwise ask for the address of a
  // thread-local of a shared library (a call) again after the arena test.
  asm("" : "+r"(cachePointer));
  Cache& local = *cachePointer;
  if (vek::strings::BlockArena* arena = local.arena)
    if (void* block = arena->Allocate(bytes)) return block;
  const size_t k = ClassOf(bytes);
  if (kRecycle && k < kClassCount) {
    if (Cache* cache = UsableCache(local)) {
      Stack& stack = cache->classes[k];
      if (stack.count != 0) {
        cache->held -= (k + 1) * kGrain;
        void* const block = stack.slots[--stack.count];
        // The caller's next element of this kind gets the next block of the class. Recycled
        // blocks are cold (the last tree's teardown read them long ago), and a tree being built
        // writes them, so the next one's first lines are asked for now, for writing.
        if (stack.count != 0) FetchForWriting(stack.slots[stack.count - 1], (k + 1) * kGrain);
        return block;
      }
    }
    return ::operator new((k + 1) * kGrain, std::nothrow);
  }
  return ::operator new(bytes, std::nothrow);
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

void FreePoolNodes(NodeCache* cache, void* memory, size_t bytes) noexcept {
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
  }
  ::operator delete(memory);
}

size_t CachedNodeBytesForTest() { return t_cache.held; }

}  // namespace vek::json
