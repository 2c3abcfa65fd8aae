// BSD-socket implementation of the minimal IPv4 TCP client.
#include "platform/net/tcp_client.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vek::platform {

// Wraps blocking IPv4 stream sockets in single steps: open, find an address, connect, send, close.
// Addresses stay in network byte order from lookup to connect, while the port is taken in host
// order. No state is kept between calls, and a failed connect or send leaves the descriptor open
// for the caller to close.
int OpenTcpSocketIPv4() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool ResolveHostIPv4(const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    // getaddrinfo reports through its own codes; give perror a meaningful errno.
    if (rc != EAI_SYSTEM) errno = EHOSTUNREACH;
    return false;
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

uint32_t LoopbackIPv4() { return htonl(INADDR_LOOPBACK); }

bool ConnectIPv4(int socket, uint32_t address, int port) {
  // Checked before the cast to 16 bits, which would turn 65536 into port 0.
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return false;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = address;
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

bool SendAll(int socket, const void* data, size_t size) {
  const auto* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(socket, next, size, MSG_NOSIGNAL);
    if (sent < 0) {
      // An interrupted send queued nothing, so the same position and size are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    next += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void CloseSocket(int socket) {
  // Lets the -1 of a failed open be passed in.
  if (socket >= 0) ::close(socket);
}

}  // namespace vek::platform
