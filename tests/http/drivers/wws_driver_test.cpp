// The WebSocket driver over the Internet layer ('Z'): the upgrade it sends, the binary messages
// and fragments it writes, its refusals, and the drivers 'Z' and 'z' chosen by the client for
// "ws://" URLs, against python3-websockets and raw loopback peers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <veksys/httpclient.h>
#include <veksys/httpwebsocket.h>

#include "http/drivers/async_internet_info.h"
#include "http/drivers/driver_builders.h"
#include "http/drivers/wws_driver.h"
#include "platform/inet/internet.h"
#include "tests/http/drivers/ws_peers.h"
#include "tests/http/websocket/ws_test_support.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_peer.h"

namespace inet = vek::platform;
using vek::test::DecodeClientFrames;
using vek::test::Pattern;
using vek::test::RawPeer;
using vek::test::ScriptedPeer;
using vek::test::SwitchingAnswer;

namespace {

// The cast through int32_t keeps the sign where long has 64 bits: the code compares as
// -2147008507, as a driver's long result does, and not as the positive 2147958789.
constexpr long kNoWebSocket = static_cast<long>(static_cast<int32_t>(0x80074005u));
// 0x80070000 with 12152 (0x2F78) in its low word, the form ReturnHR gives to a plain error number.
constexpr long kInvalidAnswer = static_cast<long>(static_cast<int32_t>(0x80072F78u));

// Hands the driver back even when the upgrade failed, so that a test can go on to use a refused
// one; result holds what OpenRequest returned. Calling reset() on the returned pointer destroys
// the driver at once and so ends its connection.
std::unique_ptr<VEKHttpWWSDriver> Opened(const std::string& url, long* result, const char* verb = "POST",
                                         unsigned long flags = 0) {
  auto driver = std::make_unique<VEKHttpWWSDriver>("veksys-ws-test", 1, 1);
  *result = driver->OpenRequest(verb, url.c_str(), flags, nullptr);
  return driver;
}

// The same patterned body the client probe sends: letters with a NUL every 7th byte.
std::string ProbeBody(size_t size) {
  // Must match the probe byte for byte. Index 0 is a NUL, 1 is 'b', 7 is a NUL again and 26 is
  // 'a', so a body of size 1 is a single NUL. The NULs show up code that takes a body for a C
  // string.
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = i % 7 == 0 ? '\0' : static_cast<char>('a' + i % 26);
  return body;
}

// The messages python's /store kept, once count of them came (its /fetch waits for them), through
// the layer's WebSocket functions.
std::vector<std::string> Fetch(uint16_t port, size_t count) {
  std::vector<std::string> messages;
  // For a count of 4 the path is "/fetch/4".
  const std::string path = "/fetch/" + std::to_string(count);
  HINTERNET session = inet::InternetOpenA("veksys-ws-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection =
      inet::InternetConnectA(session, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = inet::HttpOpenRequestA(connection, "GET", path.c_str(), nullptr, nullptr, nullptr, 0, 0);
  HINTERNET socket = nullptr;
  // The option has to be set before the request goes out, since it makes the request an upgrade.
  // If either call fails, socket stays null, the loop below is skipped and the caller sees an
  // empty list, which its size check reports.
  if (inet::InternetSetOptionA(request, INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) &&
      inet::HttpSendRequestW(request, nullptr, 0, nullptr, 0))
    socket = HttpWebSocketCompleteUpgrade(request, 0);
  std::string message;
  // 65536 bytes, less than the largest body sent: a message of 70000 bytes takes at least two
  // receives.
  std::string buffer(1 << 16, '\0');
  while (socket != nullptr) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    if (!HttpWebSocketReceive(socket, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &type)) break;
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) break;
    // Fragment types only add to message; a type that ends a message, binary or text, moves it to
    // the list and starts the next one empty. A message cut off by a failed receive or a close is
    // dropped.
    message.append(buffer.data(), read);
    if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
      messages.push_back(message);
      message.clear();
    }
  }
  // Children are closed before the handles they were made from: the socket first, the session
  // last. Those never obtained are null and are passed over.
  for (HINTERNET handle : {socket, request, connection, session})
    if (handle != nullptr) inet::InternetCloseHandle(handle);
  return messages;
}

