// The counting semaphore: a spin on the atomic count, then a sleep on the POSIX semaphore that a
// release posts only when it hands its unit to a sleeper.
#include "platform/wait/counting_semaphore.h"

#include <time.h>

#include <cerrno>

#include "platform/wait/cancellation.h"
#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/wait/wait_condition.h"

namespace vek::platform {

namespace {

// Short hand-offs between two busy threads finish within this many polls, far cheaper than a
// sleep and a wake-up in the kernel.
constexpr int kSpins = 200;

inline void CpuRelax() { __builtin_ia32_pause(); }

}  // namespace

CountingSemaphore::CountingSemaphore(LONG initial, LONG maximum) : m_value(initial), m_maximum(maximum) {
  ::sem_init(&m_sleepers, 0, 0);
}

CountingSemaphore::~CountingSemaphore() { ::sem_destroy(&m_sleepers); }

bool CountingSemaphore::Release() {
  LONG v = m_value.load(std::memory_order_relaxed);
  do {
    if (v >= m_maximum) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return false;
    }
  } while (!m_value.compare_exchange_weak(v, v + 1, std::memory_order_release, std::memory_order_relaxed));
  if (v < 0) ::sem_post(&m_sleepers);  // the unit goes to a sleeper
  return true;
}

bool CountingSemaphore::Withdraw() {
  LONG v = m_value.load(std::memory_order_relaxed);
  while (v < 0) {
    if (m_value.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) return true;
  }
  return false;  // a release has already posted this sleeper's unit
}

void CountingSemaphore::TakeDirectedPost() {
  // The post is on its way (or there): take it without a cancellation point.
  CancellationBarrier barrier;
  while (::sem_wait(&m_sleepers) != 0 && errno == EINTR) {
  }
}

DWORD CountingSemaphore::Wait(DWORD milliseconds) {
  LONG v = m_value.load(std::memory_order_relaxed);
  for (int i = 0;; ++i) {
    if (v > 0) {
      if (m_value.compare_exchange_weak(v, v - 1, std::memory_order_acquire, std::memory_order_relaxed))
        return WAIT_OBJECT_0;
      continue;  // v was reloaded
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (v < 0 || i >= kSpins) break;  // others sleep already, or the spin is over: sleep too
    CpuRelax();
    v = m_value.load(std::memory_order_relaxed);
  }
  if (m_value.fetch_sub(1, std::memory_order_acquire) > 0) return WAIT_OBJECT_0;
  // A cancellation unwinds from sem_wait: leave with nothing taken, handing on a unit that a
  // release directed at this thread meanwhile.
  struct Leave {
    CountingSemaphore* s;
    bool done = false;
    ~Leave() {
      if (done || s->Withdraw()) return;
      s->TakeDirectedPost();
      s->Release();
    }
  } leave{this};
  int rc;
  {
    CancellationWindow window;
    if (milliseconds == INFINITE) {
      while ((rc = ::sem_wait(&m_sleepers)) != 0 && errno == EINTR) {
      }
    } else {
      const timespec deadline = MonotonicDeadline(milliseconds);
      while ((rc = ::sem_clockwait(&m_sleepers, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
      }
    }
  }
  leave.done = true;
  if (rc == 0) return WAIT_OBJECT_0;
  if (Withdraw()) return WAIT_TIMEOUT;
  TakeDirectedPost();  // timed out just as a release chose this thread: the unit is ours
  return WAIT_OBJECT_0;
}

}  // namespace vek::platform
