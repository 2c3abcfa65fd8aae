// A scope that holds a VEKMutex, for the library's own code (VEKMutex names its calls Lock and
// Unlock, so the standard guards do not take it).
#pragma once

#include <veksys/locks.h>

namespace vek::locks {

class MutexLock {
 public:
  explicit MutexLock(VEKMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~MutexLock() { m_mutex.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  VEKMutex& m_mutex;
};

}  // namespace vek::locks
