// The HRESULT maker for platform errors and the errno translation of the file-system functions.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

// The Win32 error code (positive) of an errno value: ENOENT 2, EINTR 995, EBADF 6, ENOMEM 8,
// EACCES 5, EEXIST 80, EINVAL 87, ENFILE 18, EMFILE 4, ENOSPC 112, EROFS 19, ENAMETOOLONG 123,
// EOVERFLOW 534; E_FAIL for any other value, 0 included. Thread-safe.
VEK_API HRESULT QELSysErrnoToWin32Error(int errnoValue);

// 0x80000000 | ((facility & 0x7FFF) << 16) | code: facility 7 for Win32 errors, 3 for C-stream
// errors. A code of 0 still gives a failure, so call it only after one.
VEK_API HRESULT QELConvertError(int code, int facility);
