// A scripted raw HTTP peer on 127.0.0.1 for client tests: it accepts connections on its own
// thread, reads each request whole (headers, then a Content-Length or chunked body), records its
// bytes, and sends the next scripted answer; an answer may close the connection afterwards or
// stall (never answer), or be made from the request and end HTTP on the connection (an upgrade:
// what follows is not read as requests). Stops with its owner.
#pragma once

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_sockets.h"

namespace vek::test {

class ScriptedPeer {
 public:
  struct Reply {
    std::string bytes;
    bool close = false;  // close the connection once sent
    bool stall = false;  // send nothing and keep the connection open
    std::function<std::string(const std::string& request)> make;  // builds the bytes from the request
  };
  struct Received {
    int connection;     // 1 for the first connection accepted
    std::string bytes;  // the request as it came, body included
  };

  ScriptedPeer() {
    m_listener = BoundLoopbackSocket(&m_port);
    if (m_listener.Get() >= 0) m_thread = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  uint16_t Port() const { return m_port; }

  void Answer(std::string bytes, bool close = false) { Push({std::move(bytes), close, false, {}}); }
  void Stall() { Push({{}, false, true, {}}); }
  // Answers with make(request) and reads nothing more of the connection, which stays open unless
  // close is set.
  void Upgrade(std::function<std::string(const std::string& request)> make, bool close = false) {
    Push({{}, close, false, std::move(make)});
  }

  // The requests received so far.
  std::vector<Received> Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  int Connections() const { return m_connections.load(); }
  // Waits until count requests have come (at most 20 s).
  bool WaitForRequests(size_t count) {
    std::unique_lock lock(m_mutex);
    return m_condition.wait_for(lock, std::chrono::seconds(20), [&] { return m_requests.size() >= count; });
  }

  static std::string Ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  }

 private:
  void Push(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(std::move(reply));
  }

  struct Client {
    Descriptor socket;
    int number;
    std::string pending;
    bool stalled = false;
  };

  void Serve() {
    std::vector<Client> clients;
    while (!m_stop) {
      std::vector<pollfd> fds;
      fds.push_back({m_listener.Get(), POLLIN, 0});
      for (auto& client : clients) fds.push_back({client.socket.Get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int accepted = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) clients.push_back({Descriptor(accepted), ++m_connections, {}, false});
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Client& client = clients[i - 1];
        char buffer[65536];
        const ssize_t got = ::recv(client.socket.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
          client.socket.Reset();
          continue;
        }
        client.pending.append(buffer, static_cast<size_t>(got));
        size_t length = 0;
        while (!client.stalled && (length = RequestLength(client.pending)) != 0) {
          Reply reply;
          const std::string request = client.pending.substr(0, length);
          {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({client.number, request});
            if (!m_replies.empty()) {
              reply = std::move(m_replies.front());
              m_replies.pop_front();
            } else {
              reply = {"HTTP/1.1 500 No Script\r\nContent-Length: 0\r\n\r\n", false, false, {}};
            }
            m_condition.notify_all();
          }
          client.pending.erase(0, length);
          if (reply.stall) {
            client.stalled = true;
            break;
          }
          if (reply.make) {
            SendAll(client.socket.Get(), reply.make(request));
            client.stalled = true;
            if (reply.close) client.socket.Reset();
            break;
          }
          SendAll(client.socket.Get(), reply.bytes);
          if (reply.close) {
            client.socket.Reset();
            break;
          }
        }
      }
      std::erase_if(clients, [](const Client& c) { return c.socket.Get() < 0; });
    }
  }

  static void SendAll(int socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // The length of the first whole request in text, 0 while it is incomplete.
  static size_t RequestLength(const std::string& text) {
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    const std::string head = text.substr(0, end + 2);
    size_t body = end + 4;
    if (HeaderValue(head, "Transfer-Encoding").find("chunked") != std::string::npos) {
      size_t at = body;
      for (;;) {
        const size_t line = text.find("\r\n", at);
        if (line == std::string::npos) return 0;
        const size_t size = std::strtoul(text.c_str() + at, nullptr, 16);
        at = line + 2;
        if (size == 0) {
          const size_t trailer = text.find("\r\n", at);
          return trailer == std::string::npos ? 0 : trailer + 2;
        }
        if (text.size() < at + size + 2) return 0;
        at += size + 2;
      }
    }
    const std::string length = HeaderValue(head, "Content-Length");
    const size_t size = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
    return text.size() >= body + size ? body + size : 0;
  }

 public:
  // The value of a header in a header block (case-insensitive name), or "".
  static std::string HeaderValue(const std::string& head, const std::string& name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (head.size() > at + name.size() && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
          head[at + name.size()] == ':') {
        size_t start = at + name.size() + 1;
        while (start < head.size() && head[start] == ' ') ++start;
        return head.substr(start, head.find("\r\n", start) - start);
      }
    }
    return "";
  }

 private:
  Descriptor m_listener;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::deque<Reply> m_replies;
  std::vector<Received> m_requests;
};

}  // namespace vek::test
