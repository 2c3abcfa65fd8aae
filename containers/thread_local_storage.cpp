// Per-thread keyed storage, and the library entry point that owns its slot: process attach is a
// library constructor, thread detach the slot's thread-exit clean-up, process detach the destructor.
#include <veksys/hashmaps.h>
#include <veksys/threadlocal.h>

#include <atomic>
#include <cstdint>

#include "platform/wait/thread_slot.h"

namespace {

using vek::platform::kNoThreadSlot;
using Map = VEKSysTSHashMapOfIntToVoidPtr;

// Written at process attach, before any user call, and at process detach.
std::atomic<uint32_t> g_slot{kNoThreadSlot};
std::atomic<int32_t> g_keyCounter{0};

// Thread detach: the departing thread's map goes; the pointers it holds belong to their owners.
void DeleteThreadMap(void* map) { delete static_cast<Map*>(map); }

Map* ThreadMap(uint32_t slot) { return static_cast<Map*>(vek::platform::ThreadSlotGet(slot)); }

}  // namespace

struct VEKSysTSThreadLocalStorageEntry {
  static void ProcessAttach() { VEKSysTSThreadLocalStorage::_CreateThreadKey(); }
  static void ProcessDetach() { VEKSysTSThreadLocalStorage::_Cleanup(); }
};

namespace {
__attribute__((constructor)) void LibraryProcessAttach() { VEKSysTSThreadLocalStorageEntry::ProcessAttach(); }
__attribute__((destructor)) void LibraryProcessDetach() { VEKSysTSThreadLocalStorageEntry::ProcessDetach(); }
}  // namespace

void VEKSysTSThreadLocalStorage::_CreateThreadKey() {
  g_slot.store(vek::platform::ThreadSlotAlloc(&DeleteThreadMap), std::memory_order_release);
}

void VEKSysTSThreadLocalStorage::_Cleanup() {
  const uint32_t slot = g_slot.load(std::memory_order_acquire);
  if (slot == kNoThreadSlot) return;
  if (Map* map = ThreadMap(slot)) {
    vek::platform::ThreadSlotSet(slot, nullptr);
    delete map;
  }
  vek::platform::ThreadSlotFree(slot);
  g_slot.store(kNoThreadSlot, std::memory_order_release);
}

int VEKSysTSThreadLocalStorage::CreateNewKey() { return g_keyCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

HRESULT VEKSysTSThreadLocalStorage::SetValue(int key, void* value) {
  const uint32_t slot = g_slot.load(std::memory_order_acquire);
  if (slot == kNoThreadSlot) return E_FAIL;
  Map* map = ThreadMap(slot);
  if (map == nullptr) {
    map = new Map(12, 0.75f);  // std::bad_alloc reaches the caller; the thread then keeps no map
    if (!vek::platform::ThreadSlotSet(slot, map)) {
      delete map;
      return E_FAIL;
    }
  }
  map->Put(key, value);
  return S_OK;
}

void* VEKSysTSThreadLocalStorage::GetValue(int key) {
  const uint32_t slot = g_slot.load(std::memory_order_acquire);
  if (slot == kNoThreadSlot) return nullptr;
  Map* map = ThreadMap(slot);
  if (map == nullptr) return nullptr;
  void* value = nullptr;
  return SUCCEEDED(map->Get(key, value)) ? value : nullptr;
}

HRESULT VEKSysTSThreadLocalStorage::DeleteValue(int* key) {
  const uint32_t slot = g_slot.load(std::memory_order_acquire);
  if (slot == kNoThreadSlot || key == nullptr) return E_FAIL;
  Map* map = ThreadMap(slot);
  if (map == nullptr) return E_FAIL;
  map->Remove(*key);
  return S_OK;
}

int QELSysThreadLocalStorageCreateNewKey() { return VEKSysTSThreadLocalStorage::CreateNewKey(); }

int QELSysThreadLocalStorageSetValue(int key, void* value) {
  return SUCCEEDED(VEKSysTSThreadLocalStorage::SetValue(key, value)) ? 0 : -1;
}

void* QELSysThreadLocalStorageGetValue(int key) { return VEKSysTSThreadLocalStorage::GetValue(key); }

int QELSysThreadLocalStorageDeleteValue(int* key) {
  return SUCCEEDED(VEKSysTSThreadLocalStorage::DeleteValue(key)) ? 0 : -1;
}
