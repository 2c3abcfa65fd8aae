// A peer of another user for the Internet layer's hub check: drops group and user to UID,
// listens on 127.0.0.1, prints "port:<port>", accepts and reads every connection, and once its
// standard input ends prints "received:<bytes>" (all connections together) and exits.
// Arguments: uid
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 3;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 4;
  std::printf("port:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::vector<pollfd> fds = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
  long long received = 0;
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char byte;
      if (read(0, &byte, 1) <= 0) break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) fds.push_back({connection, POLLIN, 0});
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        received += n;
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  std::printf("received:%lld\n", received);
  std::fflush(stdout);
  return 0;
}
