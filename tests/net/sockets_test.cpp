// TCP connections over real loopback peers: wire bytes of frames and stringified fields, the
// receive limits, waiting, closing, connecting rules, options and close-on-exec.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <veksys/netinfo.h>
#include <veksys/sockets.h>

#include "tests/net/socket_test_support.h"

namespace {

using vek::test::LoopbackPair;

// Connections are tested over real loopback sockets, often with one layer checking the other:
// framed or typed sends are read back as raw bytes, and raw bytes are fed to the framed or typed
// reads. That pins down the wire format, a four-byte length with the high byte first and then the
// payload. RecordingSockets additionally shows how a transfer is divided into send calls. Large
// transfers use a second thread, since one thread doing both ends could block on full socket
// buffers, and that thread is joined before anything it wrote is compared.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  // Appending byte by byte keeps zero bytes, at which a C string would end. The int list also lets
  // values such as 0xC0 stand in the braces without a narrowing error.
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

struct WireCase {
  const char* name;
  bool stringified;
  std::function<void(VEKSockets&)> send;
  std::string wire;
};

TEST(SocketWire, TypedValuesPutTheirBytesOnTheWire) {
  // The int 258 is 0x0102 and travels high byte first, while 1.5f (0x3FC00000) and 1.5
  // (0x3FF8000000000000) travel low byte first. Binary text counts and sends its NUL, hence length
  // 3 for "ab". Stringified text is its length in decimal, a newline, the characters without a NUL
  // and another newline: "2\nab\n".
  const std::vector<WireCase> cases = {
      {"binary int", false, [](VEKSockets& s) { s << 258; }, Bytes({0, 0, 0, 4, 0, 0, 1, 2})},
      {"binary text", false, [](VEKSockets& s) { s << "ab"; }, Bytes({0, 0, 0, 3, 'a', 'b', 0})},
      {"binary float", false, [](VEKSockets& s) { s << 1.5f; }, Bytes({0, 0, 0, 4, 0, 0, 0xC0, 0x3F})},
      {"binary double", false, [](VEKSockets& s) { s << 1.5; }, Bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {"stringified int", true, [](VEKSockets& s) { s << 258; }, "258\n"},
      {"stringified text", true, [](VEKSockets& s) { s << "ab"; }, Bytes({0x32, 0x0A, 0x61, 0x62, 0x0A})},
      {"stringified float", true, [](VEKSockets& s) { s << 1.5f; }, "1.500000\n"},
      {"stringified double", true, [](VEKSockets& s) { s << 1.5; }, "1.500000000\n"},
  };
  for (const WireCase& c : cases) {
    LoopbackPair pair;
    SCOPED_TRACE(c.name);
    // Only the sender changes mode, because the server side reads raw bytes.
    if (c.stringified) {
      ASSERT_EQ(pair.client.SetProtocol(VEKSocketProtocolStringified), VEKSockOK);
    }
    c.send(pair.client);
    EXPECT_EQ(pair.ServerRead(static_cast<unsigned int>(c.wire.size())), c.wire);
    EXPECT_EQ(pair.server->Wait(0), VEKSockTimeOut);  // nothing more was sent
  }
}

TEST(SocketWire, TypedValuesRoundTripInBothModes) {
  for (bool stringified : {false, true}) {
    SCOPED_TRACE(stringified ? "stringified" : "binary");
    LoopbackPair pair;
    if (stringified) pair.Stringify();
    // The fractions are exact within the decimals the stringified mode writes (2.250000 and
    // -0.125000000), so both modes can be compared for equality.
    pair.client << -77 << 2.25f << -0.125 << "hello world";
    int i = 0;
    float f = 0;
    double d = 0;
    char text[64] = {};
    *pair.server >> i >> f >> d >> text;
    EXPECT_EQ(i, -77);
    EXPECT_EQ(f, 2.25f);
    EXPECT_EQ(d, -0.125);
    EXPECT_STREQ(text, "hello world");
  }
}

TEST(SocketFrames, AFrameAboveTheCapacityStaysUnread) {
  LoopbackPair pair;
  ASSERT_EQ(pair.client.Send("12345", 5), VEKSockOK);
  char buffer[8] = {};
  unsigned int length = 0;
  // The length reports the size of the waiting frame, 5, so a caller can provide a buffer that
  // fits and call again.
  EXPECT_EQ(pair.server->Receive(buffer, 4, &length), VEKSockFrameTooLong);
  EXPECT_EQ(length, 5u);
  // Cleared so that the next 5 must come from the second call.
  length = 0;
  EXPECT_EQ(pair.server->Receive(buffer, 5, &length), VEKSockOK);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::string(buffer, 5), "12345");
}

TEST(SocketFrames, EmptyFramesAndLargeFramesArriveWhole) {
  LoopbackPair pair;
  // 196,622 bytes, which takes several transfer calls.
  std::vector<char> big(3 * 65535 + 17);
  // Multiplying by 7 gives 256 different bytes before the pattern repeats, so lost or shifted data
  // shows up.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::thread sender([&] {
    // A null buffer is accepted with length 0; the frame is then just a header holding zero.
    EXPECT_EQ(pair.client.Send(nullptr, 0), VEKSockOK);
    EXPECT_EQ(pair.client.Send(big.data(), static_cast<unsigned int>(big.size())), VEKSockOK);
  });
  // Starts at 99 to show that an empty frame does store its length.
  unsigned int length = 99;
  EXPECT_EQ(pair.server->Receive(nullptr, 0, &length), VEKSockOK);
  EXPECT_EQ(length, 0u);
  std::vector<char> got(big.size());
  EXPECT_EQ(pair.server->Receive(got.data(), static_cast<unsigned int>(got.size()), &length), VEKSockOK);
  sender.join();
  EXPECT_EQ(length, big.size());
  EXPECT_EQ(got, big);
}

