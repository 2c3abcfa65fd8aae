// The Internet layer against libcurl's multi interface used directly, on the same loopback peer:
// 10,000 keep-alive GETs, and one 64 MiB body.
#ifdef VEKSYS_HAVE_CURL

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/http_bench_peer.h"
#include "bench/in_turns.h"
#include "platform/inet/internet.h"

namespace {

using bench_http::FastPeer;
using bench_http::kBigBody;
constexpr int kGets = 10000;

FastPeer& Peer() {
  static FastPeer* peer = new FastPeer();
  return *peer;
}

// Ours: a synchronous session of the layer (it waits on the completion thread's results).
struct Layer {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  Layer() {
    session = vek::platform::InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    connection = vek::platform::InternetConnectA(session, "127.0.0.1", Peer().Port(), nullptr, nullptr,
                                                 INTERNET_SERVICE_HTTP, 0, 0);
  }
  size_t Get(const char* path) {
    HINTERNET request = vek::platform::HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, 0, 0);
    size_t total = 0;
    if (vek::platform::HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
      static thread_local std::vector<char> buffer(1 << 16);
      DWORD read = 0;
      while (vek::platform::InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read) &&
             read != 0)
        total += read;
    }
    vek::platform::InternetCloseHandle(request);
    return total;
  }
};

// The peer: one easy handle on a multi handle, driven to the end of each transfer.
struct Curl : bench_http::CurlMulti {
  Curl() : CurlMulti("http://127.0.0.1:" + std::to_string(Peer().Port()), "") {}
};

void BM_InetKeepAliveGets_InTurns_CurlMulti(benchmark::State& state) {
  Layer layer;
  Curl curl;
  size_t ours = 0, theirs = 0;
  bench_turns::RunInTurns(
      state, [&] { for (int i = 0; i < kGets; ++i) ours += layer.Get("/s"); },
      [&] { for (int i = 0; i < kGets; ++i) theirs += curl.Get("/s"); });
  if (ours == 0 || ours != theirs) state.SkipWithError("the bodies differ");
}
BENCHMARK(BM_InetKeepAliveGets_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InetBigBody_InTurns_CurlMulti(benchmark::State& state) {
  Layer layer;
  Curl curl;
  bool same = true;
  bench_turns::RunInTurns(
      state, [&] { same = same && layer.Get("/big") == kBigBody; }, [&] { same = same && curl.Get("/big") == kBigBody; });
  if (!same) state.SkipWithError("a body came short");
}
BENCHMARK(BM_InetBigBody_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

#endif  // VEKSYS_HAVE_CURL
