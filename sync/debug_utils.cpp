// QELMemoryBarrier, QELDebugBreak and QELIsInHBV.
#include <atomic>
#include <cstdlib>

#include <veksys/debug.h>

#include "platform/system/environ.h"
#include "platform/wait/thread_info.h"

void QELMemoryBarrier() {
  // A locked read-modify-write is a full fence on x86-64, and one that ThreadSanitizer models
  // (it does not model atomic_thread_fence).
  std::atomic<int> word{0};
  word.fetch_add(1, std::memory_order_seq_cst);
}

void QELDebugBreak(int kind) {
  struct BreakFlags {
    bool kindOne;
    bool otherKinds;
  };
  // Read once, thread-safely: only presence counts, not the value.
  static const BreakFlags flags{!vek::platform::GetEnvironmentValue("QELDebugBreakOff"),
                                vek::platform::GetEnvironmentValue("QELDebugBreakOn")};
  if (kind == 1 ? flags.kindOne : flags.otherKinds) vek::platform::DebugBreakIfAttached();
}

bool QELIsInHBV() {
  static const bool inHbv = vek::platform::GetEnvironmentValue("GXR_HBV_IN");
  return inHbv;
}
