// gettid, TracerPid and the guarded trap.
#include "platform/thread_info.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <sched.h>

#include "platform/cancellation.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/wait_condition.h"

namespace vek::platform {

DWORD CurrentThreadId() {
  thread_local DWORD t_id = static_cast<DWORD>(::syscall(SYS_gettid));
  return t_id;
}

DWORD CurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {

struct ThreadStart {
  void (*routine)(void*);
  void* argument;
  Handle done;  // the thread's own reference to its handle
  DWORD id = 0;
  sem_t started;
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
  start->id = CurrentThreadId();
  sem_post(&start->started);  // start belongs to the creator from here on
  routine(argument);
  return nullptr;
}

}  // namespace

bool StartSystemThread(void (*routine)(void*), void* argument, HandleObject** handle, DWORD* id,
                       SystemThread* joinable) {
  Handle signal = CreateSignalObject();
  if (signal == nullptr) return false;
  ThreadStart start{routine, argument, DuplicateHandleObject(signal), 0, {}};
  sem_init(&start.started, 0, 0);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, joinable != nullptr ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int err = pthread_create(&thread, &attributes, ThreadMain, &start);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    sem_destroy(&start.started);
    CloseHandleObject(start.done);
    CloseHandleObject(signal);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Not a cancellation point for the caller: sem_wait acts only where a window is open.
  while (sem_wait(&start.started) != 0 && errno == EINTR) {
  }
  sem_destroy(&start.started);
  if (id != nullptr) *id = start.id;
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
