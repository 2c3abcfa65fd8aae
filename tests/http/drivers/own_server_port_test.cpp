// Ports held for this user's own server: each driver checks the connection it is about to send on,
// so a listener of another user on such a port gets nothing, and other ports are left alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <veksys/httpclient.h>

#include "http/drivers/driver_builders.h"
#include "platform/net/peer_user.h"
#include "tests/support/daemon_peer.h"

namespace {

using vek::test::DaemonPeer;

// A GET of the peer's base through a facade on a driver of kind: the facade's result.
int GetThrough(char kind, const DaemonPeer& peer) {
  VEKHttpDriverBase* driver = vek::http::BuildDriverOfKind(kind, nullptr, 1, 1);
  if (driver == nullptr) return -9999;
  VEKHttpClient client(static_cast<void*>(driver));
  char* body = nullptr;
  int length = 0;
  int keepAlive = 0;
  const int result = client.Get((peer.Base() + "/").c_str(), 0, &body, &length, &keepAlive);
  std::free(body);
  return result;
}

int PortOf(const DaemonPeer& peer) { return std::stoi(peer.Base().substr(peer.Base().rfind(':') + 1)); }

class HeldPort {
 public:
  explicit HeldPort(int port) : m_port(port) { vek::platform::HoldOwnServerPort(port); }
  ~HeldPort() { vek::platform::ReleaseOwnServerPort(m_port); }

 private:
  int m_port;
};

TEST(OwnServerPort, HoldsAreCountedPerPort) {
  EXPECT_FALSE(vek::platform::AnyOwnServerPortHeld());
  vek::platform::HoldOwnServerPort(40001);
  vek::platform::HoldOwnServerPort(40001);
  vek::platform::ReleaseOwnServerPort(40001);
  EXPECT_TRUE(vek::platform::OwnServerPortHeld(40001));  // one hold left
  EXPECT_FALSE(vek::platform::OwnServerPortHeld(40002));
  vek::platform::ReleaseOwnServerPort(40001);
  vek::platform::ReleaseOwnServerPort(40001);  // one release too many changes nothing
  EXPECT_FALSE(vek::platform::OwnServerPortHeld(40001));
  EXPECT_FALSE(vek::platform::AnyOwnServerPortHeld());
  struct Bound {
    int port;
    bool held;
  };
  for (const Bound& b : {Bound{0, false}, Bound{1, true}, Bound{65535, true}, Bound{65536, false}, Bound{-1, false}}) {
    SCOPED_TRACE(b.port);
    vek::platform::HoldOwnServerPort(b.port);
    EXPECT_EQ(vek::platform::OwnServerPortHeld(b.port), b.held);
    vek::platform::ReleaseOwnServerPort(b.port);
    EXPECT_FALSE(vek::platform::AnyOwnServerPortHeld());
  }
}

TEST(OwnServerPort, ThisUsersServerOnAHeldPortIsAnswered) {
  DaemonPeer peer({0});
  ASSERT_TRUE(peer.Started());
  const HeldPort held(PortOf(peer));
  for (char kind : {'D', 'W'}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(GetThrough(kind, peer), 0);
  }
  EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST(OwnServerPort, AnotherUsersServerOnAHeldPortGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as the user nobody";
  DaemonPeer peer({0}, {}, true);
  if (!peer.Started()) GTEST_SKIP() << "the user nobody cannot run the peer here";
  for (char kind : {'D', 'W'}) {
    SCOPED_TRACE(kind);
    const size_t before = peer.Requests().size();
    {
      const HeldPort held(PortOf(peer));
      EXPECT_NE(GetThrough(kind, peer), 0);
      EXPECT_EQ(peer.Requests().size(), before);
    }
    // Not held: the same server is asked as any other.
    EXPECT_EQ(GetThrough(kind, peer), 0);
    EXPECT_EQ(peer.Requests().size(), before + 1);
  }
}

}  // namespace
