// The socket transport against real loopback peers: connecting (refused, bounded, IPv6 literal,
// CONNECT tunnels), sending, and the readers of lines, headers and bodies over what a peer sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpsock.h>
#include <veksys/wintypes.h>

#include "tests/support/scripted_peer.h"
#include "tests/support/test_sockets.h"

namespace {

using vek::test::Descriptor;
using vek::test::ScriptedPeer;

// The literal has its top bit set and does not fit a signed int, so it is written unsigned and
// cast. The result is the negative int that the transport's calls return, which lets the tests
// compare with EXPECT_EQ directly.
constexpr int kTunnelRefused = static_cast<int>(0x80072EFDu);
constexpr int kTimedOut = static_cast<int>(0x8007041Du);

// send may take part of the bytes, so the loop goes on from the offset reached. It gives up
// silently once the other end is gone; the test then judges by the transport's own result.
// MSG_NOSIGNAL makes a broken connection an error return, where SIGPIPE would end the whole test
// process.
void SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// count is the point at which reading stops, not a cap: the last recv can bring more than was
// asked for. An end of stream or an error returns the shorter text gathered so far, so callers
// must compare what they got.
std::string ReadAll(int socket, size_t count) {
  std::string got;
  char buffer[65536];
  while (got.size() < count) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// A transport connected to a listener of the test, and the accepted end.
class Connected : public ::testing::Test {
 protected:
  // One thread can connect and then accept because the kernel completes the handshake into the
  // listener's queue. A failed ASSERT here keeps the test body from running on a half-made
  // connection.
  void SetUp() override {
    uint16_t port = 0;
    listener = vek::test::BoundLoopbackSocket(&port);
    ASSERT_GE(listener.Get(), 0);
    // The local variable hides the field of the same name. Tests read the field later, for
    // instance to open more connections to the same listener.
    this->port = port;
    ASSERT_EQ(sock.Connect("127.0.0.1", port, nullptr, 0, 0), 0);
    peer.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(peer.Get(), 0);
  }
  // Sends bytes from the peer, then ends the peer's side when close is set.
  void Serve(const std::string& bytes, bool close = false) {
    SendAll(peer.Get(), bytes);
    // This ends one direction: the transport reads the queued bytes and then the end of the
    // stream, while the peer's descriptor stays open.
    if (close) ::shutdown(peer.Get(), SHUT_WR);
  }
  // AnalyseChunks until it reports the end or fails: the result and the body delivered.
  int ReadChunked(std::string* body, int flags = 0, size_t room = 65536) {
    // The storage has one byte more than the room offered to the transport, and the length passed
    // in does not count that byte.
    std::vector<char> storage(room + 1);
    char* buffer = storage.data();
    // The bound turns a reader that never reports its end into the result 1 and keeps the test
    // from hanging.
    for (int round = 0; round < 100; ++round) {
      // length goes in as the free room and comes back as the bytes delivered, so it is set afresh
      // for each round. A result of 0 with length 0 means the end of the body.
      size_t length = room;
      const int result = sock.AnalyseChunks(&buffer, &length, flags);
      if (result != 0) return result;
      if (length == 0) return 0;
      body->append(buffer, length);
    }
    return 1;
  }

  // These are declared before sock, so sock is destroyed first, while both test descriptors still
  // exist.
  Descriptor listener, peer;
  uint16_t port = 0;
  VEKHttpSock sock{7};
};

TEST_F(Connected, ConnectSetsTheStateAndKeepsTheHost) {
  EXPECT_TRUE(sock.IsConnected());
  EXPECT_FALSE(sock.IsClosed());
  EXPECT_STREQ(sock.HostName(), "127.0.0.1");
  EXPECT_EQ(sock.ConnectedPort(), port);
  EXPECT_EQ(sock.IsSocketAlive(), 0);
  EXPECT_EQ(sock.CloseConnection(), 0);
  EXPECT_FALSE(sock.IsConnected());
  EXPECT_TRUE(sock.IsClosed());
  // With no socket left the answer is -1, which differs from the E_FAIL given when the peer has
  // ended the connection.
  EXPECT_EQ(sock.IsSocketAlive(), -1);
}

TEST_F(Connected, HeaderEndedByBareNewlinesLeavesTheBodyBuffered) {
  Serve("HTTP/1.1 200 OK\nContent-Length: 5\n\nhello");
  char* header = nullptr;
  size_t length = 0;
  ASSERT_GT(sock.GetResponseHeader(&header, &length), 0);
  EXPECT_EQ(std::string(header, length), "HTTP/1.1 200 OK\nContent-Length: 5\n\n");
  EXPECT_EQ(header[length], '\0');
  std::free(header);
  EXPECT_EQ(sock.HeaderLength(), length);
  // The filler makes the string comparison below prove that GetBody wrote a terminator at index 5.
  // The returned size of 5 leaves that byte out.
  std::vector<char> body(6, 'x');
  char* at = body.data();
  size_t size = 5;
  // The five bytes may already have been read along with the header, so the body reader has to
  // take them from the transport's buffer before it turns to the socket.
  ASSERT_EQ(sock.GetBody(0, &size, &at), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(body.data(), "hello");
}

TEST_F(Connected, HeaderArrivingInPiecesAndTheEarliestBlankLineWins) {
  // The cut falls inside the blank line: the first piece ends in a lone CR and the second starts
  // with its LF. The pause makes two separate receives likely, so the search for the end has to
  // work across pieces.
  std::thread writer([&] {
    Serve("HTTP/1.1 204 No\r\nA: 1\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Serve("\n\r\nB: not a header\r\n\r\n");
  });
  char* header = nullptr;
  size_t length = 0;
  ASSERT_GT(sock.ReceiveHeader(&header, &length), 0);
  writer.join();
  EXPECT_EQ(std::string(header, length), "HTTP/1.1 204 No\r\nA: 1\r\n\r\n");
  std::free(header);
  // The second piece also holds a later blank line. Reading must stop at the first one and leave
  // the 19 bytes after it for the next reader.
  EXPECT_EQ(sock.Buffered(), std::strlen("B: not a header\r\n\r\n"));
}

TEST_F(Connected, HeaderPastOneMebibyteFailsAndClosesTheConnection) {
  // The line has 1,048,586 filler bytes and no line end. It is sent from a thread because it can
  // exceed what the socket buffers hold, and send would then block until the transport reads or
  // closes.
  std::thread writer([&] { Serve("HTTP/1.1 200 OK\r\nX: " + std::string((1u << 20) + 10, 'a')); });
  char* header = nullptr;
  size_t length = 0;
  EXPECT_EQ(sock.GetResponseHeader(&header, &length), -12);
  // On failure the pointer stays null, so the caller has nothing to free.
  EXPECT_EQ(header, nullptr);
  EXPECT_TRUE(sock.IsClosed());
  peer.Reset();
  writer.join();
}

TEST_F(Connected, HeaderCutByTheEndOfTheConnectionIsNoHeader) {
  // One complete header line arrives but no blank line follows, and the end of the stream does not
  // count as a substitute for it.
  Serve("HTTP/1.1 200 OK\r\nA: b\r\n", true);
  char* header = nullptr;
  size_t length = 0;
  EXPECT_EQ(sock.GetResponseHeader(&header, &length), -12);
  EXPECT_EQ(header, nullptr);
  EXPECT_EQ(length, 0u);
}

// The length includes the line end, so "first" with CRLF and "second" with a bare LF both give 7.
// The third line has 15 bytes with its CRLF: it would fit the 16-byte array but not the 8 bytes
// offered in the last call.
TEST_F(Connected, ReceiveLineTakesOneLineAndRefusesWhatDoesNotFit) {
  Serve("first\r\nsecond\nthird-is-long\r\n");
  char line[16] = {};
  size_t length = 0;
  EXPECT_EQ(sock.ReceiveLine(line, sizeof line, &length), 7);
  EXPECT_EQ(std::string(line, length), "first\r\n");
  EXPECT_EQ(sock.ReceiveLine(line, sizeof line, &length), 7);
  EXPECT_EQ(std::string(line, length), "second\n");
  EXPECT_EQ(sock.ReceiveLine(line, 8, &length), -1);
}

// The body field is compared only where the expected result is 0; in failing cases it has no
// effect on the outcome.
struct ChunkCase {
  const char* name;
  std::string bytes;
  int result;
  std::string body;
};

// A size line that cannot be read gives -7; damage after a valid size line gives -4. Trailer
// fields fall under the second kind, since the empty line must follow the zero chunk directly. The
// oversized case is 17 hexadecimal digits long, 2 to the power of 64, one more than 64 bits can
// hold.
TEST_F(Connected, ChunkedBodies) {
  // Each case on a connection of its own.
  const ChunkCase cases[] = {
      {"one chunk", "4\r\nabcd\r\n0\r\n\r\n", 0, "abcd"},
      {"extension", "4;ext=1\r\nabcd\r\n0\r\n\r\n", 0, "abcd"},
      {"upper-case hex, two chunks", "A\r\n0123456789\r\n1\r\nx\r\n0\r\n\r\n", 0, "0123456789x"},
      {"missing CRLF", "4\r\nabcdXY0\r\n\r\n", -4, "abcd"},
      {"trailer", "4\r\nabcd\r\n0\r\nX-T: 1\r\n\r\n", -4, "abcd"},
      {"negative size", "-1\r\nabcd\r\n", -7, ""},
      {"not hexadecimal", "zz\r\nabcd\r\n", -7, ""},
      {"size then garbage", "4x\r\nabcd\r\n", -7, ""},
      {"size past 64 bits", "10000000000000000\r\n", -7, ""},
      {"cut inside a chunk", "8\r\nabcd", -4, ""},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport keeps bytes buffered in one case out of the next. SetUp has already accepted
    // the fixture's own connection, so the accept below returns this one.
    VEKHttpSock local(1);
    ASSERT_EQ(local.Connect("127.0.0.1", port, nullptr, 0, 0), 0);
    Descriptor server(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The cases are short enough to rest in the socket buffers, so they are sent whole before any
    // reading and no writer thread is needed.
    SendAll(server.Get(), c.bytes);
    ::shutdown(server.Get(), SHUT_WR);
    std::vector<char> storage(65537);
    char* buffer = storage.data();
    std::string body;
    int result = 0;
    for (int round = 0; round < 10; ++round) {
      size_t length = 65536;
      result = local.AnalyseChunks(&buffer, &length, 0);
      if (result != 0 || length == 0) break;
      body.append(buffer, length);
    }
    EXPECT_EQ(result, c.result);
    if (c.result == 0) EXPECT_EQ(body, c.body);
  }
}

TEST_F(Connected, ChunkedPiecesStopAtTheRoomOrAfterOnePiece) {
  Serve("6\r\nabcdef\r\n3\r\nghi\r\n0\r\n\r\n");
  std::vector<char> storage(8);
  char* buffer = storage.data();
  size_t length = 4;
  // Room for 4 of the 6 bytes in the first chunk gives "abcd"; the transport must remember that
  // two bytes of this chunk are still due.
  ASSERT_EQ(sock.AnalyseChunks(&buffer, &length, 0), 0);
  EXPECT_EQ(std::string(buffer, length), "abcd");
  length = 7;
  // Room for 7 would hold the remaining "ef" and the next chunk "ghi" together, 5 bytes in all.
  // The flag ends the call at the chunk border instead.
  ASSERT_EQ(sock.AnalyseChunks(&buffer, &length, 0x1000), 0);
  EXPECT_EQ(std::string(buffer, length), "ef") << "one piece with bit 12, though room is left";
  std::string rest;
  EXPECT_EQ(ReadChunked(&rest), 0);
  EXPECT_EQ(rest, "ghi");
  EXPECT_TRUE(sock.IsTheEndReached());
}

TEST_F(Connected, ChunkedBodyThroughGetBodyMapsFailuresToMinusTwelve) {
  // XX stands where the CRLF after the two data bytes belongs. AnalyseChunks reports such damage
  // as -4, but a caller of GetBody sees -12.
  Serve("2\r\nabXX", true);
  std::vector<char> storage(65537);
  char* buffer = storage.data();
  size_t length = 65536;
  EXPECT_EQ(sock.GetBody(1, &length, &buffer), -12);
}

TEST_F(Connected, BodyUpToTheEndOfTheConnectionGrowsByWholeBuffers) {
  // The body fills the first buffer to its last byte and leaves no place for a terminator, which
  // forces the buffer to grow.
  Serve("HTTP/1.0 200 OK\r\n\r\n" + std::string(65536, 'k'), true);
  char* header = nullptr;
  size_t headerLength = 0;
  ASSERT_GT(sock.GetResponseHeader(&header, &headerLength), 0);
  std::free(header);
  // The buffer comes from malloc because GetBody may replace it through the pointer. Ownership
  // stays with the caller, who must free the pointer as it stands after the call.
  char* body = static_cast<char*>(std::malloc(65536));
  // Zero means that the length is not known, so reading goes on until the peer ends the
  // connection.
  size_t length = 0;
  ASSERT_EQ(sock.GetBody(0, &length, &body), 0);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(length, 65536u);
  EXPECT_EQ(std::string(body, length), std::string(65536, 'k'));
  EXPECT_EQ(body[65536], '\0');
  EXPECT_EQ(body[131071], '\0') << "the buffer is 131,072 bytes";
  std::free(body);
  EXPECT_TRUE(sock.IsClosed());
  EXPECT_TRUE(sock.IsTheEndReached());
}

// The peer sends nothing here, so both calls must refuse the null buffer before they wait for
// data.
TEST_F(Connected, KeepReadingNeedsABuffer) {
  size_t length = 0;
  char* none = nullptr;
  EXPECT_EQ(sock.KeepReading(&none, &length), static_cast<int>(E_OUTOFMEMORY));
  size_t size = 4;
  EXPECT_EQ(sock.GetBody(0, &size, &none), static_cast<int>(E_OUTOFMEMORY));
}

TEST_F(Connected, KnownLengthBodyEndsEarlyWhenThePeerCloses) {
  Serve("abc", true);
  std::vector<char> storage(11);
  char* at = storage.data();
  // Ten bytes are asked for and three arrive, yet the result is 0. A caller has to compare the
  // returned length with the one requested to notice the shortfall.
  size_t length = 10;
  EXPECT_EQ(sock.GetBody(0, &length, &at), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_STREQ(storage.data(), "abc");
}

// No bytes move in this test: the end follows from the counters alone, with 2 of 3 received not
// yet at the end and 3 of 3 at it.
TEST_F(Connected, ExpectedLengthMarksTheEnd) {
  sock.SetBodyType(3);
  sock.SetBodyReceived(2);
  EXPECT_FALSE(sock.IsTheEndReached());
  sock.SetBodyReceived(3);
  EXPECT_TRUE(sock.IsTheEndReached());
  sock.SetTheEndReached(false);
  // Three bytes are still counted as received, and 3 is greater than -2. A negative type must
  // therefore not be taken for a length that has been reached.
  sock.SetBodyType(-2);
  EXPECT_FALSE(sock.IsTheEndReached());
}

TEST_F(Connected, SendGoesOutWhole) {
  const std::string data(150000, 's');
  std::string got;
  // The data can exceed the socket buffers, so somebody must read while Send runs. got may be
  // looked at only after the join.
  std::thread reader([&] { got = ReadAll(peer.Get(), data.size()); });
  EXPECT_EQ(sock.Send(data.data(), data.size()), 150000);
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(sock.Send(data.data(), 0), 0);
}

TEST_F(Connected, SendOnAResetConnectionGivesANegatedSocketError) {
  // Lingering for zero seconds makes the close send a reset in place of an orderly end.
  linger hard{1, 0};
  ::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  peer.Reset();
  const std::string data(1 << 20, 'r');
  int result = 0;
  // The kernel can accept a first send before the reset is noticed, so sending is repeated until
  // an error shows.
  for (int i = 0; i < 50 && result >= 0; ++i) result = sock.Send(data.data(), data.size());
  EXPECT_LT(result, 0);
  // Positive results are byte counts, which is why errors are negated. Windows socket errors lie
  // above 10000, so a raw Linux errno such as 104 would fail here.
  EXPECT_GT(-result, 10000) << "a Windows socket number";
}

TEST_F(Connected, WaitSeesClosedAndIdlePeers) {
  EXPECT_EQ(sock.Wait(100), kTimedOut);
  Serve("x");
  EXPECT_EQ(sock.Wait(10000), 0);
  char byte;
  size_t got = 0;
  // The waiting byte has to be consumed first, or it would keep the socket readable and hide the
  // end of the peer.
  ASSERT_GT(sock.Receive(&byte, 1, &got), 0);
  peer.Reset();
  EXPECT_EQ(sock.Wait(10000), static_cast<int>(E_FAIL));
  // On the same ended socket QXpoll gives 1 where Wait gives E_FAIL, so the two results are not
  // interchangeable.
  EXPECT_EQ(QXpoll(nullptr, 0, static_cast<uint64_t>(sock.Socket()), 10000), 1);
}

TEST_F(Connected, IsSocketAliveSeesTheEndOfThePeer) {
  Serve("pending");
  EXPECT_EQ(sock.IsSocketAlive(), 0) << "bytes waiting: alive";
  // The check looks at the socket without moving the waiting bytes into the transport's buffer.
  EXPECT_EQ(sock.Buffered(), 0u);
  peer.Reset();
  // The bytes sent before the close still read as alive; once they are gone the end shows.
  char buffer[16];
  size_t got = 0;
  // Seven is the exact length of "pending", so nothing is left before the end of the stream.
  sock.Receive(buffer, 7, &got);
  EXPECT_EQ(sock.IsSocketAlive(), static_cast<int>(E_FAIL));
  EXPECT_TRUE(sock.IsClosed());
}

TEST_F(Connected, OptionsAreTheTimeouts) {
  const uint32_t five = 5000, six = 6000, two = 2222;
  uint32_t value = 0, size = 4;
  EXPECT_EQ(sock.SetOptions(5, &five, 4), 0);
  EXPECT_EQ(sock.SetOptions(6, &six, 4), 0);
  EXPECT_EQ(sock.SetOptions(2, &two, 4), 0);
  // Option 2 was set last, to 2222, and still reads back as the 6000 stored under option 6.
  EXPECT_EQ(sock.GetOptions(2, &value, &size), 0);
  EXPECT_EQ(value, six) << "the connect time-out reads as the receive time-out";
  EXPECT_EQ(sock.GetOptions(5, &value, &size), 0);
  EXPECT_EQ(value, five);
  EXPECT_EQ(sock.GetOptions(6, &value, &size), 0);
  EXPECT_EQ(value, six);
  size = 0;
  // A null value with a size pointer asks for the size needed and is no error.
  EXPECT_EQ(sock.GetOptions(6, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  // The size must be exactly 4: larger values are refused just like smaller ones. It is set anew
  // for each round because the call can write to it.
  for (uint32_t bad : {3u, 5u, 8u}) {
    size = bad;
    EXPECT_EQ(sock.GetOptions(6, &value, &size), static_cast<int>(E_INVALIDARG)) << bad;
    EXPECT_EQ(sock.SetOptions(6, &six, bad), static_cast<int>(E_INVALIDARG)) << bad;
  }
  size = 4;
  EXPECT_EQ(sock.GetOptions(7, &value, &size), static_cast<int>(E_INVALIDARG));
  EXPECT_EQ(sock.SetOptions(7, &six, 4), static_cast<int>(E_INVALIDARG));
  EXPECT_EQ(sock.SetOptions(6, nullptr, 4), static_cast<int>(E_INVALIDARG));
  EXPECT_EQ(sock.GetOptions(6, &value, nullptr), static_cast<int>(E_INVALIDARG));
}

TEST(SocketConnect, RefusedAndNullHosts) {
  VEKHttpSock sock(1);
  EXPECT_EQ(sock.Connect(nullptr, 80, nullptr, 0, 0), -1);
  uint16_t port = 0;
  { Descriptor closed = vek::test::BoundLoopbackSocket(&port, false); }
  // The port was bound just above without listening, and its descriptor ended with that block, so
  // the connection is refused.
  EXPECT_EQ(sock.Connect("127.0.0.1", port, nullptr, 0, 0), static_cast<int>(E_FAIL));
  EXPECT_FALSE(sock.IsConnected()) << "connected only on success";
  EXPECT_TRUE(sock.IsClosed());
}

TEST(SocketConnect, ReconnectReplacesTheConnection) {
  ScriptedPeer first, second;
  VEKHttpSock sock(1);
  ASSERT_EQ(sock.Connect("127.0.0.1", first.Port(), nullptr, 0, 0), 0);
  // There is no CloseConnection in between: Connect itself has to give up the first connection.
  ASSERT_EQ(sock.Connect("127.0.0.1", second.Port(), nullptr, 0, 0), 0);
  EXPECT_EQ(sock.ConnectedPort(), second.Port());
  EXPECT_TRUE(sock.IsConnected());
}

TEST(SocketConnect, BracketedIPv6LiteralReachesTheLoopback) {
  Descriptor listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  // The port stays zero from the initialisation, so the kernel picks one, and getsockname reads it
  // back in network byte order.
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  if (listener.Get() < 0 || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Get(), 4) != 0)
    GTEST_SKIP() << "no ::1 here";
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  VEKHttpSock sock(1);
  ASSERT_EQ(sock.Connect("[::1]", ntohs(address.sin6_port), nullptr, 0, 0), 0);
  // The brackets are dropped to reach the address but stay in the stored host name.
  EXPECT_STREQ(sock.HostName(), "[::1]");
  Descriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_GE(accepted.Get(), 0);
}

TEST(SocketConnect, AFullBacklogEndsWithinTheConnectTimeout) {
  uint16_t port = 0;
  Descriptor listener = vek::test::BoundLoopbackSocket(&port, false);
  ASSERT_GE(listener.Get(), 0);
  ASSERT_EQ(::listen(listener.Get(), 0), 0);
  // Connections nobody accepts fill the queue; later handshakes are not answered.
  std::vector<Descriptor> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(vek::test::ConnectLoopback(port, true));
  // The pause lets the handshakes that fill the queue settle before the measured attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  VEKHttpSock sock(1);
  sock.SetConnectTimeout(500);
  const auto start = std::chrono::steady_clock::now();
  const int result = sock.Connect("127.0.0.1", port, nullptr, 0, 0);
  const auto spent = std::chrono::steady_clock::now() - start;
  if (result == 0) GTEST_SKIP() << "this kernel completed the handshake past the backlog";
  EXPECT_EQ(result, static_cast<int>(E_FAIL));
  // Without the bound the system would retry its handshake for minutes.
  EXPECT_LT(spent, std::chrono::seconds(60));
}

TEST(SocketTunnel, ConnectIsSentByteForByteAndOnly200OpensIt) {
  ScriptedPeer proxy;
  // The answers are used in this order, one for each request, so the first CONNECT is refused and
  // the second opens the tunnel.
  proxy.Answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  proxy.Answer("HTTP/1.0 200 Connection established\r\n\r\n");
  proxy.Answer(ScriptedPeer::Ok("through"));
  VEKHttpSock sock(3);
  // With a proxy given, Connect opens the connection to the proxy but sends no CONNECT; otherwise
  // it would have used up the 403. The host name is still the target's, while the port is the
  // proxy's.
  ASSERT_EQ(sock.Connect("target.example", 8080, "127.0.0.1", proxy.Port(), 0), 0);
  EXPECT_EQ(sock.ConnectedPort(), proxy.Port());
  EXPECT_STREQ(sock.HostName(), "target.example");
  EXPECT_EQ(sock.ConnectHTTP("target.example", 8080, "127.0.0.1", proxy.Port(), 0), kTunnelRefused);
  ASSERT_TRUE(proxy.WaitForRequests(1));
  EXPECT_EQ(proxy.Requests()[0].bytes,
            "CONNECT target.example:8080 HTTP/1.0\r\nUser-Agent: HTTP-QX-Proxy\r\nProxy-Connection: Keep-Alive\r\n"
            "Content-Length: 0\r\nHost: target.example\r\nPragma: no-cache\r\n\r\n");
  EXPECT_GT(sock.ConnectHTTP("target.example", 8080, "127.0.0.1", proxy.Port(), 0), 0);
  // The scripted peer also plays the target: what is sent after the 200 reaches it through the
  // same connection as an ordinary request.
  const std::string get = "GET / HTTP/1.1\r\nHost: target.example\r\n\r\n";
  ASSERT_EQ(sock.Send(get.data(), get.size()), static_cast<int>(get.size()));
  char* header = nullptr;
  size_t length = 0;
  ASSERT_GT(sock.GetResponseHeader(&header, &length), 0);
  EXPECT_EQ(std::string(header, 15), "HTTP/1.1 200 OK");
  std::free(header);
}

}  // namespace
