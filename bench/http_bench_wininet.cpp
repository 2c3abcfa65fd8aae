// The default driver, through the client facade with HTTPDriver unset, against libcurl's multi
// interface used directly, on the same loopback peers: 10,000 keep-alive GETs over HTTP and over
// HTTPS (a leaf of a test CA both trust). libcurl runs twice: as the other benchmarks use it (its
// short default request) and sending the driver's header lines, the same work for the wire.
#ifdef VEKSYS_HAVE_CURL

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <veksys/httpclient.h>

#include "bench/http_bench_peer.h"
#include "bench/in_turns.h"
#include "http/client/user_agent.h"
#include "platform/system/environ.h"
// The test CA of the tests (its SupportDirectory is not used here).
#ifndef VEKSYS_TEST_SUPPORT_DIR
#define VEKSYS_TEST_SUPPORT_DIR ""
#endif
#include "tests/support/child_peer.h"

namespace {

constexpr int kDriverGets = 10000;

vek::test::TestCa& Ca() {
  static vek::test::TestCa* ca = new vek::test::TestCa();
  return *ca;
}

bench_http::FastPeer& PlainPeer() {
  static bench_http::FastPeer* peer = new bench_http::FastPeer();
  return *peer;
}

bench_http::FastPeer& TlsPeer() {
  static bench_http::FastPeer* peer = new bench_http::FastPeer(Ca().Cert("good"), Ca().Key("good"));
  return *peer;
}

size_t ClientGets(VEKHttpClient& client, const std::string& url) {
  size_t total = 0;
  for (int i = 0; i < kDriverGets; ++i) {
    char* body = nullptr;
    int length = 0, keepAlive = 0;
    if (client.Get(url.c_str(), 0, &body, &length, &keepAlive) == 0) total += static_cast<size_t>(length);
    std::free(body);
  }
  return total;
}

enum class Wire { kCurlsOwn, kTheDrivers };

// Sets curl to send the driver's header lines, with the driver's own agent.
bool SendTheDriversHeaders(benchmark::State& state, bench_http::CurlMulti& curl) {
  char* agent = VEKHttpBuildUserAgent('W', nullptr, 0);
  if (agent == nullptr) {
    state.SkipWithError("no user agent");
    return false;
  }
  curl.SendTheDriversHeaders(agent);
  std::free(agent);
  return true;
}

void RunGets(benchmark::State& state, const std::string& scheme, bench_http::FastPeer& peer, const std::string& ca,
             Wire wire) {
  const std::string base = scheme + "://127.0.0.1:" + std::to_string(peer.Port());
  VEKHttpClient client;
  if (client.GetType() != 'W') {
    state.SkipWithError("the facade did not choose the default driver (is HTTPDriver set?)");
    return;
  }
  bench_http::CurlMulti curl(base, ca);
  if (wire == Wire::kTheDrivers && !SendTheDriversHeaders(state, curl)) return;
  size_t ours = 0, theirs = 0;
  bench_turns::RunInTurns(
      state, [&] { ours += ClientGets(client, base + "/s"); },
      [&] { for (int i = 0; i < kDriverGets; ++i) theirs += curl.Get("/s"); });
  if (ours == 0 || ours != theirs) state.SkipWithError("the bodies differ");
}

// libcurl sending the driver's header lines against libcurl as the other rows use it: what the
// request the driver must send costs libcurl itself, the floor under the driver's ratio.
void RunCurlWithTheDriversHeaders(benchmark::State& state, const std::string& scheme, bench_http::FastPeer& peer,
                                  const std::string& ca) {
  const std::string base = scheme + "://127.0.0.1:" + std::to_string(peer.Port());
  bench_http::CurlMulti same(base, ca), plain(base, ca);
  if (!SendTheDriversHeaders(state, same)) return;
  size_t ours = 0, theirs = 0;
  bench_turns::RunInTurns(
      state, [&] { for (int i = 0; i < kDriverGets; ++i) ours += same.Get("/s"); },
      [&] { for (int i = 0; i < kDriverGets; ++i) theirs += plain.Get("/s"); });
  if (ours == 0 || ours != theirs) state.SkipWithError("the bodies differ");
}

void HttpGets(benchmark::State& state, Wire wire) { RunGets(state, "http", PlainPeer(), "", wire); }

void HttpsGets(benchmark::State& state, Wire wire) {
  if (!Ca().Ok()) {
    state.SkipWithError("the openssl command could not make the test CA");
    return;
  }
  vek::platform::SetEnvironmentValue("SSL_CERT_FILE", Ca().CaFile().c_str());
  RunGets(state, "https", TlsPeer(), Ca().CaFile(), wire);
}

void BM_WDriverKeepAliveGets_Http_InTurns_CurlMulti(benchmark::State& state) { HttpGets(state, Wire::kCurlsOwn); }
BENCHMARK(BM_WDriverKeepAliveGets_Http_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WDriverKeepAliveGets_Https_InTurns_CurlMulti(benchmark::State& state) { HttpsGets(state, Wire::kCurlsOwn); }
BENCHMARK(BM_WDriverKeepAliveGets_Https_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WDriverKeepAliveGets_Http_InTurns_CurlMultiSameHeaders(benchmark::State& state) {
  HttpGets(state, Wire::kTheDrivers);
}
BENCHMARK(BM_WDriverKeepAliveGets_Http_InTurns_CurlMultiSameHeaders)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WDriverKeepAliveGets_Https_InTurns_CurlMultiSameHeaders(benchmark::State& state) {
  HttpsGets(state, Wire::kTheDrivers);
}
BENCHMARK(BM_WDriverKeepAliveGets_Https_InTurns_CurlMultiSameHeaders)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CurlMultiWithTheDriversHeaders_Http_InTurns_CurlMulti(benchmark::State& state) {
  RunCurlWithTheDriversHeaders(state, "http", PlainPeer(), "");
}
BENCHMARK(BM_CurlMultiWithTheDriversHeaders_Http_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CurlMultiWithTheDriversHeaders_Https_InTurns_CurlMulti(benchmark::State& state) {
  if (!Ca().Ok()) {
    state.SkipWithError("the openssl command could not make the test CA");
    return;
  }
  RunCurlWithTheDriversHeaders(state, "https", TlsPeer(), Ca().CaFile());
}
BENCHMARK(BM_CurlMultiWithTheDriversHeaders_Https_InTurns_CurlMulti)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

#endif  // VEKSYS_HAVE_CURL
