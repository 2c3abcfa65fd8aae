// The current user's name from the password database and the host name.
#include "platform/user_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace vek::platform {

namespace {

constexpr DWORD kErrorNoneMapped = 1332;

bool LoginName(std::string& name) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(hint > 0 ? size_t(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found);
    if (rc != ERANGE) break;
    scratch.resize(scratch.size() * 2);
  }
  if (found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') return false;
  name = found->pw_name;
  return true;
}

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "LOCALHOST";
  std::string text(host, strnlen(host, sizeof host));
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
  std::string user;
  if (!LoginName(user)) {
    SetLastError(kErrorNoneMapped);
    return 0;
  }
  const std::string full = HostName() + "\\" + user;
  if (buffer == nullptr || *size < full.size() + 1) {
    *size = ULONG(full.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  *size = ULONG(full.size());
  return 1;
}

}  // namespace vek::platform
