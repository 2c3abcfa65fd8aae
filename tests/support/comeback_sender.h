// What the launcher does once it is back: one datagram to the comeback socket.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vek::test {

inline constexpr char kComebackDatagram[] = "Provider=Panorvia Launcher;EventID=257;Task=2";

// True when the datagram was taken by the socket at path.
inline bool SendComeback(const std::string& path, const std::string& text = kComebackDatagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                             sizeof address) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return sent;
}

}  // namespace vek::test