TEST(SocketFrames, AHeaderCutByTheEndOfTheStreamFailsInsteadOfSpinning) {
  LoopbackPair pair;
  // Half of a four-byte header. The header is looked at before it is consumed, so at the end of
  // the stream the same two bytes would be seen again and again if the end were not recognised.
  ASSERT_EQ(pair.client.BasicSend("\0\0", 2), VEKSockOK);
  ASSERT_EQ(pair.client.Close(), VEKSockOK);
  char buffer[4];
  unsigned int length = 0;
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer, &length), VEKSockReceiveShort);
}

// Payload sizes around the largest single transfer call (65,472 bytes) with and without the
// 4-byte header beside it: every frame arrives whole, in order, and the wire holds exactly the
// header and the payload.
TEST(SocketFrames, FramesAroundTheCallBoundArriveWholeAndInOrder) {
  // A payload of 65468 fills one call together with its header (65468 + 4 = 65472) and 65469 goes
  // one byte over. 65472 fills a call alone, 130944 is two full calls and 130945 is one byte more.
  const unsigned int sizes[] = {1, 2, 65467, 65468, 65469, 65471, 65472, 65473, 65476, 130944, 130945, 200003};
  LoopbackPair pair;
  std::vector<std::vector<char>> frames;
  for (unsigned int size : sizes) {
    std::vector<char> frame(size);
    // Adding the size gives each of these frames a different first byte, so frames that change
    // places are noticed.
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<char>(i * 31 + size);
    frames.push_back(std::move(frame));
  }
  std::thread sender([&] {
    for (const std::vector<char>& frame : frames)
      EXPECT_EQ(pair.client.Send(frame.data(), static_cast<unsigned int>(frame.size())), VEKSockOK);
    // The same frames once more, read below as raw bytes.
    for (const std::vector<char>& frame : frames)
      EXPECT_EQ(pair.client.Send(frame.data(), static_cast<unsigned int>(frame.size())), VEKSockOK);
  });
  for (const std::vector<char>& frame : frames) {
    // The three spare bytes belong to the capacity passed to Receive, so only the header's length
    // can stop the read before the next frame's bytes.
    std::vector<char> got(frame.size() + 3, 'x');
    unsigned int length = 0;
    EXPECT_EQ(pair.server->Receive(got.data(), static_cast<unsigned int>(got.size()), &length), VEKSockOK);
    EXPECT_EQ(length, frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin())) << frame.size();
    EXPECT_EQ(std::string(got.end() - 3, got.end()), "xxx") << "written past the frame, " << frame.size();
  }
  for (const std::vector<char>& frame : frames) {
    // For 200003, which is 0x00030D43, the expected header bytes are 0, 3, 13 and 67.
    const uint32_t size = static_cast<uint32_t>(frame.size());
    const std::string header = pair.ServerRead(4);
    EXPECT_EQ(header, Bytes({int(size >> 24), int(size >> 16 & 0xff), int(size >> 8 & 0xff), int(size & 0xff)}));
    EXPECT_EQ(pair.ServerRead(size), std::string(frame.begin(), frame.end()));
  }
  sender.join();
}

