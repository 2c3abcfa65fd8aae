// Peer and listener ownership from the kernel's TCP tables.
#include "platform/net/peer_user.h"

#include "platform/net/sockets.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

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

constexpr uint32_t kStateEstablished = 0x01;
constexpr uint32_t kStateSynReceived = 0x03;
constexpr uint32_t kStateFinWait1 = 0x04;
constexpr uint32_t kStateFinWait2 = 0x05;
constexpr uint32_t kStateCloseWait = 0x08;
constexpr uint32_t kStateListen = 0x0A;

// What the tables hold of one socket: its TCP state, its inode (0 once its process let it go, and
// until a listener's accept hands it out) and its owner.
struct SocketEntry {
  uint32_t state = 0;
  uint64_t inode = 0;
  uint32_t uid = 0;
  // Only a connection a process holds answers for a user: a time-wait or orphaned entry reports
  // root and speaks for nobody. One end half-closed (shutdown) still holds its socket.
  bool Live() const {
    return inode != 0 && (state == kStateEstablished || state == kStateFinWait1 || state == kStateFinWait2 ||
                          state == kStateCloseWait);
  }
  // A server end that its listener has not handed out yet.
  bool Unaccepted() const { return (state == kStateEstablished || state == kStateSynReceived) && inode == 0; }
};

// One table line: "sl: local remote st tx:rx tr:when retrnsmt uid timeout inode ...", its ends into
// *local and *remote, the rest into *entry.
bool ReadLine(const char* p, const char* end, bool ipv6, Endpoint* local, Endpoint* remote, SocketEntry* entry) {
  p = SkipBlanks(p, end);
  p = SkipField(p, end);  // "sl:"
  if (!ReadTableEndpoint(p, end, ipv6, local)) return false;
  p = SkipBlanks(p, end);
  if (!ReadTableEndpoint(p, end, ipv6, remote)) return false;
  p = SkipBlanks(p, end);
  if (!ReadHex(p, end, 2, &entry->state)) return false;
  p = SkipBlanks(p, end);
  for (int field = 0; field < 3; ++field) p = SkipField(p, end);  // queues, timer, retransmits
  uint64_t uid = 0, timeout = 0;
  if (!ReadDecimal(p, end, UINT32_MAX, &uid)) return false;
  entry->uid = static_cast<uint32_t>(uid);
  p = SkipBlanks(p, end);
  if (!ReadDecimal(p, end, UINT64_MAX / 10, &timeout)) return false;
  p = SkipBlanks(p, end);
  return ReadDecimal(p, end, UINT64_MAX / 10, &entry->inode);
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


// Scans one table for the entry whose local end is the peer's and whose remote end is ours,
// reading no further than a live one: a stale entry of the same pair counts only while no live
// one shows.
bool FindInTable(const char* path, bool ipv6, const Endpoint& peer, const Endpoint& self, SocketEntry* found) {
  bool any = false;
  ScanTable(path, [&](const char* p, const char* end) {
    Endpoint local, remote;
    SocketEntry entry;
    if (!ReadLine(p, end, ipv6, &local, &remote, &entry) || !SameEndpoint(local, peer) || !SameEndpoint(remote, self))
      return false;
    if (!any || entry.Live()) *found = entry;
    any = true;
    return entry.Live();
  });
  return any;
}

// A listening socket: its inode, local end and owner.
struct Listener {
  uint64_t inode;
  Endpoint local;
  uint32_t uid;
};

// Every listening socket of both tables that keep answers true for.
template <typename Keep>
std::vector<Listener> Listeners(const Keep& keep) {
  std::vector<Listener> listeners;
  for (const bool ipv6 : {false, true}) {
    ScanTable(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", [&](const char* p, const char* end) {
      Endpoint local, remote;
      SocketEntry entry;
      if (ReadLine(p, end, ipv6, &local, &remote, &entry) && entry.state == kStateListen && entry.inode != 0) {
        const Listener listener{entry.inode, local, entry.uid};
        if (keep(listener)) listeners.push_back(listener);
      }
      return false;
    });
  }
  return listeners;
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

// How a diagnostics question ended: no answer at all (no such interface), or the kernel's word.
enum class Diagnosis { kNoAnswer, kNotFound, kFound };

// Asked in any state, so that a stale entry is told from a missing one.
Diagnosis FindByDiagnostics(const Endpoint& peer, const Endpoint& self, SocketEntry* found) {
  thread_local DiagnosticsSocket socket;
  const int netlink = socket.Get();
  if (netlink < 0) return Diagnosis::kNoAnswer;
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
  Diagnosis result = Diagnosis::kNoAnswer;
  if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[1024];
    ssize_t got;
    do {
      got = ::recv(netlink, answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(reply, static_cast<unsigned int>(got))) {
      result = Diagnosis::kNotFound;
      if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        found->state = entry->idiag_state;
        found->inode = entry->idiag_inode;
        found->uid = entry->idiag_uid;
        result = Diagnosis::kFound;
      }
    }
  }
  // A socket that failed may hold a stale answer: the next question starts on a new one.
  if (result == Diagnosis::kNoAnswer) socket.Drop();
  return result;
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
bool FindInTextTables(const Endpoint& peer, const Endpoint& self, SocketEntry* found) {
  bool any = peer.IsMappedIPv4() && FindInTable("/proc/net/tcp", false, peer, self, found);
  if (any && found->Live()) return true;
  SocketEntry entry;
  if (FindInTable("/proc/net/tcp6", true, peer, self, &entry) && (!any || entry.Live())) {
    *found = entry;
    any = true;
  }
  return any;
}

bool FindPeerEntry(const Endpoint& peer, const Endpoint& self, SocketEntry* found) {
  // Without the diagnostics interface (inet_diag not loaded) the text tables answer.
  if (FindByDiagnostics(peer, self, found) == Diagnosis::kFound) return true;
  *found = SocketEntry{};
  return FindInTextTables(peer, self, found);
}

PeerSocketState StateOf(bool found, const SocketEntry& entry, uint32_t* owner) {
  if (!found) return PeerSocketState::kNotFound;
  if (!entry.Live()) return PeerSocketState::kStale;
  if (owner != nullptr) *owner = entry.uid;
  return PeerSocketState::kLive;
}

bool IsWildcard(const Endpoint& end) {
  static const unsigned char zero[16] = {};
  return std::memcmp(end.address, zero, 16) == 0 || (end.IsMappedIPv4() && std::memcmp(end.address + 12, zero, 4) == 0);
}

// Whether the listener may have taken a connection to server: on its port, at its address or a
// wildcard one (an IPv4 wildcard takes no IPv6 peer).
bool MayListenFor(const Listener& listener, const Endpoint& server) {
  if (listener.local.port != server.port) return false;
  if (SameEndpoint(listener.local, server)) return true;
  return IsWildcard(listener.local) && (server.IsMappedIPv4() || !listener.local.IsMappedIPv4());
}

}  // namespace

