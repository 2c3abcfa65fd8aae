// ctest-labels: concurrency
// The socket waiter reading the peer connections of a queue: it takes what has arrived and never
// waits for the rest of a message, so a peer that stops halfway holds nobody else back; however
// the stream is cut, messages are handled whole and in order; a stream out of step closes.
#include <veksys/librarymanager.h>
#include <veksys/thrmessagequeue.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/message_wire.h"
#include "platform/system/environ.h"
#include "tests/messaging/message_support.h"

namespace {

constexpr char kClosed[] = "<closed>";
constexpr auto kEventBound = std::chrono::seconds(30);

// Records each payload it handles (kClosed for the close message naming it); stops at the local
// VEKSysThrMsgTTI the test puts last.
class RecordingQueue : public VEKThrMessageQueue {
 public:
  int MessageHandler(VEKThrMessage_var message) override {
    if (!message) return VEKMsgQContinue;
    if (message->IsAKindOf(VEKSysThrMsgTTI::ClassName()) != 0) return VEKMsgQStop;
    std::string record;
    if (message->IsAKindOf(VEKThrConnexionCloseMsg::ClassName()) != 0) {
      auto* closed = static_cast<VEKThrConnexionCloseMsg*>(message.GetPointer());
      record = closed->GetMessageQueue() == this ? kClosed : "<closed elsewhere>";
    } else {
      void* data = nullptr;
      int length = 0;
      message->Stream(&data, &length);
      record.assign(static_cast<const char*>(data), data ? static_cast<size_t>(length) : 0);
      std::free(data);
    }
    std::lock_guard guard(m_lock);
    m_records.push_back(std::move(record));
    m_changed.notify_all();
    return VEKMsgQContinue;
  }
  // The records once there are count of them (what there is after the bound otherwise).
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock guard(m_lock);
    m_changed.wait_for(guard, kEventBound, [&] { return m_records.size() >= count; });
    return m_records;
  }
  void Stop() {
    auto* stop = new VEKSysThrMsgTTI;
    PutMsg(VEKThrMessage_var(stop));
    stop->Release();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_records;
};

// A raw peer on 127.0.0.1: the bytes go exactly as the test cuts them.
class Peer {
 public:
  explicit Peer(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A guard for the one blocking read below, should the waiter never close.
    const timeval bound{static_cast<time_t>(kEventBound.count()), 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  ~Peer() { Close(); }
  // Sends bytes in pieces of chunk bytes (0: all at once).
  void Send(const std::string& bytes, size_t chunk = 0) {
    if (chunk == 0) chunk = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const size_t length = std::min(chunk, bytes.size() - at);
      ASSERT_EQ(send(m_fd, bytes.data() + at, length, MSG_NOSIGNAL), static_cast<ssize_t>(length));
    }
  }
  void EndStream() { shutdown(m_fd, SHUT_WR); }
  // True once the other side closed the connection (nothing is ever sent back).
  bool SeesEndOfStream() {
    char byte;
    return recv(m_fd, &byte, 1, 0) == 0;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

std::string Header(uint16_t classLength, uint16_t loadLength, uint32_t dataLength) {
  vek::messaging::WireHeader header;
  header.classLength = classLength;
  header.loadLength = loadLength;
  header.dataLength = dataLength;
  unsigned char bytes[vek::messaging::kHeaderSize];
  vek::messaging::EncodeHeader(header, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

class QueueConnections : public testing::Test {
 protected:
  void SetUp() override {
    m_factory = reinterpret_cast<VEKThrMessage* (*)()>(
        VEKThrLibraryManager::GetFunctionAddress(m_library.LoadName().c_str(), "VEKThrMsgCreateVEKThrTestPayloadMsg")
            .address);
    ASSERT_NE(m_factory, nullptr);
    ASSERT_EQ(m_queue.AcceptExternConnections(0), 0);
    m_port = m_queue.GetPort();
    m_handler = std::thread([this] { m_queue.Wait(1, -1, VEKMsgQStopOnAnswer); });
  }
  void TearDown() override {
    m_queue.Stop();
    m_handler.join();
  }

  // The wire form of a message of the stand-in library carrying payload.
  std::string Wire(const std::string& payload) {
    VEKThrMessage* message = m_factory();
    message->Unstream(payload.data(), static_cast<int>(payload.size()));
    vek::messaging::EncodedMessage wire;
    EXPECT_TRUE(wire.Encode(message, 0));
    message->Release();
    return wire.Bytes();
  }

  const vek::test::OwnDirectoryLibrary m_library;
  VEKThrMessage* (*m_factory)() = nullptr;
  RecordingQueue m_queue;
  int m_port = 0;
  std::thread m_handler;
};

TEST_F(QueueConnections, APeerStoppedHalfwayHoldsNoOtherPeerBack) {
  Peer slow(m_port);
  const std::string first = Wire("first");
  // A whole message ahead of the half: once it is handled, the half has reached the waiter.
  slow.Send(Wire("zero") + first.substr(0, first.size() / 2));
  ASSERT_EQ(m_queue.WaitFor(1), std::vector<std::string>{"zero"});

  Peer quick(m_port);
  quick.Send(Wire("second"));
  ASSERT_EQ(m_queue.WaitFor(2), (std::vector<std::string>{"zero", "second"}));

  slow.Send(first.substr(first.size() / 2));
  EXPECT_EQ(m_queue.WaitFor(3), (std::vector<std::string>{"zero", "second", "first"}));
  slow.Close();
  quick.Close();
  EXPECT_EQ(m_queue.WaitFor(5), (std::vector<std::string>{"zero", "second", "first", kClosed, kClosed}));
}

TEST_F(QueueConnections, MessagesArriveWholeAndInOrderHoweverTheStreamIsCut) {
  const std::string longPayload(100000, 'L');  // several times what a quiet connection keeps
  const std::string unknown = Header(9, 8, 3) + "NoSuchMsgNoSuchLbxyz";
  struct Case {
    const char* name;
    std::string bytes;
    size_t chunk;
    std::vector<std::string> handled;
  };
  const Case cases[] = {
      {"two messages in one segment", Wire("one") + Wire("two"), 0, {"one", "two"}},
      {"one byte at a time", Wire("ab") + Wire("cd"), 1, {"ab", "cd"}},
      {"a long message between short ones, cut across them", Wire("s1") + Wire(longPayload) + Wire("s2"), 7001,
       {"s1", longPayload, "s2"}},
      {"a class that cannot be rebuilt is skipped, the connection kept", Wire("u1") + unknown + Wire("u2"), 5,
       {"u1", "u2"}},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(m_port);
    peer.Send(c.bytes, c.chunk);
    expected.insert(expected.end(), c.handled.begin(), c.handled.end());
    // Open until its messages are handled: a peer gone before the queue took its connection
    // leaves no owner to check, and is not heard.
    EXPECT_EQ(m_queue.WaitFor(expected.size()), expected);
    // Each peer's close comes after its messages, so the next case starts on a quiet queue.
    peer.Close();
    expected.push_back(kClosed);
    EXPECT_EQ(m_queue.WaitFor(expected.size()), expected);
  }
}

TEST_F(QueueConnections, AStreamOutOfStepClosesTheConnectionWithTheCloseMessage) {
  const std::string half = Wire("lost").substr(0, 20);
  struct Case {
    const char* name;
    std::string bytes;
    bool endStream;  // an accepted header whose message never comes keeps the connection until then
  };
  const Case cases[] = {
      {"data over the bound", Header(5, 5, vek::messaging::MaxDataLength() + 1), false},
      {"data length all ones", Header(5, 5, 0xFFFFFFFFu), false},
      {"class name over 1023 bytes", Header(1024, 5, 0), false},
      {"load name over 255 bytes", Header(5, 256, 0), false},
      {"half a message, then the end of the stream", half, true},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(m_port);
    peer.Send(Wire("before") + c.bytes);
    if (c.endStream) peer.EndStream();
    expected.push_back("before");
    expected.push_back(kClosed);
    EXPECT_EQ(m_queue.WaitFor(expected.size()), expected);
    EXPECT_TRUE(peer.SeesEndOfStream());
  }
}

TEST_F(QueueConnections, AQueueDestroyedWhileAPeerIsHalfwayClosesThePeer) {
  auto* other = new RecordingQueue;
  ASSERT_EQ(other->AcceptExternConnections(0), 0);
  std::thread handler([other] { other->Wait(1, -1, VEKMsgQStopOnAnswer); });
  Peer peer(other->GetPort());
  const std::string whole = Wire("whole");
  peer.Send(whole + whole.substr(0, whole.size() - 1));
  EXPECT_EQ(other->WaitFor(1), std::vector<std::string>{"whole"});
  other->Stop();
  handler.join();
  // The removal takes the waiter's lock, which no half message holds.
  delete other;
  EXPECT_TRUE(peer.SeesEndOfStream());

  // The waiter goes on serving the other queues.
  Peer next(m_port);
  next.Send(Wire("after"));
  EXPECT_EQ(m_queue.WaitFor(1), std::vector<std::string>{"after"});
  next.Close();
  EXPECT_EQ(m_queue.WaitFor(2), (std::vector<std::string>{"after", kClosed}));
}

// Queues made and dropped in turn take the descriptor numbers of those before them, while the
// waiter may still hold a readiness polled for the old ones.
TEST_F(QueueConnections, AQueueTakingTheDescriptorsOfAForgottenOneHearsItsOwnPeer) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    auto* queue = new RecordingQueue;
    ASSERT_EQ(queue->AcceptExternConnections(0), 0);
    std::thread handler([queue] { queue->Wait(1, -1, VEKMsgQStopOnAnswer); });
    {
      Peer peer(queue->GetPort());
      peer.Send(Wire("round"));
      EXPECT_EQ(queue->WaitFor(1), std::vector<std::string>{"round"});
    }
    // Only once the waiter is done with the queue's connection (it may call the queue until
    // then); its listener leaves with the queue.
    EXPECT_EQ(queue->WaitFor(2), (std::vector<std::string>{"round", kClosed}));
    queue->Stop();
    handler.join();
    delete queue;
    if (HasFailure()) break;
  }
}

// A queue whose connections may buffer 4,096 bytes together.
class BoundedQueueConnections : public QueueConnections {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vek::platform::SetEnvironmentValue("VEKThrMsgQMaxBuffered", "4096"));
    QueueConnections::SetUp();
    ASSERT_TRUE(vek::platform::SetEnvironmentValue("VEKThrMsgQMaxBuffered", nullptr));
  }
};

// Each peer is bounded on its own; together they may hold no more than the queue's bound. The
// peer that takes the queue past it is closed; a lone peer still gets a message longer than it.
TEST_F(BoundedQueueConnections, PeersTogetherBufferNoMoreThanTheQueuesBound) {
  const std::string a = Wire(std::string(6000, 'a'));
  const std::string b = Wire(std::string(2000, 'b'));
  const std::string d = Wire(std::string(2000, 'd'));
  Peer first(m_port);
  // A whole message ahead of each part: once it is handled, the part has reached the waiter.
  first.Send(Wire("a0") + a.substr(0, 3000));
  ASSERT_EQ(m_queue.WaitFor(1), std::vector<std::string>{"a0"});
  Peer atBound(m_port);
  atBound.Send(Wire("b0") + b.substr(0, 1096));  // 4,096 together
  ASSERT_EQ(m_queue.WaitFor(2), (std::vector<std::string>{"a0", "b0"}));
  atBound.Send(b.substr(1096));
  ASSERT_EQ(m_queue.WaitFor(3), (std::vector<std::string>{"a0", "b0", std::string(2000, 'b')}));
  Peer past(m_port);
  past.Send(Wire("d0") + d.substr(0, 1097));  // 4,097 together
  EXPECT_TRUE(past.SeesEndOfStream());
  EXPECT_EQ(m_queue.WaitFor(5), (std::vector<std::string>{"a0", "b0", std::string(2000, 'b'), "d0", kClosed}));
  first.Send(a.substr(3000));  // alone now, past the bound with one message
  EXPECT_EQ(m_queue.WaitFor(6), (std::vector<std::string>{"a0", "b0", std::string(2000, 'b'), "d0", kClosed,
                                                           std::string(6000, 'a')}));
  first.Close();
  atBound.Close();
  EXPECT_EQ(m_queue.WaitFor(8).size(), 8u);
}

}  // namespace
