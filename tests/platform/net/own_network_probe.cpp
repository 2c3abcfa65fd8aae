// Started as root: enters a network namespace of its own whose loop-back also holds 192.0.2.1
// (prints "skip: <reason>" when it cannot), then tells for each kind of peer whether the accepted
// end sees it as a loop-back peer: "<case> <0|1>" a line.
#include <cstdio>

#include "platform/net/sockets.h"
#include "tests/support/own_network.h"
#include "tests/support/test_sockets.h"

namespace {

// A listener of the family on its wildcard address (IPv6 dual-stack), reached from source (port
// 0) at destination: whether the accepted end calls its peer loop-back, -1 when it failed.
int SeenAsLoopback(bool dualStack, const sockaddr_in& source, const char* destination) {
  vek::test::Descriptor listener(::socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage bound{};
  socklen_t length = 0;
  if (dualStack) {
    const int off = 0;
    ::setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&bound);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof *in;
  }
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&bound), length) != 0 || ::listen(listener.Get(), 4) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return -1;
  const uint16_t port = ntohs(dualStack ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  vek::test::Descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, destination, &target.sin_addr);
  if (::bind(client.Get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(client.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    return -1;
  vek::test::Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (accepted.Get() < 0) return -1;
  return vek::platform::PeerIsLoopback(accepted.Get()) ? 1 : 0;
}

}  // namespace

int main() {
  const std::string reason = vek::test::EnterOwnNetwork();
  if (!reason.empty()) {
    std::printf("skip: %s\n", reason.c_str());
    return 0;
  }
  const sockaddr_in loopback = vek::test::LoopbackAddress(0);
  const sockaddr_in other = vek::test::OwnNetworkAddress(0);
  std::printf("ipv4 from 127.0.0.1 %d\n", SeenAsLoopback(false, loopback, "127.0.0.1"));
  std::printf("ipv4 from 192.0.2.1 %d\n", SeenAsLoopback(false, other, "127.0.0.1"));
  std::printf("mapped from 127.0.0.1 %d\n", SeenAsLoopback(true, loopback, "127.0.0.1"));
  std::printf("mapped from 192.0.2.1 %d\n", SeenAsLoopback(true, other, "127.0.0.1"));
  std::printf("mapped from 192.0.2.1 to itself %d\n", SeenAsLoopback(true, other, "192.0.2.1"));
  return 0;
}
