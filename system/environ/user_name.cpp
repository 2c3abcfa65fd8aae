// VEKSysGetUserName and VEKGetLoginName.
#include <veksys/username.h>

#include <veksys/environ.h>
#include <veksys/unicodestring.h>

#include <cstring>
#include <vector>

#include "platform/system/errors.h"
#include "platform/system/user_info.h"

// Two routes to a user name: one reads the USERNAME environment variable, the other asks the
// platform layer for the domain-qualified account name and drops everything up to the first
// backslash. Neither shortens a name that does not fit.
VEKLibStatus VEKSysGetUserName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return VEKLibError;
  VEKUnicodeString value;
  if (!_QELGetEnvironmentVariableFromOS("USERNAME", value)) return VEKLibError;
  const char* text = value.ConvertToChar();
  if (text == nullptr) return VEKLibError;
  const size_t length = std::strlen(text);
  if (length + 1 > size_t(size)) return VEKLibError;
  std::memcpy(buffer, text, length + 1);
  return VEKLibSuccess;
}

int VEKGetLoginName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return -1;
  // Failures from here on leave an empty string in the buffer.
  std::memset(buffer, 0, size_t(size));
  // The size query must fail for want of room; anything else means there is no name to read.
  ULONG needed = 0;
  if (vek::platform::SamCompatibleUserName(nullptr, &needed) || vek::platform::GetLastError() != ERROR_MORE_DATA) {
    return -1;
  }
  std::vector<char> full(size_t(needed) + 1, '\0');
  ULONG length = needed + 1;
  if (!vek::platform::SamCompatibleUserName(full.data(), &length)) return -1;
  const char* user = std::strchr(full.data(), '\\');
  user = user == nullptr ? full.data() : user + 1;
  const size_t userLength = std::strlen(user);
  // The terminator needs a byte too: a size of 4 takes "abc" but refuses "abcd".
  if (userLength >= size_t(size)) return -1;
  std::memcpy(buffer, user, userLength + 1);
  return 0;
}
