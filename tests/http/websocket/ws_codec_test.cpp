// The WebSocket codec: client frames, the server-frame reader's rulings, the handshake key and
// answer check, and the whole codec against python3-websockets on loopback.
#include <gtest/gtest.h>

#include <set>

#include <veksys/converter.h>

#include "http/websocket/ws_codec.h"
#include "tests/http/server/http_server_test_support.h"
#include "tests/http/websocket/ws_test_support.h"

namespace ws = vek::http::ws;
using vek::test::ClientFrame;
using vek::test::DecodeClientFrames;
using vek::test::MemoryChannel;
using vek::test::Pattern;
using vek::test::ServerFrame;

// The lengths sit on both sides of each switch in the header: 125 is the last to fit in the second
// byte, 126 and 65535 bound the 16-bit field, and 65536 is the first to need the 64-bit one. The
// second byte is the mask bit 0x80 plus the length or the marker 126 or 127, so 125 gives 0xFD and
// 200 gives 0xFE 0x00 0xC8.
TEST(WsClientFrames, HeadersByLengthAndMaskedPayload) {
  struct Case {
    uint8_t first;
    size_t length;
    // Heads that hold zero bytes are built with an explicit count: from the bare literal the
    // string would end at its first NUL, and the head for 126 would shrink to two bytes.
    std::string head;  // the bytes before the key
  } cases[] = {
      {0x81, 0, "\x81\x80"},
      {0x81, 5, "\x81\x85"},
      {0x82, 125, "\x82\xFD"},
      {0x81, 126, std::string("\x81\xFE\x00\x7E", 4)},
      {0x81, 200, std::string("\x81\xFE\x00\xC8", 4)},
      {0x01, 65535, std::string("\x01\xFE\xFF\xFF", 4)},
      {0x82, 65536, std::string("\x82\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
      {0x88, 0, "\x88\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string payload = Pattern(c.length);
    std::string frame;
    ASSERT_TRUE(ws::AppendClientFrame(&frame, c.first, payload.data(), payload.size()));
    // Head, four key bytes and payload make up the frame: 200 bytes give 4 + 4 + 200 = 208, and
    // 65536 give 10 + 4 + 65536 = 65550. A wrong size stops the test before the offsets below are
    // applied.
    ASSERT_EQ(frame.size(), c.head.size() + 4 + c.length);
    EXPECT_EQ(frame.substr(0, c.head.size()), c.head);
    const std::vector<ClientFrame> frames = DecodeClientFrames(frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, payload);
    // The payload on the wire is XORed with the key, so its first four bytes must differ from the
    // plain ones. Shorter payloads have no four bytes to compare.
    if (c.length >= 4) {
      EXPECT_NE(frame.substr(c.head.size() + 4, 4), payload.substr(0, 4));
    }
  }
}

TEST(WsClientFrames, EveryFrameHasItsOwnKey) {
  std::set<std::string> keys;
  for (int i = 0; i < 16; ++i) {
    std::string frame;
    ASSERT_TRUE(ws::AppendClientFrame(&frame, 0x81, "x", 1));
    // A one-byte payload has a two-byte header, so the key is bytes 2 to 5.
    keys.insert(frame.substr(2, 4));
  }
  // The set holds equal keys once, so a fixed key would leave a single entry after the sixteen
  // frames.
  EXPECT_GT(keys.size(), 1u);
}

// Lengths 0 to 19 take in empty data, less than one turn of the key, and up to four full turns
// plus three bytes, so both whole blocks and leftover tails are compared.
TEST(WsClientFrames, MaskMatchesTheBytewiseRuleAtEveryOffsetAndLength) {
  const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t length = 0; length <= 19; ++length) {
      std::string data = Pattern(length);
      std::string expected = data;
      // The offset says how far into the key the first byte falls, which lets a payload be masked
      // in pieces. With offset 3, byte 0 takes 0x78 and byte 1 starts over at 0x12.
      for (size_t i = 0; i < length; ++i) expected[i] ^= static_cast<char>(key[(offset + i) % 4]);
      ws::Mask(reinterpret_cast<uint8_t*>(data.data()), length, key, offset);
      EXPECT_EQ(data, expected) << offset << " " << length;
    }
  }
}

TEST(WsClientFrames, CloseFrameCarriesStatusAndReason) {
  std::string frame;
  ASSERT_TRUE(ws::AppendCloseFrame(&frame, 1000, "done"));
  auto frames = DecodeClientFrames(frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, 0x88);
  // The status leads the payload high byte first: 1000 is 0x03E8. The reason is joined on
  // separately because the "d" of "done" is a hex digit and would be read as part of the \xE8
  // escape.
  EXPECT_EQ(frames[0].payload, std::string("\x03\xE8", 2) + "done");
  // AppendCloseFrame adds to what the string holds, so the first frame has to go before the second
  // is measured from the start.
  frame.clear();
  // Status 0 stands for a close without a body: the reason is dropped with it, which leaves two
  // header bytes and four key bytes.
  ASSERT_TRUE(ws::AppendCloseFrame(&frame, 0, "ignored"));
  EXPECT_EQ(frame.substr(0, 2), "\x88\x80");
  EXPECT_EQ(frame.size(), 6u);
}

// Each case: the server's bytes, what the reader answers, and the message.
TEST(WsReader, Rulings) {
  // The explicit 6 keeps what follows the first NUL; without it the string would be just "a".
  const std::string nul("a\0b\0\0c", 6);
  const std::string big = Pattern(70000);
  struct Case {
    const char* name;
    std::string input;
    // Refused input has one of two results: kProtocolError for bytes that break the framing rules,
    // and end of file for a frame cut short, as with "hello" cut after "he".
    HRESULT result;
    uint8_t opcode;
    std::string payload;
    // Set when a close frame ended the read. If a message was still open, its opcode and the part
    // received so far are handed out along with the flag; a close on its own comes back with
    // opcode kClose.
    bool closed;
  } cases[] = {
      {"text", ServerFrame(0x81, "hello"), S_OK, ws::kText, "hello", false},
      {"empty text", ServerFrame(0x81, ""), S_OK, ws::kText, "", false},
      {"fin is 0x80, not 0x40", ServerFrame(0x01, "ab") + ServerFrame(0x80, "cd"), S_OK, ws::kText, "abcd", false},
      {"three fragments", ServerFrame(0x02, "a") + ServerFrame(0x00, "b") + ServerFrame(0x80, "c"), S_OK, ws::kBinary,
       "abc", false},
      {"binary keeps NUL bytes", ServerFrame(0x82, nul), S_OK, ws::kBinary, nul, false},
      {"two-byte payload is read", ServerFrame(0x81, "xy") + ServerFrame(0x81, "z"), S_OK, ws::kText, "xy", false},
      {"16-bit length", ServerFrame(0x81, Pattern(200)), S_OK, ws::kText, Pattern(200), false},
      {"64-bit length", ServerFrame(0x82, big), S_OK, ws::kBinary, big, false},
      {"64-bit length of a short payload", ServerFrame(0x81, "short", 8), S_OK, ws::kText, "short", false},
      {"pong is dropped", ServerFrame(0x8A, "p") + ServerFrame(0x81, "after"), S_OK, ws::kText, "after", false},
      {"close ends the message", ServerFrame(0x01, "part") + ServerFrame(0x88, "\x03\xE8"), S_OK, ws::kText, "part",
       true},
      {"close alone", ServerFrame(0x88, ""), S_OK, ws::kClose, "", true},
      {"masked server frame", std::string("\x81\x81\x01\x02\x03\x04x", 7), ws::kProtocolError, 0, "", false},
      {"reserved bit 1", ServerFrame(0xC1, "x"), ws::kProtocolError, 0, "", false},
      {"reserved bit 3", ServerFrame(0x91, "x"), ws::kProtocolError, 0, "", false},
      {"unknown data opcode", ServerFrame(0x83, "x"), ws::kProtocolError, 0, "", false},
      {"unknown control opcode", ServerFrame(0x8B, "x"), ws::kProtocolError, 0, "", false},
      {"continuation first", ServerFrame(0x80, "x"), ws::kProtocolError, 0, "", false},
      {"new message inside one", ServerFrame(0x01, "a") + ServerFrame(0x81, "b"), ws::kProtocolError, 0, "", false},
      {"fragmented ping", ServerFrame(0x09, "x"), ws::kProtocolError, 0, "", false},
      {"long ping", ServerFrame(0x89, Pattern(126)), ws::kProtocolError, 0, "", false},
      {"one-byte close", ServerFrame(0x88, "x"), ws::kProtocolError, 0, "", false},
      {"length with the top bit", std::string("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x01", 10), ws::kProtocolError, 0,
       "", false},
      {"truncated payload", ServerFrame(0x81, "hello").substr(0, 4), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), 0, "",
       false},
      {"truncated length", std::string("\x81\x7E\x01", 3), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One ReadMessage call is made on a fresh reader, so bytes behind the first message stay
    // unread: in "two-byte payload is read" the "z" must not run into "xy".
    MemoryChannel channel(c.input);
    ws::FrameReader reader(channel);
    ws::Message message;
    ASSERT_EQ(reader.ReadMessage(&message), c.result);
    // The opcode, payload and closed values in the refused rows are placeholders and are not
    // compared.
    if (c.result != S_OK) continue;
    EXPECT_EQ(message.opcode, c.opcode);
    EXPECT_EQ(message.payload, c.payload);
    EXPECT_EQ(message.closed, c.closed);
  }
}

TEST(WsReader, PingIsAnsweredWithItsPayloadAndNotDelivered) {
  // The ping sits between two fragments, where control frames are allowed. It must neither end the
  // open message nor leave its own payload in the joined text.
  MemoryChannel channel(ServerFrame(0x01, "one ") + ServerFrame(0x89, "are you there") + ServerFrame(0x80, "two"));
  ws::FrameReader reader(channel);
  ws::Message message;
  ASSERT_EQ(reader.ReadMessage(&message), S_OK);
  EXPECT_EQ(message.payload, "one two");
  const auto frames = DecodeClientFrames(channel.written);
  ASSERT_EQ(frames.size(), 1u);
  // 0x8A is the final bit 0x80 with the pong opcode 0xA.
  EXPECT_EQ(frames[0].first, 0x8A);
  EXPECT_TRUE(frames[0].masked);
  EXPECT_EQ(frames[0].payload, "are you there");
}

TEST(WsReader, CloseIsAnsweredOnceAndEndsTheStream) {
  // 0x03E9 is 1001. The reason can follow directly in the literal because "g" is not a hex digit,
  // so the escape ends before it.
  MemoryChannel channel(ServerFrame(0x88, "\x03\xE9going") + ServerFrame(0x81, "never"));
  ws::FrameReader reader(channel);
  ws::Message message;
  ASSERT_EQ(reader.ReadMessage(&message), S_OK);
  EXPECT_TRUE(message.closed);
  EXPECT_TRUE(reader.CloseReceived());
  EXPECT_EQ(reader.CloseStatus(), 1001);
  EXPECT_EQ(reader.CloseReason(), "going");
  auto frames = DecodeClientFrames(channel.written);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, 0x88);
  // The answer repeats the peer's status but not its reason.
  EXPECT_EQ(frames[0].payload, std::string("\x03\xE9", 2));
  // The text frame "never" is still waiting in the channel, yet the reader reports end of file:
  // after a close it takes no further frames.
  EXPECT_EQ(reader.ReadMessage(&message), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));

  // A close of our own went first: the peer's answer is not answered again; no status is 1005.
  MemoryChannel answered(ServerFrame(0x88, ""));
  ws::FrameReader second(answered);
  // This has to precede the read, since the reader answers a close from within ReadMessage.
  second.SetCloseSent();
  ASSERT_EQ(second.ReadMessage(&message), S_OK);
  EXPECT_EQ(second.CloseStatus(), 1005);
  EXPECT_TRUE(answered.written.empty());
}

