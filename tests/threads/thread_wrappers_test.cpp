// The thread wrappers: QELSysThread looping and ending, QELSysThreadCxx joins and copies, and the
// work queue of QELSysThreadPool from its first item to its destruction.
// ctest-labels: concurrency
#include <veksys/threads.h>
#include <veksys/threadwrappers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/wait/thread_info.h"
#include "tests/support/gate.h"

namespace {

using vek::test::Gate;
using Clock = std::chrono::steady_clock;

struct LoopState {
  std::atomic<int> calls{0};
  Gate firstCall;
};

int CountAndSignal(void* argument) {
  auto* state = static_cast<LoopState*>(argument);
  if (state->calls.fetch_add(1) == 0) state->firstCall.Open();
  return 0;
}

int ReturnSeven(void*) { return 7; }

template <class P>
void WaitFor(P predicate) {
  while (!predicate()) std::this_thread::yield();
}


TEST(QELSysThreadLoop, RunWaitsForTheLoopAndEndStopsIt) {
  LoopState state;
  QELSysThread loop;
  ASSERT_EQ(loop.SetFunction(&CountAndSignal, &state, 100), 0);
  EXPECT_EQ(loop.GetInternalState(), 0);
  ASSERT_EQ(loop.Run(), 0);  // 0: the loop reported itself running within Run's own two seconds
  EXPECT_EQ(loop.GetInternalState(), 0);
  EXPECT_TRUE(loop.IsRunning());
  EXPECT_EQ(loop.Run(), 1);  // already running
  state.firstCall.Wait();
  const auto ending = Clock::now();
  loop.End();
  // One pause of 100 ms plus one call; a hundred of them is room for any loaded machine.
  EXPECT_LT(Clock::now() - ending, std::chrono::milliseconds(100 * 100));
  EXPECT_EQ(loop.GetInternalState(), -1);
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_EQ(loop.GetThreadReturnCode(), 0);
  const int calls = state.calls.load();
  EXPECT_GE(calls, 1);
  loop.End();  // ended already: nothing
  EXPECT_EQ(state.calls.load(), calls);
}

TEST(QELSysThreadLoop, RunOnceKeepsItsCodeAndArmsOnlyOnce) {
  QELSysThread once;
  EXPECT_EQ(once.GetInternalThreadAddr(), nullptr);
  once.End();  // unarmed: nothing
  ASSERT_EQ(once.SetFunction(&ReturnSeven, nullptr, 0), 0);
  VEKThreads* first = once.GetInternalThreadAddr();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(once.SetFunction(&ReturnSeven, nullptr, 0), -1);
  EXPECT_EQ(once.SetFunction(&CountAndSignal, nullptr, 10), -1);
  EXPECT_EQ(once.GetInternalThreadAddr(), first);
  ASSERT_EQ(once.Run(), 0);
  once.Join();
  EXPECT_EQ(once.GetThreadReturnCode(), 7);
  EXPECT_FALSE(once.IsRunning());
  once.End();
  EXPECT_EQ(once.GetThreadReturnCode(), 7);
}

int WaitAtGate(void* argument) {
  static_cast<Gate*>(argument)->Wait();
  return 0;
}

int Bump(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return 0;
}

template <class F>
std::errc ErrorOf(F f) {
  try {
    f();
  } catch (const std::system_error& e) {
    return static_cast<std::errc>(e.code().value());
  }
  return std::errc();
}

TEST(QELSysThreadCxx, JoinsOnceAndRaisesAsStdThreadDoes) {
  std::atomic<int> calls{0};
  QELSysThreadCxx thread(&Bump, &calls);
  EXPECT_TRUE(thread.Joinable());
  thread.Join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(thread.Joinable());
  EXPECT_EQ(ErrorOf([&] { thread.Join(); }), std::errc::invalid_argument);
  EXPECT_EQ(ErrorOf([&] { thread.Detach(); }), std::errc::invalid_argument);

  QELSysThreadCxx empty(nullptr, nullptr);
  EXPECT_FALSE(empty.Joinable());
  EXPECT_EQ(ErrorOf([&] { empty.Join(); }), std::errc());
  EXPECT_EQ(ErrorOf([&] { empty.Detach(); }), std::errc());
  EXPECT_EQ(empty.Run(nullptr, nullptr), -1);
  ASSERT_EQ(empty.Run(&Bump, &calls), 0);
  empty.Join();
  EXPECT_EQ(calls.load(), 2);
}

TEST(QELSysThreadCxx, CopiesNameOneThreadAndTheLastOneDetachesIt) {
  Gate gate;
  auto* original = new QELSysThreadCxx(&WaitAtGate, &gate);
  QELSysThreadCxx copy(*original);
  QELSysThreadCxx assigned(nullptr, nullptr);
  assigned = copy;
  delete original;  // the copies still name the thread
  EXPECT_TRUE(copy.Joinable());
  EXPECT_TRUE(assigned.Joinable());
  gate.Open();
  assigned.Join();
  EXPECT_FALSE(copy.Joinable());

  // A thread still joinable when its last wrapper goes runs on, detached; it owns its gate.
  struct Detached {
    Gate go;
    std::atomic<int>* finished;
  };
  std::atomic<int> finished{0};
  auto* detached = new Detached{{}, &finished};
  std::atomic<int> calls{0};
  {
    QELSysThreadCxx running(
        [](void* p) {
          auto* d = static_cast<Detached*>(p);
          d->go.Wait();
          std::atomic<int>* f = d->finished;
          delete d;
          f->store(1);
          return 0;
        },
        detached);
    running.Run(&Bump, &calls);  // lets the first thread go, detached
    running.Join();
  }
  EXPECT_EQ(calls.load(), 1);
  detached->go.Open();
  WaitFor([&] { return finished.load() == 1; });
}

// Records every call of a pool's callback with the thread it ran on.
struct PoolLog {
  struct Call {
    bool stopping;
    int kind;
    void* first;
    void* second;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<DWORD> workerIds;
  Gate* hold = nullptr;  // the callback of the item whose first pointer is &holdKey waits here
  int holdKey = 0;
  QELSysThreadPool::Callback Callback() {
    return [this](bool stopping, int kind, void* first, void* second) {
      {
        std::lock_guard lock(mutex);
        calls.push_back({stopping, kind, first, second, std::this_thread::get_id()});
        workerIds.push_back(vek::platform::CurrentThreadId());
      }
      if (first == &holdKey && hold != nullptr) hold->Wait();
    };
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// Until the thread sleeps in the kernel: a worker waiting on its condition, a destructor in join.
void WaitUntilSleeping(DWORD tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (;;) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return;
    std::this_thread::yield();
  }
}

TEST(QELSysThreadPool, EachItemReachesTheCallbackOnceInOrderOnOneWorker) {
  PoolLog log;
  int a = 1, b = 2, c = 3;
  {
    QELSysThreadPool pool(log.Callback(), 1);
    pool.QueueWork(1, &a, &b);
    pool.QueueWork(&b, &c);
    pool.QueueWork(5, nullptr, &c);  // a null first pointer queues nothing
    pool.QueueWork(3, &c, nullptr);
    WaitFor([&] { return log.Count() == 3; });
    WaitUntilSleeping(log.workerIds[0]);
  }
  ASSERT_EQ(log.calls.size(), 4u);
  const std::vector<std::tuple<bool, int, void*, void*>> expected = {
      {false, 1, &a, &b}, {false, -1, &b, &c}, {false, 3, &c, nullptr}, {true, -1, nullptr, nullptr}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& call = log.calls[i];
    EXPECT_EQ(std::make_tuple(call.stopping, call.kind, call.first, call.second), expected[i]) << i;
  }
}

TEST(QELSysThreadPool, ItemsLeftAtDestructionGoOldestFirstWithStopping) {
  PoolLog log;
  Gate hold;
  log.hold = &hold;
  int items[3] = {0, 1, 2};
  auto* pool = new QELSysThreadPool(log.Callback(), 1);
  pool->QueueWork(7, &log.holdKey, nullptr);
  WaitFor([&] { return log.Count() == 1; });  // the only worker is held in the callback
  for (int& item : items) pool->QueueWork(item, &item, nullptr);
  std::atomic<DWORD> destroyer{0};
  std::thread destroying([&] {
    destroyer.store(vek::platform::CurrentThreadId());  // nothing before the delete sleeps
    delete pool;
  });
  WaitFor([&] { return destroyer.load() != 0; });
  WaitUntilSleeping(destroyer.load());  // the stop flag is set and it joins the held worker
  hold.Open();
  const std::thread::id destroyingId = destroying.get_id();
  destroying.join();
  ASSERT_EQ(log.calls.size(), 4u);  // the worker saw the stop after its item: no last call
  for (int i = 0; i < 3; ++i) {
    const auto& call = log.calls[i + 1];
    EXPECT_TRUE(call.stopping);
    EXPECT_EQ(call.kind, i);
    EXPECT_EQ(call.first, &items[i]);
    EXPECT_EQ(call.thread, destroyingId);
  }
}

TEST(QELSysThreadPool, EveryIdleWorkerMakesOneLastCall) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  PoolLog log;
  Gate hold;
  std::atomic<unsigned> inside{0};
  std::atomic<unsigned> returned{0};
  std::vector<DWORD> workers;
  std::mutex workersMutex;
  {
    // Count 0 means the hardware threads: all of them must be in a callback at once.
    QELSysThreadPool pool(
        [&](bool stopping, int kind, void* first, void* second) {
          if (first != nullptr) {
            {
              std::lock_guard lock(workersMutex);
              workers.push_back(vek::platform::CurrentThreadId());
            }
            if (inside.fetch_add(1) + 1 == hardware) hold.Open();
            hold.Wait();
            returned.fetch_add(1);
            return;
          }
          log.Callback()(stopping, kind, first, second);
        },
        0);
    std::vector<int> items(hardware);
    for (int& item : items) pool.QueueWork(&item, nullptr);
    hold.Wait();
    // Back from their callbacks, a sleeping worker waits for work.
    WaitFor([&] { return returned.load() == hardware; });
    for (DWORD tid : workers) WaitUntilSleeping(tid);
  }
  EXPECT_EQ(inside.load(), hardware);
  ASSERT_EQ(log.calls.size(), hardware);
  for (const auto& call : log.calls) {
    EXPECT_TRUE(call.stopping);
    EXPECT_EQ(call.kind, -1);
    EXPECT_EQ(call.first, nullptr);
    EXPECT_EQ(call.second, nullptr);
  }
}

// A stop that came between a worker's test of the queue and its wait was slept through, and the
// join in the destructor never returned. Pools destroyed right after they start meet that moment.
TEST(QELSysThreadPool, PoolsDestroyedAsTheirWorkersStartEndEveryWorker) {
  struct State {
    std::atomic<int> made{0};
    Gate done;
  };
  // Shared with the thread, which outlives the test when a join hangs.
  auto state = std::make_shared<State>();
  std::thread destroyer([state] {
    for (int i = 0; i < 500; ++i) {
      QELSysThreadPool pool([](bool, int, void*, void*) {}, 4);
      state->made.fetch_add(1);
    }
    state->done.Open();
  });
  // A hung join fails the test here instead of running into the suite's time limit.
  std::unique_lock lock(state->done.mutex);
  const bool ended = state->done.cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->done.open; });
  lock.unlock();
  if (!ended) {
    destroyer.detach();
    FAIL() << "a pool's destruction hung after " << state->made.load() << " pools";
  }
  destroyer.join();
  EXPECT_EQ(state->made.load(), 500);
}

TEST(QELSysThreadPool, APoolDestroyedByItsOwnWorkerLetsThatWorkerEnd) {
  struct Owner {
    QELSysThreadPool* pool = nullptr;
    Gate destroyed;
    std::atomic<int> lastCalls{0};
  } owner;
  int key = 0;
  owner.pool = new QELSysThreadPool(
      [&owner, &key](bool, int, void* first, void*) {
        if (first == &key) {
          Owner* o = &owner;  // the callback's captures go with the pool
          delete o->pool;     // from the callback, on a worker
          o->destroyed.Open();
        } else {
          owner.lastCalls.fetch_add(1);
        }
      },
      2);
  owner.pool->QueueWork(&key, nullptr);
  owner.destroyed.Wait();
  EXPECT_LE(owner.lastCalls.load(), 1);  // at most the other worker's last call
}

}  // namespace
