// Started as root: becomes "nobody", listens on the loop-back of one family and reports what the
// first connection sends, as a server of another user would see it.
// Arguments: 4|6 [port]. Prints "port N" once listening, then "got N" with the bytes received
// before the peer closed (or fell silent a while after sending), and closes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/other_user.h"
#include "tests/support/test_sockets.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool ipv6 = std::strcmp(argv[1], "6") == 0;
  const uint16_t wanted = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 0;
  if (!vek::test::BecomeNobody()) {
    std::printf("cannot become nobody\n");
    return 3;
  }
  vek::test::Descriptor listener(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(wanted);
    length = sizeof *in6;
    const int on = 1;
    ::setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  } else {
    *reinterpret_cast<sockaddr_in*>(&address) = vek::test::LoopbackAddress(wanted);
    length = sizeof(sockaddr_in);
  }
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.Get(), 4) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::printf("cannot listen\n");
    return 4;
  }
  const uint16_t port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  std::printf("port %u\n", port);
  std::fflush(stdout);
  pollfd waiting{listener.Get(), POLLIN, 0};
  if (::poll(&waiting, 1, 60000) != 1) {
    std::printf("nobody came\n");
    return 5;
  }
  vek::test::Descriptor connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  long total = 0;
  for (;;) {
    // A client that sends waits for an answer: a second of silence after its bytes ends the wait.
    pollfd readable{connection.Get(), POLLIN, 0};
    if (::poll(&readable, 1, total > 0 ? 1000 : 30000) != 1) break;
    char buffer[4096];
    const ssize_t got = ::recv(connection.Get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    total += got;
  }
  std::printf("got %ld\n", total);
  return 0;
}
