// The same-user Unix datagram listener: its name's mode, a stale name replaced and a live one
// refused, datagrams too long dropped, and Stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net/local_datagram.h"
#include "platform/system/errors.h"
#include "tests/support/child_peer.h"

namespace {

using vek::platform::LocalDatagramListener;

// Checks how LocalDatagramListener claims a socket name, takes datagrams and gives the name up,
// with real Unix sockets in a temporary directory for each test. Send plays the peer: it opens a
// new socket, sends one datagram and tells whether the whole text was taken. The kernel queues
// datagrams for a bound socket, so a test can send first and call Receive afterwards on the same
// thread. The path must fit sun_path with its ending zero.
bool Send(const std::string& path, const std::string& text) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                             sizeof address) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return sent;
}

TEST(LocalDatagram, NameIsPrivateAndGoesWithTheListener) {
  vek::test::TemporaryDirectory dir;
  const std::string path = dir.Path() + "/socket";
  {
    LocalDatagramListener listener;
    ASSERT_TRUE(listener.Open(path));
    struct stat info{};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second listener on a live name is refused and leaves it alone.
    LocalDatagramListener second;
    EXPECT_FALSE(second.Open(path));
    EXPECT_EQ(vek::platform::GetLastError(), ERROR_ALREADY_EXISTS);
    // Arriving at the first listener shows that the refused Open neither removed nor replaced the
    // name.
    ASSERT_TRUE(Send(path, "one"));
    std::string data;
    ASSERT_EQ(listener.Receive(data), LocalDatagramListener::Received::Datagram);
    EXPECT_EQ(data, "one");
  }
  // The block above ended the listener's life, and its name went with it without a call to Close.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LocalDatagram, LongestDatagramIsTakenOneMoreIsDropped) {
  vek::test::TemporaryDirectory dir;
  const std::string path = dir.Path() + "/socket";
  LocalDatagramListener listener;
  ASSERT_TRUE(listener.Open(path));
  const size_t max = LocalDatagramListener::kMaxDatagram;
  // The datagram that is too long goes first, so the first Receive has to pass over it and return
  // the next one, of max - 1 bytes.
  for (size_t size : {max + 1, max - 1, max}) ASSERT_TRUE(Send(path, std::string(size, 'x'))) << size;
  std::string data;
  ASSERT_EQ(listener.Receive(data), LocalDatagramListener::Received::Datagram);
  EXPECT_EQ(data.size(), max - 1);
  ASSERT_EQ(listener.Receive(data), LocalDatagramListener::Received::Datagram);
  EXPECT_EQ(data.size(), max);
  ASSERT_TRUE(Send(path, ""));
  ASSERT_EQ(listener.Receive(data), LocalDatagramListener::Received::Datagram);
  // An empty datagram still counts as one, and the max bytes left in data from the previous call
  // are gone.
  EXPECT_TRUE(data.empty());
  listener.Stop();
  EXPECT_EQ(listener.Receive(data), LocalDatagramListener::Received::Stopped);
}

TEST(LocalDatagram, StaleSocketIsReplacedOtherNamesAreNot) {
  vek::test::TemporaryDirectory dir;
  const std::string path = dir.Path() + "/socket";
  {
    LocalDatagramListener first;
    ASSERT_TRUE(first.Open(path));
    // Left behind as a listener that died would leave it.
    const std::string kept = dir.Path() + "/kept";
    // The second hard link keeps the socket file when Close removes its name; renaming it back
    // leaves a name nobody listens on.
    ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
    first.Close();
    ASSERT_EQ(::rename(kept.c_str(), path.c_str()), 0);
  }
  LocalDatagramListener again;
  EXPECT_TRUE(again.Open(path));
  ASSERT_TRUE(Send(path, "back"));
  std::string data;
  ASSERT_EQ(again.Receive(data), LocalDatagramListener::Received::Datagram);
  EXPECT_EQ(data, "back");

  const std::string file = dir.Path() + "/file";
  std::ofstream(file) << "x";
  const std::string link = dir.Path() + "/link";
  // The link leads to the live socket of again. A refusal with ERROR_ACCESS_DENIED, not
  // ERROR_ALREADY_EXISTS, shows that the link itself is judged.
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  for (const std::string& name : {file, link}) {
    LocalDatagramListener onOther;
    EXPECT_FALSE(onOther.Open(name)) << name;
    EXPECT_EQ(vek::platform::GetLastError(), ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  LocalDatagramListener tooLong;
  // 200 characters and the directory exceed the 108 bytes of sun_path.
  EXPECT_FALSE(tooLong.Open(dir.Path() + "/" + std::string(200, 'n')));
}

TEST(LocalDatagram, RuntimeDirectoryOnlyWhenPrivate) {
  vek::test::TemporaryDirectory dir;
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because setenv may invalidate the pointer getenv returned; before is used afterwards
  // just to tell set from unset.
  const std::string saved = before != nullptr ? before : "";
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  EXPECT_EQ(vek::platform::UserRuntimeDirectory(), dir.Path());
  ::chmod(dir.Path().c_str(), 0755);
  EXPECT_EQ(vek::platform::UserRuntimeDirectory(), "");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(vek::platform::UserRuntimeDirectory(), "");
  if (before != nullptr) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
