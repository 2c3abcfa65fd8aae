// A watch on the end of another process through a pidfd of it, which names that process for
// good: a later process reusing the identifier is never taken for it.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

#include "platform/wait/handles.h"

namespace vek::platform {

class VEK_API ProcessEndWatch {
 public:
  enum class OpenResult { kOpened, kAccessDenied, kGone };

  ProcessEndWatch() = default;
  ProcessEndWatch(const ProcessEndWatch&) = delete;
  ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;
  ~ProcessEndWatch();

  // Opens the process pid: kAccessDenied for EPERM, kGone when it does not exist (or any other
  // failure). A process that has ended already opens and then reads as ended.
  OpenResult Open(int pid);
  // Waits up to milliseconds for the process to end, or for wake (may be null) to be set: true once
  // the process has ended. False also when nothing is open.
  bool WaitForEnd(Handle wake, DWORD milliseconds) const;

 private:
  int fd_ = -1;
};

}  // namespace vek::platform
