// The current user as the system names it.
#pragma once

#include <cstdint>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// GetUserNameEx(NameSamCompatible): "HOST\user", the upper-cased host name (up to its first '.')
// and the login name of the effective user (getpwuid_r). With a null buffer or *size too small
// for the name and its NUL: 0, last error ERROR_MORE_DATA and *size the units needed with the NUL.
// Otherwise the name and its NUL, *size the length without it, nonzero. Last error 87 for a null
// size, 1332 when the user has no name. Thread-safe.
BOOL SamCompatibleUserName(char* buffer, ULONG* size);

// The effective user id, which names the user's own directories under a shared temporary directory.
VEK_API uint32_t EffectiveUserId();

}  // namespace vek::platform
