// The UDP socket class over the platform's IPv4 datagram layer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/sockets.h>
#include <veksys/udpsocket.h>

#include "net/socket_records.h"
#include "platform/net/datagram_sockets.h"
#include "platform/system/environ.h"
#include "platform/net/sockets.h"

namespace platform = vek::platform;

namespace {

// Sends and receives IPv4 datagrams through one socket handle that the object owns. Initialize
// opens and binds the socket and may join a group; SetBroadcast or SetSendingAddress chooses where
// Send delivers, and Receive records the sender for GetLastReceivedAddress. The three stored
// addresses keep address and port in network byte order, so ports are swapped only where they
// enter or leave the class. System call failures are also printed to the standard error stream.
constexpr unsigned int kMaxDatagram = 1024;
constexpr int kSendBuffer = 1024;
constexpr int kReceiveBuffer = 32768;
constexpr int kDefaultTimeToLive = 32;
constexpr unsigned short kFamilyIPv4 = 2;
constexpr uint32_t kAnyAddress = 0;

int TimeToLive() {
  std::string text;
  if (!platform::GetEnvironmentValue("VEKUDPSockTTL", &text)) return kDefaultTimeToLive;
  // As "%d" reads: blanks, a sign and digits; anything else keeps the default.
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // No digits were read, as with "abc", which gives 32; "16x" gives 16, because reading stops at
  // the first other character.
  if (end == text.c_str()) return kDefaultTimeToLive;
  return static_cast<int>(value);
}

VEKUDPSocketAddress IPv4(uint32_t networkAddress, uint16_t networkPort) {
  VEKUDPSocketAddress address{};
  address.family = kFamilyIPv4;
  address.port = networkPort;
  address.address = networkAddress;
  return address;
}

}  // namespace

VEKUDPSocket::VEKUDPSocket() : m_local{}, m_sending{}, m_lastReceived{}, m_handle(-1) { VEKSocketStartup(); }

VEKUDPSocket::VEKUDPSocket(const VEKUDPSocket& other)
    : m_local(other.m_local),
      m_sending(other.m_sending),
      m_lastReceived(other.m_lastReceived),
      m_handle(platform::DuplicateSocket(other.m_handle)) {}

// The new handle is duplicated before the old one is closed. Each object thus ends with a handle
// of its own to close.
VEKUDPSocket& VEKUDPSocket::operator=(const VEKUDPSocket& other) {
  if (&other == this) return *this;
  const int handle = platform::DuplicateSocket(other.m_handle);
  CloseHandle();
  m_local = other.m_local;
  m_sending = other.m_sending;
  m_lastReceived = other.m_lastReceived;
  m_handle = handle;
  return *this;
}

VEKUDPSocket::~VEKUDPSocket() { CloseHandle(); }

void VEKUDPSocket::CloseHandle() {
  platform::CloseSocketHandle(m_handle);
  // Without the reset, a later close could hit the same number after the system has given it to
  // another descriptor.
  m_handle = -1;
}

int VEKUDPSocket::Initialize(const char* localAddress, unsigned short port, const char* group) {
  uint32_t address = kAnyAddress;
  // Parsing comes before anything is changed, so a bad address leaves the present socket and local
  // address as they were.
  if (localAddress != nullptr && !platform::ParseIPv4Text(localAddress, &address)) return VEKUDPSockBadArgument;
  m_local = IPv4(address, vek::net::ToNetwork(port));
  CloseHandle();
  m_handle = platform::OpenDatagramSocketIPv4();
  if (m_handle < 0) {
    std::perror("VEKUDPSocket::Initialize : socket");
    m_handle = -1;
    return VEKUDPSockNoSocket;
  }
  // The message is printed before the close, which could change errno.
  const auto fail = [this](const char* text, int code) {
    std::perror(text);
    CloseHandle();
    return code;
  };
  if (group != nullptr && !platform::SetBroadcastAllowed(m_handle))
    return fail("VEKUDPSocket::SetBroadcast allow broadcast: setsockopt", VEKUDPSockOptionFailed);
  // Address reuse has to be set before the bind to have an effect on it.
  if (!platform::SetReuseAddress(m_handle, true)) return fail("VEKUDPSocket::Initialize : setsockopt", VEKUDPSockOptionFailed);
  if (!platform::BindIPv4(m_handle, m_local.address, m_local.port))
    return fail("VEKUDPSocket::Initialize : bind", VEKUDPSockBindFailed);
  // With port 0 the system's choice becomes the local port, where port 0 of SetSendingAddress
  // and a group's sending address point.
  if (m_local.port == 0) platform::ReadBoundPort(m_handle, &m_local.port);
  if (!platform::SetSendBufferSize(m_handle, kSendBuffer))
    return fail("VEKUDPSocket::Initialize set SO_SNDBUF: setsockopt", VEKUDPSockOptionFailed);
  if (!platform::SetReceiveBufferSize(m_handle, kReceiveBuffer))
    return fail("VEKUDPSocket::Initialize set SO_RCVBUF: setsockopt", VEKUDPSockOptionFailed);
  if (group == nullptr) return VEKUDPSockOK;
  // Only a time-to-live failure closes the socket in SetBroadcast. After its other failures the
  // socket stays bound and Initialize still answers VEKUDPSockOK.
  const int joined = SetBroadcast(group);
  // A join that closed the socket leaves nothing usable: say so instead of success.
  return m_handle < 0 ? joined : VEKUDPSockOK;
}

