// Thread objects running their bodies: start, return codes, joins, ends of bodies that never wait
// and from the body itself, copies, and many threads at once.
// ctest-labels: concurrency
#include <veksys/context.h>
#include <veksys/locks.h>
#include <veksys/threads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/probe.h"
#include "tests/threads/thread_test_event.h"

namespace {

using vek::test::Event;

struct Latch {
  Event started, go;
  VEKThreads* seen = nullptr;
  void* context = nullptr;
};

int ReturnThreeAfterGo(void* raw) {
  auto* l = static_cast<Latch*>(raw);
  l->seen = VEKThreads::GetCurrentThread();
  l->context = QELSysContextGetCurrentContext();
  l->started.Set();
  l->go.Wait(-1);
  return 3;
}

}  // namespace

TEST(ThreadRun, BodyReturnCodeStatusBitsAndIdentity) {
  static int creatorContext;
  QELSysContextSetCurrentContext(&creatorContext);
  Latch latch;
  VEKThreads t("three");
  QELSysContextSetCurrentContext(nullptr);  // the body gets the creator's context, not the runner's
  ASSERT_EQ(t.SetFunction(ReturnThreeAfterGo, &latch), 0);
  EXPECT_EQ(t.Run(), 0);
  // Run returned: the id is published and the list finds the object.
  const DWORD id = t.GetThreadId();
  EXPECT_NE(id, 0u);
  ASSERT_NE(VEKListThreads::Process().FindThread(id), nullptr);
  EXPECT_EQ(VEKListThreads::Process().FindThread(id)->GetThread(), &t);
  EXPECT_EQ(t.Run(), 1);
  ASSERT_TRUE(latch.started.Wait());
  EXPECT_EQ(t.IsRunning(), 4);
  EXPECT_EQ(t.GetThreadReturnCode(), 1);
  EXPECT_NE(QELSysGetThreadHandle(t), nullptr);
  latch.go.Set();
  t.Join();
  EXPECT_EQ(t.GetThreadReturnCode(), 3);
  EXPECT_EQ(t.IsRunning(), 0);
  const DWORD status = t.GetStatus();
  EXPECT_EQ(status & (16 | 64), 16u | 64u) << status;
  EXPECT_EQ(status & 4, 0u) << status;
  EXPECT_EQ(QELSysGetThreadHandle(t), nullptr);
  EXPECT_EQ(latch.seen, &t);
  EXPECT_EQ(latch.context, &creatorContext);
}

