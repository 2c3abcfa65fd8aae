// The process list from /proc: identifiers, executable paths, run state and login session, and
// stopping a process by identifier through a pidfd.
#pragma once

#include <string>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// Every process identifier in /proc, ascending. False with the last error set when /proc cannot
// be read.
VEK_API bool ListProcessIds(std::vector<int>& ids);

// The target of /proc/<pid>/exe without a " (deleted)" mark; false when it cannot be read (the
// process is gone or belongs to someone else).
VEK_API bool ProcessExecutablePath(int pid, std::string& path);

// kRunning also for a process the caller may not inspect; a zombie has ended.
enum class ProcessRunState { kRunning, kEnded, kAbsent };
VEK_API ProcessRunState ProcessState(int pid);

// The login session of a process: the kernel's audit session, or where the system keeps none
// (0xFFFFFFFF) the POSIX session. False when the process cannot be read.
VEK_API bool ProcessSessionId(int pid, uint32_t& session);

// TerminateProcess and a wait of at most milliseconds, by pidfd: a registered child through its
// record (its exit code then reads 0), any other process through pidfd_open. S_OK once it ended;
// HRESULT_FROM_WIN32 of 87 for no such process, of 5 when it may not be signalled or had already
// ended (nothing is signalled), of 258 on time-out; -1 for a failed wait.
VEK_API HRESULT StopProcessById(int pid, DWORD milliseconds);

}  // namespace vek::platform
