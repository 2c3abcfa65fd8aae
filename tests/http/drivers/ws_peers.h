// WebSocket peers on loopback for the drivers' tests: a raw one that answers the upgrade and
// records the client's bytes as they came, and a fixture with the python3-websockets peer.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/websocket/ws_test_support.h"
#include "tests/support/test_sockets.h"

namespace vek::test {

// A raw loopback peer: per connection it reads the handshake, answers it (101 with the matching
// accept unless told), sends the scripted server bytes, and records what the client sends up to
// the end of the connection, or up to the client's close frame, which it answers with its own
// (1000) before it closes (unless told to record up to the end of the connection).
class RawPeer {
 public:
  struct Connection {
    std::string head;
    std::string bytes;
  };
  explicit RawPeer(std::string serverBytes = "", bool goodAccept = true, bool answerClose = true)
      : m_serverBytes(std::move(serverBytes)), m_goodAccept(goodAccept), m_answerClose(answerClose) {
    m_listener = vek::test::BoundLoopbackSocket(&m_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~RawPeer() {
    m_stop = true;
    m_thread.join();
  }
  std::string Url(const char* path = "/x") const { return "ws://127.0.0.1:" + std::to_string(m_port) + path; }
  // The connections ended so far, waiting (at most 20 s) until count have.
  std::vector<Connection> Ended(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ended.size() >= count; });
    return m_ended;
  }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd fd{m_listener.Get(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      vek::test::Descriptor client(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.Get() < 0) continue;
      Connection connection;
      std::string in;
      char buffer[65536];
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      bool answered = false;
      while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        pollfd cfd{client.Get(), POLLIN, 0};
        if (::poll(&cfd, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        in.append(buffer, static_cast<size_t>(got));
        if (answered && m_answerClose && ClosedByClient(in)) {
          const std::string close("\x88\x02\x03\xE8", 4);
          ::send(client.Get(), close.data(), close.size(), MSG_NOSIGNAL);
          break;
        }
        if (!answered && in.find("\r\n\r\n") != std::string::npos) {
          const size_t end = in.find("\r\n\r\n") + 4;
          connection.head = in.substr(0, end);
          in.erase(0, end);
          const std::string answer = SwitchingAnswer(connection.head, m_serverBytes, m_goodAccept);
          ::send(client.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
          answered = true;
        }
      }
      connection.bytes = in;
      std::lock_guard lock(m_mutex);
      m_ended.push_back(std::move(connection));
      m_changed.notify_all();
    }
  }

  static bool ClosedByClient(const std::string& bytes) {
    for (const ClientFrame& frame : DecodeClientFrames(bytes))
      if ((frame.first & 0x0F) == 0x08) return true;
    return false;
  }

  std::string m_serverBytes;
  bool m_goodAccept;
  bool m_answerClose;
  vek::test::Descriptor m_listener;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Connection> m_ended;
};

// Tests against the python3-websockets peer (tests/support/ws_peer.py), skipped without it.
class WsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_peer = std::make_unique<ChildPeer>(WsPeerCommand());
    if (!m_peer->Started() || m_peer->Port() == 0) GTEST_SKIP() << "python3-websockets peer did not start";
  }
  std::string Url(const char* path) const { return "ws://127.0.0.1:" + std::to_string(m_peer->Port()) + path; }
  std::unique_ptr<ChildPeer> m_peer;
};

}  // namespace vek::test
