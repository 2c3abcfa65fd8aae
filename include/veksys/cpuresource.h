// The process CPU resource manager, a broker of execution units: CPU-intensive units limited to a
// share of the processors, other units to a plain count. Beside it, the execution-speed throttling
// policy applied at session start and the release of the manager at session end.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/jobs.h>
#include <veksys/locks.h>

class QELSysDebugTSLogger;

class VEK_API QELSysCPUResourceManager {
 public:
  // The process-wide manager, created on first use (under a lock, so threads racing to the first
  // use share one); null only without memory. Deleted by QELSysFinalReleaseCPUResourceManager.
  static QELSysCPUResourceManager* GetSessionResourceManager();

  // Asks for ioNbRequestedExecutionUnits units of a type (uid is only logged). DoNotWait answers at
  // once; WaitForAvailability blocks until the request can be met. PartialSatisfaction takes what is
  // free (at least 1); AllOrNothing reserves the whole count against the limit, collects it unit by
  // unit and fails, giving back what it holds, when a limit change makes the count impossible.
  // 0 granted, -1 refused; the count becomes the number granted (0 when refused). Thread-safe.
  virtual int AcquireAuthorizationsForExecutionUnits(const char* uid, ExecutionUnitType type,
                                                     int& ioNbRequestedExecutionUnits, WaitOption wait,
                                                     RequestMode mode) = 0;
  // Gives back count units of type 0 or 1 and wakes the waiters: 0, or -1 for a count below 1, type
  // 2 (persistent units are never given back) or more units than are in use (a usage fault).
  virtual int ReleaseAuthorizationForExecutionUnits(const char* uid, ExecutionUnitType type, int count) = 0;
  virtual ~QELSysCPUResourceManager();

 protected:
  QELSysCPUResourceManager() = default;
  QELSysCPUResourceManager(const QELSysCPUResourceManager&) = delete;
  QELSysCPUResourceManager& operator=(const QELSysCPUResourceManager&) = delete;
};

// The manager. Checking mode, chosen at construction: 2 when QELCPUResourceManagerLogFile names a
// file (every acquire and release is then logged to it through a QELSysDebugTSLogger), else 1 when
// GXR_HBV_IN and GXR_HBV_OUT are both set, else 0. In modes 1 and 2 a usage fault (releasing more
// than is in use, destruction with units still out) ends the process unless
// QELSysCPUResourceManagerHoldAssert is set; either way checking then stops.
class VEK_API QELSysCPUResourceManagerImpl : public QELSysCPUResourceManager {
 public:
  // A manager of its own: the processors of VEKThreads::GetProcessorsNumber at activity level 100,
  // and 50 non-intensive units.
  QELSysCPUResourceManagerImpl();
  // Must not overlap any other call; checks that every unit but the persistent ones came back.
  ~QELSysCPUResourceManagerImpl() override;

  // 1: the process-wide manager, as GetSessionResourceManager; any other value deletes it and
  // returns null.
  static QELSysCPUResourceManagerImpl* CreateOrDeleteSessionResourceManager(short create);

  int AcquireAuthorizationsForExecutionUnits(const char* uid, ExecutionUnitType type, int& ioNbRequestedExecutionUnits,
                                             WaitOption wait, RequestMode mode) override;
  int ReleaseAuthorizationForExecutionUnits(const char* uid, ExecutionUnitType type, int count) override;

  // The share of the processors, 0 to 100 (others are ignored), that CPU-intensive units may use:
  // percent x processors / 100, at least 1. Wakes every waiter to re-check its request.
  virtual void SetActivityLevelForIntensiveCPUUnits(int percent);
  // The limit of non-intensive units, a count of 0 or more (others are ignored). Wakes every waiter.
  virtual void SetActivityLevelForNonIntensiveCPUUnits(int count);

  // The limit of CPU-intensive units for type 0, of non-intensive units for any other type.
  int GetMaxAuthorizationsNumber(ExecutionUnitType type);
  // Takes count processors (above 0, others are ignored) and recomputes the CPU-intensive limit at
  // the current level; wakes no waiter.
  void setProcessorsNumber(int count);

 private:
  struct UnitSet;
  UnitSet Set(ExecutionUnitType type);
  int Acquire(ExecutionUnitType type, int count, WaitOption wait, RequestMode mode, const char* uid, int& granted);
  int WaitAllOrNothing(UnitSet set, int count, const char* uid, int& granted);
  void CPUResourceManagerBadCondition();

  VEKEvent* m_intensiveAvailable;
  VEKEvent* m_nonIntensiveAvailable;
  VEKEvent* m_intensiveLevel;
  VEKEvent* m_nonIntensiveLevel;
  VEKMutex m_mutex{0, 1};
  int32_t m_intensiveMaximum;
  int32_t m_nonIntensiveMaximum = 50;
  int32_t m_intensiveInUse = 0;
  int32_t m_nonIntensiveInUse = 0;
  int32_t m_held = 0;
  int32_t m_activityLevel = 100;
  int32_t m_processors;
  int32_t m_intensiveWaiters = 0;
  int32_t m_nonIntensiveWaiters = 0;
  int32_t m_intensiveAcknowledgements = 0;
  int32_t m_nonIntensiveAcknowledgements = 0;
  int32_t m_intensiveGeneration = 1;
  int32_t m_nonIntensiveGeneration = 1;
  int32_t m_intensiveReserved = 0;
  int32_t m_nonIntensiveReserved = 0;
  QELSysDebugTSLogger* m_logger = nullptr;
  std::atomic<int32_t> m_checkingMode{0};  // read by every call, cleared by a usage fault
};

// Applies the execution-speed throttling policy at session start. The mode: the unsigned value of
// QELExecutionSpeedThrottlingMode, else 0 (no Windows version is known here). 1 switches throttling
// off for the main thread, 2 for the process, others leave it alone; each step is written to the
// log of QELCpuMgt_Trace ("STDOUT", "STDERR" or a file path). Linux has no execution-speed
// throttling, so the switch is only recorded. Called first by VEKSysNewSessionTS.
VEK_API void QELSysCPUResourceManagerApplyThrottling();

// Deletes the process-wide manager, if one exists; the code is not used. Returns 0. Called by
// VEKSysEndSessionTS.
VEK_API int QELSysFinalReleaseCPUResourceManager(int code);

// True when the processors of this process differ in efficiency class (cpu_capacity or the
// maximum frequencies in sysfs differ), as with performance and efficiency cores; each processor
// is written to the QELCpuMgt_Trace log.
VEK_API bool HasProcHeterogeneousCores();
