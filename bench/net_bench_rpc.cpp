// Local RPC round trips of 100-byte messages against a plain socket loop that makes the same
// connection per request with the same frames and close, and the peer check on its own.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <veksys/rpc.h>
#include <veksys/sockets.h>

#include "platform/net/peer_user.h"

namespace {

const std::string kMessage(99, 'm');  // 99 bytes and the NUL

// Sends the request's own message back with 0. Action 1 also sets the flag to -1 after the answer
// is filled in; the benchmark sends that action last, to end the listening thread.
void EchoOrStop(QELSysRpcData* request, QELSysRpcData* answer, int* flag) {
  answer->Set(0, request->GetMessageW());
  if (request->GetAction() == 1) *flag = -1;
}

void BM_RpcRoundTrip100_QELSysRpc(benchmark::State& state) {
  const int port = QELSysRpcGetFreePortNumber();
  std::thread server([port] { QELSysRpcServerListen(port, EchoOrStop); });
  void* client = nullptr;
  QELSysRpcClientNew(&client, port);
  QELSysRpcData request, answer;
  request.Set(5, kMessage.c_str());
  while (QELSysRpcClientRequest(client, &request, &answer) != 0) std::this_thread::yield();  // until it listens
  for (auto _ : state) {
    if (QELSysRpcClientRequest(client, &request, &answer) != 0) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(answer.GetMessageW());
  }
  // Must come before the join, which waits for QELSysRpcServerListen to return.
  request.Set(1, "stop");
  QELSysRpcClientRequest(client, &request, &answer);
  QELSysRpcClientDelete(&client);
  server.join();
}
BENCHMARK(BM_RpcRoundTrip100_QELSysRpc)->UseRealTime();

// The conversation with plain calls: a 4-byte big-endian length before each payload.
bool SendFrame(int fd, const void* payload, uint32_t length) {
  // A length of 108 goes out as the bytes 0, 0, 0, 108.
  const uint32_t header = htonl(length);
  return send(fd, &header, 4, MSG_NOSIGNAL) == 4 &&
         send(fd, payload, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// Fails on a short read or a frame longer than capacity. In the second case length already holds
// the announced size and the payload stays unread.
bool ReceiveFrame(int fd, void* payload, uint32_t capacity, uint32_t* length) {
  uint32_t header = 0;
  if (recv(fd, &header, 4, MSG_WAITALL) != 4) return false;
  *length = ntohl(header);
  // The capacity test comes first, so recv never writes past the end of payload.
  return *length <= capacity && recv(fd, payload, *length, MSG_WAITALL) == static_cast<ssize_t>(*length);
}

// Each direction is two frames: the size as a 4-byte payload in host order, then the message
// itself. For a size of 108 that makes 4 + 4 + 4 + 108 = 120 bytes each way.
bool Exchange(int fd, const char* raw, uint32_t size, char* in, uint32_t capacity) {
  uint32_t got = 0, announced = 0;
  return SendFrame(fd, &size, 4) && SendFrame(fd, raw, size) && ReceiveFrame(fd, &announced, 4, &got) &&
         ReceiveFrame(fd, in, capacity, &got);
}

void BM_RpcRoundTrip100_PlainLoop(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 10);
  socklen_t length = sizeof address;
  // Bound to port 0, the listener gets a port from the kernel; this writes it into address, which
  // the client's connects then use.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    char buffer[256];
    while (!stop) {
      pollfd entry{listener, POLLIN, 0};
      // The timeout lets the thread look at stop again without a connection. After the last
      // request the join can therefore take up to a second, outside the timed loop.
      if (poll(&entry, 1, 1000) <= 0) continue;
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int on = 1;
      // A frame is two sends, and Nagle's algorithm could hold back the second until the first is
      // acknowledged.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      uint32_t size = 0, got = 0;
      if (ReceiveFrame(fd, &size, 4, &got) && ReceiveFrame(fd, buffer, sizeof buffer, &got)) {
        SendFrame(fd, &size, 4);
        SendFrame(fd, buffer, size);
      }
      close(fd);
    }
  });
  char raw[256];
  // Two 4-byte fields, then the text with its NUL: 8 + 99 + 1 = 108.
  const uint32_t size = static_cast<uint32_t>(8 + kMessage.size() + 1);
  // The same 5 as in the request above, and the text's length with the NUL, 100.
  const int32_t fields[2] = {5, static_cast<int32_t>(kMessage.size() + 1)};
  std::memcpy(raw, fields, 8);
  std::memcpy(raw + 8, kMessage.c_str(), kMessage.size() + 1);
  char in[256];
  for (auto _ : state) {
    // A new connection for each request is part of what is measured, so connect and close stay
    // inside the loop.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !Exchange(fd, raw, size, in, sizeof in))
      state.SkipWithError("exchange failed");
    close(fd);
    benchmark::DoNotOptimize(in);
  }
  stop = true;
  server.join();
  // Closed after the join, since the server thread polls this descriptor until it ends.
  close(listener);
}
BENCHMARK(BM_RpcRoundTrip100_PlainLoop)->UseRealTime();

// What the server's peer check adds to each connection.
void BM_RpcPeerCheck(benchmark::State& state) {
  VEKSocketConnector connector(0, 10, VEKSocketFamilyIPv4);
  connector.Declare("127.0.0.1");
  VEKSockets client;
  client.Connect(static_cast<unsigned short>(connector.GetPort()), "127.0.0.1");
  VEKSockets* accepted = nullptr;
  connector.Accept(&accepted);
  const int fd = accepted->GetHandler();
  // One accepted connection is checked over and over, so the cost of connecting stays out of the
  // figure.
  for (auto _ : state) benchmark::DoNotOptimize(vek::platform::PeerIsSameUser(fd));
  // The object Accept hands out belongs to the caller; fd is not used after this.
  delete accepted;
}
BENCHMARK(BM_RpcPeerCheck)->UseRealTime();

}  // namespace
