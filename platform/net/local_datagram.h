// Unix datagram sockets on a name in the file system: a listener that takes only the datagrams of
// its own user (the kernel's SCM_CREDENTIALS), and the user's run-time directory that holds them.
#pragma once

#include <cstddef>
#include <string>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/fs/path_text.h"

namespace vek::platform {

// XDG_RUNTIME_DIR when it is absolute and a directory (not a link) of the effective user that no
// one else may enter; else empty.
VEK_API std::string UserRuntimeDirectory();

// A datagram socket bound to a name, mode 0600. One thread receives; Stop may come from another.
class VEK_API LocalDatagramListener {
 public:
  // The largest datagram taken; a longer one is dropped whole.
  static constexpr size_t kMaxDatagram = 4096;

  LocalDatagramListener() = default;
  LocalDatagramListener(const LocalDatagramListener&) = delete;
  LocalDatagramListener& operator=(const LocalDatagramListener&) = delete;
  ~LocalDatagramListener();

  // Binds path. A socket of this user left there by a listener that is gone is replaced; a live
  // listener's name gives ERROR_ALREADY_EXISTS, anything else on the name ERROR_ACCESS_DENIED.
  // False with the last error set.
  bool Open(const PathText& path);

  enum class Received { Datagram, Stopped, Failed };
  // Waits for the next datagram whose sender is the effective user (others are read and dropped,
  // as are those without credentials or too long); Stopped once Stop was called.
  Received Receive(std::string& data);
  // Wakes Receive for good. Thread-safe.
  void Stop();
  // Closes the socket and removes its name.
  void Close();

 private:
  int fd_ = -1;
  int wake_ = -1;
  std::string path_;
};

}  // namespace vek::platform
