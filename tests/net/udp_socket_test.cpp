// VEKUDPSocket on the loop-back address: datagrams and their senders, the sending limit, the
// capacity check, address errors, copies, and the multicast time-to-live.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include <veksys/udpsocket.h>

#include "platform/system/environ.h"

namespace {

// Sends real datagrams between sockets on this machine and checks what arrives, what is refused
// and what state each call leaves. Sockets bind to port 0, so the system picks a free port, and
// getsockname reads it back in host byte order to give the sender its destination. The paired
// tests poll with a time limit before they receive. The multicast tests skip themselves where the
// machine offers no multicast, and the time-to-live test passes its setting through an environment
// variable that the whole process shares.
int BoundPort(VEKUDPSocket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket.GetFd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// A receive blocks until a datagram comes; a test waits for it at most this long, so that a
// datagram wrongly refused or dropped fails the test instead of hanging it.
constexpr int kArrivalBoundMs = 20000;

// A time-out (0) and a poll error (-1) both count as not arrived.
bool ArrivesInTime(VEKUDPSocket& socket) {
  pollfd readable{socket.GetFd(), POLLIN, 0};
  return poll(&readable, 1, kArrivalBoundMs) == 1;
}

// The receiver must be bound before its port is read for the sender. Failures here use EXPECT
// because ASSERT returns from the function, which a constructor does not allow, so a test goes on
// after a failed setup.
struct LoopbackPair {
  VEKUDPSocket receiver;
  VEKUDPSocket sender;
  LoopbackPair() {
    EXPECT_EQ(receiver.Initialize("127.0.0.1", 0), VEKUDPSockOK);
    EXPECT_EQ(sender.Initialize("127.0.0.1", 0), VEKUDPSockOK);
    EXPECT_EQ(sender.SetSendingAddress("127.0.0.1", static_cast<unsigned short>(BoundPort(receiver))), VEKUDPSockOK);
  }
  // Failures come back as text in angle brackets, so the caller's comparison fails and prints the
  // reason. On success the buffer shrinks to the bytes received: \"hello\" cuts 2048 down to 5.
  std::string Next(unsigned int capacity = 2048) {
    if (!ArrivesInTime(receiver)) return "<no datagram within " + std::to_string(kArrivalBoundMs / 1000) + " s>";
    std::string buffer(capacity, '\0');
    unsigned int received = 0;
    if (receiver.Receive(buffer.data(), capacity, &received) != VEKUDPSockOK) return "<failed>";
    buffer.resize(received);
    return buffer;
  }
};

TEST(UdpSocket, DeliversDatagramsWithTheirSender) {
  LoopbackPair pair;
  char hello[] = "hello";
  ASSERT_EQ(pair.sender.Send(hello, 5), VEKUDPSockOK);
  EXPECT_EQ(pair.Next(), "hello");
  char text[16] = {};
  int port = 0;
  EXPECT_EQ(pair.receiver.GetLastReceivedAddress(text, port), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(port, BoundPort(pair.sender));
  // Cleared so that the second call has to write the port itself, even though no text buffer is
  // given.
  port = 0;
  EXPECT_EQ(pair.receiver.GetLastReceivedAddress(nullptr, port), 0);
  EXPECT_EQ(port, BoundPort(pair.sender));
}

TEST(UdpSocket, LimitsSendsAndReceivesToTheirSizes) {
  LoopbackPair pair;
  const std::string full(1024, 'f');
  const std::string over(1025, 'o');
  EXPECT_EQ(pair.sender.Send(full.data(), 1024), VEKUDPSockOK);
  EXPECT_EQ(pair.sender.Send(over.data(), 1025), VEKUDPSockBadArgument);
  // Sent right behind the refused datagram so that the test need not wait for something absent: if
  // the 1025 bytes had gone out, they would be read before \"after\".
  EXPECT_EQ(pair.sender.Send("after", 5), VEKUDPSockOK);
  EXPECT_EQ(pair.Next(), full);
  EXPECT_EQ(pair.Next(), "after");  // the refused datagram never left

  const std::string hundred(100, 'h');
  ASSERT_EQ(pair.sender.Send(hundred.data(), 100), VEKUDPSockOK);
  char small[10];
  // A starting value other than 0 shows that the failed receive writes the count too.
  unsigned int received = 77;
  ASSERT_TRUE(ArrivesInTime(pair.receiver)) << "no datagram within " << kArrivalBoundMs / 1000 << " s";
  EXPECT_EQ(pair.receiver.Receive(small, sizeof small, &received), VEKUDPSockBadArgument);
  EXPECT_EQ(received, 0u);
  ASSERT_EQ(pair.sender.Send("next", 4), VEKUDPSockOK);
  EXPECT_EQ(pair.Next(), "next");  // the oversized datagram was discarded
}

TEST(UdpSocket, PortZeroSendsToTheLocalPort) {
  VEKUDPSocket self;
  ASSERT_EQ(self.Initialize("127.0.0.1", 0), VEKUDPSockOK);
  ASSERT_EQ(self.SetSendingAddress("127.0.0.1", 0), VEKUDPSockOK);
  ASSERT_EQ(self.Send("me", 2), VEKUDPSockOK);
  char buffer[8];
  unsigned int received = 0;
  ASSERT_EQ(self.Receive(buffer, sizeof buffer, &received), VEKUDPSockOK);
  EXPECT_EQ(std::string(buffer, received), "me");
}

TEST(UdpSocket, RefusesBadArgumentsAndAddresses) {
  VEKUDPSocket socket;
  EXPECT_EQ(socket.GetFd(), -1);
  // This address has the same value as inet_addr's error result, so it is refused like malformed
  // text.
  EXPECT_EQ(socket.Initialize("255.255.255.255", 0), VEKUDPSockBadArgument);
  EXPECT_EQ(socket.Initialize("no address", 0), VEKUDPSockBadArgument);
  EXPECT_EQ(socket.GetFd(), -1);
  // 192.0.2.1 (documentation range) is no local address.
  EXPECT_EQ(socket.Initialize("192.0.2.1", 0), VEKUDPSockBindFailed);
  EXPECT_EQ(socket.GetFd(), -1);
  char buffer[4];
  EXPECT_EQ(socket.Send(buffer, 1), VEKUDPSockBadArgument);  // no socket
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer, nullptr), VEKUDPSockBadArgument);
  // The same object can be initialized after failed attempts, and a null local address is
  // accepted.
  ASSERT_EQ(socket.Initialize(nullptr, 0), VEKUDPSockOK);
  EXPECT_GE(socket.GetFd(), 0);
  EXPECT_EQ(socket.SetSendingAddress(nullptr, 1), VEKUDPSockBadArgument);
  // With three parts the last one fills 16 bits, so \"1.2.3\" means 1.2.0.3.
  EXPECT_EQ(socket.SetSendingAddress("1.2.3", 1), VEKUDPSockOK);  // inet_addr's short form
  EXPECT_EQ(socket.SetSendingAddress("x.y", 1), VEKUDPSockBadArgument);
  EXPECT_EQ(socket.Send(nullptr, 1), VEKUDPSockBadArgument);
  EXPECT_EQ(socket.Receive(nullptr, 4, nullptr), VEKUDPSockBadArgument);
}

TEST(UdpSocket, CopiesOwnTheirSocket) {
  LoopbackPair pair;
  {
    VEKUDPSocket copy(pair.sender);
    EXPECT_GE(copy.GetFd(), 0);
    EXPECT_NE(copy.GetFd(), pair.sender.GetFd());
    EXPECT_EQ(copy.Send("copy", 4), VEKUDPSockOK);  // the sending address came along
    VEKUDPSocket assigned;
    assigned = copy;
    // Self-assignment must keep the socket usable; the descriptor check and the send below would
    // fail if it closed its own.
    assigned = assigned;
    EXPECT_NE(assigned.GetFd(), copy.GetFd());
    EXPECT_EQ(assigned.Send("assigned", 8), VEKUDPSockOK);
  }
  EXPECT_EQ(pair.sender.Send("original", 8), VEKUDPSockOK);  // still open after the copies went
  EXPECT_EQ(pair.Next(), "copy");
  EXPECT_EQ(pair.Next(), "assigned");
  EXPECT_EQ(pair.Next(), "original");
  // Copying a socket that was never initialized gives another one without a descriptor, not an
  // error.
  VEKUDPSocket none;
  VEKUDPSocket noneCopy(none);
  EXPECT_EQ(noneCopy.GetFd(), -1);
}

TEST(UdpSocket, JoinsWithTheConfiguredTimeToLive) {
  struct Case {
    const char* setting;
    int ttl;
  };
  // A number is used as given; text that is not a number and an unset variable both give 32.
  const Case cases[] = {{"5", 5}, {"abc", 32}, {nullptr, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    ASSERT_TRUE(vek::platform::SetEnvironmentValue("VEKUDPSockTTL", c.setting));
    VEKUDPSocket socket;
    const int rc = socket.Initialize(nullptr, 0, "239.255.42.1");
    // Cleared before any check on the result can leave the test, so that no later test inherits
    // the setting.
    ASSERT_TRUE(vek::platform::SetEnvironmentValue("VEKUDPSockTTL", nullptr));
    if (rc != VEKUDPSockOK || socket.GetFd() < 0) GTEST_SKIP() << "no multicast on this machine (" << rc << ")";
    int ttl = 0;
    socklen_t length = sizeof ttl;
    ASSERT_EQ(getsockopt(socket.GetFd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
    EXPECT_EQ(ttl, c.ttl);
  }
  // A time-to-live has one byte, so 1000 is above the limit of 255. The failed option must also
  // leave no descriptor behind.
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("VEKUDPSockTTL", "1000"));  // refused by the system
  VEKUDPSocket refused;
  EXPECT_EQ(refused.Initialize(nullptr, 0, "239.255.42.1"), VEKUDPSockOptionFailed);
  EXPECT_EQ(refused.GetFd(), -1);
  ASSERT_TRUE(vek::platform::SetEnvironmentValue("VEKUDPSockTTL", nullptr));
}

// No sending address is set: initializing with a group makes that group the destination, on the
// port the socket itself is bound to.
TEST(UdpSocket, SendsToItsGroupOnTheLocalPort) {
  VEKUDPSocket member;
  if (member.Initialize(nullptr, 0, "239.255.42.2") != VEKUDPSockOK) GTEST_SKIP() << "no multicast socket";
  if (member.Send("group", 5) != VEKUDPSockOK) GTEST_SKIP() << "no multicast route";
  char buffer[16];
  unsigned int received = 0;
  ASSERT_EQ(member.Receive(buffer, sizeof buffer, &received), VEKUDPSockOK);  // looped back to the member
  EXPECT_EQ(std::string(buffer, received), "group");
}

}  // namespace
