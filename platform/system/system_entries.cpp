// The table of system entry points that Linux stands in for, and the stand-ins themselves.
#include "platform/system/system_entries.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "platform/system/cpu_sets.h"
#include "platform/system/errors.h"

namespace vek::platform {

namespace {

// A lookup by module and name walks a constant table and hands back an untyped address, which the
// caller casts to the matching function type before calling it. The functions behind the table
// check their arguments first and report failure as 0 plus the thread's last error. The
// power-throttling functions only exchange records: the process masks sit in two atomics shared by
// all threads, the thread record in thread-local storage. The CPU set function keeps nothing and
// builds its answer from ProcessCpuSets on each call.
constexpr DWORD kErrorProcNotFound = 127;
constexpr ULONG kKnownThrottlingBits = kPowerThrottlingExecutionSpeed;

// The last state a Set stored; Linux itself throttles nothing.
std::atomic<ULONG> g_processControl{0};
std::atomic<ULONG> g_processState{0};
thread_local PowerThrottlingState t_threadState{kPowerThrottlingCurrentVersion, 0, 0};

// The record is copied out, so the caller's buffer needs no particular alignment. A state bit is
// accepted only when its control bit is set too: control 1 with state 0 or 1 passes, control 0
// with state 1 fails because 1 & ~0 is 1.
bool ValidThrottlingRecord(const void* information, DWORD size) {
  if (information == nullptr || size != sizeof(PowerThrottlingState)) return false;
  PowerThrottlingState s;
  std::memcpy(&s, information, sizeof s);
  return s.version == kPowerThrottlingCurrentVersion && (s.controlMask & ~kKnownThrottlingBits) == 0 &&
         (s.stateMask & ~s.controlMask) == 0;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The record goes both ways: the caller must fill in version beforehand, while the masks it passes
// are ignored and overwritten.
BOOL GetProcessInformationStandIn(void* process, int informationClass, void* information, DWORD size) {
  if (process != kCurrentProcessHandle) return Fail(ERROR_INVALID_HANDLE);
  if (informationClass != kProcessPowerThrottling || information == nullptr || size != sizeof(PowerThrottlingState))
    return Fail(ERROR_INVALID_PARAMETER);
  PowerThrottlingState s;
  std::memcpy(&s, information, sizeof s);
  if (s.version != kPowerThrottlingCurrentVersion) return Fail(ERROR_INVALID_PARAMETER);
  s.controlMask = g_processControl.load();
  s.stateMask = g_processState.load();
  std::memcpy(information, &s, sizeof s);
  return 1;
}

BOOL SetProcessInformationStandIn(void* process, int informationClass, void* information, DWORD size) {
  if (process != kCurrentProcessHandle) return Fail(ERROR_INVALID_HANDLE);
  // Validation comes before both stores, so a refused call leaves the earlier masks in place.
  if (informationClass != kProcessPowerThrottling || !ValidThrottlingRecord(information, size))
    return Fail(ERROR_INVALID_PARAMETER);
  PowerThrottlingState s;
  std::memcpy(&s, information, sizeof s);
  g_processControl.store(s.controlMask);
  g_processState.store(s.stateMask);
  return 1;
}

BOOL SetThreadInformationStandIn(void* thread, int informationClass, void* information, DWORD size) {
  if (thread == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (informationClass != kThreadPowerThrottling || !ValidThrottlingRecord(information, size))
    return Fail(ERROR_INVALID_PARAMETER);
  // t_threadState belongs to the calling thread, so only the pseudo handle may write it. Another
  // non-null handle succeeds with nothing stored.
  if (thread == kCurrentThreadHandle) std::memcpy(&t_threadState, information, sizeof t_threadState);
  return 1;
}

// Meant to be called twice: once with a null buffer to learn the length, then with a buffer that
// large. Eight processors need 8 * 32 = 256 bytes.
BOOL GetSystemCpuSetInformationStandIn(SystemCpuSetInformation* information, ULONG bufferLength,
                                       ULONG* returnedLength, void* process, ULONG) {
  if (process != nullptr && process != kCurrentProcessHandle) return Fail(ERROR_INVALID_HANDLE);
  if (returnedLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<CpuSetDescription> cpus;
  try {
    cpus = ProcessCpuSets();
  } catch (const std::bad_alloc&) {
    // Callers arrive through a plain function pointer and expect an error code, so the exception
    // is turned into one here.
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  const ULONG needed = static_cast<ULONG>(cpus.size() * sizeof(SystemCpuSetInformation));
  *returnedLength = needed;
  // *returnedLength is already set at this point, on success as well as on failure. An empty
  // processor list needs no buffer and succeeds even with a null one.
  if (needed > 0 && (information == nullptr || bufferLength < needed)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = 0; i < cpus.size(); ++i) {
    // Zero-initialised, so the cache, NUMA, flag, scheduling and tag fields not assigned below
    // read as 0.
    SystemCpuSetInformation e{};
    e.size = sizeof e;
    e.type = 0;
    // Processor 70, for example, gets id 326, group 1 and logical index 6.
    e.id = 256 + cpus[i].cpu;
    e.group = static_cast<WORD>(cpus[i].cpu / 64);
    e.logicalProcessorIndex = static_cast<BYTE>(cpus[i].cpu % 64);
    e.coreIndex = static_cast<BYTE>(cpus[i].coreCpu % 64);
    e.efficiencyClass = cpus[i].efficiencyClass;
    std::memcpy(reinterpret_cast<char*>(information) + i * sizeof e, &e, sizeof e);
  }
  return 1;
}

struct Entry {
  // Must be written in lower case: SameModule folds only the name it is given.
  std::string_view module;  // without ".dll"
  std::string_view name;
  void* function;
};

// ntdll's RtlGetVersion is left out on purpose: no Windows version stands behind this process.
const Entry kEntries[] = {
    {"kernel32", "GetProcessInformation", reinterpret_cast<void*>(&GetProcessInformationStandIn)},
    {"kernel32", "SetProcessInformation", reinterpret_cast<void*>(&SetProcessInformationStandIn)},
    {"kernel32", "SetThreadInformation", reinterpret_cast<void*>(&SetThreadInformationStandIn)},
    {"kernel32", "GetSystemCpuSetInformation", reinterpret_cast<void*>(&GetSystemCpuSetInformationStandIn)},
};

bool SameModule(std::string_view given, std::string_view module) {
  if (given.size() >= 4) {
    std::string_view tail = given.substr(given.size() - 4);
    bool dll = true;
    // Setting bit 0x20 lower-cases an ASCII letter and leaves '.' as it is, so ".DLL" and ".dll"
    // both match.
    for (size_t i = 0; i < 4; ++i) dll = dll && (tail[i] | 0x20) == ".dll"[i];
    if (dll) given.remove_suffix(4);
  }
  if (given.size() != module.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    const char a = given[i] >= 'A' && given[i] <= 'Z' ? static_cast<char>(given[i] + 32) : given[i];
    if (a != module[i]) return false;
  }
  return true;
}

}  // namespace

void* SystemEntryPoint(const char* module, const char* name) {
  if (module != nullptr && name != nullptr) {
    for (const Entry& e : kEntries) {
      // The module is compared without case, but the entry point name must match exactly.
      if (SameModule(module, e.module) && e.name == name) return e.function;
    }
  }
  SetLastError(kErrorProcNotFound);
  return nullptr;
}

}  // namespace vek::platform
