// Dispatcher-lock implementation of the waitable objects.
#include "platform/wait/handles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/wait/cancellation.h"
#include "platform/system/errors.h"
#include "platform/wait/thread_info.h"
#include "platform/wait/wait_condition.h"

namespace vek::platform {

namespace {

enum class Kind { Event, Semaphore, Mutex, Signal };

struct Waiter {
  std::optional<WaitCondition> wake;  // made only when the wait blocks on it
  int wakeFd = -1;  // set by waits that also poll descriptors: the signaller writes to it
  DWORD tid = 0;
  bool waitAll = false;
  bool done = false;
  DWORD result = WAIT_TIMEOUT;
  const Handle* objects = nullptr;
  DWORD count = 0;
  // Set under the dispatcher lock by a signaller that completes this wait and wakes it once the
  // lock is released; the waiter, which may see done before that wake, stays until it is given.
  std::atomic<bool> wakePending{false};

  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() {
    while (wakePending.load(std::memory_order_acquire)) ::sched_yield();
  }
};

WaitMutex& DispatcherLock() {
  // Built in static storage and never destroyed: waits may run during exit, and the first use
  // may come from a destructor, where a failed allocation could not be reported.
  alignas(WaitMutex) static unsigned char storage[sizeof(WaitMutex)];
  static WaitMutex* lock = new (storage) WaitMutex;
  return *lock;
}

}  // namespace

struct HandleObject {
  Kind kind;
  int refs = 1;
  bool signalled = false;  // events and signals
  bool manualReset = true;
  LONG count = 0;  // semaphores
  LONG maximum = 0;
  DWORD owner = 0;  // mutexes
  DWORD recursion = 0;
  std::vector<Waiter*> waiters;  // in arrival order, so releases are first come, first served

  explicit HandleObject(Kind k) : kind(k) {}
};

namespace {

bool IsSignalledFor(const HandleObject* o, DWORD tid) {
  switch (o->kind) {
    case Kind::Event:
    case Kind::Signal: return o->signalled;
    case Kind::Semaphore: return o->count > 0;
    case Kind::Mutex: return o->recursion == 0 || o->owner == tid;
  }
  return false;
}

void Acquire(HandleObject* o, DWORD tid) {
  switch (o->kind) {
    case Kind::Event:
      if (!o->manualReset) o->signalled = false;
      break;
    case Kind::Signal: break;
    case Kind::Semaphore: --o->count; break;
    case Kind::Mutex:
      o->owner = tid;
      ++o->recursion;
      break;
  }
}

// Tests the waiter's condition and, when it holds, acquires on its behalf. Dispatcher lock held.
bool TrySatisfy(Waiter& w) {
  if (w.waitAll) {
    for (DWORD i = 0; i < w.count; ++i)
      if (!IsSignalledFor(w.objects[i], w.tid)) return false;
    for (DWORD i = 0; i < w.count; ++i) Acquire(w.objects[i], w.tid);
    w.result = WAIT_OBJECT_0;
    return true;
  }
  for (DWORD i = 0; i < w.count; ++i) {
    if (IsSignalledFor(w.objects[i], w.tid)) {
      Acquire(w.objects[i], w.tid);
      w.result = WAIT_OBJECT_0 + i;
      return true;
    }
  }
  return false;
}

void Unregister(Waiter& w) {
  for (DWORD i = 0; i < w.count; ++i) {
    auto& list = w.objects[i]->waiters;
    list.erase(std::remove(list.begin(), list.end(), &w), list.end());
  }
}

void Notify(Waiter& w) {
  if (w.wakeFd >= 0) {
    const uint64_t one = 1;
    ssize_t r;
    do r = ::write(w.wakeFd, &one, sizeof one);
    while (r < 0 && errno == EINTR);
  }
  if (w.wake) w.wake->Signal();
}

// Waiters completed under the dispatcher lock and woken after it: a waiter woken under the lock
// wakes only to wait for the lock its waker still holds.
struct DeferredWakes {
  static constexpr size_t kMax = 8;  // past these, waiters are woken under the lock as before
  Waiter* waiters[kMax];
  size_t count = 0;

