// Last-error storage and the errno maps.
#include "platform/system/errors.h"

#include <cerrno>

namespace vek::platform {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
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

DWORD LastErrorFromErrno(int err) {
  const DWORD shared = Win32FromErrno(err);
  if (shared != static_cast<DWORD>(E_FAIL)) return shared;
  // E_FAIL is an HRESULT: stored as a last error it would turn into 0x80004005 again under
  // HRESULT_FROM_WIN32 and read as no Win32 code at all.
  switch (err) {
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EBUSY: return ERROR_BUSY;
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD SetLastErrorFromErrno(int err) {
  const DWORD e = LastErrorFromErrno(err);
  SetLastError(e);
  return e;
}

}  // namespace vek::platform