int VEKUDPSocket::SetBroadcast(const char* group) {
  if (group == nullptr) return VEKUDPSockBadArgument;
  const int rc = platform::SetMulticastTimeToLive(m_handle, TimeToLive());
  if (rc != 0) {
    // errno is kept across the printf and fflush, which may change it before perror reads it. The
    // flush puts the first half of the message out ahead of perror's.
    const int error = errno;
    std::printf("setsockopt error <%d> : ", rc);
    std::fflush(stdout);
    errno = error;
    std::perror("VEKUDPSocket::SetBroadcast set TTL: setsockopt error");
    CloseHandle();
    return VEKUDPSockOptionFailed;
  }
  uint32_t groupAddress = 0;
  if (!platform::ParseIPv4Text(group, &groupAddress)) return VEKUDPSockBadArgument;
  // The sending address is set before the join, so it points to the group even if the join then
  // fails. The local port is already in network order and is not swapped again.
  m_sending = IPv4(groupAddress, m_local.port);
  uint32_t networkInterface = 0;
  if (!platform::GetMulticastInterface(m_handle, &networkInterface)) {
    std::perror("VEKUDPSocket::SetBroadcast IP_MULTICAST_IF: getsockopt");
    return VEKUDPSockNoInterface;
  }
  if (!platform::JoinMulticastGroup(m_handle, groupAddress, networkInterface)) {
    std::perror("VEKUDPSocket::SetBroadcast IP_MULTICAST_IF: getsockopt");
    return VEKUDPSockOptionFailed;
  }
  return VEKUDPSockOK;
}

int VEKUDPSocket::SetSendingAddress(const char* address, unsigned short port) {
  uint32_t networkAddress = 0;
  if (address == nullptr || !platform::ParseIPv4Text(address, &networkAddress)) return VEKUDPSockBadArgument;
  // With port 0 the local port is used: after Initialize on port 5000, datagrams go to port 5000
  // of the given address.
  m_sending = IPv4(networkAddress, port == 0 ? m_local.port : vek::net::ToNetwork(port));
  return VEKUDPSockOK;
}

int VEKUDPSocket::Send(const char* buffer, unsigned int length) {
  // A length of 1024 is accepted and 1025 refused. A failed sendto gives the same code as a bad
  // argument, so the return value does not tell them apart.
  if (buffer == nullptr || length > kMaxDatagram) return VEKUDPSockBadArgument;
  if (platform::SendDatagram(m_handle, buffer, length, m_sending.address, m_sending.port) < 0) {
    std::perror("VEKUDPSocket::Send: sendto");
    return VEKUDPSockBadArgument;
  }
  return VEKUDPSockOK;
}

int VEKUDPSocket::Receive(char* buffer, unsigned int capacity, unsigned int* received) {
  if (buffer == nullptr) return VEKUDPSockBadArgument;
  if (received != nullptr) *received = 0;
  uint32_t from = 0;
  uint16_t fromPort = 0;
  const int got = platform::ReceiveDatagram(m_handle, buffer, capacity, &from, &fromPort);
  // The sender is recorded even when the datagram proves too long. With a capacity of 512 and a
  // datagram of 700 bytes, got is 700, the sender is updated, *received stays 0 and the call
  // fails.
  if (got >= 0) m_lastReceived = IPv4(from, fromPort);
  if (got < 0 || static_cast<unsigned int>(got) > capacity) {
    // Windows fails a datagram that does not fit (WSAEMSGSIZE); the truncated copy is no answer.
    if (got >= 0) errno = EMSGSIZE;
    std::perror("VEKUDPSocket::Received: recvfrom");
    return VEKUDPSockBadArgument;
  }
  if (received != nullptr) *received = static_cast<unsigned int>(got);
  return VEKUDPSockOK;
}

int VEKUDPSocket::GetLastReceivedAddress(char* text, int& port) {
  port = vek::net::ToNetwork(m_lastReceived.port);
  // No size is passed, so text must have room for a full dotted address and its NUL.
  if (text != nullptr) platform::FormatIPv4Text(m_lastReceived.address, text);
  return 0;
}

// The object still owns the handle, which is -1 while no socket is open; Initialize, assignment
// and destruction close it.
int VEKUDPSocket::GetFd() { return m_handle; }
