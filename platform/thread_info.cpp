// gettid, TracerPid and the guarded trap.
#include "platform/thread_info.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace vek::platform {

DWORD CurrentThreadId() {
  thread_local DWORD t_id = static_cast<DWORD>(::syscall(SYS_gettid));
  return t_id;
}

DWORD CurrentProcessId() { return static_cast<DWORD>(::getpid()); }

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
