// Jobs, schedulers and pools of threads: reference counts, completion events, the order of a batch,
// the thread counts and caps, the release of spent and untaken batches, and the logger lines.
// ctest-labels: concurrency
#include <veksys/debuglogger.h>
#include <veksys/jobs.h>
#include <veksys/locks.h>
#include <veksys/threadwrappers.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/wait/thread_info.h"
#include "tests/support/gate.h"
#include "tests/support/probe.h"
#include "threads/jobs_internal.h"

namespace {

// Bits for the QELSysJob constructor. The first gives the job a completion event to wait on, the
// second makes it reference counted; with 0 the caller alone owns the job.
constexpr unsigned char kWithEvent = 1;
constexpr unsigned char kReleasable = 2;

using vek::test::Gate;

// Counts its runs and its deletion; optionally records its index, waits at a gate, or stops the
// pooled thread that runs it.
struct TestJob : QELSysJob {
  TestJob(unsigned char flags, std::atomic<int>* deleted = nullptr) : QELSysJob(flags), deleted(deleted) {}
  ~TestJob() override {
    if (deleted != nullptr) deleted->fetch_add(1);
  }
  // The run is counted last, so whoever reads runs == 1 knows that the index was recorded and the
  // stop request made. Whoever sets order must set orderMutex too, since it is dereferenced
  // without a check.
  void Execute() override {
    if (gate != nullptr) gate->Wait();
    if (order != nullptr) {
      std::lock_guard lock(*orderMutex);
      order->push_back(index);
    }
    // The cast holds only on a thread of a pool, so a job with this flag must be queued and not
    // run through CallExecute on the test's own thread.
    if (stopPooledThread) static_cast<QELSysPooledThread*>(VEKThreads::GetCurrentThread())->StopRunning();
    runs.fetch_add(1);
  }
  // Reads the count by taking a reference and giving it back: a job held only by its caller
  // reports 2 after the add, and 2 - 1 = 1 is returned. The caller must hold a reference itself,
  // or the release here could delete the job. It makes sense for releasable jobs only.
  int Count() {
    int n = 0;
    AddReferenceJob(&n);
    ReleaseReferenceJob(nullptr);
    return n - 1;
  }
  std::atomic<int>* deleted;
  std::atomic<int> runs{0};
  Gate* gate = nullptr;
  std::vector<int>* order = nullptr;
  std::mutex* orderMutex = nullptr;
  int index = 0;
  bool stopPooledThread = false;
};

// The caller owns the result. A failed creation is recorded as a test failure but does not stop
// the test that called this.
std::unique_ptr<QELSysJobScheduler> MakeScheduler(ExecutionUnitType type, int limit,
                                                   QELSysDebugTSLogger* logger = nullptr) {
  QELSysJobScheduler* scheduler = nullptr;
  EXPECT_GE(QELSysJobScheduler::CreateScheduler(type, scheduler, limit, logger), 1);
  return std::unique_ptr<QELSysJobScheduler>(scheduler);
}

TEST(Jobs, ReferenceCountsOnlyForReleasableJobs) {
  std::atomic<int> deleted{0};
  // A new releasable job starts with one reference, its creator's: the add below gives 2 and the
  // two releases give 1 and 0. The job deletes itself at 0, so the pointer must not be used after
  // the second release.
  auto* job = new TestJob(kReleasable, &deleted);
  EXPECT_TRUE(job->IsReleasable());
  int count = 0;
  EXPECT_EQ(job->AddReferenceJob(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(job->ReleaseReferenceJob(&count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(job->ReleaseReferenceJob(&count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(deleted.load(), 1);

  // Without flags both reference calls return 1 and delete nothing, which is what lets a job live
  // on the stack.
  TestJob plain(0);
  EXPECT_FALSE(plain.IsReleasable());
  EXPECT_EQ(plain.AddReferenceJob(&count), 1);
  EXPECT_EQ(plain.ReleaseReferenceJob(&count), 1);
  EXPECT_EQ(plain.CleanUpOnKill(), 0);
  // Starts as a non-null pointer that is no event, so the null check below proves that the failing
  // call cleared it.
  VEKEvent* event = reinterpret_cast<VEKEvent*>(&plain);
  EXPECT_EQ(plain.GetWaitingEvent(event), 1);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(plain.WaitEndJob(), 1);
  EXPECT_EQ(plain.GetScheduler(), nullptr);
}

TEST(Jobs, TenReleasableJobsRunOnceAndComeBackToTheCallersCount) {
  for (ExecutionUnitType type : {IntensiveCPUUnit, NonIntensiveCPUUnit}) {
    std::atomic<int> deleted{0};
    std::vector<TestJob*> jobs;
    for (int i = 0; i < 10; ++i) jobs.push_back(new TestJob(kReleasable, &deleted));
    auto scheduler = MakeScheduler(type, 4);
    EXPECT_EQ(scheduler->WaitForJobs(), 0);  // nothing pending: at once
    EXPECT_EQ(scheduler->IsSchedulerUsable(), 1);
    // The cast works because QELSysJob is the only base of TestJob, so both pointers hold the same
    // address.
    ASSERT_EQ(scheduler->ScheduleJobs(reinterpret_cast<QELSysJob**>(jobs.data()), 10), 0);
    EXPECT_EQ(scheduler->WaitForJobs(), 0);
    for (TestJob* job : jobs) {
      EXPECT_EQ(job->runs.load(), 1) << type;
      // The batch's reference is already given back when WaitForJobs returns, so only the caller's
      // is left and nothing has been deleted yet.
      EXPECT_EQ(job->Count(), 1) << type;
      EXPECT_EQ(job->GetScheduler(), scheduler.get());
    }
    EXPECT_EQ(deleted.load(), 0);
    for (TestJob* job : jobs) job->ReleaseReferenceJob(nullptr);
    EXPECT_EQ(deleted.load(), 10) << type;
  }
}

TEST(Jobs, ABatchOnOneThreadRunsFromTheLastJobDown) {
  // With a single thread the jobs cannot overlap, so the recorded order is exactly the order in
  // which the batch was taken.
  auto scheduler = MakeScheduler(NonIntensiveCPUUnit, 1);
  for (int count : {3, 1000}) {  // a large batch is taken in runs of several jobs
    std::vector<int> order;
    std::mutex orderMutex;
    std::vector<std::unique_ptr<TestJob>> jobs;
    std::vector<QELSysJob*> array;
    for (int i = 0; i < count; ++i) {
      jobs.push_back(std::make_unique<TestJob>(0));
      jobs.back()->index = i;
      jobs.back()->order = &order;
      jobs.back()->orderMutex = &orderMutex;
      array.push_back(jobs.back().get());
    }
    ASSERT_EQ(scheduler->ScheduleJobs(array.data(), count), 0);
    // The jobs, the vector and its mutex belong to this round of the loop, so the batch must be
    // finished before they go. For count 3 the recorded order is 2, 1, 0.
    scheduler->WaitForJobs();
    std::vector<int> expected;
    for (int i = count - 1; i >= 0; --i) expected.push_back(i);
    EXPECT_EQ(order, expected) << count;
  }
}

TEST(Jobs, WaitEndJobWaitsForTheCompletionEvent) {
  auto scheduler = MakeScheduler(NonIntensiveCPUUnit, 2);
  Gate gate;
  TestJob job(kWithEvent);
  // The job blocks in Execute until the gate opens, so the gate has to be opened before
  // WaitEndJob; the other way round this thread would wait for an event that cannot come.
  job.gate = &gate;
  VEKEvent* event = nullptr;
  ASSERT_EQ(job.GetWaitingEvent(event), 0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleEvent(event, 0), 1001);  // not signalled before it ran
  QELSysJob* array[] = {&job};
  ASSERT_EQ(scheduler->ScheduleJob(array, 1), 0);
  gate.Open();
  EXPECT_EQ(job.WaitEndJob(), 0);
  EXPECT_EQ(job.runs.load(), 1);
  // The job and its gate are destroyed before the scheduler, being declared after it, so the batch
  // must no longer be pending when the test goes on.
  scheduler->WaitForJobs();

  TestJob direct(kWithEvent);
  direct.CallExecute();  // without scheduler: Execute and the event only
  EXPECT_EQ(direct.WaitEndJob(), 0);
  EXPECT_EQ(direct.runs.load(), 1);
}

TEST(Jobs, NullArraysNullEntriesAndEmptyCountsScheduleNothing) {
  auto scheduler = MakeScheduler(NonIntensiveCPUUnit, 2);
  TestJob job(0);
  // One null entry refuses the whole batch: the valid job in front of it neither runs nor gets a
  // scheduler, as the checks below show.
  QELSysJob* withNull[] = {&job, nullptr};
  EXPECT_EQ(scheduler->ScheduleJobs(withNull, 2), 1);
  EXPECT_EQ(scheduler->ScheduleJobs(nullptr, 1), 1);
  EXPECT_EQ(scheduler->ScheduleJobs(withNull, 0), 1);
  EXPECT_EQ(scheduler->WaitForJobs(), 0);  // nothing became pending
  EXPECT_EQ(job.runs.load(), 0);
  EXPECT_EQ(job.GetScheduler(), nullptr);

  // The codes differ from those of ScheduleJobs: a null array or entry gives -1 here, and a count
  // of zero is a success, where ScheduleJobs returns 1 for all three.
  EXPECT_EQ(QELSysThreadJobRunAndWaitForTermination(withNull, 2), -1);
  EXPECT_EQ(QELSysThreadJobRunAndWaitForTermination(nullptr, 1), -1);
  EXPECT_EQ(QELSysThreadJobRunAndWaitForTermination(withNull, 0), 0);
  EXPECT_EQ(job.runs.load(), 0);
}

void Increment(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

TEST(Jobs, RunAndWaitReturnsAfterEveryThreadJobRan) {
  std::atomic<int> counters[3] = {0, 0, 0};
  QELSysThreadJob jobs[3];
  QELSysJob* array[3];
  for (int i = 0; i < 3; ++i) {
    jobs[i].SetMaterial(&Increment, &counters[i]);
    array[i] = &jobs[i];
  }
  // The same three job objects are queued again in each round. A return before a job had run would
  // leave its counter at round - 1, and a job run twice would push it past round.
  for (int round = 1; round <= 50; ++round) {
    ASSERT_EQ(QELSysThreadJobRunAndWaitForTermination(array, 3), 0);
    for (auto& c : counters) ASSERT_EQ(c.load(), round);
  }
  QELSysThreadJob empty;
  QELSysJob* one[] = {&empty};
  EXPECT_EQ(QELSysThreadJobRunAndWaitForTermination(one, 1), 0);  // no function: nothing to call
}

TEST(Pools, ThreadCountsFollowTheKindOfPool) {
  // CPU-intensive pools are limited by this number and the others by 50, so asking for processors
  // + 5 gives processors and asking for 80 gives 50. Zero or a negative number makes no pool.
  const int processors = VEKThreads::GetProcessorsNumber();
  struct Case {
    int asked;
    bool cpuIntensive;
    int expected;
  } cases[] = {{80, false, 50}, {51, false, 50}, {50, false, 50}, {3, false, 3},
               {processors + 5, true, processors}, {1, true, 1}, {0, false, 0}, {-4, true, 0}};
  for (const Case& c : cases) {
    int stale = 0;
    QELSysPoolOfThreads* pool = reinterpret_cast<QELSysPoolOfThreads*>(&stale);  // cleared on failure
    EXPECT_EQ(QELSysPoolOfThreads::CreateAPoolOfThreads(pool, c.asked, c.cpuIntensive, nullptr), c.expected) << c.asked;
    if (c.expected == 0) {
      EXPECT_EQ(pool, nullptr);
    } else {
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(pool->GetThreadsNumber(), c.expected);
    }
    // The pool is null for the cases that expect 0, and deleting null does nothing.
    delete pool;
  }
  QELSysPoolOfThreads* pool = nullptr;
  // The limit of 50 holds with AllOrNothing too: 80 threads asked for still give a pool of 50 and
  // not a refusal.
  EXPECT_EQ(QELSysPoolOfThreads::CreateAPoolOfThreads(PersistentNonIntensiveCPUUnit, pool, 80, DoNotWait, AllOrNothing,
                                                      nullptr),
            50);
  delete pool;
  // A scheduler of its own pool takes its thread count from the limit; without one, no pool.
  QELSysJobScheduler* scheduler = nullptr;
  EXPECT_EQ(QELSysJobScheduler::CreateScheduler(NonIntensiveCPUUnit, scheduler, -1, nullptr), 0);
  EXPECT_EQ(scheduler, nullptr);
  EXPECT_EQ(QELSysJobScheduler::CreateScheduler(NonIntensiveCPUUnit, scheduler, 80, WaitForAvailability,
                                                PartialSatisfaction, nullptr),
            50);
  delete scheduler;
  // Here -1 means no limit of its own, so the scheduler reports all processors; for the
  // non-intensive kind above, the same -1 leaves no thread count and creation fails.
  EXPECT_EQ(QELSysJobScheduler::CreateScheduler(IntensiveCPUUnit, scheduler, -1, nullptr), processors);
  delete scheduler;
}

TEST(Pools, TheSharedPoolIsMadeOnceUnderARace) {
  constexpr int kRacers = 8;
  QELSysPoolOfThreads* seen[kRacers] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i)
    racers.emplace_back([&, i] {
      // Each racer waits until all eight have arrived, so that the calls to SharedPool start close
      // together.
      ready.fetch_add(1);
      while (ready.load() < kRacers) std::this_thread::yield();
      seen[i] = QELSysPoolOfThreadsImpl::SharedPool(nullptr);
    });
  for (auto& r : racers) r.join();
  ASSERT_NE(seen[0], nullptr);
  // The racers must all have received one pool. The test does not delete it, because the
  // schedulers of other tests use it too.
  for (auto* pool : seen) EXPECT_EQ(pool, seen[0]);
}

TEST(Pools, SpentBatchesAreFreedWhileThePoolLives) {
  // A baseline and not zero, since batches from earlier tests in this process may still be
  // counted.
  const int64_t before = QELSysJobBatch::LiveCount();
  {
    auto scheduler = MakeScheduler(NonIntensiveCPUUnit, 4);
    TestJob job(0);
    QELSysJob* array[] = {&job};
    constexpr int kBatches = 100000;
    // One job object sits in up to 100000 batches at once. Without the releasable flag it has no
    // count to keep, and its runs counter is atomic because four threads may execute it at the
    // same time.
    for (int i = 0; i < kBatches; ++i) ASSERT_EQ(scheduler->ScheduleJobs(array, 1), 0);
    scheduler->WaitForJobs();
    EXPECT_EQ(job.runs.load(), kBatches);
    // At most one batch per thread can still be held by a thread that is letting go of it.
    EXPECT_LE(QELSysJobBatch::LiveCount() - before, 4);
  }
  // The scheduler and its threads are gone here, so no batch can still be held and the count must
  // match exactly.
  EXPECT_EQ(QELSysJobBatch::LiveCount(), before);
}

TEST(Pools, SchedulersOnSeveralThreadsShareTheCPUPool) {
  constexpr int kCallers = 4;
  constexpr int kRounds = 300;
  std::atomic<int> deleted{0};
  std::atomic<int> made{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      // Even callers take the shared pool without a limit and odd ones with a limit of 2, so both
      // kinds of scheduler compete for the same threads.
      auto scheduler = MakeScheduler(IntensiveCPUUnit, c % 2 == 0 ? -1 : 2);
      for (int round = 0; round < kRounds; ++round) {
        // Two batches in a row before the wait, so the second queues behind the first.
        std::vector<TestJob*> jobs[2];
        for (int b = 0; b < 2; ++b) {
          // Mostly small batches, now and then one large enough to be taken in runs.
          const int count = round % 25 == 0 ? 700 : 1 + (round * 7 + c + b) % 9;
          // The small sizes run from 1 to 9: round 1 of caller 0 makes 1 + 7 % 9 = 8 jobs in its
          // first batch and 9 in its second. Rounds 0, 25, 50 and so on make 700 in each.
          for (int i = 0; i < count; ++i) jobs[b].push_back(new TestJob(kReleasable, &deleted));
          made.fetch_add(count);
          if (scheduler->ScheduleJobs(reinterpret_cast<QELSysJob**>(jobs[b].data()), count) != 0) wrong = true;
        }
        scheduler->WaitForJobs();
        for (auto& batch : jobs)
          for (TestJob* job : batch) {
            // After the wait each job must have run exactly once and be held by this caller alone,
            // so the release below is the one that deletes it.
            if (job->runs.load() != 1 || job->Count() != 1) wrong = true;
            job->ReleaseReferenceJob(nullptr);
          }
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_FALSE(wrong.load());
  // Equal totals after the joins show that no job leaked.
  EXPECT_EQ(deleted.load(), made.load());
}

TEST(Pools, JobsNeverTakenAreReleasedWhenThePoolGoes) {
  std::atomic<int> deleted{0};
  QELSysPoolOfThreads* pool = nullptr;
  ASSERT_EQ(QELSysPoolOfThreads::CreateAPoolOfThreads(pool, 1, false, nullptr), 1);
  // The only thread runs this job, which stops that thread, so the next batch stays queued.
  TestJob stopper(kWithEvent);
  stopper.stopPooledThread = true;
  QELSysJob* first[] = {&stopper};
  ASSERT_EQ(pool->QueueJobs(first, 1, -1), 0);
  // The event comes after Execute, and Execute has asked the thread to stop, so the request is in
  // place before the next batch is queued.
  stopper.WaitEndJob();
  std::vector<TestJob*> left;
  for (int i = 0; i < 3; ++i) left.push_back(new TestJob(kReleasable, &deleted));
  ASSERT_EQ(pool->QueueJobs(reinterpret_cast<QELSysJob**>(left.data()), 3, -1), 0);
  for (TestJob* job : left) {
    EXPECT_EQ(job->Count(), 2);  // the caller's and the batch's
    // The caller's reference goes first, leaving the queued batch as the only holder. The three
    // deletions can therefore only come from the pool's destruction.
    job->ReleaseReferenceJob(nullptr);
  }
  EXPECT_EQ(pool->QueueJobs(nullptr, 3, -1), 1);
  delete pool;
  EXPECT_EQ(deleted.load(), 3);
  EXPECT_EQ(stopper.runs.load(), 1);
}

TEST(Pools, SetEndStopsTheThreadsAndLogsEachStep) {
  char path[] = "/tmp/veksys_pool_log_XXXXXX";
  // Creates the file to get a unique name; the descriptor is closed at once because the logger is
  // given the path.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::unique_ptr<QELSysDebugTSLogger> logger(QELSysDebugTSLogger::CreateDebugLogger());
  ASSERT_EQ(logger->SetVerboseMode(1, path), 0);
  QELSysPoolOfThreads* pool = nullptr;
  {
    QELSysJobScheduler* raw = nullptr;
    ASSERT_EQ(QELSysJobScheduler::CreateScheduler(NonIntensiveCPUUnit, raw, 2, logger.get()), 2);
    std::unique_ptr<QELSysJobScheduler> scheduler(raw);
    TestJob job(0);
    QELSysJob* array[] = {&job};
    ASSERT_EQ(scheduler->ScheduleJobs(array, 1), 0);
    scheduler->WaitForJobs();
  }
  ASSERT_EQ(QELSysPoolOfThreads::CreateAPoolOfThreads(pool, 2, false, logger.get()), 2);
  // A thread that has not reached its loop when the stop comes leaves without the stop line: let
  // both threads meet inside a job first. The jobs outlive the pool, which still holds them.
  struct MeetJob : QELSysJob {
    // Each job counts itself and then waits for the other, so one thread cannot run both unless
    // the five seconds pass. When they do, runs is still raised, and the test's own wait for two
    // runs ends.
    explicit MeetJob(std::atomic<int>& met) : QELSysJob(0), met(met) {}
    void Execute() override {
      met.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (met.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      runs.fetch_add(1);
    }
    std::atomic<int>& met;
    std::atomic<int> runs{0};
  };
  std::atomic<int> met{0};
  MeetJob one(met), two(met);
  QELSysJob* meet[] = {&one, &two};
  pool->QueueJobs(meet, 2, -1);
  while (one.runs.load() + two.runs.load() < 2) std::this_thread::yield();
  // The stop comes before the late job is queued, so that job must never run, although queueing it
  // is still allowed.
  pool->SetEnd();
  TestJob late(0);
  QELSysJob* array[] = {&late};
  pool->QueueJobs(array, 1, -1);
  delete pool;
  EXPECT_EQ(late.runs.load(), 0);
  // Goes after the pool, which logs through it until it is deleted, and before the file is read
  // back.
  logger.reset();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Removed before the checks, so a failing one leaves no file behind; the text is already in
  // memory.
  std::remove(path);
  const std::string log = text.str();
  for (const char* line : {"PooledThr::Begin() this=", "  start !! ", " CallExecute on job ", " is passed !!  ",
                           " is set in poolthread[", "JS::ScheduleJobs raise avalaibility event for 1 jobs. There is "
                           "still work to do !", " Stop running !!! ", "PoolOfThr::SetEnd this=", " begin ",
                           " Termination event signaled for thread ", " done", " end "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(Pools, TheCapLimitsTheThreadsReportedAndWoken) {
  const int processors = VEKThreads::GetProcessorsNumber();
  // With two processors a cap of 2 would give the same thread count as no cap at all.
  if (processors < 3) GTEST_SKIP() << "needs 3 processors";
  // Runs in a child process because the cap has to be set before the shared pool exists, and other
  // tests here may already have made it.
  auto r = vek::test::RunProbe("jobs_probe", {"cap", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  unsigned ran = 0;
  int threads = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "threads %d ran %u", &threads, &ran), 2) << r.out;
  EXPECT_EQ(threads, 2);
  EXPECT_GE(ran, 1u);
  // One woken thread may take the whole batch, so any number from 1 to the cap is right.
  EXPECT_LE(ran, 2u);
  // Zero and negative caps count as no cap: the scheduler reports all processors again.
  for (const char* none : {"0", "-3"}) {
    r = vek::test::RunProbe("jobs_probe", {"cap", none});
    ASSERT_EQ(std::sscanf(r.out.c_str(), "threads %d ran %u", &threads, &ran), 2) << r.out;
    EXPECT_EQ(threads, processors) << none;
  }
}

TEST(Pools, SpinCountComesFromTheEnvironment) {
  const struct {
    const char* value;  // null: unset
    const char* expected;
  } cases[] = {{nullptr, "spin 500\n"}, {"0", "spin 1\n"}, {"abc", "spin 1\n"}, {"42", "spin 42\n"}};
  // Only an unset variable gives the default of 500. Zero and text that is no number both end up
  // as 1, and 42 is taken as it is.
  for (const auto& c : cases) {
    std::vector<std::string> env;
    if (c.value != nullptr) env.push_back(std::string("VEKSchedulerSpinNumberForHBV=") + c.value);
    auto r = vek::test::RunProbe("jobs_probe", {"spin"}, env, {"VEKSchedulerSpinNumberForHBV"});
    EXPECT_EQ(r.out, c.expected) << (c.value != nullptr ? c.value : "unset");
  }
}

TEST(MainThread, OnlyTheRegisteredThreadIsMain) {
  // The registration holds for the whole process, so a child is used to start without one.
  auto r = vek::test::RunProbe("jobs_probe", {"main"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The answer is 0 for the main thread and -1 otherwise, so it must not be read as a boolean.
  // Before the registration even the thread that runs main gets -1.
  EXPECT_EQ(r.out, "before -1 id self after 0 other -1\n");
}

}  // namespace
