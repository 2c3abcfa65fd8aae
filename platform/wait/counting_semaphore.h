// A counting semaphore with a maximum, for the library's own semaphores that never join a wait on
// several objects: an atomic count in front of a POSIX semaphore, which only the threads that
// must sleep touch.
#pragma once

#include <semaphore.h>

#include <atomic>

#include <veksys/wintypes.h>

namespace vek::platform {

class CountingSemaphore {
 public:
  // 0 <= initial <= maximum, maximum > 0 (the caller checks).
  CountingSemaphore(LONG initial, LONG maximum);
  ~CountingSemaphore();
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // WAIT_OBJECT_0 with a unit taken, or WAIT_TIMEOUT; INFINITE waits without limit. A
  // cancellation point of the thread objects; a cancelled wait takes nothing.
  DWORD Wait(DWORD milliseconds);
  // Adds one unit; false with ERROR_TOO_MANY_POSTS when the maximum would be passed.
  bool Release();

 private:
  // Gives back the place of a waiter that leaves without a unit (time-out, cancellation).
  bool Withdraw();
  void TakeDirectedPost();

  // Units available, less the threads that sleep for one: below 0 while threads wait.
  std::atomic<LONG> m_value;
  const LONG m_maximum;
  sem_t m_sleepers;
};

}  // namespace vek::platform
