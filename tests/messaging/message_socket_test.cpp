// Messages on a real loopback connection: the bytes the writer puts on the wire, and the reader
// rebuilding message after message from the same stream.
#include <veksys/sockets.h>
#include <veksys/thrmessage.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/message_wire.h"
#include "tests/messaging/message_support.h"

namespace {

using vek::messaging::ReadStatus;
using vek::test::FiveByteMessage;

// A client connection and the connection its connector accepted, on 127.0.0.1.
class Connection : public testing::Test {
 protected:
  // Everything runs on one thread: the kernel completes the connect against the listening socket,
  // so Accept can follow Connect without blocking it. The port is asked for only after Declare. A
  // failed ASSERT here keeps the test body from running with a null m_server.
  void SetUp() override {
    ASSERT_EQ(m_connector.Declare("127.0.0.1"), 0);
    ASSERT_EQ(m_client.Connect(m_connector.GetPort(), "127.0.0.1"), 0);
    VEKSockets* accepted = nullptr;
    ASSERT_EQ(m_connector.Accept(&accepted), 0);
    // Accept hands back a raw pointer; the fixture owns it from here.
    m_server.reset(accepted);
  }

  // Exactly size bytes straight from the accepted socket, bypassing the reader.
  std::string RawBytes(size_t size) {
    std::string bytes(size, '\0');
    size_t have = 0;
    // One recv may return only part of what was asked for, so the loop goes on until size bytes
    // are there. At the end of the stream or on an error it stops, and the short string makes the
    // caller's comparison fail.
    while (have < size) {
      const ssize_t got = recv(m_server->GetHandler(), bytes.data() + have, size - have, 0);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    return bytes;
  }

  // Declared first and so destroyed last, after both sockets.
  VEKSocketConnector m_connector{0, 10, 2};
  VEKSockets m_client;
  std::unique_ptr<VEKSockets> m_server;
};

TEST_F(Connection, TheWriterPutsTheHeaderTheNamesAndTheDataOnTheWire) {
  FiveByteMessage message;
  message.SetVersion(3);
  ASSERT_EQ(VEKThrMessageWriteToSocket(&message, &m_client, 0), 0);
  // 31 bytes are the 16 of the header, two names of 5 and 5 of data. Version 3 is in the first two
  // bytes, high byte first. The explicit 16 is needed because the literal holds zero bytes.
  EXPECT_EQ(RawBytes(31), std::string("\x00\x03\x00\x00\x00\x05\x00\x05\x00\x00\x00\x05\x00\x00\x00\x00", 16) +
                              "TMsg5TLib5abcde");

  FiveByteMessage empty("");
  // Without data the message ends after the names, at 16 + 5 + 5 = 26 bytes, and the data length
  // in the header is 0.
  ASSERT_EQ(VEKThrMessageWriteToSocket(&empty, &m_client, 0), 0);
  EXPECT_EQ(RawBytes(26), std::string("\x00\x00\x00\x00\x00\x05\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00", 16) +
                              "TMsg5TLib5");

  const std::string payload(100000, 'p');
  FiveByteMessage large(payload);
  // Nobody reads during this write, so the sockets' buffers have to take all 100026 bytes.
  ASSERT_EQ(VEKThrMessageWriteToSocket(&large, &m_client, 0), 0);
  EXPECT_EQ(RawBytes(26 + payload.size()).substr(26), payload);
}

// Counts the transport calls under the framing; the lengths and flags of the send calls.
class CountingSockets : public VEKSockets {
 public:
  using VEKSockets::VEKSockets;
  std::vector<std::pair<int, int>> sends;
  int reads = 0;