  // Lock released.
  void WakeAll() {
    for (size_t i = 0; i < count; ++i) {
      Notify(*waiters[i]);
      waiters[i]->wakePending.store(false, std::memory_order_release);
    }
    count = 0;
  }
};

// After a state change of o: hands o to the waiters whose wait it now completes. With deferred,
// their wakes (as far as it holds them) are left to the caller, after the lock.
void WakeWaiters(HandleObject* o, DeferredWakes* deferred = nullptr) {
  for (size_t i = 0; i < o->waiters.size();) {
    Waiter* w = o->waiters[i];
    if (!w->done && TrySatisfy(*w)) {
      w->done = true;
      Unregister(*w);  // removes w from o->waiters too: index i now names the next waiter
      if (deferred != nullptr && deferred->count < DeferredWakes::kMax) {
        w->wakePending.store(true, std::memory_order_relaxed);
        deferred->waiters[deferred->count++] = w;
      } else {
        Notify(*w);
      }
      continue;
    }
    ++i;
  }
}

void Release(HandleObject* o) {
  if (--o->refs == 0) delete o;
}

// Gives back what a signaller acquired for a waiter that was then cancelled before it could
// return: the unit, the auto-reset signal or the ownership goes to the next waiter instead of
// being lost with the thread.
void Unacquire(HandleObject* o) {
  switch (o->kind) {
    case Kind::Event:
      if (o->manualReset) return;
      o->signalled = true;
      break;
    case Kind::Signal: return;
    case Kind::Semaphore: ++o->count; break;
    case Kind::Mutex:
      if (--o->recursion != 0) return;
      o->owner = 0;
      break;
  }
  WakeWaiters(o);
}

// A waiter's place on its objects, from registration to the end of the wait. Dispatcher lock held
// on construction and on Finish. When a cancellation unwinds the wait, the destructor leaves the
// objects as they were before it, taking the dispatcher lock unless the unwind left it held.
class Registration {
 public:
  Registration(Waiter& w, bool lockHeldOnUnwind) : w_(w), lockHeld_(lockHeldOnUnwind) {
    for (DWORD i = 0; i < w.count; ++i) {
      ++w.objects[i]->refs;  // a concurrent close must not free what we are registered on
      w.objects[i]->waiters.push_back(&w);
    }
  }
  ~Registration() {
    if (finished_) return;
    if (lockHeld_) {
      Undo();
    } else {
      std::lock_guard lock(DispatcherLock());
      Undo();
    }
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // The normal end of the wait: the waiter keeps what it acquired. Lock held.
  void Finish() {
    if (!w_.done) Unregister(w_);
    for (DWORD i = 0; i < w_.count; ++i) Release(w_.objects[i]);
    finished_ = true;
  }

 private:
  void Undo() {
    if (!w_.done) {
      Unregister(w_);
    } else if (w_.waitAll) {
      for (DWORD i = 0; i < w_.count; ++i) Unacquire(w_.objects[i]);
    } else {
      Unacquire(w_.objects[w_.result - WAIT_OBJECT_0]);
    }
    for (DWORD i = 0; i < w_.count; ++i) Release(w_.objects[i]);
  }

  Waiter& w_;
  bool lockHeld_;
  bool finished_ = false;
};

Handle NewObject(Kind kind) {
  auto* o = new (std::nothrow) HandleObject(kind);
  if (o == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return o;
}

bool BadHandle(Handle h, Kind kind) {
  if (h == nullptr || h->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return true;
  }
  return false;
}

}  // namespace

Handle CreateEventObject(bool manualReset, bool initiallySignalled) {
  Handle h = NewObject(Kind::Event);
  if (h != nullptr) {
    h->manualReset = manualReset;
    h->signalled = initiallySignalled;
  }
  return h;
}

bool SetEventObject(Handle event) {
  if (BadHandle(event, Kind::Event)) return false;
  std::lock_guard lock(DispatcherLock());
  event->signalled = true;
  WakeWaiters(event);
  return true;
}

bool ResetEventObject(Handle event) {
  if (BadHandle(event, Kind::Event)) return false;
  std::lock_guard lock(DispatcherLock());
  event->signalled = false;
  return true;
}

bool PulseEventObject(Handle event) {
  if (BadHandle(event, Kind::Event)) return false;
  std::lock_guard lock(DispatcherLock());
  event->signalled = true;
  WakeWaiters(event);
  event->signalled = false;
  return true;
}

Handle CreateSemaphoreObject(LONG initialCount, LONG maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Handle h = NewObject(Kind::Semaphore);
  if (h != nullptr) {
    h->count = initialCount;
    h->maximum = maximumCount;
  }
  return h;
}

bool ReleaseSemaphoreObject(Handle semaphore, LONG count, LONG* previous) {
  if (BadHandle(semaphore, Kind::Semaphore)) return false;
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard lock(DispatcherLock());
  if (count > semaphore->maximum - semaphore->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return false;
  }
  if (previous != nullptr) *previous = semaphore->count;
  semaphore->count += count;
  WakeWaiters(semaphore);
  return true;
}

Handle CreateMutexObject(bool initiallyOwned) {
  Handle h = NewObject(Kind::Mutex);
  if (h != nullptr && initiallyOwned) {
    h->owner = CurrentThreadId();
    h->recursion = 1;
  }
  return h;
}

bool ReleaseMutexObject(Handle mutex) {
  if (BadHandle(mutex, Kind::Mutex)) return false;
  std::lock_guard lock(DispatcherLock());
  if (mutex->recursion == 0 || mutex->owner != CurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--mutex->recursion == 0) {
    mutex->owner = 0;
    WakeWaiters(mutex);
  }
  return true;
}

Handle CreateSignalObject() { return NewObject(Kind::Signal); }

bool SetSignalObject(Handle signal) {
  if (BadHandle(signal, Kind::Signal)) return false;
  DeferredWakes deferred;
  {
    std::lock_guard lock(DispatcherLock());
    signal->signalled = true;
    WakeWaiters(signal, &deferred);
  }
  deferred.WakeAll();
  return true;
}

bool CloseHandleObject(Handle object) {
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard lock(DispatcherLock());
  Release(object);
  return true;
}

Handle DuplicateHandleObject(Handle object) {
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(DispatcherLock());
  ++object->refs;
  return object;
}

size_t PendingWaiters(Handle object) {
  if (object == nullptr) return 0;
  std::lock_guard lock(DispatcherLock());
  return object->waiters.size();
}

DWORD WaitForObject(Handle object, DWORD milliseconds) {
  return WaitForObjects(1, &object, false, milliseconds);
}

namespace {

// True, with ERROR_INVALID_HANDLE, when one of the objects is null.
bool HasNullHandle(DWORD count, const Handle* objects) {
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return true;
    }
  }
  return false;
}

}  // namespace

DWORD WaitForObjects(DWORD count, const Handle* objects, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (HasNullHandle(count, objects)) return WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i) {
    // Acquiring one object twice in a wait-all cannot be made atomic: Windows refuses it too.
    if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }

