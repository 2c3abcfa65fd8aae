// The Internet layer's WebSocket functions: upgrade, send, receive and close over the layer's
// upgraded connection, against python3-websockets and a scripted raw peer for what a conforming
// server never sends.
#include <gtest/gtest.h>

#include <veksys/httpwebsocket.h>
#include <veksys/librarymanager.h>

#include "http/websocket/ws_codec.h"
#include "platform/inet/internet.h"
#include "platform/inet/upgraded.h"
#include "platform/system/errors.h"
#include "tests/http/server/http_server_test_support.h"
#include "tests/http/websocket/ws_test_support.h"
#include "tests/support/probe.h"
#include "tests/support/scripted_peer.h"

namespace ws = vek::http::ws;
namespace inet = vek::platform;
using vek::test::Pattern;
using vek::test::ServerFrame;
using vek::test::SwitchingAnswer;

namespace {

// One session, connection and upgrade request to 127.0.0.1:port.
class Upgrade {
 public:
  // The handles are not checked here; if one could not be opened, the failure shows when Send
  // returns 0 or a test's own call fails.
  Upgrade(int port, const char* path) {
    m_session = inet::InternetOpenA("veksys-ws-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    m_connection = inet::InternetConnectA(m_session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, 0, 0);
    m_request = inet::HttpOpenRequestA(m_connection, "GET", path, nullptr, nullptr, nullptr, 0, 0);
  }
  // Handles are closed in the reverse order of their making, children before parents. The
  // WebSocket handle is null unless Open succeeded, and null handles are skipped.
  ~Upgrade() {
    if (m_webSocket != nullptr) inet::InternetCloseHandle(m_webSocket);
    if (m_request != nullptr) inet::InternetCloseHandle(m_request);
    if (m_connection != nullptr) inet::InternetCloseHandle(m_connection);
    if (m_session != nullptr) inet::InternetCloseHandle(m_session);
  }
  // The handle is lent for calls on the request itself and stays owned by this object, so callers
  // must not close it.
  HINTERNET Request() const { return m_request; }
  // Sends the upgrade: the answer's status, 0 when the send failed.
  DWORD Send() {
    // The option has to be set before the request goes out; afterwards the layer refuses it.
    if (!inet::InternetSetOptionA(m_request, INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) return 0;
    if (!inet::HttpSendRequestW(m_request, nullptr, 0, nullptr, 0)) return 0;
    DWORD status = 0;
    DWORD length = sizeof status;
    // The number flag delivers the status as a DWORD instead of text, which is why the buffer is a
    // DWORD and length starts as its size. A 404 therefore comes back as 404, while 0 is kept for
    // a failed call.
    if (!inet::HttpQueryInfoW(m_request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
      return 0;
    return status;
  }
  HINTERNET Open() {
    // Any status but 101 ends here without a call to HttpWebSocketCompleteUpgrade. Tests that want
    // to see that call refused use Send and make it themselves.
    if (Send() != 101) return nullptr;
    m_webSocket = HttpWebSocketCompleteUpgrade(m_request, 7);
    return m_webSocket;
  }

 private:
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  HINTERNET m_request = nullptr;
  HINTERNET m_webSocket = nullptr;
};

// A whole message through HttpWebSocketReceive with a buffer of piece bytes; the kinds seen.
bool ReceiveMessage(HINTERNET webSocket, std::string* message, WINHTTP_WEB_SOCKET_BUFFER_TYPE* last,
                    size_t piece = 1 << 16, std::vector<int>* kinds = nullptr) {
  // Collects pieces until a type that is not a fragment arrives, so a close ends the loop as well.
  // "one-two" with a piece of 3 comes as "one", "-tw" and "o", the first two marked as fragments
  // and the last as a message.
  message->clear();
  std::string buffer(piece, '\0');
  for (;;) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    // On failure the error number is left for the caller to fetch, message keeps the pieces
    // received so far, and last is not written.
    if (!HttpWebSocketReceive(webSocket, buffer.data(), static_cast<DWORD>(piece), &read, &type)) return false;
    if (kinds != nullptr) kinds->push_back(type);
    message->append(buffer.data(), read);
    if (type != WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE && type != WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE) {
      *last = type;
      return true;
    }
  }
}

// Starts a peer process for each test and skips the test when the process or its port is missing.
class WsEntriesPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_peer = std::make_unique<vek::test::ChildPeer>(vek::test::WsPeerCommand());
    if (!m_peer->Started() || m_peer->Port() == 0) GTEST_SKIP() << "python3-websockets peer did not start";
  }
  // Outlives the Upgrade objects, which are locals of the test body, so their handles are closed
  // while the peer is still held.
  std::unique_ptr<vek::test::ChildPeer> m_peer;
};

}  // namespace

TEST(WsEntries, AreFoundUnderWininet) {
  const struct {
    const char* name;
    // Kept as void* so that functions of different signatures fit in one table. The lookup has to
    // return these very addresses; a non-null result is not enough.
    void* address;
  } entries[] = {
      {"HttpWebSocketCompleteUpgrade", reinterpret_cast<void*>(&HttpWebSocketCompleteUpgrade)},
      {"HttpWebSocketSend", reinterpret_cast<void*>(&HttpWebSocketSend)},
      {"HttpWebSocketReceive", reinterpret_cast<void*>(&HttpWebSocketReceive)},
      {"HttpWebSocketClose", reinterpret_cast<void*>(&HttpWebSocketClose)},
      {"HttpWebSocketShutdown", reinterpret_cast<void*>(&HttpWebSocketShutdown)},
      {"HttpWebSocketQueryCloseStatus", reinterpret_cast<void*>(&HttpWebSocketQueryCloseStatus)},
  };
  for (const auto& entry : entries)
    EXPECT_EQ(VEKThrLibraryManager::GetFunctionAddress("wininet", entry.name).address, entry.address) << entry.name;
}

// The alias is withdrawn in a separate process, because doing it here would also take it from the
// lookup test above. The probe exits with 0 whatever it finds, so the printed count is what
// decides.
TEST(WsEntries, WithdrawnAliasFindsNone) {
  const vek::test::ProbeResult kept = vek::test::RunProbe("ws_alias_probe");
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_EQ(kept.out, "6\n");
  const vek::test::ProbeResult withdrawn = vek::test::RunProbe("ws_alias_probe", {"withdrawn"});
  EXPECT_EQ(withdrawn.exitCode, 0);
  EXPECT_EQ(withdrawn.out, "0\n");
}

TEST_F(WsEntriesPeer, EchoOfMessagesAndFragments) {
  Upgrade upgrade(m_peer->Port(), "/echo");
  HINTERNET webSocket = upgrade.Open();
  ASSERT_NE(webSocket, nullptr) << inet::GetLastError();
  // Starts with a NUL and has two in a row inside; the count of 9 keeps them in the string.
  const std::string nul("\0bin\0\0ary", 9);
  // Larger than the 65536-byte buffer ReceiveMessage uses by default, so this echo needs at least
  // two receives and tests the joining as well.
  const std::string big = Pattern(70000);
  struct Case {
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
    std::string payload;
  } cases[] = {{WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, "hello"},
               {WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, nul},
               {WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, "text"},
               {WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, big}};
  for (Case& c : cases) {
    ASSERT_TRUE(HttpWebSocketSend(webSocket, c.type, c.payload.data(), static_cast<DWORD>(c.payload.size())));
    std::string back;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    ASSERT_TRUE(ReceiveMessage(webSocket, &back, &type));
    // The echo keeps the kind, so text must come back as text and binary as binary.
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(back, c.payload);
  }
  // A message in fragments arrives joined; a small buffer hands it out as fragments.
  std::string first = "one-", second = "two";
  // This opens a binary message and leaves it unfinished, so the next send has to be of the binary
  // kind.
  ASSERT_TRUE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE, first.data(), 4));
  // Ending the binary message as text is refused. The refusal leaves the open message as it was,
  // since the binary send below still completes it and the echo holds just "one-two".
  EXPECT_FALSE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, second.data(), 3));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, second.data(), 3));
  std::string back;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
  std::vector<int> kinds;
  ASSERT_TRUE(ReceiveMessage(webSocket, &back, &type, 3, &kinds));
  EXPECT_EQ(back, "one-two");
  // Seven bytes through a buffer of three are pieces of 3, 3 and 1: two binary fragments (1), then
  // the end of a binary message (0).
  EXPECT_EQ(kinds, (std::vector<int>{1, 1, 0}));
}

