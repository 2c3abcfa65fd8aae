// Stack walks over libunwind, register contexts and the safe read of the own process's memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct CONTEXT;

namespace vek::platform {

struct StackWalk {
  // Null: the calling thread. Frame 0 is then the frame whose pc is startAt (the library's own
  // frames above it are dropped), or the caller of WalkStack when startAt is null.
  const CONTEXT* context = nullptr;
  const void* startAt = nullptr;
  // A context whose Rip is the interrupted instruction (a signal's), not a return address.
  bool interrupted = false;
  // Start at the return address stored at the context's Rsp, as after a return from the frame
  // at Rip (a call through a bad function pointer leaves no other way up).
  bool fromReturnAddress = false;
  // An interrupted pc that points at no readable memory ends the walk at frame 0.
  bool stopAtUnreadablePc = false;
  int skip = 0;
  int limit = 0;        // frames k >= limit are not walked
  void** pcs = nullptr;        // frame k at pcs[k - skip] for k - skip < size
  uint64_t* frames = nullptr;  // optional: the stack pointer of each stored frame
  int size = 0;
  bool clear = false;  // the slots of pcs that no frame fills are set to null
};

struct StackWalkResult {
  int walked = 0;       // frames walked (k of the last frame + 1)
  bool failed = false;  // the unwinder stopped with an error, not at the outermost frame
};

// Walks as the request says. Takes no lock of ours and allocates nothing; async-signal-safe
// as far as libunwind is. WalkHere (backtrace_inline.h) is the faster form for a public walk
// of the calling thread whose frame 0 is its own frame.
[[gnu::noinline]] StackWalkResult WalkStack(const StackWalk& request);
// WalkStack for the calling thread (no context, no startAt) by unw_step alone: frame 0 is the
// caller of StepStack. For walks the fast one cannot finish; the slots it fills are cleared first.
[[gnu::noinline]] StackWalkResult StepStack(const StackWalk& request);

// The calling thread's registers as they are in the caller of CaptureContext. False when the
// capture failed.
[[gnu::noinline]] bool CaptureContext(CONTEXT* context);

// Fills context from a signal handler's ucontext_t; false for a null ucontext.
bool ContextFromSignal(const void* ucontext, CONTEXT* context);
// Bit 1 (write) and bit 4 (instruction fetch) of the page-fault error code in a ucontext_t.
uint64_t FaultErrorCode(const void* ucontext);

// Copies size bytes at address of this process into out without faulting: false when any of
// them cannot be read.
bool SafeRead(const void* address, void* out, size_t size);

// Writes text to standard error with write(2): no stdio lock, for crash-time messages.
void WriteStandardError(const char* text, size_t size);

}  // namespace vek::platform
