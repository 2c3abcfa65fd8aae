// Sockets for tests: a local socket pair, a listener on 127.0.0.1 with a port of the system's
// choice, connections to it, and a connected TCP pair made through it. Descriptors close with
// their owner.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace vek::test {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    Reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  ~Descriptor() { Reset(); }
  int Get() const { return m_fd; }
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A TCP socket bound to 127.0.0.1 (listening when listen is set); *port is its port.
inline Descriptor BoundLoopbackSocket(uint16_t* port, bool listen = true) {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (socket.Get() < 0 || ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listen && ::listen(socket.Get(), 16) != 0) ||
      ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return Descriptor();
  *port = ntohs(address.sin_port);
  return socket;
}

// A connection to 127.0.0.1:port; with nonBlocking the connect may still be under way.
inline Descriptor ConnectLoopback(uint16_t port, bool nonBlocking = false) {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  const sockaddr_in address = LoopbackAddress(port);
  if (socket.Get() < 0) return socket;
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      !(nonBlocking && errno == EINPROGRESS))
    return Descriptor();
  return socket;
}

// Waits (at most 20 s) until a peer started elsewhere accepts on 127.0.0.1:port.
inline bool WaitUntilListening(uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    if (ConnectLoopback(port).Get() >= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A connected loopback TCP pair: the accepted end and the connecting end.
struct LoopbackPair {
  Descriptor accepted;
  Descriptor connecting;
  bool Open() {
    uint16_t port = 0;
    Descriptor listener = BoundLoopbackSocket(&port);
    if (listener.Get() < 0) return false;
    connecting = ConnectLoopback(port);
    if (connecting.Get() < 0) return false;
    accepted.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return accepted.Get() >= 0;
  }
};

// A connected pair of local stream sockets: the end under test and its peer.
struct SocketPair {
  Descriptor watched;
  Descriptor peer;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    watched.Reset(fds[0]);
    peer.Reset(fds[1]);
  }
  // Sends one byte from the peer.
  bool Send(const char* text = "x") const { return ::send(peer.Get(), text, 1, MSG_NOSIGNAL) == 1; }
};

// Descriptors that are no open socket: -1, a number just closed, and a pipe's read end (open,
// with the given status flags, so a test can see it left unchanged).
struct NotSockets {
  struct Entry {
    const char* name;
    int fd;
  };
  Descriptor pipeRead;
  Descriptor pipeWrite;
  std::vector<Entry> entries;
  explicit NotSockets(int pipeFlags = 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | pipeFlags) != 0) return;
    pipeRead.Reset(fds[0]);
    pipeWrite.Reset(fds[1]);
    const int closed = ::dup(fds[0]);
    ::close(closed);
    entries = {{"minus one", -1}, {"closed", closed}, {"a pipe", fds[0]}};
  }
};

}  // namespace vek::test
