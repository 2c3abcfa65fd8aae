// Per-thread storage by integer key: a process-wide key from CreateNewKey, then each thread stores and
// reads its own pointer under it. A thread's map is created by its first store and deleted when the
// thread ends; the stored pointers themselves are never freed by the library.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEK_API VEKSysTSThreadLocalStorage {
 public:
  // A new key: 1, 2, 3, ... in the process, never reused. Thread-safe.
  static int CreateNewKey();

  // Stores value under key for the calling thread, replacing an earlier value; creates the thread's
  // map on its first store (std::bad_alloc reaches the caller when it cannot). S_OK, or E_FAIL when
  // the process has no slot.
  static HRESULT SetValue(int key, void* value);

  // The calling thread's value for key; null when there is no slot, no map on this thread or no such
  // key. Never creates a map.
  static void* GetValue(int key);

  // Removes key from the calling thread's map (S_OK also when absent; the map stays). E_FAIL when there
  // is no slot, key is null or the thread has no map.
  static HRESULT DeleteValue(int* key);

 private:
  friend struct VEKSysTSThreadLocalStorageEntry;
  // slot = a new thread-local index (the library entry point's process attach).
  static void _CreateThreadKey();
  // When there is a slot: deletes the calling thread's map, then frees the slot (process detach).
  static void _Cleanup();
};

// The C forms (C linkage): SetValue and DeleteValue answer 0 for success and -1 for failure; the
// store lets std::bad_alloc through as SetValue does.
extern "C" {
VEK_API int QELSysThreadLocalStorageCreateNewKey();
VEK_API int QELSysThreadLocalStorageSetValue(int key, void* value);
VEK_API void* QELSysThreadLocalStorageGetValue(int key);
VEK_API int QELSysThreadLocalStorageDeleteValue(int* key);
}