// Takes text up to each line feed, without it. What follows the last line feed is dropped, so
// "a\nb" gives just "a", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(text.substr(at, end - at));
  return lines;
}

}  // namespace

TEST(WwsDriver, IsTheBuilderTablesKindZ) {
  std::unique_ptr<VEKHttpDriverBase> driver(vek::http::BuildDriverOfKind('Z', nullptr, 1, 1));
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetType(), 'Z');
  EXPECT_NE(dynamic_cast<VEKHttpWWSDriver*>(driver.get()), nullptr);
  EXPECT_EQ(VEKHttpWWSDriver::_Wininet10, 0);
}

TEST(WwsDriver, UpgradePathTakesTheSidlChannelsWebSocketPath) {
  // Both spellings of the channel's path, with and without "mcs/", turn into the same upgraded
  // path, and whatever follows the matched part, a query or a further segment, is kept. Any other
  // path comes back unchanged.
  const struct {
    const char* path;
    const char* upgraded;
  } cases[] = {
      {"/Vorlith/mcs/SidlChunked?x", "/Vorlith/SidlChunkedWS?x"},
      {"/Vorlith/SidlChunked/a", "/Vorlith/SidlChunkedWS/a"},
      {"/Vorlith/mcs/SidlChunked", "/Vorlith/SidlChunkedWS"},
      {"/Vorlith/SidlChunked", "/Vorlith/SidlChunkedWS"},
      {"/Vorlith/mcs/SidlChunke", "/Vorlith/mcs/SidlChunke"},  // one short: not the channel
      {"/Vorlith/SidlChunke", "/Vorlith/SidlChunke"},
      {"/echo?q=1", "/echo?q=1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(VEKHttpWWSDriver::UpgradePath(c.path), c.upgraded) << c.path;
  EXPECT_EQ(VEKHttpWWSDriver::UpgradePath(nullptr), "");

  // The same rule seen on the wire: the path in the request line is the converted one, and the
  // query has survived.
  RawPeer peer;
  long result = 0;
  Opened(peer.Url("/Vorlith/mcs/SidlChunked?session=7"), &result).reset();
  EXPECT_EQ(result, 0);
  const auto ended = peer.Ended(1);
  ASSERT_EQ(ended.size(), 1u);
  // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
  EXPECT_EQ(ended[0].head.rfind("GET /Vorlith/SidlChunkedWS?session=7 HTTP/1.1\r\n", 0), 0u) << ended[0].head;
}

TEST(WwsDriver, PostGoesAsAGetUpgradeThenMaskedBinaryMessages) {
  RawPeer peer;
  long result = 0;
  auto driver = Opened(peer.Url("/up"), &result);
  ASSERT_EQ(result, 0);
  // The length is given because a string built from the bare literal would end at its first NUL,
  // here at once, and be empty.
  const std::string nul("\0bin\0\0ary", 9);
  // The sizes cover the three ways a WebSocket frame writes its length: 5 fits in the 7-bit field,
  // 200 needs the 16-bit one, and 70000, above 65535, the 64-bit one. The last body shows that the
  // size given counts, not a terminating NUL.
  const std::string bodies[] = {Pattern(5), Pattern(200), Pattern(70000), nul};
  for (const std::string& body : bodies) EXPECT_EQ(driver->SendRequest(body.data(), body.size(), 1), 0) << body.size();
  // After whole messages there is nothing left to end: the call succeeds and adds no frame, or
  // there would be more than five below.
  EXPECT_EQ(driver->CloseRequest(), 0);
  driver.reset();

  const auto ended = peer.Ended(1);
  ASSERT_EQ(ended.size(), 1u);
  const std::string& head = ended[0].head;
  EXPECT_EQ(head.rfind("GET /up HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(ScriptedPeer::HeaderValue(head, "Upgrade"), "websocket");
  // 16 random bytes in Base64 make 24 characters.
  EXPECT_EQ(ScriptedPeer::HeaderValue(head, "Sec-WebSocket-Key").size(), 24u);
  // An upgrade has no body of its own, so the POST's length must not appear in the head.
  EXPECT_EQ(ScriptedPeer::HeaderValue(head, "Content-Length"), "");
  const std::string& bytes = ended[0].bytes;
  ASSERT_GE(bytes.size(), 2u);
  // 0x82 is the final-fragment bit 0x80 with opcode 2, binary.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x82);
  // 0x85 is the mask bit 0x80 with the length 5.
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x85);
  const auto frames = DecodeClientFrames(bytes);
  // Each body is one message, the 70,000 bytes too; the destructor's close (1000) ends it.
  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i].first, 0x82) << i;
    EXPECT_TRUE(frames[i].masked) << i;
    EXPECT_EQ(frames[i].payload, bodies[i]) << i;
  }
  // The masking key has to be a fresh one for each frame. Two random keys could be equal by
  // chance, once in about four billion runs.
  EXPECT_NE(std::memcmp(frames[0].key, frames[1].key, 4), 0);
  EXPECT_EQ(frames[4].first, 0x88);
  // The close frame's payload is its status code in network byte order: 0x03E8 is 1000.
  EXPECT_EQ(frames[4].payload, std::string("\x03\xE8", 2));
}

