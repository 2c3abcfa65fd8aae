// The peer-owner check on real loop-back connections of both families, and on sockets that
// have no local peer; as root, the owners other users' sockets report.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <veksys/sockets.h>

#include "platform/net/peer_user.h"
#include "tests/support/probe.h"
#include "tests/support/test_sockets.h"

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

// A peer that closed leaves an entry (time-wait, or orphaned in its closing states) that reports
// root: it speaks for nobody, whoever asks.
TEST(PeerUser, RefusesAPeerThatAlreadyClosed) {
  uint16_t port = 0;
  vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  ASSERT_GE(listener.Get(), 0);
  vek::test::Descriptor connecting = vek::test::ConnectLoopback(port);
  ASSERT_GE(connecting.Get(), 0);
  vek::test::Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.Get(), 0);
  uint32_t owner = 12345;
  // Half-closed, the peer still holds its socket and answers for its user.
  ASSERT_EQ(::shutdown(connecting.Get(), SHUT_WR), 0);
  EXPECT_TRUE(vek::platform::PeerSocketOwner(accepted.Get(), &owner));
  EXPECT_EQ(owner, static_cast<uint32_t>(geteuid()));
  owner = 12345;
  connecting.Reset();
  EXPECT_EQ(vek::platform::FindPeerSocket(accepted.Get(), &owner), vek::platform::PeerSocketState::kStale);
  EXPECT_FALSE(vek::platform::PeerSocketOwner(accepted.Get(), &owner));
  EXPECT_FALSE(vek::platform::PeerSocketOwnerFromTextTables(accepted.Get(), &owner));
  EXPECT_FALSE(vek::platform::PeerIsSameUser(accepted.Get()));
  EXPECT_EQ(owner, 12345u);
}

// The client's view: a server end not accepted yet answers through its listener, an accepted one
// for itself, one already closed not at all.
TEST(PeerUser, AClientFindsItsServerOfTheSameUser) {
  uint16_t port = 0;
  vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  ASSERT_GE(listener.Get(), 0);
  vek::test::Descriptor connecting = vek::test::ConnectLoopback(port);
  ASSERT_GE(connecting.Get(), 0);
  EXPECT_TRUE(vek::platform::ServerIsSameUser(connecting.Get()));  // still in the listener's queue
  vek::test::Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.Get(), 0);
  EXPECT_TRUE(vek::platform::ServerIsSameUser(connecting.Get()));
  accepted.Reset();
  EXPECT_FALSE(vek::platform::ServerIsSameUser(connecting.Get()));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_FALSE(vek::platform::ServerIsSameUser(pair[0]));
  close(pair[0]);
  close(pair[1]);
}

// As root the uid 0 a wrong field or entry reads is the right answer: only a socket of another
// user tells them apart.
TEST(PeerUser, FindsTheOwnerOfBothEndsOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a probe to another user needs root";
  const vek::test::ProbeResult probe = vek::test::RunProbe("peer_owner_probe", {"ends"});
  EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
  EXPECT_EQ(probe.out, "owners 65534 65534 65534 65534\n");
}

// Two connections from one address and port (both reusing it), of two users, to two listeners:
// each lookup must match the whole address pair, not the peer's end alone.
TEST(PeerUser, ReportsTheConnectionsOwnOwnerWhereAnotherSharesThePeersEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping a probe to another user needs root";
  uint16_t port = 0, shared = 0;
  vek::test::Descriptor listener = vek::test::BoundLoopbackSocket(&port);
  vek::test::Descriptor connecting = vek::test::BoundLoopbackSocket(&shared, false);
  ASSERT_GE(listener.Get(), 0);
  ASSERT_GE(connecting.Get(), 0);
  connecting.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  const sockaddr_in local = vek::test::LoopbackAddress(shared);
  const sockaddr_in remote = vek::test::LoopbackAddress(port);
  ASSERT_EQ(::setsockopt(connecting.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  ASSERT_EQ(::bind(connecting.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::connect(connecting.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);
  vek::test::Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.Get(), 0);

  vek::test::RunningProbe probe("peer_owner_probe", {"shared", std::to_string(shared)});
  ASSERT_TRUE(probe.Started());
  ASSERT_EQ(probe.ReadLine(), "ready");
  uint32_t owner = 12345;
  EXPECT_TRUE(vek::platform::PeerSocketOwner(accepted.Get(), &owner));
  EXPECT_EQ(owner, 0u);
  owner = 12345;
  EXPECT_TRUE(vek::platform::PeerSocketOwnerFromTextTables(accepted.Get(), &owner));
  EXPECT_EQ(owner, 0u);
  ASSERT_TRUE(probe.WriteLine("go"));
  EXPECT_EQ(probe.ReadLine(), "owners 65534 65534");
  EXPECT_EQ(probe.Finish(), 0);
}

}  // namespace
