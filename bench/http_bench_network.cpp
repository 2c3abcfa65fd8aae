// The connectivity question from the rtnetlink-kept network state against getifaddrs asked
// directly (an up interface, not loop-back, with an address): 10,000 questions each. Then the
// listener's full read of the network list (the adapters and a route dump), which it does once
// per change, against the same getifaddrs question: 1,000 each.
#include <benchmark/benchmark.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <veksys/networkstate.h>

#include "bench/in_turns.h"
#include "platform/inet/inet_network_list.h"

namespace {

constexpr int kQuestions = 10000;

bool AskedDirectly() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (const ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_RUNNING) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    connected = entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6;
  }
  ::freeifaddrs(list);
  return connected;
}

void BM_NetworkConnected_InTurns_Getifaddrs(benchmark::State& state) {
  bench_turns::RunInTurns(
      state,
      [] {
        for (int i = 0; i < kQuestions; ++i) {
          bool connected = false;
          QELSysIsNetworkConnected(connected);
          benchmark::DoNotOptimize(connected);
        }
      },
      [] {
        for (int i = 0; i < kQuestions; ++i) benchmark::DoNotOptimize(AskedDirectly());
      });
}
BENCHMARK(BM_NetworkConnected_InTurns_Getifaddrs)->Unit(benchmark::kMillisecond);

void BM_NetworkList_InTurns_Getifaddrs(benchmark::State& state) {
  bench_turns::RunInTurns(
      state,
      [] {
        for (int i = 0; i < kQuestions / 10; ++i) {
          vek::platform::NetworkListState list;
          benchmark::DoNotOptimize(vek::platform::ReadNetworkList(&list));
        }
      },
      [] {
        for (int i = 0; i < kQuestions / 10; ++i) benchmark::DoNotOptimize(AskedDirectly());
      });
}
BENCHMARK(BM_NetworkList_InTurns_Getifaddrs)->Unit(benchmark::kMillisecond);

}  // namespace