// The limit is inclusive and counts the joined message, not the single frame: fragments of 600 and
// 400 pass at 1000, while 600 and 401 fail at 1001.
TEST(WsReader, MessageLimitAtAndPastTheSetting) {
  vek::test::HttpSettings settings;
  settings.Set("VEKSysWSMaxMessage", "1000");
  EXPECT_EQ(ws::MaxMessageLength(), 1000u);
  struct Case {
    std::string input;
    HRESULT result;
  } cases[] = {
      {ServerFrame(0x82, Pattern(999)), S_OK},
      {ServerFrame(0x82, Pattern(1000)), S_OK},
      {ServerFrame(0x82, Pattern(1001)), ws::kMessageTooLong},
      {ServerFrame(0x02, Pattern(600)) + ServerFrame(0x80, Pattern(400)), S_OK},
      {ServerFrame(0x02, Pattern(600)) + ServerFrame(0x80, Pattern(401)), ws::kMessageTooLong},
      // An announced length past the limit fails before any payload is taken.
      {std::string("\x82\x7F\x00\x00\x00\x01\x00\x00\x00\x00", 10), ws::kMessageTooLong},
  };
  // The last case announces 0x100000000 bytes, 4 GiB, with none behind the header. A reader that
  // went for the payload first would report end of file, so kMessageTooLong shows that the length
  // was judged beforehand.
  for (const Case& c : cases) {
    MemoryChannel channel(c.input);
    ws::FrameReader reader(channel);
    ws::Message message;
    // The cases have no names, so a failure is told apart by the size of its input.
    EXPECT_EQ(reader.ReadMessage(&message), c.result) << c.input.size();
  }
}

