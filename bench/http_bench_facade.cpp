// 10,000 GETs through VEKHttpClient (driver choice by scheme, flags, the request loop) against the
// same driver's Get called directly, over the scripted transport, timed in turns.
#include <benchmark/benchmark.h>

#include <veksys/httpclient.h>

#include <cstdlib>
#include <string>

#include "bench/in_turns.h"
#include "http/drivers/driver_builders.h"
#include "tests/support/scripted_transport.h"

namespace {

constexpr int kRequests = 10000;
constexpr char kUrl[] = "http://bench.local/item?id=1";

// Serves the same answer to every request.
class RepeatingDriver : public vek::test::ScriptedTransportDriver {
 public:
  RepeatingDriver() : ScriptedTransportDriver({}, 'W') {}
  // Plays the server: closing the request puts the answer's head and body in place without a
  // network. The m_requestClosed guard makes a second call for the same request return at once, so
  // the answer is not stored twice.
  long CloseRequest() override {
    static const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: keep-alive\r\n\r\n";
    if (m_requestClosed) return 0;
    m_requestClosed = true;
    StoreAnswerHeaders(head.data(), head.size());
    // These 12 bytes must agree with the Content-Length in the head above.
    SetBodyLeft("hello, bench");
    sent.clear();  // the record of each request would grow without bound
    return 0;
  }
};

VEKHttpDriverBase* BuildRepeating(const char*, short, short) { return new RepeatingDriver(); }

// The loop both sides share, so they differ only in the call passed in. With result 0 and 12 bytes
// each time, a run sums to 10000 * 12 = 120000.
size_t Gets(auto&& get) {
  size_t sum = 0;
  for (int i = 0; i < kRequests; ++i) {
    char* body = nullptr;
    int length = 0, keepAlive = 0;
    sum += static_cast<size_t>(get(&body, &length, &keepAlive)) + static_cast<size_t>(length);
    std::free(body);
  }
  return sum;
}

void Ours() {
  VEKHttpClient client;
  benchmark::DoNotOptimize(Gets([&](char** body, int* length, int* keepAlive) {
    return client.Get(kUrl, 1, body, length, keepAlive);
  }));
}

void Peer() {
  // Made anew in each run, as Ours() makes a new client, so set-up counts on both sides.
  auto* driver = new RepeatingDriver();
  benchmark::DoNotOptimize(Gets([&](char** body, int* length, int* keepAlive) {
    return driver->Get(kUrl, 0x400000, body, length, keepAlive);
  }));
  driver->Release();
}

void BM_FacadeGet_InTurns_DriverGet(benchmark::State& state) {
  // Checked before the builder is replaced, so this early return leaves nothing to restore.
  if (std::getenv("HTTPDriver") != nullptr) {
    state.SkipWithError("HTTPDriver is set: the facade would choose another kind");
    return;
  }
  // Must come before the runs: the facade then gets its driver from BuildRepeating and no request
  // reaches the network.
  const vek::http::DriverBuilder previous = vek::http::SetDriverBuilderForTest('W', &BuildRepeating);
  bench_turns::RunInTurns(state, Ours, Peer);
  // The setting outlives this function, so the former builder is put back for whatever runs next
  // in the process.
  vek::http::SetDriverBuilderForTest('W', previous);
}
BENCHMARK(BM_FacadeGet_InTurns_DriverGet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
