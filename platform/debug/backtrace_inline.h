// The calling thread's stack walk inlined into the function that asks for it, so that frame 0 is
// that function's own frame and no frame of ours is walked only to be dropped.
#pragma once

#ifndef UNW_LOCAL_ONLY
#define UNW_LOCAL_ONLY
#endif
#include <libunwind.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/debug/backtrace.h"

namespace vek::platform {

// Frames of the fast walk kept on the stack; deeper walks that must count further step instead.
inline constexpr int kFastFrames = 256;
#if defined(__SANITIZE_THREAD__)
// unw_backtrace's per-thread frame cache is freed by a thread-exit destructor that locks a mutex
// after ThreadSanitizer has ended the thread's state, which crashes it: step instead.
inline constexpr bool kStepOnly = true;
#else
inline constexpr bool kStepOnly = false;
#endif

// The first walk of the process; true when libunwind could start.
bool StartUnwinder();

// libunwind sets up its global state on first use under its lock but reads it without: the first
// walk of the process runs once, before any other, so later walks see that state complete.
inline void InitialiseUnwinderOnce() {
  static const bool started = StartUnwinder();
  (void)started;
}

// Frames [0, walked) of all, frame k at pcs[k - skip] where 0 <= k - skip < size, in one block
// copy (a store per frame would reload the request after each, as pcs might alias it); with
// clear, only the slots around them are set to null, so each slot is written once.
inline void StoreWindow(void* const* all, int walked, int skip, void** pcs, int size, bool clear) {
  const int64_t first = skip > 0 ? skip : 0;
  const int64_t end = std::max(first, std::min<int64_t>(walked, int64_t(skip) + size));
  const int64_t firstSlot = std::min<int64_t>(first - skip, size);
  const int64_t endSlot = std::min<int64_t>(end - skip, size);
  if (clear && firstSlot > 0) std::memset(pcs, 0, size_t(firstSlot) * sizeof *pcs);
  if (endSlot > firstSlot) std::memcpy(pcs + firstSlot, all + first, size_t(endSlot - firstSlot) * sizeof *all);
  if (clear && size > endSlot) std::memset(pcs + endSlot, 0, size_t(size - endSlot) * sizeof *pcs);
}

// WalkStack for the calling thread, with frame 0 the frame of the function this is inlined into:
// libunwind's context is taken there, and the frames go straight into the caller's array when it
// holds all that the limit allows. Requests it does not cover (a context, startAt, stack
// pointers) go to WalkStack, stacks deeper than the fast walk to StepStack.
[[gnu::always_inline]] inline StackWalkResult WalkHere(const StackWalk& request) {
  if (request.context != nullptr || request.startAt != nullptr || request.frames != nullptr || request.limit <= 0)
    return WalkStack(request);
  if (kStepOnly) return StepStack(request);
  InitialiseUnwinderOnce();
  void* window[kFastFrames];
  const bool direct = request.skip == 0 && request.limit <= request.size;
  void** const all = direct ? request.pcs : window;
  int walked = unw_backtrace(all, std::min(request.limit, kFastFrames));
  if (walked <= 0) return StepStack(request);
  if (walked == kFastFrames && request.limit > kFastFrames) {
    // Deeper than the fast walk can count. The step walk's frame 0 lies at another pc of the same
    // function; the one walked here keeps frame 0 the same for every request.
    void* const frame0 = all[0];
    const StackWalkResult result = StepStack(request);
    if (request.skip <= 0 && -int64_t(request.skip) < request.size && result.walked > 0)
      request.pcs[-request.skip] = frame0;
    return result;
  }
  // A null pc has no unwind information to go further by, so it can only be the last frame.
  if (all[walked - 1] == nullptr) --walked;
  if (!direct)
    StoreWindow(all, walked, request.skip, request.pcs, request.size, request.clear);
  else if (request.clear && request.size > walked)
    std::memset(request.pcs + walked, 0, size_t(request.size - walked) * sizeof *request.pcs);
  return StackWalkResult{walked, false};
}

}  // namespace vek::platform
