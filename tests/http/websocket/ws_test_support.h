// WebSocket test helpers with peers: a channel over a loopback socket and the python3-websockets
// peer as a child process; the helpers without peers come along.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/http/websocket/ws_frames_support.h"
#include "tests/support/child_peer.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_sockets.h"

namespace vek::test {

// A blocking loopback connection; reads wait at most 20 s.
class SocketChannel : public vek::http::ws::Channel {
 public:
  explicit SocketChannel(uint16_t port) : m_socket(ConnectLoopback(port)) {}
  bool Open() const { return m_socket.Get() >= 0; }
  HRESULT ReadExact(void* buffer, size_t length) override {
    auto* out = static_cast<char*>(buffer);
    while (length != 0) {
      if (!m_extra.empty()) {
        const size_t take = std::min(length, m_extra.size());
        std::memcpy(out, m_extra.data(), take);
        m_extra.erase(0, take);
        out += take;
        length -= take;
        continue;
      }
      pollfd fd{m_socket.Get(), POLLIN, 0};
      if (::poll(&fd, 1, 20000) <= 0) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      const ssize_t got = ::recv(m_socket.Get(), out, length, 0);
      if (got <= 0) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
      out += got;
      length -= static_cast<size_t>(got);
    }
    return S_OK;
  }
  HRESULT WriteAll(const void* data, size_t length) override {
    const auto* in = static_cast<const char*>(data);
    while (length != 0) {
      const ssize_t sent = ::send(m_socket.Get(), in, length, MSG_NOSIGNAL);
      if (sent <= 0) return E_FAIL;
      in += sent;
      length -= static_cast<size_t>(sent);
    }
    return S_OK;
  }
  // Reads up to the blank line; what came after it stays for ReadExact.
  std::string ReadHead() {
    std::string text;
    char buffer[4096];
    while (text.find("\r\n\r\n") == std::string::npos) {
      pollfd fd{m_socket.Get(), POLLIN, 0};
      if (::poll(&fd, 1, 20000) <= 0) break;
      const ssize_t got = ::recv(m_socket.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return text;
    m_extra = text.substr(end + 4);
    return text.substr(0, end + 4);
  }

 private:
  Descriptor m_socket;
  std::string m_extra;
};

// The python3-websockets peer (tests/support/ws_peer.py).
inline std::vector<std::string> WsPeerCommand() {
  // Debian's interpreter: the one python3-websockets is installed for.
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return {python, SupportDirectory() + "/ws_peer.py"};
}

// The upgrade answer a conforming server gives to request, then extra bytes.
inline std::string SwitchingAnswer(const std::string& request, const std::string& extra, bool goodAccept = true) {
  const std::string key = ScriptedPeer::HeaderValue(request, "Sec-WebSocket-Key");
  const std::string accept =
      goodAccept ? vek::http::ws::AcceptFor(key) : vek::http::ws::AcceptFor(key + "x");
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept + "\r\n\r\n" + extra;
}

}  // namespace vek::test
