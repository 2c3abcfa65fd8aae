// Last-error storage and the errno map.
#include "platform/errors.h"

#include <cerrno>

namespace vek::platform {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
constexpr DWORD ERROR_ARITHMETIC_OVERFLOW = 534;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD Win32FromErrno(int err) {
  // Keyed by the errno symbols: their Linux numbers differ from the Windows runtime's
  // (ENAMETOOLONG, EOVERFLOW). Everything unlisted, 0 included, is E_FAIL.
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EINTR: return ERROR_OPERATION_ABORTED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENFILE: return ERROR_NO_MORE_FILES;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EOVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
    default: return static_cast<DWORD>(E_FAIL);
  }
}

DWORD SetLastErrorFromErrno(int err) {
  DWORD e = Win32FromErrno(err);
  SetLastError(e);
  return e;
}

}  // namespace vek::platform
