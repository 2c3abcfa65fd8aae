// errno to Windows Sockets error numbers.
#include "platform/winsock_errors.h"

#include <cerrno>

namespace vek::platform {

int WinsockErrorFromErrno(int error) {
  constexpr int kBase = 10000;
  switch (error) {
    case EINVAL: return 10022;
    case EBADF: return 10038;
    case EINTR: return 10004;
    case ENOMEM: return 10055;
    case EFAULT: return 10014;
    default: return kBase + error;
  }
}

}  // namespace vek::platform