TEST(WwsDriver, ABodyInPiecesIsOneFragmentedMessageThatCloseEnds) {
  RawPeer peer;
  long result = 0;
  auto driver = Opened(peer.Url(), &result);
  ASSERT_EQ(result, 0);
  // No length: the body comes in pieces.
  ASSERT_EQ(driver->SendRequest(nullptr, 0, 0), 0);
  // The first piece opens the message with the binary opcode; the pieces after it go out as
  // continuations, and none carries the final bit until the empty one below.
  EXPECT_EQ(driver->SendRawData("one-", 4), 0);
  EXPECT_EQ(driver->SendRawData("two", 3), 0);
  EXPECT_EQ(driver->SendRawData(nullptr, 0), 0);  // the end: CloseRequest's empty message
  // The next body is a whole message again.
  EXPECT_EQ(driver->SendRequest("three", 5, 1), 0);
  driver.reset();

  const auto ended = peer.Ended(1);
  ASSERT_EQ(ended.size(), 1u);
  const auto frames = DecodeClientFrames(ended[0].bytes);
  // First bytes in order: 0x02 is binary without the final bit, 0x00 a continuation, 0x80 the
  // final continuation, 0x82 a whole binary message and 0x88 the close. The 0x82 after the 0x80
  // shows that the driver has left the fragmented state.
  const struct {
    uint8_t first;
    std::string payload;
  } expected[] = {{0x02, "one-"}, {0x00, "two"}, {0x80, ""}, {0x82, "three"}, {0x88, std::string("\x03\xE8", 2)}};
  ASSERT_EQ(frames.size(), std::size(expected));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].first, expected[i].first) << i;
    EXPECT_TRUE(frames[i].masked) << i;
    EXPECT_EQ(frames[i].payload, expected[i].payload) << i;
  }
  EXPECT_EQ(frames[2].headerSize, 6u);  // 0x80 0x80 and a key
}

