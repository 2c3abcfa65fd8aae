// Finding running processes by executable name, telling whether one runs, stopping them, and the
// path of the running executable. Processes come from /proc; a name ending in ".exe" also matches
// a process of that name without it (Linux programs). No state; thread-safe.
#pragma once

#include <vector>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/vectors.h>
#include <veksys/wintypes.h>

// Fills identifiers with the processes whose executable file name equals name (whole, any case).
// S_OK when one was found, S_FALSE (1) when none; HRESULT_FROM_WIN32 when /proc cannot be read.
// Processes that cannot be read are skipped.
VEK_API HRESULT QELSysGetProcessIdByName(VEKSysTSVectorOfInt& identifiers, const VEKUnicodeString& name);

// Ends the process (exit code 0) and waits up to 60 s. S_OK; HRESULT_FROM_WIN32 of 87 for no such
// process, of 5 when it may not be ended or had ended already (nothing is signalled), of 258 on
// time-out; -1 when the wait failed. A child of this library is signalled through its own pidfd.
VEK_API HRESULT QELSysStopProcess(int processId);

// Stops every process QELSysGetProcessIdByName finds, in order; the first failure is returned at
// once (the rest keep running). S_FALSE when none matched, else S_OK.
VEK_API HRESULT QELSysStopProcessByName(const VEKUnicodeString& name);

// The processes of the caller's login session with that executable name (any case); empty for a
// null name or when the session cannot be read.
VEK_API std::vector<int> QELSysProcessFindProcessIdInSession(const wchar_t* executableName);

// name lower-cased, ".exe" added unless it ends so, then QELSysGetProcessIdByName.
VEK_API void QELSysProcessGetIdByName(std::vector<int>& identifiers, const VEKUnicodeString& name);

// Stops what QELSysProcessGetIdByName finds (identifier 0 skipped); the count of processes stopped
// and no longer running.
VEK_API int QELSysProcessStopByName(const VEKUnicodeString& name);

// 0 while the process runs (also when it belongs to someone else), -1 when it does not or is a
// zombie.
VEK_API int QELSysProcessUtilIsRunning(int processId);

// -1 for identifier 0 or a failed stop; 0 once the process no longer runs.
VEK_API int QELSysProcessUtilKill(int processId);

namespace QEL {
// The full path of the running executable (the target of /proc/self/exe) in Windows form.
VEK_API VEKUnicodeString GetFilePathExecutable();
}  // namespace QEL
