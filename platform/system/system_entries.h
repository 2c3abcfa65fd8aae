// Stand-ins for the Windows system entry points that library code resolves by name at run time
// (GetProcAddress on "kernel32.dll", "ntdll.dll"): Linux has no such modules, so a table of ours
// answers, and an entry point that Linux has no counterpart for is missing, as on an older Windows.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform {

// The stand-in for name in the system module (compared without case, ".dll" optional), or null
// with the last error 127 (ERROR_PROC_NOT_FOUND) when there is none. Thread-safe.
VEK_API void* SystemEntryPoint(const char* module, const char* name);

// The pseudo handles of the current process and thread, with their Windows values.
inline void* const kCurrentProcessHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
inline void* const kCurrentThreadHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-2));

// Power throttling: the information classes and the 12-byte state record.
constexpr int kThreadPowerThrottling = 3;
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kPowerThrottlingCurrentVersion = 1;
constexpr ULONG kPowerThrottlingExecutionSpeed = 1;
struct PowerThrottlingState {
  ULONG version;
  ULONG controlMask;
  ULONG stateMask;
};
static_assert(sizeof(PowerThrottlingState) == 12);

// GetProcessInformation, SetProcessInformation (current-process pseudo handle only, else
// ERROR_INVALID_HANDLE) and SetThreadInformation (any thread handle; the pseudo handle records the
// calling thread's state) for the power-throttling classes: version 1 and a record of 12 bytes, else
// ERROR_INVALID_PARAMETER. Linux has no execution-speed throttling: the state is only kept, so a
// Get answers what the last Set of the process stored.
using InformationFn = BOOL (*)(void* processOrThread, int informationClass, void* information, DWORD size);

// One CPU set of GetSystemCpuSetInformation (type 0), 32 bytes, each entry starting with its size.
struct SystemCpuSetInformation {
  DWORD size;
  DWORD type;
  DWORD id;  // 256 + the processor number, as Windows numbers CPU sets
  WORD group;  // the processor number / 64
  BYTE logicalProcessorIndex;  // the processor number % 64
  BYTE coreIndex;  // the first processor of the core, % 64
  BYTE lastLevelCacheIndex;
  BYTE numaNodeIndex;
  BYTE efficiencyClass;
  BYTE allFlags;
  DWORD schedulingClass;
  ULONGLONG allocationTag;
};
static_assert(sizeof(SystemCpuSetInformation) == 32);

// GetSystemCpuSetInformation: one entry per processor of ProcessCpuSets (platform/cpu_sets.h).
// With a buffer too small (null included) FALSE, ERROR_INSUFFICIENT_BUFFER and the length needed in
// *returnedLength; process must be null or the current-process pseudo handle (ERROR_INVALID_HANDLE).
using SystemCpuSetInformationFn = BOOL (*)(SystemCpuSetInformation* information, ULONG bufferLength,
                                           ULONG* returnedLength, void* process, ULONG flags);

}  // namespace vek::platform
