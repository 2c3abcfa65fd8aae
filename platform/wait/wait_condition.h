// The platform layer's blocking waits on a mutex and a condition: pthread objects, so that a
// cancellation acted on inside a wait unwinds with the mutex held again and the caller's guard
// releases it (no noexcept frame of the standard library is crossed).
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/wait/cancellation.h"

namespace vek::platform {

// A plain pthread mutex; BasicLockable, so std::lock_guard and std::unique_lock take it.
class WaitMutex {
 public:
  WaitMutex() = default;
  ~WaitMutex() { ::pthread_mutex_destroy(&mutex_); }
  WaitMutex(const WaitMutex&) = delete;
  WaitMutex& operator=(const WaitMutex&) = delete;
  void lock() { ::pthread_mutex_lock(&mutex_); }
  void unlock() { ::pthread_mutex_unlock(&mutex_); }
  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// A lock held a few instructions at a time by busy threads: one atomic word, so an uncontended
// lock is one compare-exchange and its unlock one exchange. A contended lock spins a little, then
// sleeps on the word; only an unlock that finds sleepers makes a system call. Not re-entrant, and
// no cancellation point.
class AdaptiveMutex {
 public:
  AdaptiveMutex() = default;
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
  void lock() {
    uint32_t expected = kFree;
    if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) LockContended();
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers) WakeOne();
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kSleepers = 2;  // locked, and a thread may sleep on the word
  VEK_API void LockContended();
  VEK_API void WakeOne();
  std::atomic<uint32_t> state_{kFree};
};

// The monotonic time milliseconds from now, for WaitCondition::WaitUntil.
inline timespec MonotonicDeadline(DWORD milliseconds) {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(milliseconds / 1000);
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
  return t;
}

// A condition on the monotonic clock. Its waits are the cancellation points of the platform layer.
class WaitCondition {
 public:
  WaitCondition() {
    pthread_condattr_t attributes;
    ::pthread_condattr_init(&attributes);
    ::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    ::pthread_cond_init(&condition_, &attributes);
    ::pthread_condattr_destroy(&attributes);
  }
  ~WaitCondition() { ::pthread_cond_destroy(&condition_); }
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // The mutex is held on entry and again on return, also when a cancellation unwinds from here.
  // Without cancellable the wait is no cancellation point (a lock being taken).
  void Wait(WaitMutex& mutex, bool cancellable = true) {
    std::optional<CancellationWindow> window;
    if (cancellable) window.emplace();
    ::pthread_cond_wait(&condition_, mutex.native());
  }
  // false once the deadline has passed.
  bool WaitUntil(WaitMutex& mutex, const timespec& deadline, bool cancellable = true) {
    std::optional<CancellationWindow> window;
    if (cancellable) window.emplace();
    return ::pthread_cond_timedwait(&condition_, mutex.native(), &deadline) != ETIMEDOUT;
  }
  void Signal() { ::pthread_cond_signal(&condition_); }
  void Broadcast() { ::pthread_cond_broadcast(&condition_); }

 private:
  pthread_cond_t condition_;
};

}  // namespace vek::platform
