// The run-once table of VEKSysCallOnFirstThread, run by the first thread object.
#include "sync/first_thread_calls.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <veksys/locks.h>

namespace {

using FirstThreadCall = void (*)();
constexpr uint32_t kGrowth = 10;

struct FirstThreadTable {
  FirstThreadCall* entries = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  bool ran = false;
  bool exitHandlerSet = false;
};

FirstThreadTable g_table;

// Guards the table only, never a call: a running function may register more, and a late
// registration from another thread must not meet a table being freed.
std::mutex& TableLock() {
  static auto* lock = new std::mutex;  // never destroyed: exit handlers may still register
  return *lock;
}

void FreeTableLocked() {
  std::free(g_table.entries);
  g_table.entries = nullptr;
  g_table.count = 0;
  g_table.capacity = 0;
}

void FreeTableAtExit() {
  std::lock_guard lock(TableLock());
  FreeTableLocked();
}

}  // namespace

HRESULT VEKSysCallOnFirstThread(void (*fn)()) {
  if (fn == nullptr) return E_FAIL;
  std::unique_lock lock(TableLock());
  if (g_table.ran) {
    lock.unlock();
    fn();
    return S_OK;
  }
  const uint32_t count = g_table.count + 1;
  if (count % kGrowth == 1) {
    const uint32_t capacity = count + kGrowth - 1;
    void* grown = std::realloc(g_table.entries, capacity * sizeof(FirstThreadCall));
    if (grown == nullptr) return E_OUTOFMEMORY;  // the table is kept as it was
    g_table.entries = static_cast<FirstThreadCall*>(grown);
    std::memset(g_table.entries + g_table.capacity, 0,
                (capacity - g_table.capacity) * sizeof(FirstThreadCall));
    g_table.capacity = capacity;
  }
  if (!g_table.exitHandlerSet) {
    g_table.exitHandlerSet = true;
    std::atexit(FreeTableAtExit);
  }
  g_table.entries[count - 1] = fn;
  g_table.count = count;
  return S_OK;
}

void VEKSysRunFirstThreadCalls() {
  std::unique_lock lock(TableLock());
  // Count and array are read again after every call: a call may register more for this pass.
  for (uint32_t i = 0; i < g_table.count; ++i) {
    const FirstThreadCall fn = g_table.entries[i];
    if (fn == nullptr) continue;
    lock.unlock();
    fn();
    lock.lock();
  }
  g_table.ran = true;
  FreeTableLocked();
}

namespace vek::locks {

FirstThreadTableShape FirstThreadTableShapeForTest() {
  std::lock_guard lock(TableLock());
  return {g_table.count, g_table.capacity, g_table.ran};
}

}  // namespace vek::locks
