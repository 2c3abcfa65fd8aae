// The TLS driver against libcurl's easy interface over OpenSSL, on the same loopback TLS peer (a
// leaf of a test CA both trust): full handshakes (a new connection, no session offered), resumed
// handshakes (a new connection offering the saved session: ours from a session cache, libcurl's
// from its own), and 10,000 keep-alive GETs on one connection.
#ifdef VEKSYS_HAVE_CURL

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include <veksys/httpssldriver.h>

#include "bench/http_bench_peer.h"
#include "bench/in_turns.h"
#include "platform/system/environ.h"
#ifndef VEKSYS_TEST_SUPPORT_DIR
#define VEKSYS_TEST_SUPPORT_DIR ""
#endif
#include "tests/support/child_peer.h"

namespace {

constexpr int kHandshakes = 200;
constexpr int kGets = 10000;

vek::test::TestCa& Ca() {
  static vek::test::TestCa* ca = new vek::test::TestCa();
  return *ca;
}

// The peer; the driver's settings (read once) trust the CA, and a cache is what the constructor
// hands in (so one process measures both kinds of handshake).
const std::string& Base() {
  static const std::string base = [] {
    vek::platform::SetEnvironmentValue("SSL_CERT_FILE", Ca().CaFile().c_str());
    vek::platform::SetEnvironmentValue("VEKHttpSSLCacheMode", "1");
    static bench_http::FastPeer* peer = new bench_http::FastPeer(Ca().Cert("good"), Ca().Key("good"));
    return "https://localhost:" + std::to_string(peer->Port());
  }();
  return base;
}

size_t DriverGet(VEKHttpDriverBase* driver, const std::string& url) {
  char* body = nullptr;
  int length = 0, keepAlive = 0;
  const long result = driver->Get(url.c_str(), 0x400000, &body, &length, &keepAlive);
  std::free(body);
  return result == 0 ? static_cast<size_t>(length) : 0;
}

// A new driver per request: its connection's handshake, with the cache's session when given one.
size_t OursConnections(VEKHttpSSLSessionCache* cache, const std::string& url) {
  size_t total = 0;
  for (int i = 0; i < kHandshakes; ++i) {
    auto* driver = new VEKHttpSSLDriver("bench", 1, 1, cache);
    total += DriverGet(driver, url);
    driver->Release();
  }
  return total;
}

struct Curl {
  CURL* easy = curl_easy_init();
  size_t total = 0;
  static size_t Write(char*, size_t size, size_t count, void* self) {
    static_cast<Curl*>(self)->total += size * count;
    return size * count;
  }
  // newConnections: every transfer on a connection of its own; sessions: libcurl's session cache.
  Curl(bool newConnections, bool sessions) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "bench");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_CAINFO, Ca().CaFile().c_str());
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, newConnections ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, sessions ? 1L : 0L);
  }
  ~Curl() { curl_easy_cleanup(easy); }
  size_t Gets(const std::string& url, int count) {
    total = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    size_t all = 0;
    for (int i = 0; i < count; ++i) {
      total = 0;
      if (curl_easy_perform(easy) == CURLE_OK) all += total;
    }
    return all;
  }
};

void BM_TlsDriverFullHandshakes_InTurns_CurlEasy(benchmark::State& state) {
  const std::string url = Base() + "/s";
  Curl curl(true, false);
  size_t mine = 0, theirs = 0;
  bench_turns::RunInTurns(
      state, [&] { mine += OursConnections(nullptr, url); }, [&] { theirs += curl.Gets(url, kHandshakes); });
  if (mine == 0 || mine != theirs) state.SkipWithError("the bodies differ");
  state.counters["handshakes"] = kHandshakes;
}
BENCHMARK(BM_TlsDriverFullHandshakes_InTurns_CurlEasy)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TlsDriverResumedHandshakes_InTurns_CurlEasy(benchmark::State& state) {
  const std::string url = Base() + "/s";
  static VEKHttpSSLSessionCache* cache = new VEKHttpSSLSessionCache();  // holds the shared context
  Curl curl(true, true);
  size_t mine = 0, theirs = 0;
  bench_turns::RunInTurns(
      state, [&] { mine += OursConnections(cache, url); }, [&] { theirs += curl.Gets(url, kHandshakes); });
  if (mine == 0 || mine != theirs) state.SkipWithError("the bodies differ");
  state.counters["handshakes"] = kHandshakes;
}
BENCHMARK(BM_TlsDriverResumedHandshakes_InTurns_CurlEasy)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TlsDriverKeepAliveGets_InTurns_CurlEasy(benchmark::State& state) {
  const std::string url = Base() + "/s";
  auto* driver = new VEKHttpSSLDriver("bench", 1, 1, nullptr);
  Curl curl(false, true);
  size_t mine = 0, theirs = 0;
  bench_turns::RunInTurns(
      state,
      [&] {
        for (int i = 0; i < kGets; ++i) mine += DriverGet(driver, url);
      },
      [&] { theirs += curl.Gets(url, kGets); });
  driver->Release();
  if (mine == 0 || mine != theirs) state.SkipWithError("the bodies differ");
}
BENCHMARK(BM_TlsDriverKeepAliveGets_InTurns_CurlEasy)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

#endif  // VEKSYS_HAVE_CURL
