// Thread-local slots over pthread keys.
#include "platform/wait/thread_slot.h"

#include <pthread.h>

namespace vek::platform {

uint32_t ThreadSlotAlloc(void (*atThreadExit)(void*)) {
  pthread_key_t key;
  if (pthread_key_create(&key, atThreadExit) != 0) return kNoThreadSlot;
  // glibc keys are small numbers; one that reads as the failure value would be unusable.
  if (static_cast<uint32_t>(key) == kNoThreadSlot) {
    pthread_key_delete(key);
    return kNoThreadSlot;
  }
  return static_cast<uint32_t>(key);
}

bool ThreadSlotFree(uint32_t slot) {
  return slot != kNoThreadSlot && pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0;
}

void* ThreadSlotGet(uint32_t slot) {
  return slot == kNoThreadSlot ? nullptr : pthread_getspecific(static_cast<pthread_key_t>(slot));
}

bool ThreadSlotSet(uint32_t slot, void* value) {
  return slot != kNoThreadSlot && pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

}  // namespace vek::platform
