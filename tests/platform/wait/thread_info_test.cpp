// Thread identity: the id every thread reports for itself is its kernel id, the one its creator is
// told, whichever way the thread was started.
#include "platform/wait/thread_info.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/wait/handles.h"

namespace {

using vek::platform::CurrentThreadId;

DWORD KernelId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

struct Seen {
  std::atomic<DWORD> reported{0};
  std::atomic<DWORD> kernel{0};
};

void Record(void* raw) {
  auto* seen = static_cast<Seen*>(raw);
  seen->kernel.store(KernelId());
  seen->reported.store(CurrentThreadId());
  // Asked again, the cached id is the same.
  if (CurrentThreadId() != seen->reported.load()) seen->reported.store(0);
}

TEST(ThreadIdentity, EveryThreadReportsItsKernelIdAndItsCreatorIsToldTheSame) {
  EXPECT_EQ(CurrentThreadId(), KernelId());
  EXPECT_EQ(CurrentThreadId(), static_cast<DWORD>(::getpid()));  // the main thread

  constexpr int kEach = 8;
  // Joinable and detached library threads: the id the creator is told is the thread's own.
  for (const bool joinable : {true, false}) {
    for (int i = 0; i < kEach; ++i) {
      SCOPED_TRACE(joinable ? "joinable" : "detached");
      Seen seen;
      vek::platform::Handle handle = nullptr;
      DWORD told = 0;
      vek::platform::SystemThread thread;
      ASSERT_TRUE(vek::platform::StartSystemThread(&Record, &seen, &handle, &told, joinable ? &thread : nullptr));
      ASSERT_EQ(vek::platform::WaitForObject(handle, vek::platform::INFINITE), vek::platform::WAIT_OBJECT_0);
      vek::platform::CloseHandleObject(handle);
      vek::platform::JoinSystemThread(thread);
      EXPECT_NE(seen.kernel.load(), 0u);
      EXPECT_EQ(seen.reported.load(), seen.kernel.load());
      EXPECT_EQ(told, seen.kernel.load());
    }
  }
  // Threads the library did not start.
  std::vector<Seen> seen(kEach);
  std::vector<std::thread> threads;
  for (Seen& s : seen) threads.emplace_back(Record, &s);
  for (std::thread& t : threads) t.join();
  for (const Seen& s : seen) {
    EXPECT_NE(s.kernel.load(), 0u);
    EXPECT_EQ(s.reported.load(), s.kernel.load());
  }
}

}  // namespace
