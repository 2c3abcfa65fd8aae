// The pidfd watch of another process's end.
#include "platform/process/process_watch.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "platform/process/pidfd.h"

namespace vek::platform {

ProcessEndWatch::~ProcessEndWatch() {
  if (fd_ >= 0) ::close(fd_);
}

ProcessEndWatch::OpenResult ProcessEndWatch::Open(int pid) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (pid <= 0) return OpenResult::kGone;
  const int fd = ::pidfd_open(pid, 0);
  if (fd < 0) return errno == EPERM ? OpenResult::kAccessDenied : OpenResult::kGone;
  fd_ = fd;
  return OpenResult::kOpened;
}

bool ProcessEndWatch::WaitForEnd(Handle wake, DWORD milliseconds) const {
  if (fd_ < 0) return false;
  // A pidfd reads as ready once its process has ended (also while it is an unreaped zombie).
  const DWORD got = WaitForObjectsOrDescriptors(wake != nullptr ? 1 : 0, &wake, 1, &fd_, milliseconds);
  if (got == WAIT_OBJECT_0 + (wake != nullptr ? 1 : 0)) return true;
  if (got != WAIT_FAILED) {
    pollfd ended{fd_, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
  }
  return false;
}

}  // namespace vek::platform
