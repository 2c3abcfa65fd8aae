// Peer ownership from the kernel's TCP tables.
#include "platform/peer_user.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vek::platform {

namespace {

// Both ends of a connection, IPv4 addresses in their IPv4-mapped IPv6 form.
struct Endpoint {
  unsigned char address[16] = {};
  uint16_t port = 0;  // host byte order
  bool IsMappedIPv4() const {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address, prefix, sizeof prefix) == 0;
  }
};

bool ToEndpoint(const sockaddr_storage& address, Endpoint* out) {
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    out->address[10] = 0xFF;
    out->address[11] = 0xFF;
    std::memcpy(out->address + 12, &in->sin_addr, 4);
    out->port = ntohs(in->sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    std::memcpy(out->address, &in6->sin6_addr, 16);
    out->port = ntohs(in6->sin6_port);
    return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads digits hex digits at p into *value; false when one is not a hex digit.
bool ReadHex(const char*& p, const char* end, int digits, uint32_t* value) {
  if (end - p < digits) return false;
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(p[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  p += digits;
  *value = v;
  return true;
}

// An "ADDR:PORT" field of the table. The kernel prints each 32-bit word of the address as the
// host-order value of its network-order bytes, so the words' bytes come back through memcpy.
bool ReadTableEndpoint(const char*& p, const char* end, bool ipv6, Endpoint* out) {
  *out = Endpoint{};
  const int words = ipv6 ? 4 : 1;
  unsigned char* target = ipv6 ? out->address : out->address + 12;
  if (!ipv6) out->address[10] = out->address[11] = 0xFF;
  for (int w = 0; w < words; ++w) {
    uint32_t word = 0;
    if (!ReadHex(p, end, 8, &word)) return false;
    std::memcpy(target + 4 * w, &word, 4);
  }
  if (p == end || *p != ':') return false;
  ++p;
  uint32_t port = 0;
  if (!ReadHex(p, end, 4, &port)) return false;
  out->port = static_cast<uint16_t>(port);
  return true;
}

bool SameEndpoint(const Endpoint& a, const Endpoint& b) {
  return a.port == b.port && std::memcmp(a.address, b.address, 16) == 0;
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  return p;
}

const char* SkipField(const char* p, const char* end) {
  while (p < end && *p != ' ') ++p;
  return SkipBlanks(p, end);
}

// One table line: "sl: local remote st tx:rx tr:when retrnsmt uid ...". True with *owner set
// when its local end is the peer's and its remote end is ours.
bool MatchLine(const char* p, const char* end, bool ipv6, const Endpoint& peer, const Endpoint& self,
               uint32_t* owner) {
  p = SkipBlanks(p, end);
  p = SkipField(p, end);  // "sl:"
  Endpoint local, remote;
  if (!ReadTableEndpoint(p, end, ipv6, &local) || !SameEndpoint(local, peer)) return false;
  p = SkipBlanks(p, end);
  if (!ReadTableEndpoint(p, end, ipv6, &remote) || !SameEndpoint(remote, self)) return false;
  p = SkipBlanks(p, end);
  for (int field = 0; field < 4; ++field) p = SkipField(p, end);  // st, queues, timer, retransmits
  if (p == end || *p < '0' || *p > '9') return false;
  uint64_t uid = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    uid = uid * 10 + static_cast<uint64_t>(*p - '0');
    if (uid > UINT32_MAX) return false;
  }
  *owner = static_cast<uint32_t>(uid);
  return true;
}

// Scans one table for the peer's entry, reading no further than needed.
bool FindInTable(const char* path, bool ipv6, const Endpoint& peer, const Endpoint& self, uint32_t* owner) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel hands out whole lines per read; a line that straddles two reads is carried over.
  char buffer[32768];
  size_t kept = 0;
  bool found = false;
  bool header = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer + kept, sizeof buffer - kept);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* p = buffer;
    const char* end = buffer + kept + static_cast<size_t>(got);
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (newline == nullptr) break;
      if (header)
        header = false;
      else if (MatchLine(p, newline, ipv6, peer, self, owner))
        found = true;
      p = newline + 1;
      if (found) break;
    }
    if (found) break;
    kept = static_cast<size_t>(end - p);
    if (kept == sizeof buffer) kept = 0;  // a line longer than the buffer is no table line
    std::memmove(buffer, p, kept);
  }
  ::close(fd);
  return found;
}

}  // namespace

bool PeerSocketOwner(int socket, uint32_t* owner) {
  sockaddr_storage local{}, remote{};
  socklen_t localLength = sizeof local, remoteLength = sizeof remote;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
    return false;
  Endpoint self, peer;
  if (!ToEndpoint(local, &self) || !ToEndpoint(remote, &peer)) return false;
  // The peer's socket is an IPv4 one (tcp) or an IPv6 one (tcp6, where IPv4 peers appear mapped).
  if (peer.IsMappedIPv4() && FindInTable("/proc/net/tcp", false, peer, self, owner)) return true;
  return FindInTable("/proc/net/tcp6", true, peer, self, owner);
}

bool PeerIsSameUser(int socket) {
  uint32_t owner = 0;
  return PeerSocketOwner(socket, &owner) && owner == static_cast<uint32_t>(::geteuid());
}

}  // namespace vek::platform
