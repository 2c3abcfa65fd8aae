// The thread-local last error (GetLastError/SetLastError) and the one errno-to-Win32 table.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

VEK_API DWORD GetLastError();
VEK_API void SetLastError(DWORD error);

// Win32 error number for an errno value; values outside the table (0 included) give E_FAIL
// (0x80004005).
VEK_API DWORD Win32FromErrno(int err);

// Stores Win32FromErrno(err) as the last error and returns it.
VEK_API DWORD SetLastErrorFromErrno(int err);

}  // namespace vek::platform