// A frame whose bytes come in pieces is waited for whole; one cut by the end of the stream after
// its header fails short and writes no more than arrived.
TEST(SocketFrames, APayloadArrivingInPiecesIsWaitedForAndACutOneFailsShort) {
  LoopbackPair pair;
  const std::string wire = Bytes({0, 0, 0, 9}) + "abcdefghi";
  std::thread sender([&] {
    // The 13 bytes go out in seven writes, the last of a single byte, so the header also arrives
    // in two halves.
    for (size_t at = 0; at < wire.size(); at += 2) {
      EXPECT_EQ(pair.client.BasicSend(wire.data() + at, static_cast<unsigned int>(std::min<size_t>(2, wire.size() - at))), VEKSockOK);
      // The pause makes it likely that the reader meets the pieces separately.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A second frame announces 9 bytes but only 3 follow before the close.
    EXPECT_EQ(pair.client.BasicSend(Bytes({0, 0, 0, 9}).data(), 4), VEKSockOK);
    EXPECT_EQ(pair.client.BasicSend("xyz", 3), VEKSockOK);
    EXPECT_EQ(pair.client.Close(), VEKSockOK);
  });
  char buffer[12] = {};
  unsigned int length = 0;
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer, &length), VEKSockOK);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(std::string(buffer, 9), "abcdefghi");
  std::memset(buffer, '.', sizeof buffer);
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer, &length), VEKSockReceiveShort);
  // Three bytes came, so the other nine of the twelve must still be the filler.
  EXPECT_EQ(std::string(buffer, sizeof buffer), "xyz.........");
  sender.join();
}

// Frames whose header and payload together come to about 2 KiB, where the system calls change
// from one contiguous buffer to a list of pieces: whole frames arrive whole, and a frame cut by
// the end of the stream writes exactly the bytes that came and nothing after them.
TEST(SocketFrames, FramesAroundTwoKiBArriveWholeAndCutOnesWriteOnlyWhatCame) {
  // With the 4-byte header these make 2046 to 2050 bytes in all; 2044 gives exactly 2048.
  const unsigned int sizes[] = {2042, 2043, 2044, 2045, 2046};
  for (unsigned int size : sizes) {
    SCOPED_TRACE(size);
    LoopbackPair pair;
    std::string frame(size, '\0');
    // The characters run from 'A' to 'u' and never include the '.' used as filler, so a dot in the
    // result is a byte that was not written.
    for (unsigned int i = 0; i < size; ++i) frame[i] = static_cast<char>('A' + i % 53);
    ASSERT_EQ(pair.client.Send(frame.data(), size), VEKSockOK);
    std::string got(size + 3, '.');
    unsigned int length = 0;
    EXPECT_EQ(pair.server->Receive(got.data(), size + 3, &length), VEKSockOK);
    EXPECT_EQ(length, size);
    EXPECT_EQ(got, frame + "...");

    // The same header again, with only part of its payload before the stream ends.
    const unsigned int sent = size / 2 + 1;
    // The sizes fit in two bytes, so the upper two are zero: 2044 is 0x07FC and gives 0, 0, 7,
    // 252.
    const std::string header = Bytes({0, 0, int(size >> 8), int(size & 0xff)});
    ASSERT_EQ(pair.client.BasicSend(header.data(), 4), VEKSockOK);
    ASSERT_EQ(pair.client.BasicSend(frame.data(), sent), VEKSockOK);
    ASSERT_EQ(pair.client.Close(), VEKSockOK);
    std::fill(got.begin(), got.end(), '.');
    EXPECT_EQ(pair.server->Receive(got.data(), size + 3, &length), VEKSockReceiveShort);
    // Even for a cut frame the length is the announced one, so it does not tell how many bytes
    // were stored.
    EXPECT_EQ(length, size);
    // For 2044, 1023 payload bytes are sent, and the remaining 1024 of the 2047 bytes must be
    // untouched.
    EXPECT_EQ(got, frame.substr(0, sent) + std::string(size + 3 - sent, '.'));
  }
}

TEST(SocketFields, ALongFieldKeeps63CharactersAndDropsThe64th) {
  LoopbackPair pair;
  // Only the reading side needs the mode; the client writes the field text as raw bytes.
  pair.server->SetProtocol(VEKSocketProtocolStringified);
  // 63 kept characters (1e62), a 64th that would make it 1e63, then a field of its own.
  const std::string field = "1" + std::string(62, '0') + "9" + "123456\n";
  ASSERT_EQ(field.size(), 71u);
  ASSERT_EQ(pair.client.BasicSend(field.data(), static_cast<unsigned int>(field.size())), VEKSockOK);
  double big = 0;
  int rest = 0;
  *pair.server >> big >> rest;
  // Had the 64th character counted, the value would be about 1e63.
  EXPECT_EQ(big, 1e62);
  // Had the '9' been left in the stream instead of dropped, this would read 9123456.
  EXPECT_EQ(rest, 123456);
}

