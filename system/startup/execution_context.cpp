// The execution context: each thread's current context in a thread-local slot, the process's root
// context and the context set last by any thread.
#include <veksys/context.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/wait/thread_slot.h"

namespace {

using vek::platform::kNoThreadSlot;

std::atomic<uint32_t> g_slot{kNoThreadSlot};
std::atomic<void*> g_root{nullptr};
std::atomic<void*> g_last{nullptr};
// Serialises allocating and freeing the slot (and the root's first setting); readers go without it.
constinit std::mutex g_slotMutex;

uint32_t SlotLocked() {
  uint32_t slot = g_slot.load(std::memory_order_acquire);
  if (slot == kNoThreadSlot) {
    slot = vek::platform::ThreadSlotAlloc();
    g_slot.store(slot, std::memory_order_release);
  }
  return slot;
}

}  // namespace

int QELSysContextInitialize() {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  return SlotLocked() != kNoThreadSlot ? 0 : -1;
}

int QELSysContextFinalize() {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  const uint32_t slot = g_slot.exchange(kNoThreadSlot, std::memory_order_acq_rel);
  // The root and the last context go together with the slot, so that no thread is
  // handed a context (usually the frame's main context) that its owner deletes after finalisation.
  g_root.store(nullptr, std::memory_order_release);
  g_last.store(nullptr, std::memory_order_release);
  return vek::platform::ThreadSlotFree(slot) ? 0 : -1;
}

int QELSysContextSetCurrentContext(void* context) {
  uint32_t slot;
  {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    if (context != nullptr && g_root.load(std::memory_order_acquire) == nullptr) {
      g_root.store(context, std::memory_order_release);
      g_last.store(nullptr, std::memory_order_release);
    }
    slot = SlotLocked();
  }
  g_last.store(context, std::memory_order_release);
  return vek::platform::ThreadSlotSet(slot, context) ? 0 : -1;
}

void* QELSysContextGetCurrentContext() {
  const uint32_t slot = g_slot.load(std::memory_order_acquire);
  void* const root = g_root.load(std::memory_order_acquire);
  if (slot == kNoThreadSlot) return root;
  void* const own = vek::platform::ThreadSlotGet(slot);
  void* const last = g_last.load(std::memory_order_acquire);
  // A thread that set nothing runs under the root like one that set the root: both see the context
  // set last by any thread.
  if ((own == root || own == nullptr) && last != nullptr) return last;
  if (own != nullptr) return own;
  return root;
}

void* QELSysContextGetRootContext() { return g_root.load(std::memory_order_acquire); }
