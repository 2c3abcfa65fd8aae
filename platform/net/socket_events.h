// How the readiness of a socket selected for window notifications becomes Windows Sockets events:
// the socket's kind decides what a readable, writable or hung-up socket means (an accept, a
// connect that ended, data, a close), and what the epoll watch of the socket asks for.
#pragma once

#include <cstdint>

namespace vek::platform {

enum class SelectedSocketState : uint8_t {
  kUnconnected,  // a stream socket neither connected nor listening (yet): a connect may end
  kListening,
  kConnected,
  kDatagram,  // not connection-oriented: data and writability only
  kClosed,    // FD_CLOSE or a failed connect was reported: nothing more follows
};

// The kind of socket now; false (errno set: EBADF, ENOTSOCK) for a descriptor that is no socket.
bool ClassifySelectedSocket(int socket, SelectedSocketState* state);

// The epoll events (EPOLLET included) that the selected events need in the state.
uint32_t SocketInterest(SelectedSocketState state, long events);

struct SocketReport {
  long event;  // FD_READ ... FD_CLOSE
  int error;   // a Windows Sockets error number, or 0
};
constexpr int kMaximumSocketReports = 4;

// The events that epoll's revents stand for, in the order Windows posts them (data before the
// close); moves *state on (a connect ended, the peer closed). Returns the count. A connect that
// succeeded reports FD_CONNECT alone: the caller then watches the socket with the connected
// interest, which reports what is ready anew (once, and without what only a connecting socket
// asks for).
int SocketReports(int socket, uint32_t revents, SelectedSocketState* state,
                  SocketReport reports[kMaximumSocketReports]);

// O_NONBLOCK on; *was says whether it was on before. False for a descriptor that is not open.
bool MakeNonBlocking(int socket, bool* was);

}  // namespace vek::platform