TEST(WsReader, DefaultLimitIs64MiB) {
  vek::test::HttpSettings settings;
  EXPECT_EQ(ws::MaxMessageLength(), 64u << 20);
  // A value that is not a number leaves the default of 64 << 20 = 67108864 bytes in force.
  settings.Set("VEKSysWSMaxMessage", "lots");
  EXPECT_EQ(ws::MaxMessageLength(), 64u << 20);
}

TEST(WsHandshake, KeysAreFreshSixteenByteNonces) {
  std::string first, second;
  ASSERT_TRUE(ws::NewHandshakeKey(&first));
  ASSERT_TRUE(ws::NewHandshakeKey(&second));
  EXPECT_NE(first, second);
  EXPECT_NE(first, "Tn8WbeRq2fYkU0pLmV7hGA==");
  unsigned char* bytes = nullptr;
  size_t length = 0;
  // The converter hands back a buffer through its reference argument, and the caller has to free
  // it.
  ASSERT_EQ(QELSysConverter::ConvertFromBase64(first.c_str(), bytes, length), S_OK);
  std::free(bytes);
  EXPECT_EQ(length, 16u);
  // Sixteen bytes are five groups of three and one byte over, so base64 needs six groups of four
  // characters: 24, padding included.
  EXPECT_EQ(first.size(), 24u);
}

