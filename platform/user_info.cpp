// The current user's name in the system's DOMAIN\\user form: the host and the login name.
#include "platform/user_info.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/known_folders.h"

namespace vek::platform {

namespace {

constexpr DWORD kErrorNoneMapped = 1332;

std::string HostName() {
  char host[256] = {};
  // The last byte stays zero, so a name cut off at 255 bytes still ends.
  if (gethostname(host, sizeof host - 1) != 0) return "LOCALHOST";
  std::string text(host, strnlen(host, sizeof host));
  // Without a dot, find gives npos and the whole name stays; "pc7.lan" becomes "PC7".
  text = text.substr(0, text.find('.'));
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text.empty() ? "LOCALHOST" : text;
}

}  // namespace

BOOL SamCompatibleUserName(char* buffer, ULONG* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string user = UserLoginName();
  if (user.empty()) {
    SetLastError(kErrorNoneMapped);
    return 0;
  }
  const std::string full = HostName() + "\\" + user;
  // "PC7\ann" has 7 characters, so *size must be at least 8.
  if (buffer == nullptr || *size < full.size() + 1) {
    *size = ULONG(full.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  *size = ULONG(full.size());
  return 1;
}

uint32_t EffectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace vek::platform
