// The thread-local last error (GetLastError/SetLastError), the one errno-to-Win32 table and the
// Win32 codes the last error takes for the errno values outside it.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

VEK_API DWORD GetLastError();
VEK_API void SetLastError(DWORD error);

// Win32 error number for an errno value; values outside the table (0 included) give E_FAIL
// (0x80004005). This is the table of QELSysErrnoToWin32Error.
VEK_API DWORD Win32FromErrno(int err);

// The Win32 error an errno value stands for as a last error: the table above, then ENOTDIR 3,
// EPERM and EISDIR 5, ELOOP 1921, ENOTEMPTY 145, EXDEV 17, ENOTSUP 50, EBUSY 170, and
// ERROR_GEN_FAILURE (31) for every other value, so the last error is always a Win32 code.
VEK_API DWORD LastErrorFromErrno(int err);

// Stores LastErrorFromErrno(err) as the last error and returns it.
VEK_API DWORD SetLastErrorFromErrno(int err);

}  // namespace vek::platform
