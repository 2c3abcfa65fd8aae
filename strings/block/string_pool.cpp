// The per-thread recycle pool of string blocks, its exported switches, the pool-allowed switch
// and the debugger flags word.
#include "strings/block/string_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <veksys/unicodestring.h>

#include "platform/system/environ.h"
#include "strings/block/string_block.h"

namespace vek::strings {
namespace {

// Constant-initialised, so the hot path reads it without a TLS guard.
constinit thread_local ThreadStringPool t_pool{};

// Frees the blocks of one pool; the caller decides the state. True when a block was held.
bool EmptyPool(ThreadStringPool& pool) {
  bool held = false;
  for (PoolClass& c : pool.classes) {
    held = held || c.count != 0;
    while (c.head != nullptr) {
      void* next = *static_cast<void**>(c.head);
      std::free(c.head);
      c.head = next;
    }
    c.count = 0;
  }
  return held;
}

// Armed at pool set-up; its destructor runs at thread exit. Releases made later in the thread's
// clean-up find the pool off and go to the heap. The library is linked -z nodelete, so this
// code stays mapped while threads exit (the module pinning of other platforms).
struct PoolReaper {
  bool armed = false;
  ~PoolReaper() {
    if (!armed || !t_pool.setUp) return;
    t_pool.state = -1;
    EmptyPool(t_pool);
  }
};
thread_local PoolReaper t_reaper;

void SetUpPool(ThreadStringPool& pool) {
  for (PoolClass& c : pool.classes) c = PoolClass{nullptr, 0, kPoolClassMaximum};
  pool.state = 0;
  t_reaper.armed = true;
  pool.state = IsStringPoolAllowed() ? 1 : -1;
  pool.setUp = true;
}

uint32_t s_debuggerFlags = 0;

}  // namespace

ThreadStringPool& GetThreadStringPool() {
  ThreadStringPool& pool = t_pool;
  if (!pool.setUp) SetUpPool(pool);
  return pool;
}

bool IsStringPoolAllowed() {
  static const bool allowed = [] {
    bool on = !vek::platform::GetEnvironmentValue("ReplayPurify");
    std::string force;
    if (vek::platform::GetEnvironmentValue("QELStringRecyclePoolForceEnable", &force))
      on = std::strtoul(force.c_str(), nullptr, 10) != 0;
    return on;
  }();
  return allowed;
}

std::atomic<int32_t>& DevelopmentStageFlag() {
  // On unless VEKDevelopmentStage is exactly "FALSE"; an absent variable leaves it on.
  static std::atomic<int32_t> flag{[] {
    std::string value;
    return vek::platform::GetEnvironmentValue("VEKDevelopmentStage", &value) && value == "FALSE" ? 0 : 1;
  }()};
  return flag;
}

std::atomic<bool> g_envConverterUtf8{false};

void SetStringModuleFlags(unsigned char utf8) {
  g_envConverterUtf8.store(utf8 != 0, std::memory_order_relaxed);
  std::atomic_ref<uint32_t> word(s_debuggerFlags);
  uint32_t old = word.load(std::memory_order_relaxed);
  while (!word.compare_exchange_weak(old, (old & ~3u) | (utf8 != 0 ? 1u : 0u))) {
  }
}

void* StringRep_PoolAlloc(size_t size, size_t* rounded) {
  const size_t r = (size + 7) & ~size_t{7};
  if (rounded != nullptr) *rounded = r;
  if (void* block = StringRep_PoolTake(GetThreadStringPool(), size)) return block;
  return std::malloc(r);
}

void StringRep_PoolFree(void* memory, size_t size) { StringRep_PoolFreeIn(GetThreadStringPool(), memory, size); }

uint32_t PoolClassCountForTest(int k) {
  return k >= 0 && k < kPoolClassCount ? GetThreadStringPool().classes[k].count : 0;
}

int32_t PoolStateForTest() { return GetThreadStringPool().state; }

}  // namespace vek::strings

using namespace vek::strings;

extern "C" {

uint32_t* s_pVUSFlagsForDebugger = &vek::strings::s_debuggerFlags;

int QELStringInit(int developmentStage) {
  DevelopmentStageFlag().store(developmentStage);
  return static_cast<int>(QELStringPoolSetForCurrentThrd(1));
}

int QELStringDeInit(int) {
  QELStringPoolSetForCurrentThrd(0);
  return 0;
}

HRESULT QELStringPoolSetForCurrentThrd(unsigned char on) {
  if (!IsStringPoolAllowed()) return E_ACCESSDENIED;
  ThreadStringPool& pool = GetThreadStringPool();
  if (on == 0) {
    if (pool.state != 1) return S_FALSE;
    EmptyPool(pool);
    pool.state = -1;
    return S_OK;
  }
  if (pool.state == 1) return S_FALSE;
  for (PoolClass& c : pool.classes) c.maximum = kPoolClassMaximum;
  pool.state = 1;
  return S_OK;
}

int QELStringPoolFlush() { return EmptyPool(GetThreadStringPool()) ? 1 : 0; }

}  // extern "C"
