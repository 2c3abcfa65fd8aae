// Thread and process identity, and debugger presence.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// Kernel thread id of the calling thread (gettid), cached per thread.
VEK_API DWORD CurrentThreadId();
VEK_API DWORD CurrentProcessId();

// True when a tracer is attached to this process (TracerPid in /proc/self/status).
VEK_API bool IsDebuggerPresent();

// Raises SIGTRAP, but only while a debugger is attached: without one the process would die.
VEK_API void DebugBreakIfAttached();

}  // namespace vek::platform
