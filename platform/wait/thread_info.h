// Thread and process identity, and debugger presence.
#pragma once

#include <sys/single_threaded.h>

#include <cstdint>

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

// A started system thread that is still to be joined or detached (a pthread_t; 0 for none).
struct SystemThread {
  uintptr_t value = 0;
};

// Starts a system thread running routine(argument), with cancellation disabled, and returns once
// the thread has published its id. *handle receives a thread handle, signalled once routine has
// returned or unwound (the caller closes it), *id the new thread's kernel id. With joinable the
// thread is joinable and *joinable names it; without, it is detached. false with the last error set
// when no thread could be created.
VEK_API bool StartSystemThread(void (*routine)(void*), void* argument, HandleObject** handle, DWORD* id,
                               SystemThread* joinable = nullptr);
// Test hook: the calling thread's next count StartSystemThread calls fail as a pthread_create
// refused by the system would (0 ends it).
VEK_API void RefuseThreadStartsForTest(unsigned count);
// Each once per joinable thread: waits for it to end and reaps it, or lets it reap itself.
VEK_API void JoinSystemThread(SystemThread thread);
VEK_API void DetachSystemThread(SystemThread thread);
// Lets the calling joinable thread reap itself when it ends: for a thread whose object is never
// joined or destroyed again (its owner was destroyed from inside it). Never combine with the two
// calls above for the same thread.
VEK_API void DetachCallingThread();
// Asks for deferred cancellation: it acts at the thread's next cancellation window.
VEK_API void CancelSystemThread(SystemThread thread);
VEK_API bool IsCurrentSystemThread(SystemThread thread);
// Ends the calling thread by unwinding it (pthread_exit): its locals are destroyed.
[[noreturn]] VEK_API void ExitSystemThread();

// Sleeps the calling thread for the given milliseconds (0 yields); a cancellation point.
VEK_API void SleepMilliseconds(DWORD milliseconds);

// True when a tracer is attached to this process (TracerPid in /proc/self/status).
VEK_API bool IsDebuggerPresent();

// Raises SIGTRAP, but only while a debugger is attached: without one the process would die.
VEK_API void DebugBreakIfAttached();

}  // namespace vek::platform
