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

struct HandleObject;

// Starts a detached system thread running routine(argument). *handle receives a thread handle,
// signalled once routine has returned (the caller closes it), *id the new thread's kernel id.
// false with the last error set when no thread could be created.
VEK_API bool StartSystemThread(void (*routine)(void*), void* argument, HandleObject** handle, DWORD* id);

// Sleeps the calling thread for the given milliseconds.
VEK_API void SleepMilliseconds(DWORD milliseconds);

// True when a tracer is attached to this process (TracerPid in /proc/self/status).
VEK_API bool IsDebuggerPresent();

// Raises SIGTRAP, but only while a debugger is attached: without one the process would die.
VEK_API void DebugBreakIfAttached();

}  // namespace vek::platform
