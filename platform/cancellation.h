// Deferred cancellation around the library's own blocking calls.
#pragma once

#include <veksys/export.h>

namespace vek::platform {

// While alive, a pthread_cancel sent to the calling thread takes effect at the blocking call inside
// the scope (poll, recv, a condition wait, a sleep) and nowhere else: library threads run with
// cancellation disabled, so a thread ended from outside never stops mid-destructor or between two
// updates of a shared structure. Restores the previous state on exit. Do not open one inside a
// destructor: acting on a cancellation there would unwind out of a noexcept function.
class VEK_API CancellationWindow {
 public:
  CancellationWindow();
  ~CancellationWindow();
  CancellationWindow(const CancellationWindow&) = delete;
  CancellationWindow& operator=(const CancellationWindow&) = delete;

 private:
  int previous_;
};

}  // namespace vek::platform
