// Opening files by Linux-form or Windows-form path texts.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace vek::platform {

std::string NativeFilePath(std::string_view path) {
  if (path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':') {
    path.remove_prefix(2);
    if (path.empty() || (path[0] != '\\' && path[0] != '/')) return "/" + NativeFilePath(path);
  }
  std::string native(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

int OpenFileForReading(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::string native = NativeFilePath(path);
  int fd;
  do {
    // Non-blocking only for the open itself: a FIFO where a file is expected must not hang it.
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  // Windows does not open a directory as a file; neither do we, so a search goes on past one.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

FILE* OpenFileStreamForReading(std::string_view path) {
  const int fd = OpenFileForReading(path);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "r");
  if (stream == nullptr) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
  }
  return stream;
}

}  // namespace vek::platform