TEST(SocketFields, TheTextReadNeverWritesPastTheTextCapacity) {
  const std::string longText(100, 'x');
  for (bool stringified : {false, true}) {
    SCOPED_TRACE(stringified ? "stringified" : "binary");
    LoopbackPair pair;
    if (stringified) pair.Stringify();
    pair.client << longText.c_str() << 5;
    char text[65];
    // The 65th byte is a guard just behind the 64 that the read may fill.
    std::memset(text, '#', sizeof text);
    *pair.server >> text;
    EXPECT_EQ(text[64], '#');  // the default capacity is 64 bytes
    if (stringified) {
      // Consumed and cut: 63 characters and the NUL, and the next field in step.
      EXPECT_EQ(std::string(text), std::string(63, 'x'));
      int next = 0;
      *pair.server >> next;
      EXPECT_EQ(next, 5);
    } else {
      // Left unread: a larger capacity takes the frame afterwards.
      ASSERT_EQ(pair.server->SetTextCapacity(128), VEKSockOK);
      // The binary frame is 101 bytes with its NUL, above the default 64 but within 128.
      char large[128];
      *pair.server >> large;
      EXPECT_EQ(std::string(large), longText);
    }
  }
}

TEST(SocketFields, FailedBinaryReadsStoreZeroOrLeaveTheTarget) {
  LoopbackPair pair;
  pair.client.Close();
  int i = 7;
  float f = 1.0f;
  double d = 2.0;
  *pair.server >> i >> f >> d;
  // The failing int read stores 0, while the float and double reads below leave their targets as
  // they were. Code that relies on a preset default can do so only for the latter two.
  EXPECT_EQ(i, 0);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(d, 2.0);
}

TEST(SocketReceive, SmartReceiveAtTimeOutZeroTakesWhatIsWaiting) {
  LoopbackPair pair;
  ASSERT_EQ(pair.client.BasicSend("abc", 3), VEKSockOK);
  char buffer[8] = {};
  unsigned int count = 0;
  // Waits until the bytes have arrived; the next call has time-out 0 and would otherwise race with
  // the sender.
  ASSERT_EQ(pair.server->Wait(-1), VEKSockOK);
  // Eight bytes are wanted and three are there, so the answer is partial and the count tells how
  // many are valid.
  EXPECT_EQ(pair.server->SmartReceive(buffer, 8, 0, &count, 0), VEKSockPartial);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  ASSERT_EQ(pair.client.BasicSend("defgh", 5), VEKSockOK);
  ASSERT_EQ(pair.server->Wait(-1), VEKSockOK);
  EXPECT_EQ(pair.server->SmartReceive(buffer, 5, 1000, &count, 0), VEKSockOK);
  EXPECT_EQ(std::string(buffer, 5), "defgh");
}

TEST(SocketReceive, PeekLooksPastAnOffsetWithoutConsuming) {
  LoopbackPair pair;
  ASSERT_EQ(pair.client.BasicSend("0123456789", 10), VEKSockOK);
  char buffer[4] = {};
  // Three bytes from offset 4, that is characters 4 to 6 of the stream.
  EXPECT_EQ(pair.server->Peek(buffer, 3, 4, 0), VEKSockOK);
  EXPECT_EQ(std::string(buffer, 3), "456");
  EXPECT_EQ(pair.server->Peek(buffer, -1, 0, 0), VEKSockBadArgument);
  // An offset far beyond the ten bytes sent answers short instead of waiting for the stream to
  // grow.
  EXPECT_EQ(pair.server->Peek(buffer, 10, 256000, 0), VEKSockReceiveShort);
  // All ten bytes are still there after the peeks.
  EXPECT_EQ(pair.ServerRead(10), "0123456789");
}

TEST(SocketWait, WaitPollsAndReportsInput) {
  LoopbackPair pair;
  // Time-out 0 only polls; -1, used below, waits without a limit.
  EXPECT_EQ(pair.server->Wait(0), VEKSockTimeOut);
  pair.client << 1;
  EXPECT_EQ(pair.server->Wait(-1), VEKSockOK);
  VEKSockets unconnected;
  // A missing connection has its own answer and is not reported as a time-out.
  EXPECT_EQ(unconnected.Wait(0), VEKSockNotConnected);
}

