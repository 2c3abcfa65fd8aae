// Peer and listener ownership from the kernel's TCP tables.
#include "platform/net/peer_user.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

bool ReadDecimal(const char*& p, const char* end, uint64_t limit, uint64_t* value) {
  if (p == end || *p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > limit) return false;
  }
  *value = v;
  return true;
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
  uint64_t uid = 0;
  if (!ReadDecimal(p, end, UINT32_MAX, &uid)) return false;
  *owner = static_cast<uint32_t>(uid);
  return true;
}

// Hands each data line of one table (the header skipped) to visit until it answers true: true
// then. The kernel hands out whole lines per read; a line that straddles two reads is carried over.
template <typename Visit>
bool ScanTable(const char* path, const Visit& visit) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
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
      else if (visit(p, newline))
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

// Scans one table for the peer's entry, reading no further than needed.
bool FindInTable(const char* path, bool ipv6, const Endpoint& peer, const Endpoint& self, uint32_t* owner) {
  return ScanTable(path, [&](const char* p, const char* end) { return MatchLine(p, end, ipv6, peer, self, owner); });
}

constexpr uint32_t kStateListen = 0x0A;

// A listening socket of the effective user: its inode and local port.
struct Listener {
  uint64_t inode;
  uint16_t port;
};

// One table line of a listening socket owned by uid: "sl: local remote 0A tx:rx tr:when retrnsmt
// uid timeout inode ...".
bool ReadListener(const char* p, const char* end, bool ipv6, uint32_t uid, Listener* out) {
  p = SkipBlanks(p, end);
  p = SkipField(p, end);  // "sl:"
  Endpoint local, remote;
  if (!ReadTableEndpoint(p, end, ipv6, &local)) return false;
  p = SkipBlanks(p, end);
  if (!ReadTableEndpoint(p, end, ipv6, &remote)) return false;
  p = SkipBlanks(p, end);
  uint32_t state = 0;
  if (!ReadHex(p, end, 2, &state) || state != kStateListen) return false;
  p = SkipBlanks(p, end);
  for (int field = 0; field < 3; ++field) p = SkipField(p, end);  // queues, timer, retransmits
  uint64_t owner = 0, timeout = 0, inode = 0;
  if (!ReadDecimal(p, end, UINT32_MAX, &owner) || owner != uid) return false;
  p = SkipBlanks(p, end);
  if (!ReadDecimal(p, end, UINT64_MAX / 10, &timeout)) return false;
  p = SkipBlanks(p, end);
  if (!ReadDecimal(p, end, UINT64_MAX / 10, &inode) || inode == 0) return false;
  *out = Listener{inode, local.port};
  return true;
}

// The inode of a "socket:[N]" descriptor link, 0 for any other link.
uint64_t SocketInode(const char* link, size_t length) {
  static constexpr char kPrefix[] = "socket:[";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  if (length <= kPrefixLength + 1 || std::memcmp(link, kPrefix, kPrefixLength) != 0 || link[length - 1] != ']')
    return 0;
  const char* p = link + kPrefixLength;
  uint64_t inode = 0;
  if (!ReadDecimal(p, link + length - 1, UINT64_MAX / 10, &inode) || p != link + length - 1) return 0;
  return inode;
}