// The accept value is the base64 of a SHA-1 over the key and a fixed GUID; 20 digest bytes become
// 28 characters.
TEST(WsHandshake, AcceptOfTheRfcExample) {
  EXPECT_EQ(ws::AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, AnswerCheck) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  struct Case {
    std::string head;
    HRESULT result;
    // The status is reported on failure too, so a caller can tell a 404 from a bad 101. It is 0
    // when the head has no HTTP status line.
    int status;
  } cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           good + "\r\n\r\n",
       S_OK, 101},
      {"HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept:   " + good + "  \r\n\r\n", S_OK, 101},
      {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + good.substr(1) + "\r\n\r\n", E_FAIL, 101},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", E_FAIL, 101},
      {"HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", E_FAIL, 200},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", E_FAIL, 404},
      {"SSH-2.0-OpenSSH\r\n\r\n", E_FAIL, 0},
      {"", E_FAIL, 0},
  };
  // The accepted rows show what is tolerated: the header name in lower case, blanks around the
  // value, and no Upgrade or Connection field. A 200 fails even with the right accept value.
  for (const Case& c : cases) {
    // Starting from -1 shows that the call writes the status in the failing cases as well.
    int status = -1;
    EXPECT_EQ(ws::CheckHandshakeAnswer(c.head, key, &status), c.result) << c.head;
    EXPECT_EQ(status, c.status) << c.head;
  }
  // An empty key is refused even with a head that passed above, and the status pointer may be
  // null.
  EXPECT_EQ(ws::CheckHandshakeAnswer(cases[0].head, "", nullptr), E_FAIL);
}

