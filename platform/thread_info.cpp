// gettid, TracerPid and the guarded trap.
#include "platform/thread_info.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <thread>

#include "platform/errors.h"
#include "platform/handles.h"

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

void* ThreadMain(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  void (*routine)(void*) = start->routine;
  void* argument = start->argument;
  Handle done = start->done;
  start->id = CurrentThreadId();
  sem_post(&start->started);  // start belongs to the creator from here on
  routine(argument);
  SetSignalObject(done);
  CloseHandleObject(done);
  return nullptr;
}

}  // namespace

bool StartSystemThread(void (*routine)(void*), void* argument, HandleObject** handle, DWORD* id) {
  Handle signal = CreateSignalObject();
  if (signal == nullptr) return false;
  ThreadStart start{routine, argument, DuplicateHandleObject(signal)};
  sem_init(&start.started, 0, 0);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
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
  while (sem_wait(&start.started) != 0 && errno == EINTR) {
  }
  sem_destroy(&start.started);
  if (id != nullptr) *id = start.id;
  if (handle != nullptr) {
    *handle = signal;
  } else {
    CloseHandleObject(signal);
  }
  return true;
}

void SleepMilliseconds(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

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
