// Registered message ids, the stand-in for RegisterWindowMessage: one process-wide table of names.
// The per-thread message queues come later and use the ids handed out here.
#pragma once

#include <cstdint>

#include <veksys/export.h>

namespace vek::platform {

constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// The id of name: the same name, compared without regard to ASCII case, always gives the same id;
// a new name gets the next free id from 0xC000 up. 0, with the last error set, for a null or empty
// name or one longer than 255 bytes (ERROR_INVALID_PARAMETER) and when every id up to 0xFFFF is
// taken (ERROR_NOT_ENOUGH_MEMORY). Thread-safe.
VEK_API uint32_t RegisterWindowMessageA(const char* name);

}  // namespace vek::platform
