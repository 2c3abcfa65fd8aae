// The execution-speed throttling policy of a session start, the heterogeneous-core check and the
// "[QELCpuMgt] " log they write to.
#include <veksys/threads.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/system/environ.h"
#include "platform/system/errors.h"
#include "platform/fs/file_io.h"
#include "platform/text/format.h"
#include "platform/system/system_entries.h"
#include "threads/cpu_resource.h"

namespace vek {

namespace {

// Decides whether Windows execution-speed power throttling is switched off for the calling process
// or just one thread, and applies that choice. The mode comes from the environment or, failing
// that, from the Windows version and a check for cores of differing efficiency classes; it is
// worked out once and then reused. Applying it logs the current process state first, then makes at
// most one system call. System functions are looked up by name at run time, so a missing one is
// logged or read as "no change" rather than stopping the caller. Every step reports through one
// process-wide log stream, whose mutex keeps lines from different threads apart.
struct CpuMgtStream {
  std::mutex lock;
  FILE* stream = nullptr;
};

// Opened on the first line and never closed: the log lasts as long as the process.
CpuMgtStream& LogStream() {
  static CpuMgtStream* log = [] {
    // Allocated and never deleted, so code that logs during static destruction still finds a live
    // mutex and stream.
    auto* s = new (std::nothrow) CpuMgtStream;
    std::string target;
    if (s != nullptr && platform::GetEnvironmentValue("QELCpuMgt_Trace", &target)) {
      if (target == "STDOUT") {
        s->stream = stdout;
      } else if (target == "STDERR") {
        s->stream = stderr;
      } else {
        s->stream = platform::OpenCrtStream(target, "wN");
      }
    }
    return s;
  }();
  // Stands in when the allocation above failed: its stream stays null, so CpuMgtLog drops each
  // line.
  static CpuMgtStream none;
  return log != nullptr ? *log : none;
}

// strtoul of a 32-bit unsigned long, as the mode was read on Windows: a negative value wraps
// modulo 2^32 and one that does not fit gives 4294967295.
uint32_t ParseMode(const std::string& text) {
  const char* p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // strtoull would itself skip blanks and accept a sign, so without this test "+-5" or "- 5" would
  // pass as numbers.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
  // The range test comes before the negation, so "-5000000000" gives 4294967295 and does not wrap.
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  const auto value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

// The leading part of RtlGetVersion's extended version record (284 bytes in all).
struct VersionRecord {
  DWORD size;
  DWORD majorVersion;
  DWORD minorVersion;
  DWORD buildNumber;
  DWORD platformId;
  // Pads the record to its full size: five 4-byte fields take 20 bytes, leaving 264.
  unsigned char rest[284 - 5 * sizeof(DWORD)];
};
static_assert(sizeof(VersionRecord) == 284);
using VersionQueryFn = LONG (*)(VersionRecord* record);

// Chooses a mode when the environment names none: 1 on Windows 10 with mixed cores, otherwise 0.
// Build 19045 with two efficiency classes gives 1; build 22000 gives 0 without looking at the
// cores.
uint32_t ModeFromWindowsVersion() {
  static void* const query = platform::SystemEntryPoint("ntdll.dll", "RtlGetVersion");
  if (query == nullptr) return 0;
  VersionRecord version{};
  // RtlGetVersion reads the size to learn which record layout it was given, so it must be set
  // before the call.
  version.size = sizeof version;
  reinterpret_cast<VersionQueryFn>(query)(&version);
  CpuMgtLog("[QELCpuMgt] [Windows] MajorVersion: %d | BuildNumber: %d\n", static_cast<int>(version.majorVersion),
            static_cast<int>(version.buildNumber));
  if (version.majorVersion != 10 || version.buildNumber >= 22000) return 0;
  CpuMgtLog("[QELCpuMgt] Windows 10 detected!\n");
  const bool heterogeneous = HasProcHeterogeneousCores();
  CpuMgtLog("[QELCpuMgt] HasProcHeterogeneousCores: %d\n", heterogeneous ? 1 : 0);
  return heterogeneous ? 1 : 0;
}

// The static initialiser runs once, even with several threads arriving together, so changing the
// environment after the first call has no effect. An explicit mode wins over the leave-default
// variable, and the version is examined only when neither is set.
uint32_t ThrottlingMode() {
  static const uint32_t mode = [] {
    std::string value;
    if (platform::GetEnvironmentValue("QELExecutionSpeedThrottlingMode", &value)) {
      const uint32_t m = ParseMode(value);
      CpuMgtLog("[QELCpuMgt] QELExecutionSpeedThrottlingMode=%lu\n", static_cast<unsigned long>(m));
      return m;
    }
    if (platform::GetEnvironmentValue("QELProcessPowerThrottling_LeaveDefault")) return 0u;
    return ModeFromWindowsVersion();
  }();
  return mode;
}

// Only informs the log: a failure here returns early but does not keep the caller from applying
// the policy.
void ReportProcessState() {
  static void* const get = platform::SystemEntryPoint("kernel32.dll", "GetProcessInformation");
  if (get == nullptr) {
    CpuMgtLog("[QELCpuMgt] Failed to retrieve the address of GetProcessInformation!\n");
    return;
  }
  platform::PowerThrottlingState state{platform::kPowerThrottlingCurrentVersion, 0, 0};
  if (reinterpret_cast<platform::InformationFn>(get)(platform::kCurrentProcessHandle,
                                                             platform::kProcessPowerThrottling, &state,
                                                             sizeof state) == 0) {
    // The error code is read while the arguments are evaluated, before the logger's own file calls
    // could overwrite it.
    CpuMgtLog("[QELCpuMgt] Failed to retrieve process current EXECUTION_SPEED throttling state with error: %d\n",
              static_cast<int>(platform::GetLastError()));
    return;
  }
  CpuMgtLog("[QELCpuMgt] Process current EXECUTION_SPEED throttling state: %s\n",
            (state.stateMask & platform::kPowerThrottlingExecutionSpeed) != 0 ? "ON" : "OFF");
}

// The handle of the main thread object; that object stands for the thread that first asked for
// it and was never started through Run, so it has no system handle and the calling thread's
// pseudo handle is used, as the thread starting the session is the one meant.
void* MainThreadHandle() {
  VEKThreads* main = VEKThreads::GetMainThread();
  void* handle = main != nullptr ? QELSysGetThreadHandle(*main) : nullptr;
  return handle != nullptr ? handle : platform::kCurrentThreadHandle;
}

}  // namespace

void CpuMgtLog(const char* format, ...) {
  CpuMgtStream& log = LogStream();
  // The stream is set only inside LogStream's static initialiser, so it can be read here without
  // the lock.
  if (log.stream == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = platform::FormatV(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // Formatting into the stack buffer is already done, so the lock covers just the write and the
  // flush.
  std::lock_guard guard(log.lock);
  std::fputs(line, log.stream);
  std::fflush(log.stream);
}

}  // namespace vek

void QELSysCPUResourceManagerApplyThrottling() {
  using namespace vek;
  const uint32_t mode = ThrottlingMode();
  // Must precede the change below, so that the log shows the state the process had before it.
  ReportProcessState();
  // The first mask selects execution speed as the setting to control; the zero state mask turns
  // its throttling off.
  const platform::PowerThrottlingState off{platform::kPowerThrottlingCurrentVersion,
                                           platform::kPowerThrottlingExecutionSpeed, 0};
  // Modes 1 and 2 differ only in the entry point, its target and the information class.
  struct Switch {
    const char* entry;
    const char* missing;
    const char* turning;
    int informationClass;
  };
  static constexpr Switch kThread{"SetThreadInformation",
                                  "[QELCpuMgt] Failed to retrieve the address of SetThreadInformation!\n",
                                  "[QELCpuMgt] Turn EXECUTION_SPEED throttling OFF for the main thread only.\n",
                                  platform::kThreadPowerThrottling};
  static constexpr Switch kProcess{"SetProcessInformation",
                                   "[QELCpuMgt] Failed to retrieve the address of SetProcessInformation!\n",
                                   "[QELCpuMgt] Turn EXECUTION_SPEED throttling OFF for the whole process.\n",
                                   platform::kProcessPowerThrottling};
  // Mode 0 and anything above 2, including the 4294967295 of an overflowing value, end here.
  if (mode != 1 && mode != 2) {
    CpuMgtLog("[QELCpuMgt] Leave EXECUTION_SPEED throttling policy to its current value.\n");
    return;
  }
  static void* const setThread = platform::SystemEntryPoint("kernel32.dll", kThread.entry);
  static void* const setProcess = platform::SystemEntryPoint("kernel32.dll", kProcess.entry);
  const Switch& how = mode == 1 ? kThread : kProcess;
  void* const set = mode == 1 ? setThread : setProcess;
  if (set == nullptr) {
    CpuMgtLog(how.missing);
    return;
  }
  CpuMgtLog(how.turning);
  void* const target = mode == 1 ? MainThreadHandle() : platform::kCurrentProcessHandle;
  platform::PowerThrottlingState record = off;
  const BOOL done =
      reinterpret_cast<platform::InformationFn>(set)(target, how.informationClass, &record, sizeof record);
  // A refusal is only logged; the caller gets no result and carries on with the old policy.
  if (done == 0) {
    CpuMgtLog("[QELCpuMgt] Failed to disable EXECUTION_SPEED throttling with error: %d\n",
              static_cast<int>(vek::platform::GetLastError()));
  }
}

// Asks for the CPU-set list twice, first for its length and then for its contents, and compares
// efficiency classes. Any failure answers false, the same as a uniform processor.
bool HasProcHeterogeneousCores() {
  using namespace vek;
  void* const query = platform::SystemEntryPoint("kernel32.dll", "GetSystemCpuSetInformation");
  if (query == nullptr) {
    CpuMgtLog("[QELCpuMgt] Failed to retrieve the address of GetSystemCpuSetInformation!\n");
    return false;
  }
  auto* const get = reinterpret_cast<platform::SystemCpuSetInformationFn>(query);
  ULONG length = 0;
  get(nullptr, 0, &length, platform::kCurrentProcessHandle, 0);
  std::vector<unsigned char> buffer;
  try {
    buffer.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto* const entries = reinterpret_cast<platform::SystemCpuSetInformation*>(buffer.data());
  // The list may have outgrown the buffer since the first call; the call then fails and the answer
  // is false.
  if (get(entries, length, &length, platform::kCurrentProcessHandle, 0) == 0) {
    CpuMgtLog("[QELCpuMgt] GetSystemCpuSetInformation failed with error: %d!\n",
              static_cast<int>(platform::GetLastError()));
    return false;
  }
  bool heterogeneous = false;
  bool first = true;
  BYTE previousClass = 0;
  // Entries have variable sizes, each starting with its own; a size that cannot hold the
  // CPU-set fields ends the walk.
  for (size_t at = 0; at + sizeof(platform::SystemCpuSetInformation) <= length;) {
    platform::SystemCpuSetInformation e;
    // Copied out because entry sizes come from the system and an offset need not suit the
    // structure's alignment.
    std::memcpy(&e, buffer.data() + at, sizeof e);
    // A size of 0 would otherwise leave the offset unchanged and loop forever.
    if (e.size < sizeof e) break;
    if (e.type == 0) {
      CpuMgtLog("[QELCpuMgt] CpuId: %u, EfficiencyClass: %d, Index[%d,%d]\n", e.id,
                static_cast<int>(e.efficiencyClass), static_cast<int>(e.logicalProcessorIndex),
                static_cast<int>(e.coreIndex));
      // Comparing neighbours is enough, since two different classes anywhere imply a change
      // somewhere between them: 0, 0, 1, 1 is caught at the third entry. The first flag keeps a
      // processor whose cores are all class 1 from differing from the initial 0.
      if (!first && e.efficiencyClass != previousClass) heterogeneous = true;
      first = false;
      previousClass = e.efficiencyClass;
    }
    // Entries of other types are stepped over by their own size too.
    at += e.size;
  }
  return heterogeneous;
}
