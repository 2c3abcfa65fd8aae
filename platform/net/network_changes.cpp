// The change watch behind NetworkStateCache: a NETLINK_ROUTE socket bound to the link, address and
// route groups; any message on it (or a lost one, ENOBUFS) drops the kept state.
#include "platform/net/network_changes.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vek::platform {
namespace {

struct Watch {
  std::mutex mutex;
  // Opened on first use, in the network namespace the process has then (the programs that move
  // to a namespace of their own do so before anything asks).
  int socket = -1;
  bool valid = false;
  bool local = false;
  bool internet = false;
};

Watch& TheWatch() {
  static Watch* watch = new Watch();  // kept to the end of the process
  return *watch;
}

bool Open(Watch& watch) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  watch.socket = fd;
  return true;
}

}  // namespace

bool NetworkStateCache::Get(bool* local, bool* internet) {
  Watch& watch = TheWatch();
  std::lock_guard lock(watch.mutex);
  if (watch.socket < 0 && !Open(watch)) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(watch.socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      watch.valid = false;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ENOBUFS) {
      watch.valid = false;
      continue;
    }
    break;  // EAGAIN: nothing more has come
  }
  if (!watch.valid) return false;
  *local = watch.local;
  *internet = watch.internet;
  return true;
}

void NetworkStateCache::Store(bool local, bool internet) {
  Watch& watch = TheWatch();
  std::lock_guard lock(watch.mutex);
  if (watch.socket < 0) return;
  watch.local = local;
  watch.internet = internet;
  watch.valid = true;
}

NetworkStateCache& TheNetworkStateCache() {
  static NetworkStateCache cache;
  return cache;
}

}  // namespace vek::platform
