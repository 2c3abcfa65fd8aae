// Helpers shared by the lock and event sources: trace lines of the thread-debug sink and the
// mapping of millisecond time-outs to the handle layer.
#pragma once

#include <cstdint>

#include <veksys/thrdebug.h>

#include "platform/wait/handles.h"

namespace vek::locks {

// Trace lines carry the low 32 bits of an object's address.
inline uint32_t Low32(const void* object) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

// -1 (and any other negative time-out) waits without limit.
inline DWORD WaitMilliseconds(int timeoutMs) {
  return timeoutMs < 0 ? vek::platform::INFINITE : static_cast<DWORD>(timeoutMs);
}

}  // namespace vek::locks

// Tests the switch before formatting, so a silent trace costs one load.
#define VEK_LOCK_TRACE(...)                         \
  do {                                              \
    if (VEKThrDebugIsOn()) VEKThrDebugPrint(__VA_ARGS__); \
  } while (0)