TEST(WwsDriver, SendsBeforeOrWithoutAnUpgradeAreRefused) {
  VEKHttpWWSDriver driver("veksys-ws-test", 1, 1);
  // Starts at a value other than 0, so that the check below proves the refused call sets it.
  unsigned long written = 7;
  EXPECT_EQ(driver.QXHttpInternetWriteFile("a", 1, written), kNoWebSocket);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(driver.SendRawData("a", 1), kNoWebSocket);
  EXPECT_EQ(driver.FinalizeRequest(), static_cast<long>(static_cast<int32_t>(0x80072F83u)));
  // Unlike the sends, these calls need no connection: with nothing opened they do nothing that
  // fails and return 0.
  EXPECT_EQ(driver.CloseRequest(), 0);
  EXPECT_EQ(driver.AddRequestHeaders("X: y\r\n", 0), 0);
  EXPECT_EQ(driver.QXHttpSendRequestEx(nullptr), 0);
  EXPECT_EQ(driver.InitData(), 0);
  EXPECT_EQ(driver.ReleaseData(), 0);

  // The upgrade's answer must be a switch with the key's accept.
  ScriptedPeer scripted;
  // The three answers are used in the order of the paths below. A 200 is refused just as the 404
  // is: success for HTTP, but no switch of protocol.
  scripted.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true);
  scripted.Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true);
  scripted.Upgrade([](const std::string& request) { return SwitchingAnswer(request, "", false); }, true);
  const std::string base = "ws://127.0.0.1:" + std::to_string(scripted.Port());
  for (const char* path : {"/ok", "/missing", "/wrong-accept"}) {
    long result = 0;
    auto refused = Opened(base + path, &result);
    EXPECT_EQ(result, kInvalidAnswer) << path;
    // A refused upgrade must leave the driver as if it had never been opened, so the send fails
    // with the same code as above.
    EXPECT_EQ(refused->SendRawData("a", 1), kNoWebSocket) << path;
  }
}

TEST(WwsDriver, AStalledUpgradeEndsWithTheReceiveTimeOut) {
  ScriptedPeer scripted;
  scripted.Stall();
  VEKHttpWWSDriver driver("veksys-ws-test", 1, 1);
  const uint32_t timeout = 500;
  // Has to come before OpenRequest, which itself waits for the upgrade's answer. The value is in
  // milliseconds.
  ASSERT_EQ(driver.SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout), 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(scripted.Port()) + "/stall";
  EXPECT_EQ(driver.OpenRequest("POST", url.c_str(), 0, nullptr),
            static_cast<long>(static_cast<int32_t>(0x80072EE2u)));  // ERROR_INTERNET_TIMEOUT
}

TEST(WwsDriver, UpgradeCarriesAndKeepsTheLayersCookies) {
  ScriptedPeer scripted;
  const std::string base = "ws://127.0.0.1:" + std::to_string(scripted.Port());
  const std::string cookieUrl = "http://127.0.0.1:" + std::to_string(scripted.Port()) + "/";
  // The cookie is stored under the http URL of the same host and port, while the driver is opened
  // with a ws one: both must reach the same cookies.
  ASSERT_TRUE(inet::InternetSetCookieA(cookieUrl.c_str(), "wsjar", "sent-1"));
  for (int i = 0; i < 2; ++i)
    scripted.Upgrade([](const std::string& request) {
      std::string answer = SwitchingAnswer(request, "");
      // The answer ends with the empty line that closes its head; inserting two characters before
      // the end puts the new header ahead of that last CR LF. This holds because the answer is
      // made with no bytes after the head.
      return answer.insert(answer.size() - 2, "Set-Cookie: wsback=kept-2; Path=/\r\n");
    }, true);
  long result = 0;
  Opened(base + "/c", &result).reset();
  EXPECT_EQ(result, 0);
  // The cookie is still stored at this point, so its absence from the second request is the flag's
  // doing.
  Opened(base + "/c", &result, "POST", INTERNET_FLAG_NO_COOKIES).reset();
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(scripted.WaitForRequests(2));
  const auto requests = scripted.Requests();
  const std::string sent = ScriptedPeer::HeaderValue(requests[0].bytes, "Cookie");
  EXPECT_NE(sent.find("wsjar=sent-1"), std::string::npos) << requests[0].bytes;
  EXPECT_EQ(ScriptedPeer::HeaderValue(requests[1].bytes, "Cookie"), "") << requests[1].bytes;
  char value[256];
  // Goes in as the buffer's room and comes back as the length of the text, without the terminating
  // NUL, as the comparison below needs.
  DWORD size = sizeof value;
  ASSERT_TRUE(inet::InternetGetCookieExA(cookieUrl.c_str(), "wsback", value, &size, 0, nullptr));
  EXPECT_EQ(std::string(value, size), "wsback=kept-2");
}