TEST(WsHandshake, OriginIsASetting) {
  vek::test::HttpSettings settings;
  EXPECT_EQ(ws::HandshakeOrigin(), "http://localhost");
  EXPECT_NE(ws::HandshakeFields("k").find("Origin: http://localhost\r\n"), std::string::npos);
  settings.Set("VEKSysWSOrigin", "https://app.example");
  // The whole block is compared, so the order of the fields is fixed too. It ends after the last
  // field without a blank line, and has no Host; the caller adds both.
  EXPECT_EQ(ws::HandshakeFields("k"),
            "Upgrade: websocket\r\nConnection: Upgrade\r\nOrigin: https://app.example\r\nSec-WebSocket-Key: k\r\n"
            "Sec-WebSocket-Version: 13\r\n");
}

// The codec against a conforming server.
class WsCodecPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_peer = std::make_unique<vek::test::ChildPeer>(vek::test::WsPeerCommand());
    // A skip raised in SetUp also keeps the test body from running, so the tests below can use
    // m_peer unchecked.
    if (!m_peer->Started() || m_peer->Port() == 0) GTEST_SKIP() << "python3-websockets peer did not start";
  }
  // Connects and upgrades on path.
  std::unique_ptr<vek::test::SocketChannel> Open(const std::string& path, std::string* key = nullptr) {
    // Any failed step returns null, and key is written only once the upgrade has succeeded.
    auto channel = std::make_unique<vek::test::SocketChannel>(static_cast<uint16_t>(m_peer->Port()));
    if (!channel->Open()) return nullptr;
    std::string nonce;
    if (!ws::NewHandshakeKey(&nonce)) return nullptr;
    // The final CRLF is the blank line that ends the request head; HandshakeFields leaves it to
    // the caller.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_peer->Port()) +
                                "\r\n" + ws::HandshakeFields(nonce) + "\r\n";
    if (FAILED(channel->WriteAll(request.data(), request.size()))) return nullptr;
    int status = 0;
    // The answer is checked against the nonce just sent, so an accept value made for another key
    // fails here.
    if (ws::CheckHandshakeAnswer(channel->ReadHead(), nonce, &status) != S_OK) return nullptr;
    if (key != nullptr) *key = nonce;
    return channel;
  }
  std::unique_ptr<vek::test::ChildPeer> m_peer;
};

TEST_F(WsCodecPeer, EchoReturnsEachMessageUnchanged) {
  auto channel = Open("/echo");
  ASSERT_NE(channel, nullptr);
  // One reader serves the whole connection, so bytes left over or lost after one message would
  // spoil the next case.
  ws::FrameReader reader(*channel);
  // The final NUL belongs to the payload, hence the count of 8.
  const std::string nul("bin\0ary\0", 8);
  struct Case {
    uint8_t opcode;
    std::string payload;
  } cases[] = {{ws::kText, "hello"}, {ws::kText, Pattern(200)}, {ws::kBinary, nul}, {ws::kText, Pattern(70000)},
               {ws::kBinary, std::string(1 << 20, '\0')}};
  for (const Case& c : cases) {
    std::string frame;
    ASSERT_TRUE(ws::AppendClientFrame(&frame, ws::kFin | c.opcode, c.payload.data(), c.payload.size()));
    ASSERT_EQ(channel->WriteAll(frame.data(), frame.size()), S_OK);
    ws::Message message;
    ASSERT_EQ(reader.ReadMessage(&message), S_OK);
    EXPECT_EQ(message.opcode, c.opcode);
    EXPECT_EQ(message.payload, c.payload);
  }
}

