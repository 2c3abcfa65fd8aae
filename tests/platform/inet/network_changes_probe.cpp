// Started as root: enters a network namespace of its own (prints "skip: <reason>" when it cannot),
// then prints the Internet layer's connected state ("<connected> <lan>") before a default route
// is added, after it, and after it is deleted, each asked at once after the change.
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

#include "platform/inet/internet.h"
#include "tests/support/own_network.h"

namespace {

void Print() {
  DWORD flags = 0;
  const BOOL connected = vek::platform::InternetGetConnectedState(&flags, 0);
  std::printf("%d %d\n", connected ? 1 : 0, (flags & INTERNET_CONNECTION_LAN) != 0 ? 1 : 0);
}

bool DefaultRoute(bool add) {
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  rtentry route{};
  auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  destination->sin_family = AF_INET;
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  mask->sin_family = AF_INET;
  char device[] = "lo";
  route.rt_dev = device;
  route.rt_flags = RTF_UP;
  const bool ok = ::ioctl(control, add ? SIOCADDRT : SIOCDELRT, &route) == 0;
  ::close(control);
  return ok;
}

}  // namespace

int main() {
  const std::string failed = vek::test::EnterOwnNetwork();
  if (!failed.empty()) {
    std::printf("skip: %s\n", failed.c_str());
    return 0;
  }
  Print();
  Print();  // kept: nothing changed
  if (!DefaultRoute(true)) {
    std::printf("skip: SIOCADDRT\n");
    return 0;
  }
  Print();
  if (!DefaultRoute(false)) return 2;
  Print();
  return 0;
}
