// ctest-labels: concurrency
// The platform layer's adaptive mutex: mutual exclusion under contention, and threads that went
// to sleep on a held lock all get it once it is free.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wait/wait_condition.h"

namespace {

// The scheduler state letter of one of this process's threads ('S' while it sleeps in the kernel).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(AdaptiveMutex, ExcludesEveryOtherHolder) {
  vek::platform::AdaptiveMutex lock;
  long counter = 0;  // plain: a lapse in exclusion loses increments (and is a race to TSan)
  constexpr int kThreads = 4;
  constexpr int kRounds = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(AdaptiveMutex, WakesEveryThreadThatSleptOnAHeldLock) {
  vek::platform::AdaptiveMutex lock;
  constexpr int kThreads = 3;
  std::atomic<pid_t> tids[kThreads] = {};
  int holders = 0;
  lock.lock();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      tids[t].store(static_cast<pid_t>(::syscall(SYS_gettid)));
      std::lock_guard guard(lock);
      ++holders;
    });
  // Each waiter is past its spinning and asleep in the kernel before the lock is freed, so every
  // hand-over goes through a wake-up; a lost one leaves a thread asleep and the join hanging.
  for (auto& tid : tids) {
    while (tid.load() == 0) std::this_thread::yield();
    while (ThreadState(tid.load()) != 'S') std::this_thread::yield();
  }
  lock.unlock();
  for (auto& thread : threads) thread.join();
  std::lock_guard guard(lock);
  EXPECT_EQ(holders, kThreads);
}

}  // namespace