  Waiter w;
  w.tid = CurrentThreadId();
  w.waitAll = waitAll;
  w.objects = objects;
  w.count = count;

  std::unique_lock lock(DispatcherLock());
  if (TrySatisfy(w)) return w.result;
  if (milliseconds == 0) return WAIT_TIMEOUT;

  // Taking owned mutexes is locking, not waiting: no cancellation acts there (the thread debug
  // trace, for one, takes its mutex inside destructors).
  bool cancellable = false;
  for (DWORD i = 0; i < count; ++i) cancellable = cancellable || objects[i]->kind != Kind::Mutex;
  w.wake.emplace();
  Registration registration(w, true);  // a cancelled condition wait returns with the lock held
  if (milliseconds == INFINITE) {
    while (!w.done) w.wake->Wait(DispatcherLock(), cancellable);
  } else {
    const timespec deadline = MonotonicDeadline(milliseconds);
    while (!w.done && w.wake->WaitUntil(DispatcherLock(), deadline, cancellable)) {
    }
  }
  registration.Finish();
  return w.done ? w.result : WAIT_TIMEOUT;
}

namespace {

// One eventfd per thread that ever waits on descriptors, kept for the thread's later waits.
struct ThreadWakeFd {
  int fd = -1;
  ~ThreadWakeFd() {
    if (fd >= 0) ::close(fd);
  }
};

int WakeDescriptor() {
  thread_local ThreadWakeFd wake;
  if (wake.fd < 0) wake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wake.fd;
}

void Drain(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

int PollTimeout(DWORD milliseconds, std::chrono::steady_clock::time_point deadline) {
  if (milliseconds == INFINITE) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now() + std::chrono::microseconds(999));
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 0x7FFFFFFF));
}

}  // namespace

