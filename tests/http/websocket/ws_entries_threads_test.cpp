// ctest-labels: concurrency
// The WebSocket functions across threads: a close of the handle ends a receive that waits, and one
// thread sends while another receives on the same WebSocket.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <veksys/httpwebsocket.h>

#include "http/websocket/ws_codec.h"
#include "platform/inet/internet.h"
#include "platform/system/errors.h"
#include "tests/http/websocket/ws_test_support.h"
#include "tests/support/scripted_peer.h"

namespace inet = vek::platform;

namespace {

// Uses one WebSocket handle from two threads at once, against a peer on the loopback. A shared
// fixture sends the upgrade request, turns it into a WebSocket handle and closes what it opened
// when the test ends. One test closes the handle under a receiving thread; the other sends a
// stream of messages from a second thread while the test thread reads the echoes. Outcomes cross
// threads in atomics and are checked after the join.
struct Handles {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr, webSocket = nullptr;
  explicit Handles(int port, const char* path) {
    session = inet::InternetOpenA("veksys-ws-threads", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    connection = inet::InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                        INTERNET_SERVICE_HTTP, 0, 0);
    request = inet::HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, 0, 0);
    // The option has to be on the request before it is sent; if either call fails, webSocket stays
    // null and the test stops at its ASSERT_NE.
    if (inet::InternetSetOptionA(request, INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) &&
        inet::HttpSendRequestW(request, nullptr, 0, nullptr, 0))
      webSocket = HttpWebSocketCompleteUpgrade(request, 0);
  }
  ~Handles() {
    // Children are closed before the handles they were opened from; null marks one that never
    // opened or that the test has closed itself.
    for (HINTERNET handle : {webSocket, request, connection, session})
      if (handle != nullptr) inet::InternetCloseHandle(handle);
  }
};

}  // namespace

TEST(WsEntriesThreads, CloseEndsAWaitingReceive) {
  vek::test::ScriptedPeer peer;
  peer.Upgrade([](const std::string& request) {
    const std::string key = vek::test::ScriptedPeer::HeaderValue(request, "Sec-WebSocket-Key");
    return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + vek::http::ws::AcceptFor(key) + "\r\n\r\n";
  });
  Handles handles(peer.Port(), "/quiet");
  ASSERT_NE(handles.webSocket, nullptr);
  // Starts at a value the test does not accept, so the 0 expected below can only come from the
  // receive.
  std::atomic<int> result{-1};
  std::atomic<DWORD> error{0};
  std::thread receiver([&] {
    char buffer[16];
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    result = HttpWebSocketReceive(handles.webSocket, buffer, sizeof buffer, &read, &type);
    error = inet::GetLastError();
  });
  ASSERT_TRUE(inet::InternetCloseHandle(handles.webSocket));
  receiver.join();
  // Cleared only after the join, since the receiver reads this field; left set, the destructor
  // would close the handle a second time.
  handles.webSocket = nullptr;
  EXPECT_EQ(result.load(), 0);
  // Closed while it waited, or before it began.
  EXPECT_TRUE(error == ERROR_INTERNET_OPERATION_CANCELLED || error == ERROR_INVALID_HANDLE) << error;
}

TEST(WsEntriesThreads, OneThreadSendsWhileAnotherReceives) {
  vek::test::ChildPeer peer(vek::test::WsPeerCommand());
  if (!peer.Started() || peer.Port() == 0) GTEST_SKIP() << "python3-websockets peer did not start";
  Handles handles(peer.Port(), "/echo");
  ASSERT_NE(handles.webSocket, nullptr);
  constexpr int kMessages = 200;
  std::atomic<bool> sendFailed{false};
  std::thread sender([&] {
    std::string payload = vek::test::Pattern(3000);
    for (int i = 0; i < kMessages; ++i)
      if (!HttpWebSocketSend(handles.webSocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, payload.data(),
                             static_cast<DWORD>(payload.size())))
        sendFailed = true;
  });
  int received = 0;
  // 4096 bytes leave room for a whole 3000-byte message, so one receive can return it complete, as
  // the checks on type and content demand.
  std::string buffer(4096, '\0');
  while (received < kMessages) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    if (!HttpWebSocketReceive(handles.webSocket, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &type)) break;
    ASSERT_EQ(type, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE);
    ASSERT_EQ(std::string(buffer.data(), read), vek::test::Pattern(3000));
    ++received;
  }
  sender.join();
  EXPECT_FALSE(sendFailed.load());
  EXPECT_EQ(received, kMessages);
}
