// The current user as the system names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// GetUserNameEx(NameSamCompatible): "HOST\user", the upper-cased host name (up to its first '.')
// and the login name of the effective user (getpwuid_r). With a null buffer or *size too small
// for the name and its NUL: 0, last error ERROR_MORE_DATA and *size the units needed with the NUL.
// Otherwise the name and its NUL, *size the length without it, nonzero. Last error 87 for a null
// size, 1332 when the user has no name. Thread-safe.
BOOL SamCompatibleUserName(char* buffer, ULONG* size);

// The effective user's password-database record (getpwuid_r). False with the last error set when
// the user has none. Thread-safe.
struct UserAccount {
  std::string name;
  std::string home;
  std::string shell;
};
VEK_API bool EffectiveUserAccount(UserAccount& account);

// CreateEnvironmentBlock without the caller's environment: /etc/environment (or the file a test
// names) over HOME, LOGNAME, USER and SHELL of the account and a default PATH. False when the
// account cannot be read. Thread-safe.
VEK_API bool DefaultUserEnvironment(std::vector<std::string>& entries);
// Test hook: read path (copied; null restores /etc/environment) in place of /etc/environment.
VEK_API void SetSystemEnvironmentFileForTest(const char* path);

// The effective user id, which names the user's own directories under a shared temporary directory.
VEK_API uint32_t EffectiveUserId();

}  // namespace vek::platform
