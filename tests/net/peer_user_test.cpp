// The peer-owner check on real loop-back connections of both families, and on sockets that
// have no local peer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <veksys/sockets.h>

#include "platform/net/peer_user.h"

namespace {

TEST(PeerUser, FindsTheOwnerOfBothEnds) {
  struct Case {
    const char* host;
    int family;
  };
  const Case cases[] = {{"127.0.0.1", VEKSocketFamilyIPv4}, {"::1", VEKSocketFamilyIPv6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    VEKSocketConnector connector(0, 10, c.family);
    if (connector.Declare(c.host) != VEKSockOK) {
      if (c.family == VEKSocketFamilyIPv6) continue;  // no IPv6 loop-back here
      FAIL() << "no IPv4 listener";
    }
    VEKSockets client;
    ASSERT_EQ(client.Connect(static_cast<unsigned short>(connector.GetPort()), c.host), VEKSockOK);
    VEKSockets* accepted = nullptr;
    ASSERT_EQ(connector.Accept(&accepted), VEKSockOK);
    std::unique_ptr<VEKSockets> server(accepted);
    uint32_t owner = 12345;
    ASSERT_TRUE(vek::platform::PeerSocketOwner(server->GetHandler(), &owner));
    EXPECT_EQ(owner, static_cast<uint32_t>(geteuid()));
    owner = 12345;
    ASSERT_TRUE(vek::platform::PeerSocketOwnerFromTextTables(server->GetHandler(), &owner));
    EXPECT_EQ(owner, static_cast<uint32_t>(geteuid()));
    EXPECT_TRUE(vek::platform::PeerIsSameUser(server->GetHandler()));
    EXPECT_TRUE(vek::platform::PeerIsSameUser(client.GetHandler()));  // either end asks alike
  }
}

TEST(PeerUser, RefusesSocketsWithoutATcpPeer) {
  uint32_t owner = 0;
  EXPECT_FALSE(vek::platform::PeerSocketOwner(-1, &owner));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(vek::platform::PeerIsSameUser(pair[0]));
  EXPECT_FALSE(vek::platform::PeerSocketOwnerFromTextTables(pair[0], &owner));
  close(pair[0]);
  close(pair[1]);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(vek::platform::PeerIsSameUser(unconnected));
  close(unconnected);
}

}  // namespace
