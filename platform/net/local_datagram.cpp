// The same-user Unix datagram listener: SO_PASSCRED on the socket, the sender's uid read from
// each datagram's SCM_CREDENTIALS, an eventfd to stop the wait.
#include "platform/net/local_datagram.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs/path_map.h"
#include "platform/system/errors.h"

namespace vek::platform {

namespace {

// A listener on a named Unix datagram socket that passes on just the datagrams sent by its own
// user. Open maps the path, binds the name, taking over one left by a dead listener, and asks the
// kernel to attach the sender's credentials. Receive then waits on the socket and on an eventfd
// together, and Stop writes to that eventfd to end the wait. Close releases both descriptors and
// removes the name; Open and the destructor call it too, so a listener can be opened again.
bool PrivateDirectory(const std::string& path) {
  struct stat info{};
  // lstat does not follow a link, so a link to a directory fails S_ISDIR. Mode 0700 passes, while
  // 0750 fails because 0750 & 077 is 050.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

bool AddressOf(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the last byte is needed for the NUL that the
  // memset supplies. With Linux's 108 bytes the longest path is 107.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// A socket of this user on the name that nobody listens on any more.
bool StaleOwnSocket(const sockaddr_un& address) {
  struct stat info{};
  if (::lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return false;
  const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // Connecting a datagram socket sends nothing. ECONNREFUSED means the name exists but no socket
  // is bound to it now; other errors do not count as stale.
  const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                       errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

}  // namespace

std::string UserRuntimeDirectory() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return {};
  const std::string path(value);
  return PrivateDirectory(path) ? path : std::string();
}

LocalDatagramListener::~LocalDatagramListener() { Close(); }

bool LocalDatagramListener::Open(const PathText& path) {
  Close();
  NativePath native;
  if (MapPath(path, native) != 0) return false;
  sockaddr_un address;
  if (!AddressOf(native.path, address)) {
    ::vek::platform::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wake_ = fd_ < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC);
  const int on = 1;
  if (fd_ < 0 || wake_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    // Done before Close, whose system calls could change errno.
    SetLastErrorFromErrno(errno);
    Close();
    return false;
  }
  int bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (bound != 0 && errno == EADDRINUSE) {
    if (!StaleOwnSocket(address)) {
      struct stat info{};
      const bool live = ::lstat(address.sun_path, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
      // path_ is still empty here, so this Close does not unlink the name, which belongs to
      // someone else.
      Close();
      ::vek::platform::SetLastError(live ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
      return false;
    }
    ::unlink(address.sun_path);
    bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    SetLastErrorFromErrno(errno);
    Close();
    return false;
  }
  // Set once bind has succeeded: from here on Close removes the name, also when chmod fails.
  path_ = native.path;
  // The directory is the user's own; the mode keeps the name closed should it be shared.
  if (::chmod(path_.c_str(), 0600) != 0) {
    SetLastErrorFromErrno(errno);
    Close();
    return false;
  }
  return true;
}

LocalDatagramListener::Received LocalDatagramListener::Receive(std::string& data) {
  if (fd_ < 0) return Received::Failed;
  for (;;) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return Received::Failed;
    }
    // Tested before the socket, so a stop wins over datagrams still waiting. The eventfd is not
    // read, which keeps it readable and makes later calls return Stopped as well.
    if (fds[0].revents != 0) return Received::Stopped;
    if (fds[1].revents == 0) continue;
    char buffer[kMaxDatagram];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec piece{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the thread out of a blocking receive, where Stop could not reach it. If
    // the datagram is gone after poll, EAGAIN leads back to the wait.
    const ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      SetLastErrorFromErrno(errno);
      return Received::Failed;
    }
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;
    // Starts false for each datagram, so one that carries no credentials is dropped below.
    bool sameUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred sender;
        std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
        sameUser = sender.uid == ::geteuid();
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Descriptors sent along are not ours to keep.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          ::close(fd);
        }
      }
    }
    if (!sameUser) continue;
    // The length is given explicitly, so zero bytes inside the datagram are kept and an empty
    // datagram gives an empty string.
    data.assign(buffer, static_cast<size_t>(got));
    return Received::Datagram;
  }
}

void LocalDatagramListener::Stop() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void LocalDatagramListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
  if (!path_.empty()) ::unlink(path_.c_str());
  fd_ = -1;
  wake_ = -1;
  path_.clear();
}

}  // namespace vek::platform
