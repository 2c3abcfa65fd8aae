// The Windows Sockets error numbers that diagnostics written in the Windows form report.
#pragma once

namespace vek::platform {

// WSAEINVAL (10022) for EINVAL, WSAENOTSOCK (10038) for EBADF, WSAEINTR (10004), WSAENOBUFS
// (10055) for ENOMEM, WSAEFAULT (10014); other values as 10000 + errno.
int WinsockErrorFromErrno(int error);

}  // namespace vek::platform
