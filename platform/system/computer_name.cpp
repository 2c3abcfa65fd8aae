// The computer name from gethostname.
#include "platform/system/computer_name.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/system/errors.h"

namespace vek::platform {

namespace {

constexpr size_t kMaxComputerName = 15;

std::mutex g_overrideLock;
std::optional<std::string> g_override;

}  // namespace

bool ComputerName(std::string& name) {
  name.clear();
  std::string host;
  {
    // Held only for the copy, so gethostname runs outside the lock.
    std::lock_guard lock(g_overrideLock);
    if (g_override) host = *g_override;
  }
  // An empty override also ends up here and gets the system's name.
  if (host.empty()) {
    char buffer[256] = {};
    // The byte held back stays zero, so the name is terminated even if it was cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    host.assign(buffer, strnlen(buffer, sizeof buffer));
  }
  // Without a dot, find gives npos and substr keeps everything. "build-server-0001.lan" loses
  // ".lan" here and ends as "build-server-00".
  host = host.substr(0, host.find('.'));
  if (host.size() > kMaxComputerName) host.resize(kMaxComputerName);
  name = std::move(host);
  return true;
}

void SetHostNameForTest(const char* hostName) {
  std::lock_guard lock(g_overrideLock);
  if (hostName == nullptr)
    g_override.reset();
  else
    g_override = hostName;
}

}  // namespace vek::platform