TEST(SocketSend, ASendToAClosedPeerFailsWithoutSignal) {
  LoopbackPair pair;
  // An abortive close resets the connection at once, so the client's next send must fail.
  const linger abortive{1, 0};
  ASSERT_EQ(setsockopt(pair.server->GetHandler(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
  pair.server.reset();
  // A reset also ends the wait, so when this returns the client's system knows of it and the next
  // send cannot still succeed.
  ASSERT_EQ(pair.client.Wait(-1), VEKSockOK);
  // Getting a return code at all is part of the check: a SIGPIPE with its default action would end
  // the test process.
  EXPECT_EQ(pair.client.BasicSend("x", 1), VEKSockSendFailed);
  EXPECT_EQ(pair.client.Send("x", 1), VEKSockSendFailed);
}

// Records every send call (length and flags) and passes it on.
class RecordingSockets : public VEKSockets {
 public:
  std::vector<std::pair<int, int>> calls;

 protected:
  // Notes the length asked for, not the count written, before the base class sends. Adding up the
  // lengths gives the bytes sent as long as each call takes everything it is offered.
  int QXwrite(int handle, const char* buffer, int length, int flags) override {
    calls.emplace_back(length, flags);
    return VEKSockets::QXwrite(handle, buffer, length, flags);
  }
};

// A recording client connected to a plain accepted server over loopback.
using RecordingPair = vek::test::BasicLoopbackPair<RecordingSockets>;

TEST(SocketSend, PiecesLeaveAsOneStreamSayingMoreFollowsUntilTheLastCall) {
  RecordingPair pair;
  RecordingSockets& client = pair.client;
  VEKSockets* const server = pair.server.get();

  // A large middle piece takes several calls, empty pieces none; the trailing empty piece must not
  // leave the last real call saying more follows.
  const std::string big(100000, 'z');
  // The pieces come to 100,004 bytes: 2 + 0 + 100000 + 2 + 0.
  const void* const buffers[] = {"ab", "", big.data(), "cd", ""};
  const unsigned int lengths[] = {2, 0, static_cast<unsigned int>(big.size()), 2, 0};
  std::string got(big.size() + 4, '\0');
  // Reads alongside the send, since the large piece may not fit in the socket buffers.
  std::thread reader([&] { EXPECT_EQ(server->BasicReceive(got.data(), static_cast<unsigned int>(got.size()), 0), VEKSockOK); });
  EXPECT_EQ(client.BasicSendPieces(buffers, lengths, 5), VEKSockOK);
  reader.join();
  EXPECT_EQ(got, "ab" + big + "cd");
  ASSERT_GE(client.calls.size(), 3u);
  int sent = 0;
  for (size_t i = 0; i < client.calls.size(); ++i) {
    EXPECT_LE(client.calls[i].first, 65535);
    EXPECT_EQ(client.calls[i].second, i + 1 < client.calls.size() ? VEKSocketWriteMore : 0) << i;
    sent += client.calls[i].first;
  }
  EXPECT_EQ(sent, static_cast<int>(got.size()));

  // The first failing piece ends the transfer: nothing behind it is sent.
  client.calls.clear();
  const void* const broken[] = {"ab", nullptr, "cd"};
  const unsigned int brokenLengths[] = {2, 3, 2};
  // "ab" has gone out before the null piece with length 3 is reached, so a failure here does not
  // mean that nothing was sent.
  EXPECT_EQ(client.BasicSendPieces(broken, brokenLengths, 3), VEKSockSendShort);
  EXPECT_EQ(client.calls, (std::vector<std::pair<int, int>>{{2, VEKSocketWriteMore}}));
  // Missing arrays fail in the same way when the count is above zero; with count 0 they are not
  // needed and the call succeeds.
  EXPECT_EQ(client.BasicSendPieces(nullptr, lengths, 1), VEKSockSendShort);
  EXPECT_EQ(client.BasicSendPieces(nullptr, nullptr, 0), VEKSockOK);
  // Still the one call from the broken list: neither of the last two transfers reached QXwrite.
  EXPECT_EQ(client.calls.size(), 1u);
  // The connection is checked first, so even an empty transfer is refused without one.
  EXPECT_EQ(VEKSockets().BasicSendPieces(nullptr, nullptr, 0), VEKSockNotConnected);
}

// A frame's header and payload reach a subclass's send as two calls, the first saying more follows.
TEST(SocketSend, AFrameReachesASubclassAsHeaderThenPayload) {
  RecordingPair pair;
  RecordingSockets& client = pair.client;
  VEKSockets* const server = pair.server.get();
  ASSERT_EQ(client.Send("hello", 5), VEKSockOK);
  // The nine bytes would easily fit in one call, but a subclass that overrides QXwrite relies on
  // seeing the 4-byte header by itself.
  EXPECT_EQ(client.calls, (std::vector<std::pair<int, int>>{{4, VEKSocketWriteMore}, {5, 0}}));
  char buffer[5];
  unsigned int length = 0;
  EXPECT_EQ(server->Receive(buffer, sizeof buffer, &length), VEKSockOK);
  EXPECT_EQ(std::string(buffer, length), "hello");
}

// Pieces on the plain class, at, below and past the count one call can gather, with empty pieces
// between them and pieces of every size around the call bound: the stream holds them in order.
TEST(SocketSend, ManyPiecesOfEverySizeLeaveAsOneStreamInOrder) {
  struct Case {
    std::vector<unsigned int> sizes;
  };
  // Seven, eight and nine pieces of one byte; eight pieces of two bytes among nine empty ones;
  // totals of 2047, 2048 and 2049 bytes; and pieces just below, at and above 65,472, alone and in
  // sum.
  const Case cases[] = {
      {{1}},
      {{3, 0, 5}},
      {{1, 1, 1, 1, 1, 1, 1}},
      {{1, 1, 1, 1, 1, 1, 1, 1}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {{0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0}},
      {{1000, 1000, 47}},
      {{1000, 1000, 48}},
      {{1000, 1000, 49}},
      {{65471, 1, 1}},
      {{65472, 1}},
      {{65473, 65472, 2}},
      {{10, 65460, 3, 200000, 7}},
  };
  for (const Case& c : cases) {
    LoopbackPair pair;
    std::vector<std::string> pieces;
    std::string all;
    for (unsigned int size : c.sizes) {
      std::string piece(size, '\0');
      // The pattern runs on across piece borders through all.size(), so a swapped, repeated or
      // missing piece breaks the sequence.
      for (unsigned int i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (all.size() + i) % 23);
      all += piece;
      pieces.push_back(std::move(piece));
    }
    std::vector<const void*> buffers;
    std::vector<unsigned int> lengths;
    // The pointers are taken only after the list is complete. Adding another string could move the
    // earlier ones, and short strings keep their characters inside the object.
    for (const std::string& piece : pieces) {
      buffers.push_back(piece.data());
      lengths.push_back(static_cast<unsigned int>(piece.size()));
    }
    std::string got;
    std::thread reader([&] { got = pair.ServerRead(static_cast<unsigned int>(all.size()) + 1); });
    EXPECT_EQ(pair.client.BasicSendPieces(buffers.data(), lengths.data(), static_cast<int>(buffers.size())), VEKSockOK);
    // The '!' does not occur in the pattern. It must be the byte right after the pieces, so one
    // byte too many or too few would displace it.
    EXPECT_EQ(pair.client.BasicSend("!", 1), VEKSockOK);
    reader.join();
    EXPECT_EQ(got, all + "!") << c.sizes.size() << " pieces";
  }
}

TEST(SocketConnect, CloseAnswersOnceAndAcceptedObjectsRefuseToConnect) {
  LoopbackPair pair;
  // An accepted object counts as connected just like the client below, so it has to be closed
  // before it can connect.
  EXPECT_EQ(pair.server->Connect(static_cast<unsigned short>(pair.connector.GetPort()), "127.0.0.1"),
            VEKSockAlreadyConnected);
  EXPECT_EQ(pair.client.Connect(static_cast<unsigned short>(pair.connector.GetPort()), "127.0.0.1"),
            VEKSockAlreadyConnected);
  EXPECT_EQ(pair.server->Close(), VEKSockOK);
  EXPECT_EQ(pair.server->Close(), VEKSockNothingToClose);
  EXPECT_EQ(pair.server->GetHandler(), -1);
  // 65535 is the port reported while there is no socket.
  EXPECT_EQ(pair.server->GetPort(), 65535);
  EXPECT_EQ(pair.server->BasicSend("x", 1), VEKSockNotConnected);
  // Closed, the accepted object may connect again as a client.
  EXPECT_EQ(pair.server->Connect(static_cast<unsigned short>(pair.connector.GetPort()), "127.0.0.1"), VEKSockOK);
}

TEST(SocketConnect, TheLocalHostNameReachesLoopback) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  ASSERT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
  VEKSockets client;
  ASSERT_EQ(client.Connect(static_cast<unsigned short>(connector.GetPort()), name), VEKSockOK);
  EXPECT_EQ(client.GetPort(), connector.GetPort());
  VEKSockets empty;
  // An empty host name reaches the local machine too.
  EXPECT_EQ(empty.Connect(static_cast<unsigned short>(connector.GetPort()), ""), VEKSockOK);
  // Both connections have been waiting in the listener's queue, which is why they can be accepted
  // afterwards.
  for (int i = 0; i < 2; ++i) {
    VEKSockets* accepted = nullptr;
    ASSERT_EQ(connector.Accept(&accepted), VEKSockOK);
    EXPECT_EQ(accepted->GetPort(), connector.GetPort());
    // The caller owns the object that Accept hands out.
    delete accepted;
  }
}

TEST(SocketConnect, ConnectToAndConnectServiceResolveTheirTargets) {
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  ASSERT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
  VEKSockets client;
  // The address is given in network byte order, the port in host order.
  EXPECT_EQ(client.ConnectTo(htonl(INADDR_LOOPBACK), static_cast<unsigned short>(connector.GetPort())), VEKSockOK);
  VEKSockets service;
  EXPECT_EQ(service.ConnectService(nullptr, "127.0.0.1", "tcp"), VEKSockBadArgument);
  // An unknown service name has its own answer, separate from the bad argument for a null name.
  EXPECT_EQ(service.ConnectService("no-such-service-here", "127.0.0.1", "tcp"), VEKSockUnknownService);
  unsigned short port = 0;
  VEKSocketConnector named;
  EXPECT_EQ(named.DeclareAs("http", &port, 0, "tcp"), VEKSockOK);
  // The number found for the service name is handed back through the pointer, and the connector
  // reports the same one.
  EXPECT_EQ(port, 80);
  EXPECT_EQ(named.GetPort(), 80);
  VEKSockets refused;
  QELSysNetstatInfo ports;
  // Nobody listens on a port just reported as free, so the connection is refused.
  EXPECT_EQ(refused.Connect(static_cast<unsigned short>(ports.GetLocalFreePort()), "127.0.0.1"), VEKSockConnectFailed);
  EXPECT_EQ(refused.GetState(), VEKSockStateNotConnected);
}

TEST(SocketOptions, TheFamilyOptionsDecideWhatConnectAsksFor) {
  VEKSocketConnector v4only(0, 10, VEKSocketFamilyIPv4);
  ASSERT_EQ(v4only.Declare("127.0.0.1"), VEKSockOK);
  const unsigned short port = static_cast<unsigned short>(v4only.GetPort());
  VEKSockets v6;
  // A family option answers VEKSockReceiveShort, as does the unknown value 9 below, yet it takes
  // effect, as the Connect calls show. This return code therefore cannot be used to tell whether
  // the family was accepted.
  EXPECT_EQ(v6.SetOptions(VEKSocketOptionIPv6), VEKSockReceiveShort);
  const int rc = v6.Connect(port, nullptr);  // IPv6 loop-back only: nobody listens there
  // A machine without IPv6 may fail already at the lookup, so both answers are accepted.
  EXPECT_TRUE(rc == VEKSockConnectFailed || rc == VEKSockLookupFailed) << rc;
  EXPECT_EQ(v6.SetOptions(VEKSocketOptionIPv4), VEKSockReceiveShort);
  // After a failed Connect the same object can be given another family and tried again.
  EXPECT_EQ(v6.Connect(port, nullptr), VEKSockOK);
  EXPECT_EQ(v6.SetOptions(VEKSocketOptionNoDelay), VEKSockOK);
  EXPECT_EQ(v6.SetOptions(static_cast<VEKSocketOptions>(9)), VEKSockReceiveShort);
}

TEST(SocketConnector, PortZeroOnTwoAddressesListensOnOnePort) {
  VEKSocketConnector probe(0, 10, VEKSocketFamilyIPv6);
  if (probe.Declare("::1") != VEKSockOK) GTEST_SKIP() << "no IPv6 loop-back";
  // The cast gives both list entries one type, which the loop's initializer list needs.
  for (const char* host : {static_cast<const char*>(nullptr), "localhost"}) {
    SCOPED_TRACE(host != nullptr ? host : "every address");
    VEKSocketConnector connector(0, 10, VEKSocketFamilyAny);
    ASSERT_EQ(connector.Declare(host), VEKSockOK);
    // There is a single port to report, so the listeners of both families have to share the number
    // the system chose.
    const unsigned short port = static_cast<unsigned short>(connector.GetPort());
    ASSERT_NE(port, 0);
    VEKSockets v4, v6;
    v4.SetOptions(VEKSocketOptionIPv4);
    v6.SetOptions(VEKSocketOptionIPv6);
    // Also serves as the test of whether the name has an IPv6 address on this machine.
    const bool localhostHasV6 = v6.Connect(port, host == nullptr ? "::1" : host) == VEKSockOK;
    if (host != nullptr && !localhostHasV6) continue;  // "localhost" names IPv4 only here
    EXPECT_TRUE(localhostHasV6);
    EXPECT_EQ(v4.Connect(port, "127.0.0.1"), VEKSockOK);
    for (int i = 0; i < 2; ++i) {
      VEKSockets* accepted = nullptr;
      ASSERT_EQ(connector.Accept(&accepted), VEKSockOK);
      delete accepted;
    }
  }
}

TEST(SocketConnector, SelectAcceptAndTheirRefusals) {
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  EXPECT_EQ(connector.GetState(), VEKSockStateConstructed);
  // A non-null start value shows that a refused Accept clears the pointer, so a caller never
  // deletes a leftover.
  VEKSockets* accepted = reinterpret_cast<VEKSockets*>(1);
  EXPECT_EQ(connector.Accept(&accepted), VEKSockNotListening);
  EXPECT_EQ(accepted, nullptr);
  // A null target is reported before the missing listener.
  EXPECT_EQ(connector.Accept(nullptr), VEKSockBadArgument);
  EXPECT_EQ(connector.Select(nullptr), VEKSockNotListening);
  ASSERT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
  const int zero = 0;
  // The argument points to the time-out: zero polls and returns 0 when no connection is waiting.
  // Null, used below, passes no time-out.
  EXPECT_EQ(connector.Select(&zero), 0);
  VEKSockets client;
  ASSERT_EQ(client.Connect(static_cast<unsigned short>(connector.GetPort()), "127.0.0.1"), VEKSockOK);
  EXPECT_EQ(connector.Select(nullptr), 1);
  EXPECT_NE(connector.GetHandler(), -1);
  ASSERT_EQ(connector.Accept(&accepted), VEKSockOK);
  delete accepted;
  // A second connector cannot take a live listener's port.
  VEKSocketConnector busy(static_cast<unsigned short>(connector.GetPort()), 10, VEKSocketFamilyIPv4);
  EXPECT_NE(busy.Declare("127.0.0.1"), VEKSockOK);
  // After the failed Declare the object still knows its port but holds no descriptor.
  EXPECT_EQ(busy.GetPort(), connector.GetPort());
  EXPECT_EQ(busy.GetHandler(), -1);
  // It keeps its port and declares again once the port is free.
  const int port = connector.GetPort();
  // Assigning a fresh connector closes the old listener and frees the port; the number was saved
  // before, because the assignment replaces it.
  connector = VEKSocketConnector();
  EXPECT_EQ(busy.Declare("127.0.0.1"), VEKSockOK);
  EXPECT_EQ(busy.GetPort(), port);
  EXPECT_EQ(busy.GetState(), VEKSockStateListening);
}

TEST(SocketConnector, CopiesListenOnTheirOwnDescriptors) {
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  ASSERT_EQ(connector.Declare("127.0.0.1"), VEKSockOK);
  auto copy = std::make_unique<VEKSocketConnector>(connector);
  EXPECT_NE(copy->GetHandler(), connector.GetHandler());
  EXPECT_EQ(copy->GetPort(), connector.GetPort());
  // Destroying the copy closes only its own descriptor, so the original must go on accepting.
  copy.reset();
  VEKSockets client;
  ASSERT_EQ(client.Connect(static_cast<unsigned short>(connector.GetPort()), "127.0.0.1"), VEKSockOK);
  VEKSockets* accepted = nullptr;
  ASSERT_EQ(connector.Accept(&accepted), VEKSockOK);
  VEKSockets duplicate(*accepted);
  // The connection stays open after this because the duplicate holds a descriptor of its own.
  delete accepted;
  client << 42;
  int value = 0;
  duplicate >> value;
  EXPECT_EQ(value, 42);
}

// Expects an open descriptor; fcntl returns its flags, of which only this one bit is tested.
bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(SocketHandles, EveryDescriptorIsCloseOnExec) {
  LoopbackPair pair;
  EXPECT_TRUE(CloseOnExec(pair.connector.GetHandler()));
  EXPECT_TRUE(CloseOnExec(pair.client.GetHandler()));
  EXPECT_TRUE(CloseOnExec(pair.server->GetHandler()));
  int fds[2];
  // The pair is created without SOCK_CLOEXEC, so the flag seen below must have been set by
  // wrapping the descriptor.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  VEKSockets wrapped(fds[0]);
  EXPECT_TRUE(CloseOnExec(fds[0]));
  close(fds[1]);
  close(fds[0]);
}

TEST(SocketErrors, ErrorTextsComeFromTheSystem) {
  const std::u16string refused = SocketErrorText(ECONNREFUSED);
  EXPECT_EQ(refused, u"Connection refused");
  // Lookup codes are negative and errno values positive, so both kinds can go through the one
  // function.
  EXPECT_FALSE(std::u16string(SocketErrorText(-2)).empty());  // a lookup code
}

}  // namespace