TEST_F(WsEntriesPeer, PeerFragmentsPingAndClose) {
  {
    // The inner block closes this connection before the next one is opened.
    Upgrade upgrade(m_peer->Port(), "/fragments");
    HINTERNET webSocket = upgrade.Open();
    ASSERT_NE(webSocket, nullptr);
    std::string message;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    ASSERT_TRUE(ReceiveMessage(webSocket, &message, &type));
    EXPECT_EQ(message, "first-second-third");
    // The peer's fragments are joined before they are handed out, so with a large enough buffer
    // the type is that of a whole message.
    EXPECT_EQ(type, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE);
  }
  {
    Upgrade upgrade(m_peer->Port(), "/ping");
    HINTERNET webSocket = upgrade.Open();
    ASSERT_NE(webSocket, nullptr);
    std::string message;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    ASSERT_TRUE(ReceiveMessage(webSocket, &message, &type));
    EXPECT_EQ(message, "pong ok");
  }
  Upgrade upgrade(m_peer->Port(), "/close");
  HINTERNET webSocket = upgrade.Open();
  ASSERT_NE(webSocket, nullptr);
  unsigned short status = 0;
  // The limit is 123 bytes: a control frame carries at most 125, and the status takes two of them.
  char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH];
  DWORD consumed = 0;
  // Until the peer's close has been received there is no status to report, and the query fails.
  EXPECT_FALSE(HttpWebSocketQueryCloseStatus(webSocket, &status, reason, sizeof reason, &consumed));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_OPERATION);
  std::string message;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
  // The close arrives as a buffer type of its own from a successful receive, not as an error.
  // Status and reason are then fetched with the query.
  ASSERT_TRUE(ReceiveMessage(webSocket, &message, &type));
  EXPECT_EQ(type, WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE);
  ASSERT_TRUE(HttpWebSocketQueryCloseStatus(webSocket, &status, reason, sizeof reason, &consumed));
  EXPECT_EQ(status, 1000);
  // The length comes from consumed, so the reason needs no terminating NUL.
  EXPECT_EQ(std::string(reason, consumed), "bye");
  char byte;
  DWORD read = 0;
  // Nothing can follow a close, so a further receive is an invalid operation rather than an empty
  // message.
  EXPECT_FALSE(HttpWebSocketReceive(webSocket, &byte, 1, &read, &type));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_OPERATION);
  // Our close went out as the answer: no more sends.
  EXPECT_FALSE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, &byte, 1));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_OPERATION);
}