// The callback is fed by hand: the layer's WebSocket functions never pend.
TEST(WwsDriver, StatusCallbackStoresHandlesAndSignalsByState) {
  // Holds one reference for the length of a loop pass, so each case starts with events and fields
  // of a new object.
  struct Context {
    AsyncInternetInfo* info = new AsyncInternetInfo(1);
    ~Context() { info->Release(); }
  };
  // Made-up values, to be stored and compared; nothing may use them as handles.
  HINTERNET created = reinterpret_cast<HINTERNET>(uintptr_t{0x5000});
  HINTERNET source = reinterpret_cast<HINTERNET>(uintptr_t{0x10});
  // The state at the time of the callback alone decides which field takes the new handle, as the
  // notification doesn't say what kind it is.
  const struct {
    int32_t state;
    HINTERNET AsyncInternetInfo::*field;
  } handles[] = {{kInternetStateConnecting, &AsyncInternetInfo::connectionHandle},
                 {kInternetStateSending, &AsyncInternetInfo::requestHandle},
                 {kInternetStateEnding, &AsyncInternetInfo::webSocketHandle}};
  for (const auto& c : handles) {
    Context context;
    context.info->state.store(c.state);
    INTERNET_ASYNC_RESULT result{reinterpret_cast<DWORD_PTR>(created), 0};
    wsCallBackFn(source, reinterpret_cast<DWORD_PTR>(context.info), INTERNET_STATUS_HANDLE_CREATED, &result,
                 sizeof result);
    EXPECT_EQ(context.info->*c.field, created) << c.state;
    // A wait of 0 just polls: the callback must have set the event before it returned.
    EXPECT_EQ(WaitForSingleEvent(context.info->handleCreatedEvent, 0), 0) << c.state;
    // Cleared before Context lets go of the object, so that no made-up handle is left in it at its
    // release.
    context.info->connectionHandle = context.info->requestHandle = context.info->webSocketHandle = nullptr;
  }
  // An error number becomes 0x80070000 with the number in the low word, and a completion without
  // information counts as a failure, 0x80074005. Closing signals the other event, and Querying and
  // None signal neither, so a waiter in those states is not woken.
  const struct {
    int32_t state;
    bool withInformation;
    DWORD error;
    HRESULT lastError;
    bool requestComplete, handleClosed;
  } completions[] = {
      {kInternetStateSending, true, 0, S_OK, true, false},
      {kInternetStateEnding, true, ERROR_INTERNET_CONNECTION_RESET,
       static_cast<HRESULT>(0x80070000u | ERROR_INTERNET_CONNECTION_RESET), true, false},
      {kInternetStateReading, false, 0, static_cast<HRESULT>(0x80074005u), true, false},
      {kInternetStateClosing, true, 0, S_OK, false, true},
      {kInternetStateQuerying, true, 0, S_OK, false, false},
      {kInternetStateNone, true, 0, S_OK, false, false},
  };
  for (const auto& c : completions) {
    Context context;
    context.info->state.store(c.state);
    INTERNET_ASYNC_RESULT result{1, c.error};
    wsCallBackFn(source, reinterpret_cast<DWORD_PTR>(context.info), INTERNET_STATUS_REQUEST_COMPLETE,
                 c.withInformation ? &result : nullptr, c.withInformation ? sizeof result : 0);
    EXPECT_EQ(context.info->lastError.load(), c.lastError) << c.state;
    EXPECT_EQ(WaitForSingleEvent(context.info->requestCompleteEvent, 0) == 0, c.requestComplete) << c.state;
    EXPECT_EQ(WaitForSingleEvent(context.info->handleClosedEvent, 0) == 0, c.handleClosed) << c.state;
  }
}

