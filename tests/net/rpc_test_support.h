// Fixtures of the RPC tests: a real server on its own thread, a scripted peer that records the
// client's bytes, and raw connections that speak the frames by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/rpc.h>
#include <veksys/sockets.h>

namespace vek::test {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

inline std::string Little32(uint32_t v) {
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>(v >> 24)});
}

inline std::string Big32(uint32_t v) {
  return Bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>(v & 0xFF)});
}

// Both frames of a record whose raw form is raw, as they go on the wire.
inline std::string RecordFrames(const std::string& raw) {
  return Big32(4) + Little32(static_cast<uint32_t>(raw.size())) + Big32(static_cast<uint32_t>(raw.size())) + raw;
}

inline std::string RawOf(QELSysRpcData& record) {
  unsigned int size = 0;
  record.GetToRawData(nullptr, &size);
  std::string raw(size, '\0');
  record.GetToRawData(reinterpret_cast<unsigned char*>(raw.data()), nullptr);
  return raw;
}

// A raw client connection to 127.0.0.1:port; connected() tells whether it got there.
struct RawConnection {
  VEKSockets socket;
  bool connected = false;
  explicit RawConnection(int port) {
    connected = socket.Connect(static_cast<unsigned short>(port), "127.0.0.1") == VEKSockOK;
  }
  bool Write(const std::string& bytes) { return socket.BasicSend(bytes.data(), static_cast<unsigned>(bytes.size())) == VEKSockOK; }
  // True when the peer closed the connection without sending anything more.
  bool ClosedUnanswered() {
    char byte = 0;
    return socket.BasicReceive(&byte, 1, 0) != VEKSockOK;
  }
};

// Waits until something listens on 127.0.0.1:port (the server thread declares asynchronously);
// the probe connections it leaves are closed unanswered by the server.
inline bool WaitListening(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    RawConnection probe(port);
    if (probe.connected) return true;
    std::this_thread::yield();
  }
  return false;
}

// QELSysRpcServerListen with the default break callback on a thread of its own; the destructor
// stops it with the break request when it still runs. A server that does not stop within
// kStopBound of its break fails the test and is left behind, rather than hang the program.
class DefaultServer {
 public:
  static constexpr std::chrono::seconds kStopBound{30};

  DefaultServer() : m_port(QELSysRpcGetFreePortNumber()), m_state(std::make_shared<State>()) {
    m_thread = std::thread([port = m_port, state = m_state] {
      QELSysRpcServerListen(port, static_cast<QELSysRpcCallback>(QELSysRpcDefaultBreakCallback));
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->changed.notify_all();
    });
    m_listening = WaitListening(m_port);
  }
  ~DefaultServer() {
    if (!Done()) Break();
    Join();
  }
  int Port() const { return m_port; }
  bool Listening() const { return m_listening; }
  bool Done() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->done;
  }
  // Sends the break request; the answer's action and message through the pointers.
  int Break(QELSysRpcData* answer = nullptr) {
    void* client = nullptr;
    QELSysRpcClientNew(&client, m_port);
    QELSysRpcData request, own;
    request.Set(1, "-b-");
    const int rc = QELSysRpcClientRequest(client, &request, answer != nullptr ? answer : &own);
    QELSysRpcClientDelete(&client);
    return rc;
  }
  // Waits up to kStopBound for the server to return.
  void Join() {
    if (!m_thread.joinable()) return;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const bool stopped = m_state->changed.wait_for(lock, kStopBound, [this] { return m_state->done; });
    lock.unlock();
    if (stopped) {
      m_thread.join();
    } else {
      ADD_FAILURE() << "the RPC server on port " << m_port << " did not stop within " << kStopBound.count()
                    << " s of its break request";
      m_thread.detach();
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  int m_port;
  bool m_listening = false;
  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

// A scripted peer on "localhost" (both loop-back families): for each accepted connection it
// reads the size frame and the record frame it announces, records the bytes, sends the next
// scripted reply and closes.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replies) : m_replies(std::move(replies)) {
    m_listening = m_connector.Declare("localhost") == VEKSockOK;
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() { m_thread.join(); }
  int Port() { return m_connector.GetPort(); }
  bool Listening() const { return m_listening; }
  // The bytes of each connection, after the peer served every scripted reply.
  std::vector<std::string> Received() {
    m_thread.join();
    m_thread = std::thread([] {});
    return m_received;
  }

 private:
  void Run() {
    if (!m_listening) return;
    for (const std::string& reply : m_replies) {
      VEKSockets* accepted = nullptr;
      if (m_connector.Accept(&accepted) != VEKSockOK) return;
      std::unique_ptr<VEKSockets> connection(accepted);
      std::string got(8, '\0');
      if (connection->BasicReceive(got.data(), 8, 0) == VEKSockOK) {
        const uint32_t size = static_cast<unsigned char>(got[4]) | static_cast<unsigned char>(got[5]) << 8 |
                              static_cast<unsigned char>(got[6]) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(got[7])) << 24;
        std::string record(4 + size, '\0');
        if (size < (1u << 20) && connection->BasicReceive(record.data(), 4 + size, 0) == VEKSockOK) got += record;
      }
      m_received.push_back(got);
      connection->BasicSend(reply.data(), static_cast<unsigned>(reply.size()));
    }
  }

  VEKSocketConnector m_connector{0, 10, VEKSocketFamilyAny};
  bool m_listening = false;
  std::vector<std::string> m_replies;
  std::vector<std::string> m_received;
  std::thread m_thread;
};

}  // namespace vek::test