// The kernel's exact lookup of one connection by its address pair (sock_diag, as ss asks):
// constant time, where the text tables list every socket of the machine, TIME_WAIT ones included.
// One netlink socket per thread that asks, closed when the thread ends.
class DiagnosticsSocket {
 public:
  ~DiagnosticsSocket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Get() {
    if (m_fd < 0) m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return m_fd;
  }
  void Drop() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

bool FindByDiagnostics(const Endpoint& peer, const Endpoint& self, uint32_t* owner) {
  thread_local DiagnosticsSocket socket;
  const int netlink = socket.Get();
  if (netlink < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& request = message.request;
  // Mapped IPv4 pairs are looked up as IPv4: the kernel hashes dual-stack sockets by that tuple.
  const bool ipv4 = peer.IsMappedIPv4() && self.IsMappedIPv4();
  request.sdiag_family = ipv4 ? AF_INET : AF_INET6;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(peer.port);
  request.id.idiag_dport = htons(self.port);
  std::memcpy(request.id.idiag_src, ipv4 ? peer.address + 12 : peer.address, ipv4 ? 4 : 16);
  std::memcpy(request.id.idiag_dst, ipv4 ? self.address + 12 : self.address, ipv4 ? 4 : 16);
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  bool answered = false;
  if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[1024];
    ssize_t got;
    do {
      got = ::recv(netlink, answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    answered = got > 0;
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(reply, static_cast<unsigned int>(got)) &&
        reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      *owner = entry->idiag_uid;
      found = true;
    }
  }
  // A socket that failed may hold a stale answer: the next question starts on a new one.
  if (!answered) socket.Drop();
  return found;
}

// Both ends of the connected socket; false for a socket without a TCP peer.
bool ConnectionEnds(int socket, Endpoint* self, Endpoint* peer) {
  sockaddr_storage local{}, remote{};
  socklen_t localLength = sizeof local, remoteLength = sizeof remote;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
    return false;
  return ToEndpoint(local, self) && ToEndpoint(remote, peer);
}

// The peer's socket is an IPv4 one (tcp) or an IPv6 one (tcp6, where IPv4 peers appear mapped).
bool FindInTextTables(const Endpoint& peer, const Endpoint& self, uint32_t* owner) {
  if (peer.IsMappedIPv4() && FindInTable("/proc/net/tcp", false, peer, self, owner)) return true;
  return FindInTable("/proc/net/tcp6", true, peer, self, owner);
}

}  // namespace

bool PeerSocketOwner(int socket, uint32_t* owner) {
  Endpoint self, peer;
  if (!ConnectionEnds(socket, &self, &peer)) return false;
  // Without the diagnostics interface (inet_diag not loaded) the text tables answer.
  return FindByDiagnostics(peer, self, owner) || FindInTextTables(peer, self, owner);
}

bool PeerSocketOwnerFromTextTables(int socket, uint32_t* owner) {
  Endpoint self, peer;
  return ConnectionEnds(socket, &self, &peer) && FindInTextTables(peer, self, owner);
}

bool PeerIsSameUser(int socket) {
  uint32_t owner = 0;
  return PeerSocketOwner(socket, &owner) && owner == static_cast<uint32_t>(::geteuid());
}

std::vector<uint16_t> ListeningPortsOfProcess(int pid) {
  std::vector<uint16_t> ports;
  if (pid <= 0) return ports;
  const uid_t uid = ::geteuid();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d", pid);
  struct stat st{};
  if (::stat(path, &st) != 0 || st.st_uid != uid) return ports;
  std::vector<Listener> listeners;
  for (const bool ipv6 : {false, true}) {
    ScanTable(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", [&](const char* p, const char* end) {
      Listener listener{};
      if (ReadListener(p, end, ipv6, uid, &listener)) listeners.push_back(listener);
      return false;
    });
  }
  if (listeners.empty()) return ports;
  std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
  DIR* fds = ::opendir(path);
  if (fds == nullptr) return ports;
  const int dirFd = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char link[64];
    const ssize_t length = ::readlinkat(dirFd, entry->d_name, link, sizeof link);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof link) continue;
    const uint64_t inode = SocketInode(link, static_cast<size_t>(length));
    if (inode == 0) continue;
    for (const Listener& listener : listeners) {
      if (listener.inode == inode && std::find(ports.begin(), ports.end(), listener.port) == ports.end())
        ports.push_back(listener.port);
    }
  }
  ::closedir(fds);
  std::sort(ports.begin(), ports.end());
  return ports;
}

bool ProcessListensOnPort(int pid, int port) {
  if (port <= 0 || port > UINT16_MAX) return false;
  const std::vector<uint16_t> ports = ListeningPortsOfProcess(pid);
  return std::find(ports.begin(), ports.end(), static_cast<uint16_t>(port)) != ports.end();
}

}  // namespace vek::platform
