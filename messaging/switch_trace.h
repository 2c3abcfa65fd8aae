// The messenger's and the waiter thread's trace: lines to standard error, each opened with the
// process id, while the environment variable named at load time was set.
#pragma once

namespace vek::messaging {

struct SwitchTrace {
  explicit SwitchTrace(const char* variable);
  bool on;
  // Formats in the library's (Windows) dialect; the caller writes the "<pid>" opening.
  void Line(const char* format, ...) const;
};

const SwitchTrace& MessengerTrace();  // VEKThrWinMessengerTra
const SwitchTrace& WaiterTrace();     // VEKWaiterThreadTra

}  // namespace vek::messaging
