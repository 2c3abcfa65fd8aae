// Messages put by one thread and handled by a message queue's Wait on another, side by side with
// libuv: uv_async_send waking a loop that drains a locked queue of the same pointers.
#include <veksys/thrmessagequeue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/messaging_bench_counting.h"

#ifdef VEKSYS_HAVE_LIBUV
#include <uv.h>
#endif

namespace {

using vek::bench::CountingQueue;

// Distinct messages, as an application puts them; both sides hand the same pointers.
struct MessagePool {
  // Sized once and never grown, so the element addresses handed to the queues stay valid for the
  // whole run.
  explicit MessagePool(int size) : messages(size) {}
  std::vector<VEKThrMessage> messages;
};

using vek::bench::WaitFor;

void BM_QueuePutWait(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  CountingQueue queue;
  MessagePool pool(batch);
  VEKThrMessage stop;
  // Set before the handler thread starts, since MessageHandler reads this plain pointer without a
  // lock.
  queue.stop = &stop;
  std::thread handler([&] { queue.Wait(1, -1, VEKMsgQStopOnAnswer); });
  long target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) queue.PutMsg(VEKThrMessage_var(&pool.messages[i]));
    // The count is never reset, so the target grows with it: for a batch of 64 the waits are for
    // 64, 128, 192. Waiting here also means that each pooled message has been handled before it is
    // put again.
    target += batch;
    WaitFor(queue.handled, target);
  }
  // The last batch is already counted, so the stop message finds no work behind it. The join must
  // come before the locals go, as the thread uses both queue and stop.
  queue.PutMsg(VEKThrMessage_var(&stop));
  handler.join();
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueuePutWait)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

#ifdef VEKSYS_HAVE_LIBUV
struct UvQueue {
  uv_loop_t loop;
  uv_async_t wake;
  uv_async_t stop;
  std::mutex lock;
  std::deque<VEKThrMessage*> items;
  std::atomic<long> handled{0};
};

void BM_LibuvAsyncDrain(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  UvQueue q;
  uv_loop_init(&q.loop);
  q.wake.data = &q;
  q.stop.data = &q;
  uv_async_init(&q.loop, &q.wake, [](uv_async_t* handle) {
    auto* self = static_cast<UvQueue*>(handle->data);
    // libuv may merge several uv_async_send calls into one callback, so each callback drains the
    // queue until it is empty; taking one item per wake could leave items behind.
    for (;;) {
      VEKThrMessage* item;
      {
        // Held for the pop alone, so the putting thread is not kept waiting while the item is
        // counted.
        std::lock_guard guard(self->lock);
        if (self->items.empty()) return;
        item = self->items.front();
        self->items.pop_front();
      }
      benchmark::DoNotOptimize(item);
      // Pairs with the acquire load in WaitFor.
      self->handled.fetch_add(1, std::memory_order_release);
    }
  });
  uv_async_init(&q.loop, &q.stop, [](uv_async_t* handle) {
    auto* self = static_cast<UvQueue*>(handle->data);
    // With both handles closed the loop has nothing left to wait for, and uv_run returns.
    uv_close(reinterpret_cast<uv_handle_t*>(&self->wake), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&self->stop), nullptr);
  });
  std::thread loop([&] { uv_run(&q.loop, UV_RUN_DEFAULT); });
  MessagePool pool(batch);
  long target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      {
        std::lock_guard guard(q.lock);
        q.items.push_back(&pool.messages[i]);
      }
      // Sent after the push, so the callback this wake leads to is sure to see the item, and
      // outside the lock, so the woken thread does not run into it.
      uv_async_send(&q.wake);
    }
    target += batch;
    WaitFor(q.handled, target);
  }
  uv_async_send(&q.stop);
  loop.join();
  // Only after the join: uv_loop_close fails with UV_EBUSY while handles are open or the loop is
  // running.
  uv_loop_close(&q.loop);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LibuvAsyncDrain)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();
#endif

}  // namespace
