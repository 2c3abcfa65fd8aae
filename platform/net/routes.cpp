// rtnetlink route dumps: a request per address family on a NETLINK_ROUTE socket, and the one
// message walker that reads both the dump answers and the change notifications.
#include "platform/net/routes.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace vek::platform {
namespace {

std::atomic<DefaultRouteSource> g_source{nullptr};
std::atomic<int> g_failDumps{0};

// The table of a route: RTA_TABLE when present (tables past 255), else rtm_table.
uint32_t RouteTable(const unsigned char* message, size_t length) {
  rtmsg route;
  std::memcpy(&route, message, sizeof route);
  uint32_t table = route.rtm_table;
  size_t at = NLMSG_ALIGN(sizeof route);
  while (at + sizeof(rtattr) <= length) {
    rtattr attribute;
    std::memcpy(&attribute, message + at, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > length) break;
    if (attribute.rta_type == RTA_TABLE && attribute.rta_len >= sizeof(rtattr) + sizeof(uint32_t))
      std::memcpy(&table, message + at + RTA_LENGTH(0), sizeof table);
    at += RTA_ALIGN(attribute.rta_len);
  }
  return table;
}

enum class Walk { kMalformed, kEnd, kDone };

// Calls visit(type, payload, payloadLength) for each whole message of the buffer until
// NLMSG_DONE (kDone) or its end (kEnd); kMalformed for a length that leaves the buffer or an
// NLMSG_ERROR. A message cut by the buffer's end is not visited.
template <class Visit>
Walk WalkMessages(const void* data, size_t length, Visit visit) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t at = 0;
  while (at + sizeof(nlmsghdr) <= length) {
    nlmsghdr header;
    std::memcpy(&header, bytes + at, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - at) return Walk::kMalformed;
    if (header.nlmsg_type == NLMSG_DONE) return Walk::kDone;
    if (header.nlmsg_type == NLMSG_ERROR) return Walk::kMalformed;
    const size_t payloadLength = header.nlmsg_len - std::min<size_t>(header.nlmsg_len, NLMSG_HDRLEN);
    visit(header.nlmsg_type, bytes + at + NLMSG_HDRLEN, payloadLength);
    const size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step > length - at) break;
    at += step;
  }
  return Walk::kEnd;
}

bool IsMainTableRoute(const unsigned char* payload, size_t payloadLength, rtmsg* route) {
  if (payloadLength < sizeof(rtmsg)) return false;
  std::memcpy(route, payload, sizeof *route);
  return RouteTable(payload, payloadLength) == RT_TABLE_MAIN;
}

constexpr size_t kDumpBufferSize = 32768;

// The thread's dump buffer, from the heap on its first dump: in static TLS it would be zeroed at
// the start of every thread of the host. Freed at thread exit; nullptr when no memory was had.
unsigned char* DumpBuffer() {
  struct Holder {
    unsigned char* bytes = nullptr;
    ~Holder() { ::operator delete(bytes, std::align_val_t{alignof(nlmsghdr)}); }
  };
  thread_local Holder holder;
  if (holder.bytes == nullptr)
    holder.bytes = static_cast<unsigned char*>(
        ::operator new(kDumpBufferSize, std::align_val_t{alignof(nlmsghdr)}, std::nothrow));
  return holder.bytes;
}

bool AskFamily(int socket, unsigned char family, uint32_t sequence, unsigned* families) {
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.route.rtm_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;
  unsigned char* const buffer = DumpBuffer();
  if (buffer == nullptr) return false;
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, kDumpBufferSize, 0);
    if (got <= 0) return false;
    bool done = false;
    if (!DecodeRouteDumpFamilies(buffer, static_cast<size_t>(got), families, &done)) return false;
    if (done) return true;
  }
}

// Asks IPv4, then IPv6 unless any default route is enough and IPv4 has one; both at once (one
// dump of every family) when all families are wanted. false when a dump went unanswered.
bool SystemDefaultRouteFamilies(bool anyIsEnough, unsigned* out) {
  *out = 0;
  const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (socket < 0) return false;
  timeval timeout{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  unsigned families = 0;
  bool asked = false;
  if (anyIsEnough) {
    asked = AskFamily(socket, AF_INET, 1, &families);
    if (asked && families == 0) asked = AskFamily(socket, AF_INET6, 2, &families);
  } else {
    asked = AskFamily(socket, AF_UNSPEC, 1, &families);
  }
  ::close(socket);
  if (asked) *out = families;
  return asked;
}

}  // namespace

bool DecodeRouteDumpFamilies(const void* data, size_t length, unsigned* families, bool* done) {
  const Walk walk = WalkMessages(data, length, [&](uint16_t type, const unsigned char* payload, size_t size) {
    rtmsg route;
    if (type != RTM_NEWROUTE || !IsMainTableRoute(payload, size, &route)) return;
    if (route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST) return;
    if (route.rtm_family == AF_INET6)
      *families |= kRouteFamilyIPv6;
    else
      *families |= kRouteFamilyIPv4;
  });
  if (walk == Walk::kDone) *done = true;
  return walk != Walk::kMalformed;
}

bool DecodeRouteDump(const void* data, size_t length, bool* defaultRoute, bool* done) {
  unsigned families = 0;
  const bool ok = DecodeRouteDumpFamilies(data, length, &families, done);
  if (families != 0) *defaultRoute = true;
  return ok;
}

bool DecodeNetworkChanges(const void* data, size_t length, unsigned* changes) {
  const Walk walk = WalkMessages(data, length, [&](uint16_t type, const unsigned char* payload, size_t size) {
    switch (type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
        if (size >= sizeof(ifinfomsg)) *changes |= kNetworkChangeLink;
        break;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        if (size >= sizeof(ifaddrmsg)) *changes |= kNetworkChangeAddress;
        break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE: {
        // The local and broadcast tables follow the addresses, already seen as such.
        rtmsg route;
        if (IsMainTableRoute(payload, size, &route)) *changes |= kNetworkChangeRoute;
        break;
      }
      default: break;
    }
  });
  return walk != Walk::kMalformed;
}

bool HasDefaultRoute() {
  const DefaultRouteSource source = g_source.load(std::memory_order_acquire);
  if (source != nullptr) return source();
  unsigned families = 0;
  return SystemDefaultRouteFamilies(true, &families) && families != 0;
}

bool ReadDefaultRouteFamilies(unsigned* families) {
  *families = 0;
  int failures = g_failDumps.load(std::memory_order_acquire);
  while (failures > 0 && !g_failDumps.compare_exchange_weak(failures, failures - 1, std::memory_order_acq_rel)) {
  }
  if (failures > 0) return false;
  const DefaultRouteSource source = g_source.load(std::memory_order_acquire);
  if (source == nullptr) return SystemDefaultRouteFamilies(false, families);
  if (source()) *families = kRouteFamilyIPv4 | kRouteFamilyIPv6;
  return true;
}

unsigned DefaultRouteFamilies() {
  unsigned families = 0;
  (void)ReadDefaultRouteFamilies(&families);
  return families;
}

void FailRouteDumpsForTest(int count) { g_failDumps.store(count, std::memory_order_release); }

int RouteDumpFailuresLeftForTest() { return g_failDumps.load(std::memory_order_acquire); }

void SetDefaultRouteSourceForTest(DefaultRouteSource source) { g_source.store(source, std::memory_order_release); }

bool DefaultRouteFromSystem() { return g_source.load(std::memory_order_acquire) == nullptr; }

}  // namespace vek::platform
