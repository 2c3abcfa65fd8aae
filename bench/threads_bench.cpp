// Thread objects and the thread-safe data queue against their standard peers: starting and
// joining a thread with an empty body, and pointers handed from one thread to another.
#include <veksys/dataqueue.h>
#include <veksys/threads.h>

#include <benchmark/benchmark.h>

#include "bench/in_turns.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>

#ifdef VEKSYS_HAVE_TBB
#include <tbb/concurrent_queue.h>
#endif

namespace {

int Empty(void*) { return 0; }

void BM_VEKThreadsRunJoin(benchmark::State& state) {
  VEKThreads t;
  t.SetFunction(Empty);
  for (auto _ : state) {
    t.Run();
    t.Join();
  }
}
BENCHMARK(BM_VEKThreadsRunJoin)->UseRealTime();

void BM_StdThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] {});
    t.join();
  }
}
BENCHMARK(BM_StdThreadStartJoin)->UseRealTime();

// The CPU time of the whole process, the started threads' included (also once they have ended).
struct ProcessCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ProcessCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return time_point(duration(static_cast<rep>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};

// 200 starts and joins each, ours and std::thread's in the same moments, timed by Clock.
template <class Clock>
void RunJoinInTurns(benchmark::State& state) {
  VEKThreads t;
  t.SetFunction(Empty);
  bench_turns::RunInTurns<Clock>(
      state,
      [&t] {
        for (int i = 0; i < 200; ++i) {
          t.Run();
          t.Join();
        }
      },
      [] {
        for (int i = 0; i < 200; ++i) {
          std::thread peer([] {});
          peer.join();
        }
      });
}

void BM_RunJoinInTurns(benchmark::State& state) { RunJoinInTurns<std::chrono::steady_clock>(state); }
BENCHMARK(BM_RunJoinInTurns)->Name("BM_RunJoinInTurns/veksys_std")->UseRealTime()->Unit(benchmark::kMillisecond);

// The same timed by the CPU they cost: on a loaded machine the wall time of a thread start is
// mostly the wait for a core, which says nothing about either library.
void BM_RunJoinCpuInTurns(benchmark::State& state) { RunJoinInTurns<ProcessCpuClock>(state); }
BENCHMARK(BM_RunJoinCpuInTurns)
    ->Name("BM_RunJoinCpuInTurns/veksys_std")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr uintptr_t kItems = 1000000;

// One producer pushes kItems pointers, the consumer (this thread) takes them all.
void BM_DataQueueBlocking(benchmark::State& state) {
  std::unique_ptr<QELSysTSDataQueue> q(QELSysTSDataQueue::CreateEmptyQueue(true, 0));
  for (auto _ : state) {
    std::thread producer([&] {
      for (uintptr_t i = 1; i <= kItems; ++i) q->PushFirst(reinterpret_cast<void*>(i), -1);
    });
    uintptr_t sum = 0;
    for (uintptr_t i = 0; i < kItems; ++i) {
      void* e = nullptr;
      q->PopLast(&e, -1);
      sum += reinterpret_cast<uintptr_t>(e);
    }
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DataQueueBlocking)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef VEKSYS_HAVE_TBB
void BM_TbbConcurrentBoundedQueue(benchmark::State& state) {
  tbb::concurrent_bounded_queue<void*> q;
  for (auto _ : state) {
    std::thread producer([&] {
      for (uintptr_t i = 1; i <= kItems; ++i) q.push(reinterpret_cast<void*>(i));
    });
    uintptr_t sum = 0;
    for (uintptr_t i = 0; i < kItems; ++i) {
      void* e = nullptr;
      q.pop(e);
      sum += reinterpret_cast<uintptr_t>(e);
    }
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_TbbConcurrentBoundedQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