TEST_F(WsEntriesPeer, CloseWaitsForThePeersClose) {
  Upgrade upgrade(m_peer->Port(), "/echo");
  HINTERNET webSocket = upgrade.Open();
  ASSERT_NE(webSocket, nullptr);
  // One byte more than a close reason may have, 124 in place of 123.
  std::string reason(WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH + 1, 'r');
  EXPECT_FALSE(HttpWebSocketClose(webSocket, 1000, reason.data(), static_cast<DWORD>(reason.size())));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_PARAMETER);
  // The refused call above has not used up the close: this one still succeeds, with a reason of
  // the full permitted length.
  ASSERT_TRUE(HttpWebSocketShutdown(webSocket, 1000, reason.data(), WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH));
  // Close is valid after Shutdown. Once it returns, the peer's close has been received, so the
  // query below can answer.
  ASSERT_TRUE(HttpWebSocketClose(webSocket, 1000, nullptr, 0));
  unsigned short status = 0;
  // Starts at 1 so that the 0 below must have been written by the call. The peer's close has no
  // reason, and a null buffer of length 0 is then accepted.
  DWORD consumed = 1;
  ASSERT_TRUE(HttpWebSocketQueryCloseStatus(webSocket, &status, nullptr, 0, &consumed));
  EXPECT_EQ(status, 1000);
  EXPECT_EQ(consumed, 0u);
}

