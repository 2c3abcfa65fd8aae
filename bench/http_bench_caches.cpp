// 1,000,000 hits of the Internet driver's connection cache over 64 hosts, against a
// std::unordered_map keyed by (host, port, session) with a case-insensitive hash and equality,
// on the same keys and lookup order, timed in turns.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/in_turns.h"
#include "http/drivers/inet_caches.h"

namespace {

constexpr int kHosts = 64;
constexpr int kHits = 1000000;

struct Key {
  std::string host;
  unsigned port;
  HINTERNET session;
};

struct FoldedHash {
  size_t operator()(const Key& key) const {
    size_t h = 1469598103934665603ull;
    for (unsigned char c : key.host) h = (h ^ static_cast<size_t>(std::tolower(c))) * 1099511628211ull;
    return h ^ (key.port * 31u) ^ reinterpret_cast<uintptr_t>(key.session);
  }
};

struct FoldedEqual {
  bool operator()(const Key& a, const Key& b) const {
    return a.port == b.port && a.session == b.session && strcasecmp(a.host.c_str(), b.host.c_str()) == 0;
  }
};

struct Setup {
  HINTERNET session = reinterpret_cast<HINTERNET>(0x5E55'0000);
  std::vector<Key> stored;
  std::vector<Key> lookups;  // the same hosts, other letter case, in a scrambled order
  std::unordered_map<Key, HINTERNET, FoldedHash, FoldedEqual> peer;

  Setup() {
    for (int i = 0; i < kHosts; ++i) {
      Key key{"server-" + std::to_string(i) + ".cloud.example.com", 443u + static_cast<unsigned>(i % 3), session};
      const HINTERNET connection = reinterpret_cast<HINTERNET>(0xC0'0000 + static_cast<uintptr_t>(i) * 16);
      QELSysSetConnection(key.host.c_str(), key.port, session, connection, 0);
      peer.emplace(key, connection);
      stored.push_back(key);
    }
    uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
      state = state * 1103515245u + 12345u;
      Key key = stored[(state >> 8) % kHosts];
      if (i % 2 == 1) key.host[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key.host[0])));
      lookups.push_back(key);
    }
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup();
  return *setup;
}

void HitsOurs() {
  Setup& s = TheSetup();
  uintptr_t sum = 0;
  for (int i = 0; i < kHits; ++i) {
    const Key& key = s.lookups[i & 4095];
    sum += reinterpret_cast<uintptr_t>(QELSysGetConnection(key.host.c_str(), static_cast<int>(key.port), key.session, 0));
  }
  benchmark::DoNotOptimize(sum);
}

void HitsPeer() {
  Setup& s = TheSetup();
  uintptr_t sum = 0;
  for (int i = 0; i < kHits; ++i) {
    auto found = s.peer.find(s.lookups[i & 4095]);
    sum += found != s.peer.end() ? reinterpret_cast<uintptr_t>(found->second) : 0;
  }
  benchmark::DoNotOptimize(sum);
}

void BM_ConnectionCacheHits_InTurns_UnorderedMap(benchmark::State& state) {
  TheSetup();
  bench_turns::RunInTurns(state, HitsOurs, HitsPeer);
}
BENCHMARK(BM_ConnectionCacheHits_InTurns_UnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
