// rtnetlink route dumps: a request per address family on a NETLINK_ROUTE socket, and the
// decoder of the answers.
#include "platform/net/routes.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace vek::platform {
namespace {

std::atomic<DefaultRouteSource> g_source{nullptr};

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

bool AskFamily(int socket, unsigned char family, uint32_t sequence, bool* defaultRoute) {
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
  alignas(nlmsghdr) static thread_local unsigned char buffer[32768];
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    bool done = false;
    if (!DecodeRouteDump(buffer, static_cast<size_t>(got), defaultRoute, &done)) return false;
    if (done) return true;
  }
}

bool SystemHasDefaultRoute() {
  const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (socket < 0) return false;
  timeval timeout{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  bool found = false;
  const bool asked = AskFamily(socket, AF_INET, 1, &found) && (found || AskFamily(socket, AF_INET6, 2, &found));
  ::close(socket);
  return asked && found;
}

}  // namespace

bool DecodeRouteDump(const void* data, size_t length, bool* defaultRoute, bool* done) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t at = 0;
  while (at + sizeof(nlmsghdr) <= length) {
    nlmsghdr header;
    std::memcpy(&header, bytes + at, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - at) return false;
    const unsigned char* payload = bytes + at + NLMSG_HDRLEN;
    const size_t payloadLength = header.nlmsg_len - std::min<size_t>(header.nlmsg_len, NLMSG_HDRLEN);
    if (header.nlmsg_type == NLMSG_DONE) {
      *done = true;
      return true;
    }
    if (header.nlmsg_type == NLMSG_ERROR) return false;
    if (header.nlmsg_type == RTM_NEWROUTE && payloadLength >= sizeof(rtmsg)) {
      rtmsg route;
      std::memcpy(&route, payload, sizeof route);
      if (route.rtm_dst_len == 0 && route.rtm_type == RTN_UNICAST &&
          RouteTable(payload, payloadLength) == RT_TABLE_MAIN)
        *defaultRoute = true;
    }
    const size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step > length - at) break;
    at += step;
  }
  return true;
}

bool HasDefaultRoute() {
  const DefaultRouteSource source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? source() : SystemHasDefaultRoute();
}

void SetDefaultRouteSourceForTest(DefaultRouteSource source) { g_source.store(source, std::memory_order_release); }

bool DefaultRouteFromSystem() { return g_source.load(std::memory_order_acquire) == nullptr; }

}  // namespace vek::platform