TEST_F(WsEntriesPeer, RequestHeadersCarryAFreshKeyEachTime) {
  std::string keys[2];
  for (std::string& key : keys) {
    Upgrade upgrade(m_peer->Port(), "/headers");
    HINTERNET webSocket = upgrade.Open();
    ASSERT_NE(webSocket, nullptr);
    // The layer makes the key itself; it is read from the request handle, which still answers
    // after the upgrade, and compared with what the peer saw.
    ASSERT_TRUE(inet::InternetUpgradeKey(upgrade.Request(), &key));
    std::string message;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    ASSERT_TRUE(ReceiveMessage(webSocket, &message, &type));
    EXPECT_EQ(message, "None " + key);  // the layer sends no Origin of its own
    // The upgrade went out as a request whose header block the layer answers for.
    char sent[2048];
    // Goes in as the size of the buffer and comes back as the length of the text.
    DWORD length = sizeof sent;
    ASSERT_TRUE(inet::HttpQueryInfoA(upgrade.Request(), HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS,
                                     sent, &length, nullptr));
    // rfind with position 0 tests the beginning alone, so a match deeper in the block would not
    // count.
    EXPECT_EQ(std::string(sent, length).rfind("GET /headers HTTP/1.1\r\n", 0), 0u);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(WsEntries, AnswersOtherThanAMatchingSwitchFail) {
  vek::test::ScriptedPeer peer;
  // The answers are used in the order they are queued, one for each Upgrade in the loop, so this
  // order must match the list of expected statuses.
  peer.Answer(vek::test::ScriptedPeer::Ok("no"));
  peer.Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  peer.Upgrade([](const std::string& request) { return SwitchingAnswer(request, "", false); });
  // A 101 without an accept value: the status by itself does not complete an upgrade.
  peer.Upgrade([](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"); });
  for (DWORD expected : {200u, 404u, 101u, 101u}) {
    Upgrade upgrade(peer.Port(), "/x");
    // Send is used because Open would stop at 200 and 404 and leave the refusal untested.
    ASSERT_EQ(upgrade.Send(), expected);
    EXPECT_EQ(HttpWebSocketCompleteUpgrade(upgrade.Request(), 0), nullptr);
    EXPECT_EQ(inet::GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE) << expected;
  }
}

TEST(WsEntries, RefusalsOfHandlesAndStates) {
  vek::test::ScriptedPeer peer;
  Upgrade notSent(peer.Port(), "/x");
  // Three refusals have three errors: a request not yet sent is in the wrong state, a request
  // handle given to a WebSocket function is of the wrong type, and null is no handle.
  EXPECT_EQ(HttpWebSocketCompleteUpgrade(notSent.Request(), 0), nullptr);
  EXPECT_EQ(inet::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  char byte = 0;
  EXPECT_FALSE(HttpWebSocketSend(notSent.Request(), WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, &byte, 1));
  EXPECT_EQ(inet::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(HttpWebSocketSend(nullptr, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, &byte, 1));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_HANDLE);

  // The peer gets its answer only now, since notSent never sends a request that would use it up.
  peer.Upgrade([](const std::string& request) { return SwitchingAnswer(request, ""); });
  Upgrade upgrade(peer.Port(), "/x");
  HINTERNET webSocket = upgrade.Open();
  ASSERT_NE(webSocket, nullptr);
  // Taken once only.
  EXPECT_EQ(HttpWebSocketCompleteUpgrade(upgrade.Request(), 0), nullptr);
  EXPECT_EQ(inet::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // A null buffer is refused when the length says there is data to read from it.
  EXPECT_FALSE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, nullptr, 1));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_PARAMETER);
  // A close cannot be sent as a buffer type; Close and Shutdown are the calls for it.
  EXPECT_FALSE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE, &byte, 1));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD read = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
  EXPECT_FALSE(HttpWebSocketReceive(webSocket, nullptr, 1, &read, &type));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_PARAMETER);
  // An upgrade option once the request went out is refused.
  EXPECT_FALSE(inet::InternetSetOptionA(upgrade.Request(), INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0));
  EXPECT_EQ(inet::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

TEST(WsEntries, ServerFramesAConformingServerNeverSends) {
  vek::test::HttpSettings settings;
  // Set before the connections are made, so the cases of 1000 and 1001 bytes fall on either side
  // of the limit.
  settings.Set("VEKSysWSMaxMessage", "1000");
  struct Case {
    const char* name;
    std::string frames;
    // Broken framing is reported as an invalid server response, a message past the limit as a
    // buffer overflow, and a frame cut short as end of file.
    DWORD error;  // 0: the message arrives
    std::string message;
    // Needed for "ends early": the frame announces three bytes and delivers one, and without the
    // end of the connection the receive would go on waiting for the rest.
    bool close = false;  // the peer ends the connection after the frames
  } cases[] = {
      {"masked", std::string("\x82\x81\x01\x02\x03\x04x", 7), ERROR_HTTP_INVALID_SERVER_RESPONSE, ""},
      {"reserved bit", ServerFrame(0xA2, "x"), ERROR_HTTP_INVALID_SERVER_RESPONSE, ""},
      {"at the limit", ServerFrame(0x82, Pattern(1000)), 0, Pattern(1000)},
      {"past the limit", ServerFrame(0x82, Pattern(1001)), ERROR_BUFFER_OVERFLOW, ""},
      {"8-byte length", ServerFrame(0x82, "eight", 8), 0, "eight"},
      {"ends early", ServerFrame(0x82, "cut").substr(0, 3), ERROR_HANDLE_EOF, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vek::test::ScriptedPeer peer;
    const std::string frames = c.frames;
    // The frames are handed over together with the 101 answer, so they can arrive right behind its
    // head. The layer must keep such bytes for the first receive.
    peer.Upgrade([frames](const std::string& request) { return SwitchingAnswer(request, frames); }, c.close);
    Upgrade upgrade(peer.Port(), "/raw");
    HINTERNET webSocket = upgrade.Open();
    ASSERT_NE(webSocket, nullptr);
    std::string message;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    if (c.error == 0) {
      ASSERT_TRUE(ReceiveMessage(webSocket, &message, &type));
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_FALSE(ReceiveMessage(webSocket, &message, &type));
      // Fetched directly after the failed receive, before another call can change it.
      EXPECT_EQ(inet::GetLastError(), c.error);
    }
  }
}

TEST(WsEntries, UpgradeRequestOnTheWire) {
  vek::test::ScriptedPeer peer;
  peer.Upgrade([](const std::string& request) { return SwitchingAnswer(request, ""); });
  Upgrade upgrade(peer.Port(), "/wire");
  HINTERNET webSocket = upgrade.Open();
  ASSERT_NE(webSocket, nullptr);
  std::string five = "12345";
  ASSERT_TRUE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, five.data(), 5));
  // Shutdown sends our close without waiting for the peer's, and this peer has none scripted. From
  // then on sends are refused.
  ASSERT_TRUE(HttpWebSocketShutdown(webSocket, 1000, nullptr, 0));
  char byte = 0;
  EXPECT_FALSE(HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, &byte, 1));
  EXPECT_EQ(inet::GetLastError(), ERROR_INVALID_OPERATION);
  const auto requests = peer.Requests();
  // The frames sent after the upgrade do not count as requests. A wrong number stops the test
  // here, before the first entry is used.
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0].bytes;
  EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "Upgrade"), "websocket");
  EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "Connection"), "Upgrade");
  EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "Sec-WebSocket-Version"), "13");
  // The port is part of Host because it is not the default one for HTTP.
  EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "Host"), "127.0.0.1:" + std::to_string(peer.Port()));
  // The agent name is the one the Upgrade constructor gave to the session.
  EXPECT_EQ(vek::test::ScriptedPeer::HeaderValue(head, "User-Agent"), "veksys-ws-test");
}
