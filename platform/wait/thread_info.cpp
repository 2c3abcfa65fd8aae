// gettid, TracerPid and the guarded trap.
#include "platform/wait/thread_info.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <pthread.h>
#include <atomic>
#include <sched.h>

#include "platform/wait/cancellation.h"
#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/wait/wait_condition.h"

namespace vek::platform {

namespace {

// The kernel id of a thread that pthread_create has just made, without waiting for the thread to
// run: the kernel stores it before clone returns, and the thread's CPU clock id encodes it
// (~tid << 3 | CPUCLOCK_PERTHREAD | CPUCLOCK_SCHED). 0 when the encoding is not the expected one.
DWORD KernelIdOf(pthread_t thread) {
  clockid_t clock;
  if (::pthread_getcpuclockid(thread, &clock) != 0 || (clock & 7) != 6) return 0;
  return static_cast<DWORD>(~(clock >> 3));
}

}  // namespace

DWORD CurrentThreadId() {
  // Read from the thread's own clock id, a new thread's first look-up needs no system call.
  thread_local DWORD t_id = [] {
    const DWORD id = KernelIdOf(::pthread_self());
    return id != 0 ? id : static_cast<DWORD>(::syscall(SYS_gettid));
  }();
  return t_id;
}

DWORD CurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {

struct ThreadStart {
  void (*routine)(void*);
  void* argument;
  Handle done;  // the thread's own reference to its handle
  std::atomic<DWORD> id{0};
  std::atomic<int> holders{2};  // the creator and the thread

  void Drop() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// Sets and drops the thread's handle when the thread ends: on return, on pthread_exit and on a
// cancellation alike.
struct DoneSignal {
  Handle handle;
  ~DoneSignal() {
    SetSignalObject(handle);
    CloseHandleObject(handle);
  }
};

void* ThreadMain(void* raw) {
  // Library threads run with cancellation disabled; only a CancellationWindow inside the
  // thread's body opens it, around one blocking call.
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  auto* start = static_cast<ThreadStart*>(raw);
  void (*routine)(void*) = start->routine;
  void* argument = start->argument;
  DoneSignal done{start->done};
  start->id.store(CurrentThreadId(), std::memory_order_release);
  start->Drop();
  routine(argument);
  return nullptr;
}

thread_local unsigned t_refusedStarts = 0;

}  // namespace

void RefuseThreadStartsForTest(unsigned count) { t_refusedStarts = count; }

bool StartSystemThread(void (*routine)(void*), void* argument, HandleObject** handle, DWORD* id,
                       SystemThread* joinable) {
  if (t_refusedStarts != 0) {
    --t_refusedStarts;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // as for a refused pthread_create below
    return false;
  }
  Handle signal = CreateSignalObject();
  if (signal == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{routine, argument, DuplicateHandleObject(signal)};
  if (start == nullptr) {  // the initializer was not evaluated: no duplicate to close
    CloseHandleObject(signal);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, joinable != nullptr ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int err = pthread_create(&thread, &attributes, ThreadMain, start);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    CloseHandleObject(start->done);
    CloseHandleObject(signal);
    delete start;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The id is published before this returns; read from the thread's clock id it needs no wait
  // for the thread to be scheduled.
  DWORD published = joinable != nullptr ? KernelIdOf(thread) : 0;
  while (published == 0 && (published = start->id.load(std::memory_order_acquire)) == 0) ::sched_yield();
  start->Drop();
  if (id != nullptr) *id = published;
  if (joinable != nullptr) joinable->value = static_cast<uintptr_t>(thread);
  if (handle != nullptr) {
    *handle = signal;
  } else {
    CloseHandleObject(signal);
  }
  return true;
}

void JoinSystemThread(SystemThread thread) {
  if (thread.value != 0) ::pthread_join(static_cast<pthread_t>(thread.value), nullptr);
}

void DetachSystemThread(SystemThread thread) {
  if (thread.value != 0) ::pthread_detach(static_cast<pthread_t>(thread.value));
}

void DetachCallingThread() { ::pthread_detach(::pthread_self()); }

void CancelSystemThread(SystemThread thread) {
  if (thread.value != 0) ::pthread_cancel(static_cast<pthread_t>(thread.value));
}

bool IsCurrentSystemThread(SystemThread thread) {
  return thread.value != 0 && ::pthread_equal(static_cast<pthread_t>(thread.value), ::pthread_self()) != 0;
}

void ExitSystemThread() { ::pthread_exit(nullptr); }

void SleepMilliseconds(DWORD milliseconds) {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  const timespec deadline = MonotonicDeadline(milliseconds);
  CancellationWindow window;
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

bool IsDebuggerPresent() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return false;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      tracer = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return tracer != 0;
}

void DebugBreakIfAttached() {
  if (IsDebuggerPresent()) ::raise(SIGTRAP);
}

}  // namespace vek::platform
