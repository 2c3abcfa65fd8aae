// Thread and process identity, and debugger presence.
#pragma once

#include <sys/single_threaded.h>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// Kernel thread id of the calling thread (gettid), cached per thread.
VEK_API DWORD CurrentThreadId();
VEK_API DWORD CurrentProcessId();

// True while the process has never had a second thread (glibc's __libc_single_threaded); inline,
// since the slim locks ask it on every lock and unlock.
inline bool ProcessIsSingleThreaded() { return __libc_single_threaded != 0; }

// True when a tracer is attached to this process (TracerPid in /proc/self/status).
VEK_API bool IsDebuggerPresent();

// Raises SIGTRAP, but only while a debugger is attached: without one the process would die.
VEK_API void DebugBreakIfAttached();

}  // namespace vek::platform