PeerSocketState FindPeerSocket(int socket, uint32_t* owner) {
  Endpoint self, peer;
  if (!ConnectionEnds(socket, &self, &peer)) return PeerSocketState::kNotFound;
  SocketEntry entry;
  const bool found = FindPeerEntry(peer, self, &entry);
  return StateOf(found, entry, owner);
}

bool PeerSocketOwner(int socket, uint32_t* owner) { return FindPeerSocket(socket, owner) == PeerSocketState::kLive; }

bool PeerSocketOwnerFromTextTables(int socket, uint32_t* owner) {
  Endpoint self, peer;
  if (!ConnectionEnds(socket, &self, &peer)) return false;
  SocketEntry entry;
  const bool found = FindInTextTables(peer, self, &entry);
  return StateOf(found, entry, owner) == PeerSocketState::kLive;
}

bool PeerIsSameUser(int socket) {
  uint32_t owner = 0;
  return PeerSocketOwner(socket, &owner) && owner == static_cast<uint32_t>(::geteuid());
}

bool ServerIsSameUser(int socket) {
  Endpoint self, server;
  if (!ConnectionEnds(socket, &self, &server)) return false;
  SocketEntry entry;
  if (!FindPeerEntry(server, self, &entry)) return false;
  const uint32_t uid = static_cast<uint32_t>(::geteuid());
  if (entry.Live()) return entry.uid == uid;
  if (!entry.Unaccepted()) return false;
  // Not handed out yet, the server end has no owner of its own: its listener answers. Asked with
  // no remote end, the kernel's lookup finds the listener an arriving connection would reach.
  Endpoint nobody;
  if (server.IsMappedIPv4()) nobody.address[10] = nobody.address[11] = 0xFF;
  SocketEntry listener;
  if (FindByDiagnostics(server, nobody, &listener) == Diagnosis::kFound)
    return listener.state == kStateListen && listener.inode != 0 && listener.uid == uid;
  // Else every listener that may have taken the connection must be ours (two listeners share an
  // address and port only under one user).
  const std::vector<Listener> listeners = Listeners([&](const Listener& l) { return MayListenFor(l, server); });
  if (listeners.empty()) return false;
  for (const Listener& listener : listeners)
    if (listener.uid != uid) return false;
  return true;
}

namespace {

bool OfAnotherMachine(int socket) {
  return !PeerIsLoopback(socket) && FindPeerSocket(socket, nullptr) == PeerSocketState::kNotFound;
}

}  // namespace

bool PeerIsSameUserOrRemote(int socket) { return OfAnotherMachine(socket) || PeerIsSameUser(socket); }

bool ServerIsSameUserOrRemote(int socket) { return OfAnotherMachine(socket) || ServerIsSameUser(socket); }

std::vector<uint16_t> ListeningPortsOfProcess(int pid) {
  std::vector<uint16_t> ports;
  if (pid <= 0) return ports;
  const uint32_t uid = static_cast<uint32_t>(::geteuid());
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d", pid);
  struct stat st{};
  if (::stat(path, &st) != 0 || st.st_uid != uid) return ports;
  const std::vector<Listener> listeners = Listeners([uid](const Listener& l) { return l.uid == uid; });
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
      if (listener.inode == inode && std::find(ports.begin(), ports.end(), listener.local.port) == ports.end())
        ports.push_back(listener.local.port);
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

namespace {

std::mutex g_heldMutex;
std::map<int, int> g_heldPorts;  // port -> holds; guarded by g_heldMutex
// The number of held ports, read without the lock on every request while none is held.
std::atomic<int> g_heldCount{0};

}  // namespace

void HoldOwnServerPort(int port) {
  if (port <= 0 || port > 65535) return;
  std::lock_guard lock(g_heldMutex);
  if (g_heldPorts[port]++ == 0) g_heldCount.fetch_add(1, std::memory_order_release);
}

void ReleaseOwnServerPort(int port) {
  std::lock_guard lock(g_heldMutex);
  const auto held = g_heldPorts.find(port);
  if (held == g_heldPorts.end()) return;
  if (--held->second == 0) {
    g_heldPorts.erase(held);
    g_heldCount.fetch_sub(1, std::memory_order_release);
  }
}

bool OwnServerPortHeld(int port) {
  if (g_heldCount.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(g_heldMutex);
  return g_heldPorts.count(port) != 0;
}

bool AnyOwnServerPortHeld() { return g_heldCount.load(std::memory_order_acquire) != 0; }

}  // namespace vek::platform