TEST_F(WsCodecPeer, FragmentsOfOursAreJoinedByThePeerAndOfTheirsByUs) {
  auto channel = Open("/echo");
  ASSERT_NE(channel, nullptr);
  // 70,000 bytes as frames of 65,535 and 4,465 without FIN, then an empty final continuation.
  const std::string payload = Pattern(70000);
  std::string frames;
  // The opcode goes into the first frame alone; the later ones are continuations. 65535 is the
  // largest length the 16-bit field can hold.
  ASSERT_TRUE(ws::AppendClientFrame(&frames, ws::kText, payload.data(), 65535));
  ASSERT_TRUE(ws::AppendClientFrame(&frames, ws::kContinuation, payload.data() + 65535, 4465));
  // A null pointer is accepted with length 0, and this empty frame is what carries the final bit
  // for the message.
  ASSERT_TRUE(ws::AppendClientFrame(&frames, ws::kFin | ws::kContinuation, nullptr, 0));
  ASSERT_EQ(channel->WriteAll(frames.data(), frames.size()), S_OK);
  ws::FrameReader reader(*channel);
  ws::Message message;
  ASSERT_EQ(reader.ReadMessage(&message), S_OK);
  EXPECT_EQ(message.payload, payload);

  auto fragments = Open("/fragments");
  ASSERT_NE(fragments, nullptr);
  ws::FrameReader fragmentReader(*fragments);
  // The message still holds the 70000 echoed bytes, so ReadMessage must replace the old content
  // rather than add to it.
  ASSERT_EQ(fragmentReader.ReadMessage(&message), S_OK);
  EXPECT_EQ(message.opcode, ws::kText);
  EXPECT_EQ(message.payload, "first-second-third");
}

TEST_F(WsCodecPeer, PingGetsItsPong) {
  auto channel = Open("/ping");
  ASSERT_NE(channel, nullptr);
  ws::FrameReader reader(*channel);
  ws::Message message;
  // The test writes no frame itself, so the pong has to be sent inside this one call, before the
  // text is returned.
  ASSERT_EQ(reader.ReadMessage(&message), S_OK);
  EXPECT_EQ(message.payload, "pong ok");
}

TEST_F(WsCodecPeer, PeerCloseIsAnswered) {
  auto channel = Open("/close");
  ASSERT_NE(channel, nullptr);
  ws::FrameReader reader(*channel);
  ws::Message message;
  ASSERT_EQ(reader.ReadMessage(&message), S_OK);
  EXPECT_TRUE(message.closed);
  EXPECT_EQ(reader.CloseStatus(), 1000);
  EXPECT_EQ(reader.CloseReason(), "bye");
  // The peer ends the connection once our answer came.
  char byte;
  // This reads from the channel directly: after a close the reader reports end of file by itself,
  // which would say nothing about the connection.
  EXPECT_EQ(channel->ReadExact(&byte, 1), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
}

TEST_F(WsCodecPeer, HandshakeSendsTheOriginAndAFreshKey) {
  std::string firstKey, secondKey;
  // Both connections are open at once with a key of their own. Reading back the first is enough to
  // show that the key Open returned is the one that went out.
  auto first = Open("/headers", &firstKey);
  auto second = Open("/headers", &secondKey);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(firstKey, secondKey);
  ws::FrameReader reader(*first);
  ws::Message message;
  ASSERT_EQ(reader.ReadMessage(&message), S_OK);
  EXPECT_EQ(message.payload, "http://localhost " + firstKey);
}
