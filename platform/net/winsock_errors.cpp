// errno to Windows Sockets error numbers.
#include "platform/net/winsock_errors.h"

#include <cerrno>

namespace vek::platform {

// Translates an errno value into the number Windows Sockets uses for the same condition, through
// one stateless switch with a computed fallback for the rest.
int WinsockErrorFromErrno(int error) {
  constexpr int kBase = 10000;
  switch (error) {
    case EINVAL: return WSAEINVAL;
    // Windows has one number for a bad socket handle, so a closed descriptor and a non-socket
    // descriptor become indistinguishable here.
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EINTR: return WSAEINTR;
    case ENOMEM:
    case ENOBUFS: return WSAENOBUFS;
    case EFAULT: return 10014;
    case EACCES: return 10013;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this covers both; a second label would
    // not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return 10052;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE: return 10058;  // WSAESHUTDOWN: a send after the connection was shut down
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // ENOENT, 2 on Linux, becomes 10002. Zero also lands here and gives 10000, so pass only real
    // failures.
    default: return kBase + error;
  }
}

}  // namespace vek::platform