DWORD WaitForObjectsOrDescriptors(DWORD count, const Handle* objects, size_t descriptorCount,
                                  const int* descriptors, DWORD milliseconds) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && descriptorCount == 0) ||
      (count > 0 && objects == nullptr) || (descriptorCount > 0 && descriptors == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (HasNullHandle(count, objects)) return WAIT_FAILED;
  for (size_t j = 0; j < descriptorCount; ++j) {
    if (descriptors[j] < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  const int wakeFd = count > 0 ? WakeDescriptor() : -1;
  if (count > 0 && wakeFd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  std::vector<pollfd> polled;
  try {
    polled.resize(descriptorCount + (count > 0 ? 1 : 0));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  for (size_t j = 0; j < descriptorCount; ++j) polled[j] = {descriptors[j], POLLIN, 0};
  if (count > 0) polled[descriptorCount] = {wakeFd, POLLIN, 0};

  Waiter w;
  w.tid = CurrentThreadId();
  w.objects = objects;
  w.count = count;
  w.wakeFd = wakeFd;
  std::optional<Registration> registration;  // unwound by a cancellation in poll: lock not held
  if (count > 0) {
    std::lock_guard lock(DispatcherLock());
    if (TrySatisfy(w)) return w.result;
    Drain(wakeFd);  // a write left by an earlier wait must not end this one
    registration.emplace(w, false);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    int ready;
    {
      CancellationWindow window;
      ready = ::poll(polled.data(), polled.size(), PollTimeout(milliseconds, deadline));
    }
    if (ready < 0 && errno != EINTR) {
      SetLastErrorFromErrno(errno);
      result = WAIT_FAILED;
      break;
    }
    if (count > 0) {
      std::lock_guard lock(DispatcherLock());
      if (w.done) {
        result = w.result;
        break;
      }
    }
    if (ready > 0) {
      for (size_t j = 0; j < descriptorCount; ++j) {
        if (polled[j].revents != 0) {
          result = WAIT_OBJECT_0 + count + static_cast<DWORD>(j);
          break;
        }
      }
      if (result != WAIT_TIMEOUT) break;
      if (count > 0) Drain(wakeFd);  // a stray wake: w.done was false under the lock
    }
    if (ready == 0 && PollTimeout(milliseconds, deadline) == 0) break;
  }
  if (count > 0) {
    std::lock_guard lock(DispatcherLock());
    // A signaller that completed us after we saw a descriptor or a poll failure keeps its
    // acquisition: report it rather than lose it.
    if (w.done) result = w.result;
    registration->Finish();
  }
  return result;
}

}  // namespace vek::platform
