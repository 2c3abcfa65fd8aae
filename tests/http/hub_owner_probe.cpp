// A program holding a port as another user: drops group and user to UID, listens on 127.0.0.1 or
// ::1, prints "port:<port>", then with "accept" accepts each connection (printing "accepted"),
// with "hold" accepts none, until its standard input ends.
// Arguments: uid hold|accept [host]
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Opens a loopback listener on a port the kernel picks, reports that port, then waits in one poll
// loop over standard input and the listener until the input ends. The identity is dropped before
// the socket is created, so the socket belongs to the given user. Exit codes tell the failures
// apart: 2 for too few arguments, 3 for the identity, 4 for the listener.
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  // The user goes last: once setuid has given up root, the process could no longer clear its
  // supplementary groups or change its group.
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 3;
  const bool accepting = std::strcmp(argv[2], "accept") == 0;
  const bool six = argc > 3 && std::strcmp(argv[3], "::1") == 0;
  const int listener = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (six) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *in4;
  }
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 4;
  const int port = ntohs(six ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  std::printf("port:%d\n", port);
  std::fflush(stdout);
  std::vector<int> accepted;
  for (;;) {
    // In hold mode the listener's event mask is 0, so waiting connections stay in the kernel's
    // backlog and do not wake the loop.
    pollfd fds[2] = {{0, POLLIN, 0}, {listener, static_cast<short>(accepting ? POLLIN : 0), 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) {
      char byte;
      if (read(0, &byte, 1) <= 0) break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        accepted.push_back(connection);
        std::printf("accepted\n");
        std::fflush(stdout);
      }
    }
  }
  for (const int connection : accepted) close(connection);
  close(listener);
  return 0;
}
