// The thread-safe vector against tbb::concurrent_vector: 8 threads each store 1e5 pointers
// (Insert / push_back), then 8 threads read all of them back by index (GetElementAt / operator[]).
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <veksys/tsvector.h>

#if VEKSYS_HAVE_TBB
#include <tbb/concurrent_vector.h>
#endif

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 100000;
constexpr int kTotal = kThreads * kPerThread;

void* Element(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(16 * (1 + i))); }

// Each benchmark runs a fixed 20 iterations: the measured time is small beside the threads' start.
// Runs work(thread) on kThreads threads released together and returns the mean CPU time (s) a
// thread spent in work: contention costs CPU time as well, and a machine shared with other
// programs leaves this measure nearly untouched where wall time would mostly show the scheduler.
template <typename Work>
double OnThreads(Work work) {
  std::latch start(kThreads + 1);
  std::atomic<int64_t> cpuNanoseconds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      timespec begin, end;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
      work(t);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      cpuNanoseconds.fetch_add((end.tv_sec - begin.tv_sec) * 1000000000LL + (end.tv_nsec - begin.tv_nsec));
    });
  }
  start.arrive_and_wait();
  for (auto& th : threads) th.join();
  return static_cast<double>(cpuNanoseconds.load()) * 1e-9 / kThreads;
}

// The container is built and destroyed outside the measured loops.
template <typename Container, typename Store>
void Inserts(benchmark::State& state, Store store) {
  for (auto _ : state) {
    auto c = std::make_unique<Container>();
    state.SetIterationTime(OnThreads([&](int t) {
      for (int i = 0; i < kPerThread; ++i) store(*c, Element(t * kPerThread + i));
    }));
    benchmark::DoNotOptimize(c.get());
  }
  state.SetItemsProcessed(state.iterations() * kTotal);
}

template <typename Container, typename Load>
void Reads(benchmark::State& state, Container& c, Load load) {
  for (auto _ : state) {
    std::atomic<uintptr_t> sink{0};
    state.SetIterationTime(OnThreads([&](int t) {
      uintptr_t sum = 0;
      for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) sum += reinterpret_cast<uintptr_t>(load(c, i));
      sink.fetch_add(sum);
    }));
    benchmark::DoNotOptimize(sink.load());
  }
  state.SetItemsProcessed(state.iterations() * kTotal);
}

void BM_TSVectorInsert(benchmark::State& state) {
  Inserts<QELSysTSVector>(state, [](QELSysTSVector& v, void* e) { benchmark::DoNotOptimize(v.Insert(e)); });
}

void BM_TSVectorGetElementAt(benchmark::State& state) {
  QELSysTSVector v;
  for (int i = 0; i < kTotal; ++i) v.Insert(Element(i));
  Reads(state, v, [](QELSysTSVector& c, int i) { return c.GetElementAt(i); });
}

#if VEKSYS_HAVE_TBB
using TbbVector = tbb::concurrent_vector<void*>;

void BM_TbbPushBack(benchmark::State& state) {
  Inserts<TbbVector>(state, [](TbbVector& v, void* e) { benchmark::DoNotOptimize(v.push_back(e)); });
}

void BM_TbbIndex(benchmark::State& state) {
  TbbVector v;
  for (int i = 0; i < kTotal; ++i) v.push_back(Element(i));
  Reads(state, v, [](TbbVector& c, int i) { return c[static_cast<size_t>(i)]; });
}
#endif

}  // namespace

BENCHMARK(BM_TSVectorInsert)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
#if VEKSYS_HAVE_TBB
BENCHMARK(BM_TbbPushBack)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_TSVectorGetElementAt)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
#if VEKSYS_HAVE_TBB
BENCHMARK(BM_TbbIndex)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
