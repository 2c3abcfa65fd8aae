// The WebSocket functions over TLS (wss, the certificate checked) and through a forward proxy
// (tinyproxy), where the upgrade goes inside a CONNECT tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <veksys/httpwebsocket.h>
#include <veksys/netinfo.h>

#include "platform/inet/internet.h"
#include "platform/system/errors.h"
#include "tests/http/server/http_server_test_support.h"
#include "tests/http/websocket/ws_test_support.h"

namespace inet = vek::platform;

namespace {

// An echo through a session of the access type (with the proxy), secure or not: the message
// back, or the error number of the first step that failed.
std::string EchoThrough(DWORD access, const char* proxy, int port, bool secure) {
  HINTERNET session = inet::InternetOpenA("veksys-ws-proxy", access, proxy, nullptr, 0);
  HINTERNET connection = inet::InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                                nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = inet::HttpOpenRequestA(connection, "GET", "/echo", nullptr, nullptr, nullptr,
                                             secure ? INTERNET_FLAG_SECURE : 0, 0);
  std::string result;
  HINTERNET webSocket = nullptr;
  if (!inet::InternetSetOptionA(request, INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) ||
      !inet::HttpSendRequestW(request, nullptr, 0, nullptr, 0) ||
      (webSocket = HttpWebSocketCompleteUpgrade(request, 0)) == nullptr) {
    result = std::to_string(inet::GetLastError());
  } else {
    std::string payload = "through";
    char buffer[64];
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    if (HttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, payload.data(), 7) &&
        HttpWebSocketReceive(webSocket, buffer, sizeof buffer, &read, &type))
      result.assign(buffer, read);
    else
      result = std::to_string(inet::GetLastError());
    inet::InternetCloseHandle(webSocket);
  }
  for (HINTERNET handle : {request, connection, session}) inet::InternetCloseHandle(handle);
  return result;
}

}  // namespace

TEST(WsEntriesTls, SecureEchoNeedsATrustedCertificate) {
  vek::test::TestCa ca;
  ASSERT_TRUE(ca.Ok());
  std::vector<std::string> command = vek::test::WsPeerCommand();
  command.insert(command.end(), {"--cert", ca.Cert("good"), "--key", ca.Key("good")});
  vek::test::ChildPeer peer(command);
  if (!peer.Started() || peer.Port() == 0) GTEST_SKIP() << "python3-websockets peer did not start";
  vek::test::HttpSettings settings;
  // The system store does not know the test CA.
  EXPECT_EQ(EchoThrough(INTERNET_OPEN_TYPE_DIRECT, nullptr, peer.Port(), true),
            std::to_string(ERROR_INTERNET_INVALID_CA));
  settings.Set("SSL_CERT_FILE", ca.CaFile());
  EXPECT_EQ(EchoThrough(INTERNET_OPEN_TYPE_DIRECT, nullptr, peer.Port(), true), "through");
}

TEST(WsEntriesProxy, UpgradeGoesThroughATunnel) {
  if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  vek::test::ChildPeer peer(vek::test::WsPeerCommand());
  if (!peer.Started() || peer.Port() == 0) GTEST_SKIP() << "python3-websockets peer did not start";
  vek::test::TemporaryDirectory directory;
  uint16_t port = 0;
  std::unique_ptr<vek::test::ChildPeer> proxy = vek::test::StartTinyproxy(directory.Path(), &port);
  ASSERT_NE(proxy, nullptr);
  const std::string through = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(EchoThrough(INTERNET_OPEN_TYPE_PROXY, through.c_str(), peer.Port(), false), "through");
  // It went through the proxy: without it there is no connection.
  proxy.reset();
  EXPECT_EQ(EchoThrough(INTERNET_OPEN_TYPE_PROXY, through.c_str(), peer.Port(), false),
            std::to_string(ERROR_INTERNET_CANNOT_CONNECT));
}