TEST(WwsDriver, WithdrawnWininetFailsEveryOperation) {
  RawPeer peer;
  // The last argument names variables taken out of the probe's environment: an HTTPDriver set for
  // the test run would otherwise change the driver chosen.
  const vek::test::ProbeResult r =
      vek::test::RunProbe("ws_client_probe", {"withdrawn", peer.Url("/w")}, {}, {"HTTPDriver"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // First the operations on the driver itself, then the client's own open, which must pass the
  // same code on. The low word 0x045A is 1114.
  const std::vector<std::string> expected = {
      "type Z",
      "QXHttpOpenRequest 8007045A",
      "AddRequestHeaders 8007045A",
      "QXHttpSendRequestEx 8007045A",
      "QXHttpInternetWriteFile 8007045A",
      "SendRawData 8007045A",
      "CloseRequest 8007045A",
      "FinalizeRequest 8007045A",
      "InitData 8007045A",
      "ReleaseData 8007045A",
      "client Z",
      "OpenRequest 8007045A",
  };
  EXPECT_EQ(Lines(r.out), expected) << r.out;
}

// A suite of its own, since googletest doesn't allow TEST and TEST_F to share a suite name.
class WwsDriverPeer : public vek::test::WsPeerTest {};

TEST_F(WwsDriverPeer, TheClientChoosesEachWebSocketDriverAndItsMessagesArriveWhole) {
  const struct {
    const char* setting;  // HTTPDriver, null for unset
    const char* verb;
    const char* kind;
  } cases[] = {{nullptr, "POST", "Z"}, {nullptr, "WS", "Z"}, {"X", "WS", "z"}};
  // Kept as text because they are passed on as the probe's arguments.
  const std::vector<std::string> sizes = {"5", "200", "70000", "1"};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"send", c.verb, Url("/store")};
    args.insert(args.end(), sizes.begin(), sizes.end());
    const vek::test::ProbeResult r =
        c.setting != nullptr ? vek::test::RunProbe("ws_client_probe", args, {std::string("HTTPDriver=") + c.setting})
                             : vek::test::RunProbe("ws_client_probe", args, {}, {"HTTPDriver"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The kind with the result of the open, then one result for each of the four bodies.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{std::string(c.kind) + " 0", "0", "0", "0", "0"})) << r.out;
    // Reading the messages back from the peer shows that they arrived whole and in order, which
    // the probe's zeros alone can't.
    const std::vector<std::string> stored = Fetch(m_peer->Port(), sizes.size());
    ASSERT_EQ(stored.size(), sizes.size()) << c.kind << " " << c.verb;
    for (size_t i = 0; i < sizes.size(); ++i)
      EXPECT_EQ(stored[i], ProbeBody(std::strtoul(sizes[i].c_str(), nullptr, 10))) << c.kind << " " << i;
  }
}

TEST_F(WwsDriverPeer, ClientPostsGoAsMessagesEachOnAnUpgradeOfItsOwn) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("ws_client_probe", {"post", Url("/store"), "300", "70000"}, {}, {"HTTPDriver"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The switch is the answer such a request asks for: a success without body.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Z 0 0", "Z 0 0"})) << r.out;
  // Both messages are in the one store although each came over a connection of its own.
  const std::vector<std::string> stored = Fetch(m_peer->Port(), 2);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], ProbeBody(300));
  EXPECT_EQ(stored[1], ProbeBody(70000));
}
