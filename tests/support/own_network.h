// For helper programs started as root: a network namespace of the probe's own, its loop-back up
// with a second address, 192.0.2.1 (a documentation address), so that a test has an address of
// "this machine" that is not a loop-back one without touching the machine's own interfaces.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vek::test {

constexpr char kOwnNetworkAddress[] = "192.0.2.1";

// Empty once inside, else why it could not be made. Call before any thread starts.
inline std::string EnterOwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failed;
  if (::ioctl(control, SIOCGIFFLAGS, &request) != 0) failed = "SIOCGIFFLAGS";
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (failed.empty() && ::ioctl(control, SIOCSIFFLAGS, &request) != 0) failed = "SIOCSIFFLAGS";
  ifreq alias{};
  std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  address->sin_family = AF_INET;
  ::inet_pton(AF_INET, kOwnNetworkAddress, &address->sin_addr);
  if (failed.empty() && ::ioctl(control, SIOCSIFADDR, &alias) != 0) failed = "SIOCSIFADDR";
  const int error = errno;
  ::close(control);
  return failed.empty() ? failed : failed + ": " + std::strerror(error);
}

inline sockaddr_in OwnNetworkAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kOwnNetworkAddress, &address.sin_addr);
  address.sin_port = htons(port);
  return address;
}

}  // namespace vek::test