TEST(ThreadRun, TraceLinesComeInOrderAndASecondJoinIsSilent) {
  auto r = vek::test::RunProbe("thread_trace_probe", {}, {"VEKThrDebug=STDERR"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("run=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("code=3 status=113\n"), std::string::npos) << r.out;  // 1|16|32|64
  const std::string& e = r.err;
  auto at = [&](const char* text) { return e.find(text); };
  const size_t creat = at("evt=tcreat | thr=0x"), run = at("evt=trun \n"), end = at("evt=tend | thr=0x"),
               noBcasr = at("evt=tend_no_bcasr | thr=0x"), join = at("evt=tjoin | thr=0x"),
               ejoin = at("evt=ejoin | thr=0x"), second = at("--second join--"), after = at("--after second join--"),
               msg = at("evt=msg | thr=0x"), del = at("evt=tdel | thr=0x");
  for (size_t p : {creat, run, end, noBcasr, join, ejoin, second, after, msg, del}) ASSERT_NE(p, std::string::npos) << e;
  EXPECT_NE(e.find(" | nam=traced\n"), std::string::npos) << e;
  EXPECT_NE(e.find(" | msg=hello\n"), std::string::npos) << e;
  EXPECT_LT(creat, run);
  EXPECT_LT(run, end);
  EXPECT_LT(end, noBcasr);
  EXPECT_LT(join, ejoin);
  EXPECT_LT(noBcasr, ejoin);
  EXPECT_EQ(e.substr(second, after - second), "--second join--\n");  // nothing traced in between
  EXPECT_LT(after, msg);
  EXPECT_LT(msg, del);
}

TEST(ThreadRun, RunAgainAfterTheEndStartsANewThread) {
  std::atomic<int> runs{0};
  VEKThreads t;
  t.SetFunction(
      [](void* raw) {
        return ++*static_cast<std::atomic<int>*>(raw);
      },
      &runs);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(t.Run(), 0);
    t.Join();
    EXPECT_EQ(t.GetThreadReturnCode(), i);
  }
  // Run without Join in between: the old pthread is reaped by the next Run.
  ASSERT_EQ(t.Run(), 0);
  while ((t.GetStatus() & 16) == 0) std::this_thread::yield();
  ASSERT_EQ(t.Run(), 0);
  t.Join();
  EXPECT_EQ(t.GetThreadReturnCode(), 5);
}

TEST(ThreadRun, ABodyThatNeverWaitsEndsWhenItReturns) {
  struct Spin {
    std::atomic<bool> looping{false}, stop{false};
    Event returned;
  } spin;
  VEKThreads t;
  t.SetFunction(
      [](void* raw) {
        auto* s = static_cast<Spin*>(raw);
        s->looping = true;
        while (!s->stop) {
        }
        s->returned.Set();  // a set is no wait: the pending end does not act here
        return 4;
      },
      &spin);
  ASSERT_EQ(t.Run(), 0);
  while (!spin.looping) std::this_thread::yield();
  t.End(5);
  t.Join();  // signalled by End
  EXPECT_EQ(t.GetThreadReturnCode(), 5);
  spin.stop = true;
  ASSERT_TRUE(spin.returned.Wait());
  EXPECT_EQ(t.GetThreadReturnCode(), 5);  // the body's own result does not overwrite the end
}

TEST(ThreadRun, EndAndJoinFromTheBodyItself) {
  struct Self {
    VEKThreads* t = nullptr;
    Event destroyed;
    std::atomic<bool> joined{false}, passed{false};
  } self;
  struct Local {
    Self* s;
    std::string heap = std::string(100, 'y');
    ~Local() { s->destroyed.Set(); }
  };
  VEKThreads t;
  self.t = &t;
  t.SetFunction(
      [](void* raw) {
        auto* s = static_cast<Self*>(raw);
        Local local{s};
        s->t->Join();  // its own thread: returns at once
        s->joined = true;
        s->t->End(9);  // unwinds this thread here
        s->passed = true;
        return 0;
      },
      &self);
  ASSERT_EQ(t.Run(), 0);
  t.Join();
  ASSERT_TRUE(self.destroyed.Wait());
  EXPECT_TRUE(self.joined);
  EXPECT_FALSE(self.passed);
  EXPECT_EQ(t.GetThreadReturnCode(), 9);
  EXPECT_EQ(t.GetStatus() & (4 | 16 | 64), 16u | 64u);
}

TEST(ThreadRun, CopiesShareOneRecord) {
  VEKThreads a("original");
  a.SetFunction([](void*) { return 4; });
  {
    VEKThreads b(a);
    EXPECT_EQ(b.GetStatus(), a.GetStatus());
    VEKThreads c;
    c = b;
    c = a;  // the same record again changes nothing
    EXPECT_EQ(c.GetThreadId(), a.GetThreadId());
  }
  ASSERT_EQ(a.Run(), 0);
  a.Join();
  EXPECT_EQ(a.GetThreadReturnCode(), 4);

  // A copy outlives its original and runs the function on its own.
  auto original = std::make_unique<VEKThreads>();
  original->SetFunction([](void*) { return 6; });
  VEKThreads copy(*original);
  original.reset();
  ASSERT_EQ(copy.Run(), 0);
  copy.Join();
  EXPECT_EQ(copy.GetThreadReturnCode(), 6);
}

namespace {

// Shared by every iteration of the eight-thread test; outlives all of its threads.
struct Storm {
  std::atomic<int> mismatches{0};
  std::atomic<int> ended{0};  // bodies ended from outside that have unwound
  VEKEvent* never = CreateVEKEvent(0);
  ~Storm() { delete never; }
};

int CheckSelf(void* raw) {
  VEKThreads* self = VEKThreads::GetCurrentThread();
  if (self == nullptr || self->GetThreadId() != VEKThreads::GetCurrentThreadId())
    ++static_cast<Storm*>(raw)->mismatches;
  return 2;
}

struct Worker {
  Storm* storm;
  Event started;
};

int WaitToBeEnded(void* raw) {
  auto* worker = static_cast<Worker*>(raw);
  struct Count {
    Storm* s;
    ~Count() { ++s->ended; }
  } count{worker->storm};
  worker->started.Set();
  WaitForSingleEvent(worker->storm->never, -1);  // the object may be gone by the time this unwinds
  return 0;
}

}  // namespace

TEST(ThreadRun, EightThreadsStartEndAndFindObjects) {
  Storm storm;
  std::atomic<int> endedCalls{0};
  std::vector<std::thread> workers;
  Worker each[8];
  for (int w = 0; w < 8; ++w) {
    each[w].storm = &storm;
    workers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        const bool end = (i + w) % 3 == 0;
        VEKThreads t;
        if (end)
          t.SetFunction(WaitToBeEnded, &each[w]);
        else
          t.SetFunction(CheckSelf, &storm);
        if (t.Run() != 0) ++storm.mismatches;
        VEKListThreadsElem* found = VEKListThreads::Process().FindThread(t.GetThreadId());
        if (found == nullptr || found->GetThread() != &t) ++storm.mismatches;
        if (end) {
          if (!each[w].started.Wait()) ++storm.mismatches;
          each[w].started.e->Reset();
          t.End(8);
          ++endedCalls;
        }
        t.Join();
        if (t.GetThreadReturnCode() != (end ? 8 : 2)) ++storm.mismatches;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(storm.mismatches, 0);
  while (storm.ended.load() != endedCalls.load()) std::this_thread::yield();
}
