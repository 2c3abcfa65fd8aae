// Thread pools, jobs and the consumer against their peers in one run: 1e6 QueueWork items on 4
// workers against boost::asio::thread_pool, 1e4 short jobs through
// QELSysThreadJobRunAndWaitForTermination against tbb::task_group, and consumer posts against a
// moodycamel::BlockingConcurrentQueue drained by one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <veksys/consumer.h>
#include <veksys/threadwrappers.h>

#include "bench/in_turns.h"

#if VEKSYS_HAVE_BOOST
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#endif
#if VEKSYS_HAVE_TBB
#include <tbb/task_group.h>
#endif
#if VEKSYS_HAVE_CONCURRENTQUEUE
#include <concurrentqueue/blockingconcurrentqueue.h>
#endif

namespace {

constexpr int kWorkItems = 1000000;
constexpr unsigned kWorkers = 4;
constexpr int kJobs = 10000;
constexpr int kPosts = 100000;

// Spins, yielding the processor, until the count is exactly the one asked for; a count that went
// past it would never end the wait. The acquire load pairs with the release additions of the pool
// benchmarks.
void WaitForCount(const std::atomic<int64_t>& done, int64_t count) {
  while (done.load(std::memory_order_acquire) != count) std::this_thread::yield();
}

// ---- 1e6 work items on 4 workers ----

void BM_QELSysThreadPoolQueueWork(benchmark::State& state) {
  for (auto _ : state) {
    // Declared outside the pool's scope, because the workers write to it through a reference until
    // the pool is gone. The inner scope also puts the pool's destruction inside the timed
    // iteration.
    std::atomic<int64_t> done{0};
    {
      QELSysThreadPool pool(
          [&done](bool, int kind, void*, void*) { done.fetch_add(kind >= 0 ? 1 : 0, std::memory_order_release); },
          kWorkers);
      // Only an address to hand over: the callback ignores its pointers, and counts an item when
      // kind is 0 or more, which the 0 queued here satisfies.
      static int item = 0;
      for (int i = 0; i < kWorkItems; ++i) pool.QueueWork(0, &item, nullptr);
      WaitForCount(done, kWorkItems);
    }
  }
  state.SetItemsProcessed(state.iterations() * kWorkItems);
}
// Wall time is used because the work is done on other threads, which the calling thread's CPU time
// would leave out.
BENCHMARK(BM_QELSysThreadPoolQueueWork)->Unit(benchmark::kMillisecond)->UseRealTime();

#if VEKSYS_HAVE_BOOST
void BM_AsioThreadPoolPost(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int64_t> done{0};
    boost::asio::thread_pool pool(kWorkers);
    for (int i = 0; i < kWorkItems; ++i)
      boost::asio::post(pool, [&done] { done.fetch_add(1, std::memory_order_release); });
    WaitForCount(done, kWorkItems);
    // Each handler has already counted by now, so this waits only for the last ones to return and
    // the threads to end.
    pool.join();
  }
  state.SetItemsProcessed(state.iterations() * kWorkItems);
}
BENCHMARK(BM_AsioThreadPoolPost)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pool's life with 1e6 items, ours and asio's in the same moments.
void OursPoolOnce() {
  // Comes before the pool so that it is destroyed after it, as the workers hold a reference to it.
  // Creating and destroying the pool are part of the run, as they are on the asio side.
  std::atomic<int64_t> done{0};
  QELSysThreadPool pool(
      [&done](bool, int kind, void*, void*) { done.fetch_add(kind >= 0 ? 1 : 0, std::memory_order_release); },
      kWorkers);
  static int item = 0;
  for (int i = 0; i < kWorkItems; ++i) pool.QueueWork(0, &item, nullptr);
  WaitForCount(done, kWorkItems);
}
void AsioPoolOnce() {
  std::atomic<int64_t> done{0};
  boost::asio::thread_pool pool(kWorkers);
  for (int i = 0; i < kWorkItems; ++i) boost::asio::post(pool, [&done] { done.fetch_add(1, std::memory_order_release); });
  WaitForCount(done, kWorkItems);
  pool.join();
}
void BM_ThreadPoolInTurns(benchmark::State& state) { bench_turns::RunInTurns(state, OursPoolOnce, AsioPoolOnce); }
// Each iteration makes five runs a side, one of them untimed, so two iterations queue 10 million
// items on each pool, 8 million of them timed.
BENCHMARK(BM_ThreadPoolInTurns)->Name("BM_ThreadPoolInTurns/veksys_asio")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- 1e4 short jobs ----

