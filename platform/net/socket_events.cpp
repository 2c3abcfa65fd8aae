// Windows Sockets events from epoll readiness.
#include "platform/net/socket_events.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/wait/messages.h"
#include "platform/net/winsock_errors.h"

namespace vek::platform {
namespace {

bool IsListening(int socket) {
  int on = 0;
  socklen_t length = sizeof on;
  return ::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on != 0;
}

bool IsConnected(int socket) {
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// The socket's pending error, which reading clears (as the connect's result does on Windows).
int TakeSocketError(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int WinsockError(int error) { return error == 0 ? 0 : WinsockErrorFromErrno(error); }

bool HasUnreadData(int socket) {
  int count = 0;
  return ::ioctl(socket, FIONREAD, &count) == 0 && count > 0;
}

}  // namespace

bool ClassifySelectedSocket(int socket, SelectedSocketState* state) {
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return false;
  if (type != SOCK_STREAM && type != SOCK_SEQPACKET)
    *state = SelectedSocketState::kDatagram;
  else if (IsListening(socket))
    *state = SelectedSocketState::kListening;
  else if (IsConnected(socket))
    *state = SelectedSocketState::kConnected;
  else
    *state = SelectedSocketState::kUnconnected;
  return true;
}

uint32_t SocketInterest(SelectedSocketState state, long events) {
  // Edge-triggered: a socket left unread is reported again only when more arrives, so a loop
  // whose handler ignores an event does not spin on it.
  uint32_t interest = EPOLLET;
  switch (state) {
    case SelectedSocketState::kUnconnected:
      // Anything may follow: a listen, a connect that ends either way.
      interest |= EPOLLIN | EPOLLRDHUP;
      if (events & (FD_CONNECT | FD_WRITE)) interest |= EPOLLOUT;
      if (events & FD_OOB) interest |= EPOLLPRI;
      break;
    case SelectedSocketState::kListening:
      if (events & FD_ACCEPT) interest |= EPOLLIN;
      break;
    case SelectedSocketState::kConnected:
      if (events & FD_READ) interest |= EPOLLIN;
      if (events & (FD_READ | FD_CLOSE)) interest |= EPOLLRDHUP;
      if (events & FD_WRITE) interest |= EPOLLOUT;
      if (events & FD_OOB) interest |= EPOLLPRI;
      break;
    case SelectedSocketState::kDatagram:
      if (events & FD_READ) interest |= EPOLLIN;
      if (events & FD_WRITE) interest |= EPOLLOUT;
      break;
    case SelectedSocketState::kClosed:
      break;
  }
  return interest;
}

int SocketReports(int socket, uint32_t revents, SelectedSocketState* state,
                  SocketReport reports[kMaximumSocketReports]) {
  int count = 0;
  if (*state == SelectedSocketState::kUnconnected) {
    // A fresh socket reports a hang-up before any connect: only a connect that ended counts.
    if (IsListening(socket)) {
      *state = SelectedSocketState::kListening;
    } else if (IsConnected(socket)) {
      // The rest comes when the caller watches the socket as connected (see the header).
      reports[count++] = {FD_CONNECT, 0};
      *state = SelectedSocketState::kConnected;
      return count;
    } else {
      const int error = TakeSocketError(socket);
      if (error == 0) return 0;
      reports[count++] = {FD_CONNECT, WinsockError(error)};
      *state = SelectedSocketState::kClosed;
      return count;
    }
  }
  switch (*state) {
    case SelectedSocketState::kListening:
      if (revents & EPOLLIN) reports[count++] = {FD_ACCEPT, 0};
      break;
    case SelectedSocketState::kDatagram:
      // A pending error (an ICMP refusal) is read as a failed receive.
      if (revents & (EPOLLIN | EPOLLERR)) reports[count++] = {FD_READ, 0};
      if (revents & EPOLLOUT) reports[count++] = {FD_WRITE, 0};
      break;
    case SelectedSocketState::kConnected: {
      const bool ended = (revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
      if (revents & EPOLLPRI) reports[count++] = {FD_OOB, 0};
      // Data that came with the close is reported before it, so that a reader does not lose it.
      if ((revents & EPOLLIN) && (!ended || HasUnreadData(socket))) reports[count++] = {FD_READ, 0};
      if ((revents & EPOLLOUT) && !ended) reports[count++] = {FD_WRITE, 0};
      if (ended) {
        reports[count++] = {FD_CLOSE, WinsockError(TakeSocketError(socket))};
        *state = SelectedSocketState::kClosed;
      }
      break;
    }
    case SelectedSocketState::kUnconnected:
    case SelectedSocketState::kClosed:
      break;
  }
  return count;
}

bool MakeNonBlocking(int socket, bool* was) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  *was = (flags & O_NONBLOCK) != 0;
  return *was || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace vek::platform
