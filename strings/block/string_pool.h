// The per-thread recycle pool of small string blocks and the process-wide switches around it.
// Internal to the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <veksys/export.h>

namespace vek::strings {

constexpr int kPoolClassCount = 12;  // classes of 8, 16, ..., 96 bytes
constexpr uint32_t kPoolClassMaximum = 256;

struct PoolClass {
  void* head;  // free blocks linked through their first 8 bytes
  uint32_t count;
  uint32_t maximum;
};

struct ThreadStringPool {
  PoolClass classes[kPoolClassCount];
  int32_t state;  // 1 on, -1 off, 0 while being set up
  bool setUp;
};

// The calling thread's pool, set up on its first use.
ThreadStringPool& GetThreadStringPool();
// A free block of size bytes (rounded up to its class) from pool, the calling thread's own; null
// when the pool is off, the size is past its classes or the class is empty.
inline void* StringRep_PoolTake(ThreadStringPool& pool, size_t size) {
  const size_t k = (size - 1) / 8;
  if (pool.state != 1 || size == 0 || k >= kPoolClassCount) return nullptr;
  PoolClass& c = pool.classes[k];
  void* block = c.head;
  if (block != nullptr) {
    c.head = *static_cast<void**>(block);
    --c.count;
  }
  return block;
}
// StringRep_PoolFree into pool, the calling thread's own looked up once by a caller that frees
// many blocks or has it at hand.
inline void StringRep_PoolFreeIn(ThreadStringPool& pool, void* memory, size_t size) {
  const size_t k = (size - 1) / 8;
  if (pool.state == 1 && size != 0 && k < kPoolClassCount) {
    PoolClass& c = pool.classes[k];
    if (c.count < c.maximum) {
      *static_cast<void**>(memory) = c.head;
      c.head = memory;
      ++c.count;
      return;
    }
  }
  std::free(memory);
}

// True unless ReplayPurify is set; QELStringRecyclePoolForceEnable (unsigned decimal) overrides.
// Computed once per process.
VEK_API bool IsStringPoolAllowed();

// The development-stage flag of the narrow-text checks; non-zero means on. Read from the
// environment on first use, which the library's load-order unit makes while the library loads.
VEK_API std::atomic<int32_t>& DevelopmentStageFlag();

// Bit 0 of the debugger flags word = utf8, bit 1 cleared, other bits kept. Called whenever an
// environment converter is installed.
VEK_API void SetStringModuleFlags(unsigned char utf8);

// The library's own copy of that bit, which a debugger or host writing the flags word does not
// change: true means the converter installed last is UTF-8. False before the first installation.
extern std::atomic<bool> g_envConverterUtf8;
inline bool InstalledConverterIsUtf8() { return g_envConverterUtf8.load(std::memory_order_relaxed); }

// Test hooks: blocks held by class k of the calling thread's pool, and its state.
VEK_API uint32_t PoolClassCountForTest(int k);
VEK_API int32_t PoolStateForTest();

}  // namespace vek::strings
