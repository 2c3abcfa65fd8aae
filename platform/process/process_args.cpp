// Reads the process's arguments from /proc/self/cmdline: NUL-separated, each ended by a NUL.
#include "platform/process/process_args.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace vek::platform {

namespace {

bool ReadWhole(const char* path, std::string& content) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool ReadProcessArguments(std::vector<std::string>& arguments) {
  arguments.clear();
  try {
    std::string content;
    if (!ReadWhole("/proc/self/cmdline", content)) return false;
    // A process that rewrote its argument area may leave the last argument without its NUL.
    for (size_t start = 0; start < content.size();) {
      size_t end = content.find('\0', start);
      if (end == std::string::npos) end = content.size();
      arguments.emplace_back(content, start, end - start);
      start = end + 1;
    }
    return true;
  } catch (const std::bad_alloc&) {
    arguments.clear();
    return false;
  }
}

}  // namespace vek::platform
