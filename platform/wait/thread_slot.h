// Thread-local slots, the stand-in for TlsAlloc/TlsFree/TlsGetValue/TlsSetValue: one pointer per
// thread under a process-wide index, optionally with a clean-up run when a thread ends.
#pragma once

#include <cstdint>

namespace vek::platform {

// The failure value of TlsAlloc: no slot.
constexpr uint32_t kNoThreadSlot = 0xFFFFFFFFu;

// A new slot, kNoThreadSlot when none can be had. When atThreadExit is given it runs on every thread
// that ends with a non-null value in the slot, with that value (the DLL thread-detach stand-in).
uint32_t ThreadSlotAlloc(void (*atThreadExit)(void*) = nullptr);
// Frees the slot; false for kNoThreadSlot or an index that is not allocated. The values stay
// where they are: their owners free them.
bool ThreadSlotFree(uint32_t slot);
// The calling thread's value, null when it stored none (or for kNoThreadSlot).
void* ThreadSlotGet(uint32_t slot);
// false when the value cannot be stored.
bool ThreadSlotSet(uint32_t slot, void* value);

}  // namespace vek::platform
