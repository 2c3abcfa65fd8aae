// The small server over real loopback connections: Python's http.client as a child and raw
// scripted clients; the fixed answers, the handler's flags, the time-out, the listening address
// and the bound on connections served at once.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httpserver.h>

#include "http/server/sh_server.h"
#include "tests/http/server/http_server_test_support.h"
#include "tests/support/child_peer.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_sockets.h"

namespace {

using vek::test::Descriptor;

// Answers 200 with "<method name> <command>"; "/missing" is left unhandled, "/stop" stops the
// server, "/wait" blocks until the gate opens.
struct EchoData : VEKSysSHRequestHandlerData {
  // Guards open and waiting, which handlers on several connection threads and the test thread
  // touch at the same time.
  std::mutex mutex;
  std::condition_variable opened;
  // Starts open, so "/wait" answers at once unless a test closes the gate first.
  bool open = true;
  int waiting = 0;
  // Wakes every waiter, since many "/wait" handlers can block on the one condition variable.
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

// Runs on the connection threads, several at a time, so apart from the gate in data it works on
// locals only. It returns 0 on both paths and tells the server about special cases through
// *notHandled and *stop.
long EchoHandler(VEKSysSHRequest* request, VEKSockets* socket, int* notHandled, int* stop,
                 VEKSysSHRequestHandlerData* raw) {
  auto* data = static_cast<EchoData*>(raw);
  // Zero-filled, so the buffer reads as an empty string if GetCommand writes nothing; length is
  // not used afterwards.
  char command[256] = {};
  int length = 0;
  request->GetCommand(command, sizeof command, &length);
  const std::string path = command;
  if (path == "/missing") {
    *notHandled = 1;
    // Leaves before EasyAnswer, so nothing has been written and the server can send its own 404
    // for the request.
    return 0;
  }
  if (path == "/wait") {
    // wait_for releases this lock while it blocks, which lets further "/wait" handlers in and lets
    // Open() take the mutex.
    std::unique_lock lock(data->mutex);
    ++data->waiting;
    // The limit of 60 seconds keeps a test that fails before opening the gate from blocking its
    // handlers for good. The result is ignored: the answer goes out either way.
    data->opened.wait_for(lock, std::chrono::seconds(60), [&] { return data->open; });
  }
  // Only raises the flag and then falls through, so the client that asks for the stop still gets
  // its 200.
  if (path == "/stop") *stop = 1;
  const char* method = request->GetMethod();
  // For "GET /hello?x=1" this gives "GET /hello", 10 bytes: the command arrives without its query.
  const std::string body = std::string(method != nullptr ? method : "?") + " " + path;
  VEKSockets* target = socket;
  int error = 0;
  VEKSysSHRequest::EasyAnswer(VEKSysSHStatus200, body.data(), body.size(), nullptr, VEKSysSHFlagSend, &target, &error);
  return 0;
}

// A server on 127.0.0.1 whose loop runs on a thread of the test's.
class RunningServer {
 public:
  // Without handler the loop ends on its own once no connection came for timeoutMs.
  explicit RunningServer(VEKSysSHRequestHandler handler, int timeoutMs = -1) : m_stoppable(handler != nullptr) {
    // Port 0 lets the system pick a free port, so tests do not collide on a fixed number.
    m_server = VEKSysSHServer::Create(0, nullptr);
    if (m_server == nullptr) return;
    // Read before the thread starts, so Port() is settled when the constructor returns. The socket
    // already listens after Create, and a client may connect before Loop runs.
    m_server->GetPort(&m_port);
    // Started in the constructor's body and not in the initializer list: the thread uses m_mutex,
    // m_ended, m_done and m_result, which are declared after m_loop and would not be initialized
    // yet.
    m_loop = std::thread([this, handler, timeoutMs] {
      // Written before m_done is set under the mutex, so whoever has seen m_done through
      // WaitForEnd also sees the result.
      m_result = m_server->Loop(handler, &data, timeoutMs);
      std::lock_guard lock(m_mutex);
      m_done = true;
      m_ended.notify_all();
    });
  }
  // Tears down in a fixed order: have the loop end, join its thread, let the connection threads
  // finish, then delete the server. A server that was never created started no thread and needs
  // none of this.
  ~RunningServer() {
    if (m_server == nullptr) return;
    // A limit of zero only asks whether the loop has ended already, as after a test that requested
    // "/stop" itself. A server without handler cannot be stopped by a request and is left to its
    // own time-out.
    if (m_stoppable && !WaitForEnd(std::chrono::seconds(0))) {
      // Ends the loop through its own stop request.
      Descriptor client = vek::test::ConnectLoopback(m_port);
      const std::string stop = "GET /stop HTTP/1.1\r\n\r\n";
      ::send(client.Get(), stop.data(), stop.size(), MSG_NOSIGNAL);
    }
    WaitForEnd(std::chrono::seconds(60));
    // Must come before the delete, since the thread is inside m_server->Loop, and before m_loop is
    // destroyed, since destroying a joinable std::thread terminates the process.
    m_loop.join();
    // The connection threads are detached: the handler data must outlive them.
    for (int i = 0; i < 3000 && vek::http::LiveServerConnections() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reached once no connection is live, or after 3000 rounds of 10 ms, about 30 seconds.
    delete m_server;
  }
  bool Ok() const { return m_server != nullptr && m_port != 0; }
  unsigned short Port() const { return m_port; }
  // Returns whether the loop has ended. The predicate is checked before any waiting, so an end
  // that was signalled earlier is not missed and a zero limit works as a poll.
  bool WaitForEnd(std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    return m_ended.wait_for(lock, limit, [&] { return m_done; });
  }
  // Takes no lock, so call it only after WaitForEnd returned true.
  int Result() const { return m_result; }

  // Loop receives its address for the handler; public so that a test can close and open the gate
  // while requests are running.
  EchoData data;

 private:
  bool m_stoppable;
  VEKSysSHServer* m_server = nullptr;
  unsigned short m_port = 0;
  std::thread m_loop;
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  // Stays -1 until Loop returns, which keeps "not ended" apart from the 0 of a normal end.
  int m_result = -1;
};

// Passes each request as one argument of the form "METHOD /path body" and returns the lines the
// child printed, one for each answer.
std::vector<std::string> PythonClient(unsigned short port, const std::vector<std::string>& requests) {
  std::vector<std::string> argv = {"python3", vek::test::SupportDirectory() + "/http_client_peer.py",
                                   std::to_string(port)};
  argv.insert(argv.end(), requests.begin(), requests.end());
  vek::test::ChildPeer child(argv, false);
  EXPECT_TRUE(child.Started());
  const std::string output = child.ReadToEnd();
  std::vector<std::string> lines;
  // Takes only text that ends in a newline: "a\nb\nc" gives "a" and "b", and a last line cut short
  // is dropped.
  for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(output.substr(at, end - at));
  return lines;
}

// ASSERT_EQ needs a void function, and a failure leaves only this helper, not the calling test.
// MSG_NOSIGNAL turns a write to a closed connection into an error result where SIGPIPE would end
// the process.
void SendRaw(const Descriptor& socket, const std::string& text) {
  ASSERT_EQ(::send(socket.Get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// One answer: the head up to its blank line and the Content-Length bytes after it; what came
// when the server closed first.
std::string ReadAnswer(const Descriptor& socket) {
  std::string text;
  char c;
  // Reads single bytes so that it stops exactly at the blank line; anything read beyond it would
  // be lost to the next call on the same connection.
  while (text.find("\r\n\r\n") == std::string::npos) {
    pollfd fd{socket.Get(), POLLIN, 0};
    // The 20 seconds count anew for each byte. A time-out, an error and a close all return what
    // has arrived so far.
    if (::poll(&fd, 1, 20000) <= 0 || ::recv(socket.Get(), &c, 1, 0) != 1) return text;
    text += c;
  }
  const std::string length = vek::test::ScriptedPeer::HeaderValue(text, "Content-Length");
  // An empty header value converts to 0, and then the head alone is returned.
  for (size_t missing = std::strtoul(length.c_str(), nullptr, 10); missing > 0; --missing) {
    pollfd fd{socket.Get(), POLLIN, 0};
    if (::poll(&fd, 1, 20000) <= 0 || ::recv(socket.Get(), &c, 1, 0) != 1) break;
    text += c;
  }
  return text;
}

TEST(SimpleServer, AnswersThroughHttpClient) {
  RunningServer server(&EchoHandler);
  ASSERT_TRUE(server.Ok());
  const std::vector<std::string> lines =
      PythonClient(server.Port(), {"GET /hello?x=1", "POST /up 0123456789", "BREW /pot", "GET /missing", "PUT /p ab"});
  // Each line is status, reason, length and body. The refused BREW and the unhandled "/missing" do
  // not keep the later PUT from being answered.
  const std::vector<std::string> expected = {
      "200|OK|10|b'GET /hello'", "200|OK|8|b'POST /up'",
      "400|Bad Request|33|b'Bad request or unsupported method'", "404|Not Found|9|b'Not found'",
      "200|OK|6|b'PUT /p'"};
  EXPECT_EQ(lines, expected);
}

TEST(SimpleServer, FixedAnswersOnTheWire) {
  struct Case {
    const char* request;
    // False runs the server with a null handler, where even a valid GET is answered with 501.
    bool handler;
    const char* answerStart;
    const char* body;
  } cases[] = {
      {"BREW / HTTP/1.1\r\n\r\n", true, "HTTP/1.1 400 Bad Request\r\n", "Bad request or unsupported method"},
      {"CONNECT backend:443 HTTP/1.1\r\nHost: backend:443\r\n\r\n", true, "HTTP/1.1 400 Bad Request\r\n",
       "Bad request or unsupported method"},
      {"GET /missing HTTP/1.1\r\n\r\n", true, "HTTP/1.1 404 Not Found\r\n", "Not found"},
      {"GET / HTTP/1.1\r\n\r\n", false, "HTTP/1.1 501 Not Implemented\r\n", "Not implemented"},
      {"DELETE /x HTTP/1.1\r\n\r\n", false, "HTTP/1.1 501 Not Implemented\r\n", "Not implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A null handler offers no "/stop", so that loop gets 2000 ms to end on its own; -1 leaves the
    // other to the stop request of the destructor.
    RunningServer server(c.handler ? &EchoHandler : nullptr, c.handler ? -1 : 2000);
    ASSERT_TRUE(server.Ok());
    Descriptor client = vek::test::ConnectLoopback(server.Port());
    SendRaw(client, c.request);
    const std::string answer = ReadAnswer(client);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << answer;
    // The 4 skips the blank line itself. ReadAnswer took exactly Content-Length bytes, so a wrong
    // length would show here as a cut or missing body.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body);
    // The connection stays open for the next request.
    SendRaw(client, c.request);
    EXPECT_EQ(ReadAnswer(client).rfind(c.answerStart, 0), 0u);
  }
}

TEST(SimpleServer, ConnectInProxyModeWithoutSecuredSocketsIsRefusedAndServingGoesOn) {
  vek::test::HttpSettings settings;
  settings.Set("QELSysProxyMode", "1");
  // Neither file exists, so proxy mode is on but there is no certificate to secure a connection
  // with.
  VEKSysSHServer::SetCertificate("/nonexistent/cert.pem", "/nonexistent/key.pem");
  RunningServer server(&EchoHandler);
  ASSERT_TRUE(server.Ok());
  Descriptor client = vek::test::ConnectLoopback(server.Port());
  SendRaw(client, "CONNECT backend:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadAnswer(client).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  // Goes over the same connection, to show that the refused CONNECT did not cost the client its
  // socket.
  SendRaw(client, "GET /after HTTP/1.1\r\n\r\n");
  const std::string answer = ReadAnswer(client);
  EXPECT_NE(answer.find("GET /after"), std::string::npos) << answer;
  EXPECT_FALSE(server.WaitForEnd(std::chrono::seconds(0)));
  // The certificate is set through a static call and not on one server, so it is cleared for the
  // tests that follow.
  VEKSysSHServer::SetCertificate(nullptr, nullptr);
}

TEST(SimpleServer, HandlerStopEndsTheLoopAfterItsConnection) {
  RunningServer server(&EchoHandler);
  ASSERT_TRUE(server.Ok());
  Descriptor client = vek::test::ConnectLoopback(server.Port());
  SendRaw(client, "GET /stop HTTP/1.1\r\n\r\n");
  EXPECT_NE(ReadAnswer(client).find("GET /stop"), std::string::npos);
  ASSERT_TRUE(server.WaitForEnd(std::chrono::seconds(30)));
  EXPECT_EQ(server.Result(), 0);
  EXPECT_TRUE(vek::http::ServerStopRequested());
  // The connection was closed by the server.
  char c;
  // A close reads as 0 and a reset as -1; a value of 1 would mean a stray byte after the answer.
  EXPECT_LE(::recv(client.Get(), &c, 1, 0), 0);
}

TEST(SimpleServer, NoClientWithinTheTimeOut) {
  // Built without RunningServer so that Loop runs on this thread, between the start and the end of
  // the capture.
  VEKSysSHServer* server = VEKSysSHServer::Create(0, nullptr);
  ASSERT_NE(server, nullptr);
  testing::internal::CaptureStdout();
  // The null data is never dereferenced: no client connects, so EchoHandler is not called.
  const int result = server->Loop(&EchoHandler, nullptr, 200);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timeout Server reached\n");
  // Running out of time returns the same 0 as a requested stop, so the result alone does not tell
  // them apart.
  EXPECT_EQ(result, 0);
  delete server;
}

// The listening sockets of /proc/net/tcp as "address:port" in its hexadecimal form.
bool ListensOn(const char* hexAddress, unsigned short port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "%s:%04X", hexAddress, port);
  std::string line;
  while (std::getline(table, line))
    if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  return false;
}

TEST(SimpleServer, CreateWithoutInterfaceListensOnLoopbackOnly) {
  // Null and the empty string must both fall back to loopback, not to all interfaces.
  for (const char* interface : {static_cast<const char*>(nullptr), ""}) {
    VEKSysSHServer* server = VEKSysSHServer::Create(0, interface);
    ASSERT_NE(server, nullptr);
    unsigned short port = 0;
    ASSERT_EQ(server->GetPort(&port), S_OK);
    EXPECT_NE(port, 0);
    EXPECT_TRUE(ListensOn("0100007F", port));
    EXPECT_FALSE(ListensOn("00000000", port));
    EXPECT_EQ(server->GetPort(nullptr), E_FAIL);
    // The preset 7 shows that the call leaves its output alone when it returns -1.
    int count = 7;
    EXPECT_EQ(server->GetNbOfClients(&count), -1);
    EXPECT_EQ(count, 7);
    delete server;
  }
  // All interfaces are served only when the caller names 0.0.0.0.
  VEKSysSHServer* named = VEKSysSHServer::Create(0, "0.0.0.0");
  ASSERT_NE(named, nullptr);
  unsigned short port = 0;
  named->GetPort(&port);
  EXPECT_TRUE(ListensOn("00000000", port));
  delete named;
}

TEST(SimpleServer, CreateOnAPortInUseFails) {
  uint16_t port = 0;
  // Has to stay alive past Create, as the port is in use only while this descriptor holds it.
  Descriptor taken = vek::test::BoundLoopbackSocket(&port);
  ASSERT_GE(taken.Get(), 0);
  EXPECT_EQ(VEKSysSHServer::Create(port, "127.0.0.1"), nullptr);
}

TEST(SimpleServer, ServesAtMost64ConnectionsAtOnce) {
  RunningServer server(&EchoHandler);
  ASSERT_TRUE(server.Ok());
  {
    std::lock_guard lock(server.data.mutex);
    // Closed before the first client connects; otherwise early requests would finish and free
    // their places, and more than 64 of the 100 could be served.
    server.data.open = false;
  }
  std::vector<Descriptor> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(vek::test::ConnectLoopback(server.Port()));
    ASSERT_GE(clients.back().Get(), 0);
    SendRaw(clients.back(), "GET /wait HTTP/1.1\r\n\r\n");
  }
  // The connections beyond the bound are closed without an answer.
  std::vector<bool> closed(clients.size(), false);
  int closedCount = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // 100 clients less the bound of 64 leaves 36 to be closed. The 30 seconds here are shorter than
  // the 60 a handler waits at the gate, so held requests do not answer during the count.
  while (closedCount < 36 && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (closed[i]) continue;
      pollfd fd{clients[i].Get(), POLLIN, 0};
      // A zero time-out keeps the scan from blocking on the clients held at the gate. A closed
      // connection also polls as readable, which is how the refused ones are found.
      if (::poll(&fd, 1, 0) == 1) {
        char c;
        EXPECT_LE(::recv(clients[i].Get(), &c, 1, 0), 0);
        closed[i] = true;
        ++closedCount;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(closedCount, 36);
  EXPECT_EQ(vek::http::LiveServerConnections(), 64);
  // Opened only after the live count was checked, since the connections may end from here on.
  server.data.Open();
  int served = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    if (closed[i]) continue;
    if (ReadAnswer(clients[i]).find("GET /wait") != std::string::npos) ++served;
    clients[i].Reset();
  }
  EXPECT_EQ(served, 64);
}

}  // namespace