 protected:
  int QXwrite(int handle, const char* buffer, int length, int flags) override {
    // Notes the length asked for, not the length sent: a partial send that is continued would show
    // up as a further entry.
    sends.emplace_back(length, flags);
    return VEKSockets::QXwrite(handle, buffer, length, flags);
  }
  int QXread(int handle, char* buffer, int length, int flags) override {
    ++reads;
    return VEKSockets::QXread(handle, buffer, length, flags);
  }
};

TEST_F(Connection, A64KiBMessageTakesTwoSendsAndThreeReceives) {
  // Duplicates of both ends in counting objects: the accepted end writes, the client end reads.
  CountingSockets writer(dup(m_server->GetHandler()), &m_connector);
  CountingSockets reader(dup(m_client.GetHandler()), &m_connector);
  // Rebuilt by the library's own factory, which reads no data.
  class LargeCloseMessage : public FiveByteMessage {
   public:
    using FiveByteMessage::FiveByteMessage;
    // The class name written to the wire is what the reader picks the factory by, so the message
    // comes back as a VEKThrConnexionCloseMsg.
    const char* IsA() const override { return VEKThrConnexionCloseMsg::ClassName(); }
    const char* GetLoadName() const override { return VEKThrMessage().GetLoadName(); }
  };
  const std::string payload(64 << 10, 'q');
  LargeCloseMessage large(payload);
  large.SetVersion(7);
  ASSERT_EQ(VEKThrMessageWriteToSocket(&large, &writer, 0), 0);
  // The head (header, names, the data that does not fill a whole call) says the rest follows.
  ASSERT_EQ(writer.sends.size(), 2u);
  EXPECT_EQ(writer.sends[0].second, VEKSocketWriteMore);
  EXPECT_EQ(writer.sends[1].second, 0);
  // 16 + 23 + 5 + 65536 = 65580 bytes, so nothing was sent twice or left for a third call.
  EXPECT_EQ(writer.sends[0].first + writer.sends[1].first, static_cast<int>(16 + 23 + 5 + payload.size()));

  // The header, then names and data in whole calls.
  VEKThrMessage* read = VEKThrMessageReadFromSocket(&reader);
  ASSERT_NE(read, nullptr);
  unsigned short version = 0;
  read->GetVersion(version);
  EXPECT_EQ(version, 7);
  // Compares two char pointers, not their text: the rebuilt object has to return the library's own
  // name string.
  EXPECT_EQ(read->IsA(), VEKThrConnexionCloseMsg::ClassName());
  read->Release();
  // One call for the 16 header bytes leaves two for the remaining 65564.
  EXPECT_EQ(reader.reads, 3);
}

TEST_F(Connection, TheReaderRebuildsMessageAfterMessageAndStaysInStepPastAnUnknownClass) {
  const vek::test::OwnDirectoryLibrary library;
  char className[] = "VEKThrTestPayloadMsg";
  std::string loadName = library.LoadName();
  std::string data(70000, 'd');
  VEKThrMessage* payload =
      VEKThrMessage_GetExternalMessageFromBuffer(className, loadName.data(), data.data(), static_cast<int>(data.size()), 5);
  ASSERT_NE(payload, nullptr);
  FiveByteMessage unknown;  // its library TLib5 does not exist
  VEKThrConnexionCloseMsg close;
  close.SetVersion(8);
  // All three messages are in the stream before the first read, so each read has to stop exactly
  // where the next message begins.
  ASSERT_EQ(VEKThrMessageWriteToSocket(payload, &m_client, 0), 0);
  ASSERT_EQ(VEKThrMessageWriteToSocket(&unknown, &m_client, 0), 0);
  ASSERT_EQ(VEKThrMessageWriteToSocket(&close, &m_client, 0), 0);

  VEKThrMessage* first = VEKThrMessageReadFromSocket(m_server.get());
  ASSERT_NE(first, nullptr);
  vek::messaging::EncodedMessage again, original;
  // Encoding both messages again compares header, names and data in one go, without access to the
  // payload's fields.
  ASSERT_TRUE(again.Encode(first, 0));
  ASSERT_TRUE(original.Encode(payload, 0));
  EXPECT_EQ(again.Bytes(), original.Bytes());
  first->Release();
  payload->Release();

  testing::internal::CaptureStderr();
  // Starts with a value the test does not expect, so the check below passes only if the call sets
  // it.
  ReadStatus status = ReadStatus::kMessage;
  EXPECT_EQ(vek::messaging::ReadMessageFromSocket(m_server.get(), &status), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid VEKThrMessage : /TLib5/VEKThrMsgCreateTMsg5/\n");
  EXPECT_EQ(status, ReadStatus::kRefused);

  // The refused message was still consumed to its end; otherwise this read would take the leftover
  // names and data for a header.
  VEKThrMessage* third = VEKThrMessageReadFromSocket(m_server.get());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->IsAKindOf(VEKThrConnexionCloseMsg::ClassName()), -1);
  unsigned short version = 0;
  third->GetVersion(version);
  EXPECT_EQ(version, 8);
  third->Release();
}

TEST_F(Connection, AConnectionThatEndsInsideAMessageIsBroken) {
  // The header announces names of 5 and 23 bytes and no data, but only 15 of those 28 bytes
  // follow.
  std::string bytes = std::string("\x00\x01\x00\x00\x00\x05\x00\x17\x00\x00\x00\x00\x00\x00\x00\x00", 16) +
                            "VEKThrConnexion";
  ASSERT_EQ(m_client.BasicSend(bytes.data(), static_cast<unsigned>(bytes.size())), 0);
  ASSERT_EQ(m_client.Close(), 0);
  ReadStatus status = ReadStatus::kMessage;
  EXPECT_EQ(vek::messaging::ReadMessageFromSocket(m_server.get(), &status), nullptr);
  EXPECT_EQ(status, ReadStatus::kBroken);
  // Reading again after the break also answers null.
  EXPECT_EQ(VEKThrMessageReadFromSocket(m_server.get()), nullptr);
}

TEST_F(Connection, AFailingSendIsReportedAndTheProcessLives) {
  m_server.reset();
  FiveByteMessage large(std::string(1 << 20, 'x'));
  // The loop stops at the first failure, so the result checked is that of the first failing write.
  // An early write can still succeed, since the kernel may accept data before it learns that the
  // peer has gone.
  int result = 0;
  // The peer's reset arrives after the first send at the latest.
  for (int i = 0; i < 8 && result == 0; ++i) result = VEKThrMessageWriteToSocket(&large, &m_client, 0);
  EXPECT_EQ(result, 16389);
}

// A null message or socket answers 0, just as a completed write does, while an unconnected socket
// gives an error code. The simple reader answers null in both cases.
TEST(MessageSocket, NullMessagesAndSocketsAreNoWork) {
  VEKSockets unconnected;
  EXPECT_EQ(VEKThrMessageWriteToSocket(nullptr, &unconnected, 0), 0);
  FiveByteMessage message;
  EXPECT_EQ(VEKThrMessageWriteToSocket(&message, nullptr, 0), 0);
  EXPECT_EQ(VEKThrMessageWriteToSocket(&message, &unconnected, 0), 12290);
  EXPECT_EQ(VEKThrMessageReadFromSocket(nullptr), nullptr);
  EXPECT_EQ(VEKThrMessageReadFromSocket(&unconnected), nullptr);
}

}  // namespace
