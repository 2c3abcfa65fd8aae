// Deferred cancellation around the library's own blocking calls.
#pragma once

#include <veksys/export.h>

namespace vek::platform {

// While alive, a pthread_cancel sent to the calling thread takes effect at the blocking call inside
// the scope (poll, recv, a condition wait, a sleep) and nowhere else: library threads run with
// cancellation disabled, so a thread ended from outside never stops mid-destructor or between two
// updates of a shared structure. Restores the previous state on exit. Do not open one inside a
// destructor: acting on a cancellation there would unwind out of a noexcept function.
//
// The window opens only on a thread inside a CancellableBody and outside every CancellationBarrier;
// elsewhere (threads the library did not start, a thread object's start and end, clean-up paths)
// it leaves the thread's cancellation state alone.
class VEK_API CancellationWindow {
 public:
  CancellationWindow();
  ~CancellationWindow();
  CancellationWindow(const CancellationWindow&) = delete;
  CancellationWindow& operator=(const CancellationWindow&) = delete;

 private:
  int previous_;  // -1 when the window left the state alone
};

// Marks the calling thread's body as one that may be ended from outside while alive: the thread
// objects open it around their body only, never around their start or end.
class VEK_API CancellableBody {
 public:
  CancellableBody();
  ~CancellableBody();
  CancellableBody(const CancellableBody&) = delete;
  CancellableBody& operator=(const CancellableBody&) = delete;

 private:
  bool previous_;
};

// Keeps every window of the calling thread closed while alive: destructors and clean-up paths that
// wait (a join, a drain) open one so that a pending cancellation never acts inside them.
class VEK_API CancellationBarrier {
 public:
  CancellationBarrier();
  ~CancellationBarrier();
  CancellationBarrier(const CancellationBarrier&) = delete;
  CancellationBarrier& operator=(const CancellationBarrier&) = delete;
};

}  // namespace vek::platform
