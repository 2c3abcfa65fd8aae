// TCP transfers over loopback: 16 MiB frames through VEKSockets::Send/Receive against a plain
// send/recv loop on the same kind of connection, and 1-byte frame round trips against 1-byte
// plain echoes (a frame costs one send, and a look-ahead and a read to receive), apart and in turns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <veksys/sockets.h>

#include "bench/in_turns.h"

namespace {

constexpr size_t kBulk = 16u << 20;

// A connected pair of our objects on 127.0.0.1.
struct OurPair {
  VEKSocketConnector connector{0, 10, VEKSocketFamilyIPv4};
  VEKSockets client;
  std::unique_ptr<VEKSockets> server;
  explicit OurPair(bool noDelay = true) {
    connector.Declare("127.0.0.1");
    client.Connect(static_cast<unsigned short>(connector.GetPort()), "127.0.0.1");
    VEKSockets* accepted = nullptr;
    connector.Accept(&accepted);
    server.reset(accepted);
    if (!noDelay) return;
    client.SetOptions(VEKSocketOptionNoDelay);
    server->SetOptions(VEKSocketOptionNoDelay);
  }
};

// The same with plain BSD calls.
struct PlainPair {
  int client = -1;
  int server = -1;
  PlainPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    server = accept(listener, nullptr, nullptr);
    close(listener);
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~PlainPair() {
    close(client);
    close(server);
  }
};

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_Bulk16MiB_VEKSockets(benchmark::State& state) {
  OurPair pair;
  std::vector<char> out(kBulk, 'x'), in(kBulk);
  for (auto _ : state) {
    std::thread sender([&] { pair.client.Send(out.data(), static_cast<unsigned int>(out.size())); });
    unsigned int length = 0;
    if (pair.server->Receive(in.data(), static_cast<unsigned int>(in.size()), &length) != VEKSockOK)
      state.SkipWithError("receive failed");
    sender.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
}
BENCHMARK(BM_Bulk16MiB_VEKSockets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bulk16MiB_PlainLoop(benchmark::State& state) {
  PlainPair pair;
  std::vector<char> out(kBulk, 'x'), in(kBulk);
  for (auto _ : state) {
    std::thread sender([&] { SendAll(pair.client, out.data(), out.size()); });
    if (!RecvAll(pair.server, in.data(), in.size())) state.SkipWithError("receive failed");
    sender.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
}
BENCHMARK(BM_Bulk16MiB_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The echo side of a round trip, until the frame "q".
void OurEcho(VEKSockets& server) {
  char c = 0;
  unsigned int length = 0;
  while (server.Receive(&c, 1, &length) == VEKSockOK && c != 'q') server.Send(&c, 1);
}

void PlainEcho(int server) {
  char c = 0;
  while (RecvAll(server, &c, 1) && c != 'q') SendAll(server, &c, 1);
}

// One 1-byte round trip; false when the echo fails.
bool OurTrip(OurPair& pair) {
  char c = 'a';
  unsigned int length = 0;
  pair.client.Send(&c, 1);
  return pair.client.Receive(&c, 1, &length) == VEKSockOK;
}

bool PlainTrip(PlainPair& pair) {
  char c = 'a';
  SendAll(pair.client, &c, 1);
  return RecvAll(pair.client, &c, 1);
}

void StopOurEcho(OurPair& pair, std::thread& echo) {
  const char c = 'q';
  pair.client.Send(&c, 1);
  echo.join();
}

void StopPlainEcho(PlainPair& pair, std::thread& echo) {
  const char c = 'q';
  SendAll(pair.client, &c, 1);
  echo.join();
}

// Argument 1: TCP_NODELAY on both sides (as the plain peer); 0: the default, Nagle's algorithm on.
void BM_RoundTrip1Byte_VEKSockets(benchmark::State& state) {
  OurPair pair(state.range(0) != 0);
  std::thread echo([&] { OurEcho(*pair.server); });
  for (auto _ : state)
    if (!OurTrip(pair)) state.SkipWithError("echo failed");
  StopOurEcho(pair, echo);
}
BENCHMARK(BM_RoundTrip1Byte_VEKSockets)->Arg(1)->Arg(0)->UseRealTime();

void BM_RoundTrip1Byte_Plain(benchmark::State& state) {
  PlainPair pair;
  std::thread echo([&] { PlainEcho(pair.server); });
  for (auto _ : state)
    if (!PlainTrip(pair)) state.SkipWithError("echo failed");
  StopPlainEcho(pair, echo);
}
BENCHMARK(BM_RoundTrip1Byte_Plain)->UseRealTime();

// Ours (TCP_NODELAY) and the plain echo timed in turns, 200 round trips a run: their ratio in
// the same moments.
void BM_RoundTrip1ByteInTurns(benchmark::State& state) {
  constexpr int kTrips = 200;
  OurPair ours;
  PlainPair plain;
  std::thread ourEcho([&] { OurEcho(*ours.server); });
  std::thread plainEcho([&] { PlainEcho(plain.server); });
  bool failed = false;
  bench_turns::RunInTurns(
      state,
      [&] {
        for (int i = 0; i < kTrips; ++i) failed |= !OurTrip(ours);
      },
      [&] {
        for (int i = 0; i < kTrips; ++i) failed |= !PlainTrip(plain);
      });
  StopOurEcho(ours, ourEcho);
  StopPlainEcho(plain, plainEcho);
  if (failed) state.SkipWithError("echo failed");
}
BENCHMARK(BM_RoundTrip1ByteInTurns)->Name("BM_RoundTrip1ByteInTurns/veksys_plain")->UseRealTime();

// The least a frame needs in system calls, made directly: the header and payload in one send,
// and on receipt a look-ahead at the header (a frame above the capacity must stay unread) and one
// read of the whole frame. Against the plain 1-byte echo, this is the best ratio a frame can reach.
bool SendRawFrame(int fd, char c) {
  const char frame[5] = {0, 0, 0, 1, c};
  return SendAll(fd, frame, sizeof frame);
}

bool ReceiveRawFrame(int fd, char* c) {
  char frame[5];
  if (recv(fd, frame, 4, MSG_PEEK | MSG_WAITALL) != 4) return false;
  if (recv(fd, frame, sizeof frame, MSG_WAITALL) != static_cast<ssize_t>(sizeof frame)) return false;
  *c = frame[4];
  return true;
}

void RawFrameEcho(int server) {
  char c = 0;
  while (ReceiveRawFrame(server, &c) && c != 'q') SendRawFrame(server, c);
}

void BM_RoundTrip1ByteFloorInTurns(benchmark::State& state) {
  constexpr int kTrips = 200;
  PlainPair frames, plain;
  std::thread frameEcho([&] { RawFrameEcho(frames.server); });
  std::thread plainEcho([&] { PlainEcho(plain.server); });
  bool failed = false;
  bench_turns::RunInTurns(
      state,
      [&] {
        for (int i = 0; i < kTrips; ++i) {
          char c = 'a';
          failed |= !SendRawFrame(frames.client, c) || !ReceiveRawFrame(frames.client, &c);
        }
      },
      [&] {
        for (int i = 0; i < kTrips; ++i) failed |= !PlainTrip(plain);
      });
  SendRawFrame(frames.client, 'q');
  frameEcho.join();
  StopPlainEcho(plain, plainEcho);
  if (failed) state.SkipWithError("echo failed");
}
BENCHMARK(BM_RoundTrip1ByteFloorInTurns)->Name("BM_RoundTrip1ByteFloorInTurns/frame_plain")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
