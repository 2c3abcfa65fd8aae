// Started as root: becomes "nobody", then looks up the owners of loop-back connections of its own.
//   ends         a connection to itself: "owners <diag accepted> <diag connecting> <text accepted>
//                <text connecting>", each the uid found for that socket's peer, or -1.
//   shared PORT  binds its connecting socket to 127.0.0.1:PORT beside the test's own socket there
//                (both reusing the address), says "ready", waits for a line, then prints the owners
//                found for the peer of its accepted end: "owners <diag> <text>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net/peer_user.h"
#include "tests/support/other_user.h"
#include "tests/support/test_sockets.h"

namespace {

long long Owner(int socket, bool text) {
  uint32_t owner = 0;
  const bool found = text ? vek::platform::PeerSocketOwnerFromTextTables(socket, &owner)
                          : vek::platform::PeerSocketOwner(socket, &owner);
  return found ? static_cast<long long>(owner) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!vek::test::BecomeNobody()) {
    std::printf("cannot become nobody\n");
    return 3;
  }
  uint16_t port = 0;
  vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  if (listener.Get() < 0) return 4;
  if (std::strcmp(argv[1], "ends") == 0) {
    vek::test::Descriptor connecting = vek::test::ConnectLoopback(port);
    vek::test::Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted.Get() < 0) return 5;
    std::printf("owners %lld %lld %lld %lld\n", Owner(accepted.Get(), false), Owner(connecting.Get(), false),
                Owner(accepted.Get(), true), Owner(connecting.Get(), true));
    return 0;
  }
  if (std::strcmp(argv[1], "shared") == 0 && argc > 2) {
    vek::test::Descriptor connecting(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    const sockaddr_in local = vek::test::LoopbackAddress(static_cast<uint16_t>(std::atoi(argv[2])));
    const sockaddr_in remote = vek::test::LoopbackAddress(port);
    if (::setsockopt(connecting.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(connecting.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(connecting.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      std::printf("cannot share the port\n");
      return 6;
    }
    vek::test::Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted.Get() < 0) return 5;
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 7;
    std::printf("owners %lld %lld\n", Owner(accepted.Get(), false), Owner(accepted.Get(), true));
    return 0;
  }
  return 2;
}
