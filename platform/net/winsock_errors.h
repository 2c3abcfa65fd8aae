// The Windows Sockets error numbers that diagnostics and socket notifications written in the
// Windows form report.
#pragma once

namespace vek::platform {

constexpr int WSAEINTR = 10004;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;

// WSAEINVAL for EINVAL, WSAENOTSOCK for EBADF and ENOTSOCK, WSAEINTR, WSAENOBUFS for ENOMEM and
// ENOBUFS, WSAEFAULT (10014), and the connection errors by their Windows numbers (refused, reset,
// aborted, timed out, unreachable, would block, in progress ...); other values as 10000 + errno.
int WinsockErrorFromErrno(int error);

}  // namespace vek::platform