// A few hundred cycles of work, the same for both.
void ShortWork(void* slot) {
  auto* value = static_cast<uint64_t*>(slot);
  // Each step needs the result of the one before, so the loop cannot be split up, and unsigned
  // overflow simply wraps. From a slot holding 1, the first step gives 7806831264735756412.
  uint64_t x = *value | 1;
  for (int i = 0; i < 64; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  *value = x;
}

void BM_QELSysThreadJobRunAndWait(benchmark::State& state) {
  // One slot for each job, so no two jobs write the same value. The slots outlive the iterations,
  // and each run continues from the values the last one left.
  std::vector<uint64_t> slots(kJobs, 1);
  std::vector<QELSysJob*> array(kJobs);
  for (auto _ : state) {
    // Jobs are built and destroyed within the timing. The vector gets its full size at once and is
    // not resized, so the pointers put in array stay valid through the call; they are set again
    // each time because the jobs are new.
    std::vector<QELSysThreadJob> jobs(kJobs);
    for (int i = 0; i < kJobs; ++i) {
      jobs[i].SetMaterial(&ShortWork, &slots[i]);
      array[i] = &jobs[i];
    }
    if (QELSysThreadJobRunAndWaitForTermination(array.data(), kJobs) != 0) state.SkipWithError("run failed");
  }
  benchmark::DoNotOptimize(slots.data());
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_QELSysThreadJobRunAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

#if VEKSYS_HAVE_TBB
void BM_TbbTaskGroup(benchmark::State& state) {
  std::vector<uint64_t> slots(kJobs, 1);
  for (auto _ : state) {
    tbb::task_group group;
    // i is captured by value, since the task may run after the loop has moved on; slots can be a
    // reference because wait() returns before it goes away.
    for (int i = 0; i < kJobs; ++i) group.run([&slots, i] { ShortWork(&slots[i]); });
    group.wait();
  }
  benchmark::DoNotOptimize(slots.data());
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_TbbTaskGroup)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// ---- consumer posts ----

void Count(int, int, void*, void* user) { static_cast<std::atomic<int64_t>*>(user)->fetch_add(1); }

void BM_QELSysConsumerPosts(benchmark::State& state) {
  QELSysConsumer consumer;
  consumer.Start(-1, nullptr, nullptr);
  std::atomic<int64_t> done{0};
  // The counter is not reset between iterations, so the target grows with it: 100,000 after the
  // first, 300,000 after the third.
  int64_t expected = 0;
  QELSysProducer producer;
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i) {
      // Produce takes the address of the pointer, so each post starts from a fresh null.
      void* data = nullptr;
      producer.Produce(consumer, 1, &Count, &data, &done);
    }
    expected += kPosts;
    WaitForCount(done, expected);
  }
  consumer.Stop();
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_QELSysConsumerPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

#if VEKSYS_HAVE_CONCURRENTQUEUE
// Carries what the callback needs, with kind -1 set aside as the order to stop; real posts use 1.
struct PeerItem {
  int kind;
  void* data;
  void* user;
  void (*callback)(int, int, void*, void*);
};

void BM_MoodycamelBlockingQueuePosts(benchmark::State& state) {
  moodycamel::BlockingConcurrentQueue<PeerItem> queue;
  std::atomic<int64_t> done{0};
  std::thread consumer([&] {
    PeerItem item;
    for (;;) {
      queue.wait_dequeue(item);
      // Tested before the call, because the stop item carries a null callback.
      if (item.kind == -1) return;
      item.callback(item.kind, 0, item.data, item.user);
    }
  });
  int64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i) queue.enqueue(PeerItem{1, nullptr, &done, &Count});
    expected += kPosts;
    WaitForCount(done, expected);
  }
  // Sent once every post has been counted, so no work is left behind it in the queue.
  queue.enqueue(PeerItem{-1, nullptr, nullptr, nullptr});
  // The thread uses queue and done by reference and must end before they do; destroying a
  // std::thread that is still joinable would also terminate the process.
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_MoodycamelBlockingQueuePosts)->Unit(benchmark::kMillisecond)->UseRealTime();

// A consumer's life with 1e5 posts, ours and moodycamel's queue with its thread in the same moments.
void OursPostsOnce() {
  // The consumer is started and stopped within the run, so its start and stop are timed here,
  // whereas BM_QELSysConsumerPosts keeps them outside its loop.
  QELSysConsumer consumer;
  consumer.Start(-1, nullptr, nullptr);
  std::atomic<int64_t> done{0};
  QELSysProducer producer;
  for (int i = 0; i < kPosts; ++i) {
    void* data = nullptr;
    producer.Produce(consumer, 1, &Count, &data, &done);
  }
  WaitForCount(done, kPosts);
  consumer.Stop();
}
void MoodycamelPostsOnce() {
  moodycamel::BlockingConcurrentQueue<PeerItem> queue;
  std::atomic<int64_t> done{0};
  // Starting and joining this thread belongs to the run as well, to match the life of the consumer
  // it is compared with.
  std::thread consumer([&] {
    PeerItem item;
    for (;;) {
      queue.wait_dequeue(item);
      if (item.kind == -1) return;
      item.callback(item.kind, 0, item.data, item.user);
    }
  });
  for (int i = 0; i < kPosts; ++i) queue.enqueue(PeerItem{1, nullptr, &done, &Count});
  WaitForCount(done, kPosts);
  queue.enqueue(PeerItem{-1, nullptr, nullptr, nullptr});
  consumer.join();
}
void BM_ConsumerPostsInTurns(benchmark::State& state) {
  bench_turns::RunInTurns(state, OursPostsOnce, MoodycamelPostsOnce);
}
BENCHMARK(BM_ConsumerPostsInTurns)->Name("BM_ConsumerPostsInTurns/veksys_moodycamel")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
