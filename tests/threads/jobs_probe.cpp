// Child program for the process-wide job values, each in a fresh process: "cap N" caps the
// CPU-intensive threads before the shared pool exists and reports the scheduler's thread count and
// how many pooled threads ran a batch; "spin" prints the pooled threads' spin count; "main" checks
// the main-thread registration.
#include <veksys/threadwrappers.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/wait/thread_info.h"
#include "threads/jobs_internal.h"

namespace {

struct Seen {
  std::mutex mutex;
  std::set<DWORD> threads;
};

struct RecordingJob : QELSysJob {
  explicit RecordingJob(Seen* seen) : QELSysJob(0), seen(seen) {}
  void Execute() override {
    // Long enough that every woken thread gets its share of the batch.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
    std::lock_guard lock(seen->mutex);
    seen->threads.insert(vek::platform::CurrentThreadId());
  }
  Seen* seen;
};

int Cap(int maximum) {
  QELSysPoolOfThreads::UpdateMaxCPUIntensiveThreads(maximum);
  QELSysJobScheduler* scheduler = nullptr;
  const int threads = QELSysJobScheduler::CreateScheduler(IntensiveCPUUnit, scheduler, -1, nullptr);
  if (scheduler == nullptr) return 2;
  Seen seen;
  constexpr int kJobs = 96;
  RecordingJob* jobs[kJobs];
  for (auto& job : jobs) job = new RecordingJob(&seen);
  if (scheduler->ScheduleJobs(reinterpret_cast<QELSysJob**>(jobs), kJobs) != 0) return 3;
  scheduler->WaitForJobs();
  delete scheduler;
  for (auto* job : jobs) delete job;
  std::printf("threads %d ran %zu\n", threads, seen.threads.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "cap") == 0) return Cap(std::atoi(argv[2]));
  if (argc >= 2 && std::strcmp(argv[1], "spin") == 0) {
    std::printf("spin %d\n", QELSysPoolOfThreadsImpl::SpinCount());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "main") == 0) {
    const int before = QELSysThreadIsMainThread();
    const DWORD id = QELSysThreadMainThreadSet();
    const int after = QELSysThreadIsMainThread();
    int other = 0;
    std::thread([&] { other = QELSysThreadIsMainThread(); }).join();
    std::printf("before %d id %s after %d other %d\n", before, id == vek::platform::CurrentThreadId() ? "self" : "other",
                after, other);
    return 0;
  }
  return 1;
}
