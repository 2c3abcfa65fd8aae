// Messages written and read over a loopback TCP connection, side by side with plain send/recv
// moving the same bytes over another one, apart and timed in turns.
#include <veksys/sockets.h>
#include <veksys/thrmessage.h>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/in_turns.h"
#include "messaging/message_wire.h"

namespace {

// Rebuilt on the reader's side through this library's own factory; the base reads no data, but
// every byte still crosses the connection into the reader's block.
class BenchMessage : public VEKThrMessage {
 public:
  explicit BenchMessage(size_t size) : m_payload(size, 'b') {}
  const char* IsA() const override { return VEKSysThrMsgTTI::ClassName(); }
  int StreamData(void** data, int* length) override {
    *data = std::malloc(m_payload.size());
    std::memcpy(*data, m_payload.data(), m_payload.size());
    *length = static_cast<int>(m_payload.size());
    return 0;
  }

 private:
  std::string m_payload;
};

// Both ends sized so that one message fits the socket buffers: write then read on one thread.
constexpr int kBufferBytes = 1 << 20;

void SizeBuffers(int handle) {
  setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
  setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
}

struct Loopback {
  VEKSocketConnector connector{0, 10, 2};
  VEKSockets client;
  std::unique_ptr<VEKSockets> server;

  bool Open() {
    if (connector.Declare("127.0.0.1") != 0 || client.Connect(connector.GetPort(), "127.0.0.1") != 0) return false;
    VEKSockets* accepted = nullptr;
    if (connector.Accept(&accepted) != 0) return false;
    server.reset(accepted);
    SizeBuffers(client.GetHandler());
    SizeBuffers(server->GetHandler());
    return true;
  }
};

// One message written and read back whole; false when either side fails.
bool WriteRead(Loopback& loopback, BenchMessage& message) {
  if (VEKThrMessageWriteToSocket(&message, &loopback.client, 0) != 0) return false;
  VEKThrMessage* read = VEKThrMessageReadFromSocket(loopback.server.get());
  if (!read) return false;
  read->Release();
  return true;
}

void BM_MessageWriteRead(benchmark::State& state) {
  Loopback loopback;
  if (!loopback.Open()) return state.SkipWithError("no loopback connection");
  BenchMessage message(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    if (!WriteRead(loopback, message)) return state.SkipWithError("write or read failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

bool SendAll(int handle, const char* bytes, size_t size) {
  while (size) {
    const ssize_t sent = send(handle, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int handle, char* bytes, size_t size) {
  while (size) {
    const ssize_t got = recv(handle, bytes, size, 0);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The same bytes with one send and one receive loop, into a block allocated per message as the
// reader does.
struct PlainMessage {
  explicit PlainMessage(size_t size) {
    BenchMessage message(size);
    vek::messaging::EncodedMessage wire;
    wire.Encode(&message, 0);
    bytes = wire.Bytes();
  }
  std::string bytes;
};

bool PlainSendRecv(Loopback& loopback, const PlainMessage& message) {
  const std::string& bytes = message.bytes;
  if (!SendAll(loopback.client.GetHandler(), bytes.data(), bytes.size())) return false;
  char* block = static_cast<char*>(std::malloc(bytes.size()));
  const bool ok = ReceiveAll(loopback.server->GetHandler(), block, bytes.size());
  benchmark::DoNotOptimize(block);
  std::free(block);
  return ok;
}

void BM_PlainSendRecv(benchmark::State& state) {
  Loopback loopback;
  if (!loopback.Open()) return state.SkipWithError("no loopback connection");
  const PlainMessage message(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    if (!PlainSendRecv(loopback, message)) return state.SkipWithError("send or recv failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Ours and the plain calls timed in turns, 64 messages a run, each on a connection of its own:
// their ratio in the same moments (the figure is for a run pinned to two cores).
void BM_MessageWriteReadInTurns(benchmark::State& state) {
  constexpr int kMessages = 64;
  Loopback ours, plain;
  if (!ours.Open() || !plain.Open()) return state.SkipWithError("no loopback connection");
  BenchMessage message(static_cast<size_t>(state.range(0)));
  const PlainMessage plainMessage(static_cast<size_t>(state.range(0)));
  bool failed = false;
  bench_turns::RunInTurns(
      state,
      [&] {
        for (int i = 0; i < kMessages; ++i) failed |= !WriteRead(ours, message);
      },
      [&] {
        for (int i = 0; i < kMessages; ++i) failed |= !PlainSendRecv(plain, plainMessage);
      });
  if (failed) state.SkipWithError("write or read failed");
}

// The least the library's write and read can cost under their rules, made directly: the copy
// the message class's StreamData must hand over, the head (with the data's remainder) and the
// tail in calls of at most 65,472 bytes, then the 16-byte header read before the body's length
// is known and the body, in calls of the same bound, into a block allocated per message.
struct RuleFloor {
  explicit RuleFloor(size_t size) : payload(size, 'b') {
    BenchMessage message(size);
    vek::messaging::EncodedMessage wire;
    wire.Encode(&message, 0);
    head.assign(wire.Head(), wire.HeadSize());
    if (wire.TailSize() > 0) tail.assign(wire.Tail(), wire.TailSize());
  }
  std::string payload, head, tail;
};

constexpr size_t kCallBound = 65472;

bool ReceiveInCalls(int handle, char* bytes, size_t size) {
  while (size) {
    const ssize_t got = recv(handle, bytes, size < kCallBound ? size : kCallBound, MSG_WAITALL);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool FloorWriteRead(Loopback& loopback, const RuleFloor& floor) {
  void* copy = std::malloc(floor.payload.size());
  std::memcpy(copy, floor.payload.data(), floor.payload.size());
  benchmark::DoNotOptimize(copy);
  const int client = loopback.client.GetHandler();
  bool ok = true;
  if (floor.tail.empty()) {
    ok = SendAll(client, floor.head.data(), floor.head.size());
  } else {
    ok = send(client, floor.head.data(), floor.head.size(), MSG_NOSIGNAL | MSG_MORE) ==
             static_cast<ssize_t>(floor.head.size()) &&
         SendAll(client, floor.tail.data(), floor.tail.size());
  }
  std::free(copy);
  const int server = loopback.server->GetHandler();
  char header[16];
  const size_t body = floor.head.size() + floor.tail.size() - sizeof header;
  ok = ok && ReceiveInCalls(server, header, sizeof header);
  char* block = static_cast<char*>(std::malloc(body));
  ok = ok && ReceiveInCalls(server, block, body);
  benchmark::DoNotOptimize(block);
  std::free(block);
  return ok;
}

void BM_MessageRuleFloorInTurns(benchmark::State& state) {
  constexpr int kMessages = 64;
  Loopback floorLoopback, plain;
  if (!floorLoopback.Open() || !plain.Open()) return state.SkipWithError("no loopback connection");
  const RuleFloor floor(static_cast<size_t>(state.range(0)));
  const PlainMessage plainMessage(static_cast<size_t>(state.range(0)));
  bool failed = false;
  bench_turns::RunInTurns(
      state,
      [&] {
        for (int i = 0; i < kMessages; ++i) failed |= !FloorWriteRead(floorLoopback, floor);
      },
      [&] {
        for (int i = 0; i < kMessages; ++i) failed |= !PlainSendRecv(plain, plainMessage);
      });
  if (failed) state.SkipWithError("send or recv failed");
}

// Each size's pair runs back to back, so that both sides meet the same machine load (on a busy
// machine, run with --benchmark_repetitions and --benchmark_enable_random_interleaving=true).
BENCHMARK(BM_MessageWriteRead)->Arg(64 << 10);
BENCHMARK(BM_PlainSendRecv)->Arg(64 << 10);
BENCHMARK(BM_MessageWriteRead)->Arg(64);
BENCHMARK(BM_PlainSendRecv)->Arg(64);
BENCHMARK(BM_MessageWriteReadInTurns)->Name("BM_MessageWriteReadInTurns/veksys_plain")->Arg(64 << 10)->Arg(64);
BENCHMARK(BM_MessageRuleFloorInTurns)->Name("BM_MessageRuleFloorInTurns/floor_plain")->Arg(64 << 10)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
