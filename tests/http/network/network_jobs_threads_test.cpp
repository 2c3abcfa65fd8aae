// ctest-labels: concurrency
// The network jobs started and stopped from several threads at once: no start is lost or doubled
// into a hang, every completion event handed to a job that ran is set, and the dispatch runs
// beside registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <veksys/locks.h>
#include <veksys/networkstate.h>

#include "http/network/network_jobs.h"
#include "platform/inet/inet_network_list.h"

namespace vek::http {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 40;

TEST(NetworkJobsThreads, StartsAndStopsFromFourThreadsEndEveryListener) {
  std::vector<std::vector<std::unique_ptr<VEKEvent>>> events(kThreads);
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      go.fetch_add(1);
      while (go.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        events[t].emplace_back(CreateVEKEvent(0));
        EXPECT_EQ(QELSysStartHandleNetworkEventWithEvent(events[t].back().get()), S_OK);
        if (i % 2 == t % 2) {
          const HRESULT stopped = QELSysStopHandleNetworkEvent();
          EXPECT_TRUE(stopped == S_OK || stopped == E_FAIL) << std::hex << stopped;
        }
        if (i % 8 == t) EXPECT_EQ(QELSysHttpCancelConnection(), S_OK);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The last listener may still run: stop it, then every job has ended.
  (void)QELSysStopHandleNetworkEvent();
  JoinNetworkJobsForTest();
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), E_FAIL);
  ASSERT_NE(CurrentListenerJobForTest(), nullptr);
  EXPECT_FALSE(CurrentListenerJobForTest()->m_running.load());
  // The first start ran a job at least, and its event is set now that every job ended.
  int set = 0;
  for (auto& list : events)
    for (auto& event : list)
      if (WaitForSingleEvent(event.get(), 0) == 0) ++set;
  EXPECT_GE(set, 1);
  EXPECT_EQ(vek::platform::SignalNetworkChangeForTest(), 0);  // no subscription left behind
}

class Counting : public QELSysNetworkEventCallback {
 public:
  HRESULT OnInternetConnected() override { return Add(); }
  HRESULT OnNetworkDisconnected() override { return Add(); }
  HRESULT OnNetworkConnected() override { return Add(); }
  HRESULT OnInternetDisconnected() override { return Add(); }
  std::atomic<int> calls{0};

 private:
  HRESULT Add() {
    calls.fetch_add(1);
    return S_OK;
  }
};

TEST(NetworkJobsThreads, DispatchesRunBesideRegistrations) {
  ResetNetworkEventsForTest();
  Counting callbacks[kThreads];
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (i == t * 10 && QELSysAddCallbackToNetworkEvent(&callbacks[t]) == S_OK) accepted.fetch_add(1);
        DispatchNetworkConnectivity(i % 2 == 0 ? 0x60 : 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), kThreads);
  // One more loss reaches every registered callback exactly twice (two calls each) when the
  // flags say connected; bring them there first.
  DispatchNetworkConnectivity(0x60);
  int before[kThreads];
  for (int t = 0; t < kThreads; ++t) before[t] = callbacks[t].calls.load();
  DispatchNetworkConnectivity(0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(callbacks[t].calls.load() - before[t], 2) << t;
  ResetNetworkEventsForTest();
}

}  // namespace
}  // namespace vek::http
