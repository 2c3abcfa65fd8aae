// platform/net: sockets, their events, adapters, Winsock error codes and the same-user peer check.
// Calls the BSD socket interface, netlink and /proc; of platform/ only platform/wait.
// BSD implementation of the IPv4 datagram layer.
#include "platform/net/datagram_sockets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/wait/cancellation.h"

namespace vek::platform {

namespace {

// Thin wrappers over the BSD socket calls for IPv4 UDP. The caller owns the descriptor from
// OpenDatagramSocketIPv4 and passes it to the option, bind, multicast and transfer functions; no
// state is kept between calls. Addresses and ports pass through in network byte order without
// conversion. Results come straight from the system call, so errno must be read before another
// call changes it.
bool SetIntOption(int socket, int level, int name, int value) {
  return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

sockaddr_in IPv4SocketAddress(uint32_t networkAddress, uint16_t networkPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Copied without htons because the caller's port is already in network order; converting here
  // would swap it back on a little-endian machine.
  address.sin_port = networkPort;
  address.sin_addr.s_addr = networkAddress;
  return address;
}

}  // namespace

bool ParseIPv4Text(const char* text, uint32_t* networkAddress) {
  // inet_addr also takes short forms: "127.1" reads as 127.0.0.1. On failure the output is left
  // untouched.
  const in_addr_t address = ::inet_addr(text);
  if (address == INADDR_NONE) return false;
  *networkAddress = address;
  return true;
}

void FormatIPv4Text(uint32_t networkAddress, char* text) {
  in_addr address{};
  address.s_addr = networkAddress;
  if (::inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN) == nullptr) text[0] = '\0';
}

int OpenDatagramSocketIPv4() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

bool SetBroadcastAllowed(int socket) { return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1); }

bool SetSendBufferSize(int socket, int bytes) { return SetIntOption(socket, SOL_SOCKET, SO_SNDBUF, bytes); }

// Linux caps the request at a system limit without failing, so true does not prove that the full
// size was granted.
bool SetReceiveBufferSize(int socket, int bytes) { return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes); }

bool BindIPv4(int socket, uint32_t networkAddress, uint16_t networkPort) {
  const sockaddr_in address = IPv4SocketAddress(networkAddress, networkPort);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int SetMulticastTimeToLive(int socket, int ttl) {
  return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

bool GetMulticastInterface(int socket, uint32_t* networkAddress) {
  in_addr address{};
  socklen_t length = sizeof address;
  if (::getsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &address, &length) != 0) return false;
  *networkAddress = address.s_addr;
  return true;
}

bool JoinMulticastGroup(int socket, uint32_t group, uint32_t networkInterface) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = group;
  // An interface of 0 is INADDR_ANY, which lets the system choose the interface.
  request.imr_interface.s_addr = networkInterface;
  return ::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

int SendDatagram(int socket, const void* buffer, unsigned int length, uint32_t networkAddress, uint16_t networkPort) {
  const sockaddr_in address = IPv4SocketAddress(networkAddress, networkPort);
  CancellationWindow window;
  // MSG_NOSIGNAL turns a would-be SIGPIPE into a plain -1 with EPIPE.
  return static_cast<int>(::sendto(socket, buffer, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                                   sizeof address));
}

int ReceiveDatagram(int socket, void* buffer, unsigned int capacity, uint32_t* networkAddress, uint16_t* networkPort) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t got;
  {
    CancellationWindow window;
    do {
      // MSG_TRUNC answers the datagram's real length, so one that did not fit is seen.
      got = ::recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    } while (got < 0 && errno == EINTR);
  }
  // The sender's address and port are written on success alone; after -1 they keep their old
  // values.
  if (got < 0) return -1;
  *networkAddress = from.sin_addr.s_addr;
  *networkPort = from.sin_port;
  // With a capacity of 512 and a datagram of 900 bytes this returns 900 while the buffer holds
  // 512, so compare the result with the capacity before reading. A result of 0 is an empty
  // datagram, not an end of stream.
  return static_cast<int>(got);
}

}  // namespace vek::platform
