// The CPU resource manager: counters of execution units under one mutex, waits outside it on
// manual-reset events, and the process-wide manager of the session.
#include "threads/cpu_resource.h"

#include <veksys/debuglogger.h>
#include <veksys/threads.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "platform/system/environ.h"

namespace vek {

namespace {

std::atomic<CpuWaitHook> g_waitHook{nullptr};

// The process-wide manager. Created and deleted under the lock, so that threads meeting at the
// first use share one manager.
std::mutex g_sessionLock;
std::atomic<QELSysCPUResourceManagerImpl*> g_session{nullptr};

bool Defined(const char* name) { return platform::GetEnvironmentValue(name); }

// percent x processors / 100, at least 1; in 64 bits, since setProcessorsNumber takes any count.
int32_t IntensiveMaximum(int32_t percent, int32_t processors) {
  const long long product = static_cast<long long>(percent) * processors;
  if (product < 200) return 1;
  return static_cast<int32_t>(std::min<long long>(product / 100, INT_MAX));
}

// Generations count limit changes; a waiter starts having seen 0, so the count wraps past 0
// instead of overflowing.
int32_t NextGeneration(int32_t generation) { return generation == INT_MAX ? 1 : generation + 1; }

void SetEvent(VEKEvent* event) {
  if (event != nullptr) event->Set();
}

void ResetEvent(VEKEvent* event) {
  if (event != nullptr) event->Reset();
}

}  // namespace

void SetCpuWaitHookForTest(CpuWaitHook hook) { g_waitHook.store(hook); }

}  // namespace vek

// The counters and events of one unit type, as references into the manager.
struct QELSysCPUResourceManagerImpl::UnitSet {
  ExecutionUnitType type;
  VEKEvent* available;
  VEKEvent* level;
  int32_t& maximum;
  int32_t& inUse;
  int32_t& waiters;
  int32_t& acknowledgements;
  int32_t& generation;
  int32_t& reserved;

  void Take(int32_t units) {
    inUse += units;
    if (inUse >= maximum) vek::ResetEvent(available);
  }
  void Blocking(const char* uid, int granted) const {
    if (vek::CpuWaitHook hook = vek::g_waitHook.load()) hook({uid, type, granted, reserved, inUse});
  }
};

QELSysCPUResourceManager::~QELSysCPUResourceManager() = default;

QELSysCPUResourceManager* QELSysCPUResourceManager::GetSessionResourceManager() {
  return QELSysCPUResourceManagerImpl::CreateOrDeleteSessionResourceManager(1);
}

QELSysCPUResourceManagerImpl* QELSysCPUResourceManagerImpl::CreateOrDeleteSessionResourceManager(short create) {
  if (create == 1) {
    if (QELSysCPUResourceManagerImpl* m = vek::g_session.load(std::memory_order_acquire)) return m;
    std::lock_guard lock(vek::g_sessionLock);
    QELSysCPUResourceManagerImpl* m = vek::g_session.load(std::memory_order_relaxed);
    if (m == nullptr) {
      m = new (std::nothrow) QELSysCPUResourceManagerImpl();
      vek::g_session.store(m, std::memory_order_release);
    }
    return m;
  }
  std::lock_guard lock(vek::g_sessionLock);
  delete vek::g_session.exchange(nullptr);
  return nullptr;
}

QELSysCPUResourceManagerImpl::QELSysCPUResourceManagerImpl()
    : m_intensiveAvailable(CreateVEKEvent(1)),
      m_nonIntensiveAvailable(CreateVEKEvent(1)),
      m_intensiveLevel(CreateVEKEvent(1)),
      m_nonIntensiveLevel(CreateVEKEvent(1)),
      m_processors(std::max(1, VEKThreads::GetProcessorsNumber())) {
  m_intensiveMaximum = m_processors;
  std::string logFile;
  if (vek::platform::GetEnvironmentValue("QELCPUResourceManagerLogFile", &logFile)) {
    m_logger = QELSysDebugTSLogger::CreateDebugLogger();
    if (m_logger != nullptr) m_logger->SetVerboseMode(1, logFile.c_str());
    m_checkingMode = 2;
  } else if (vek::Defined("GXR_HBV_IN") && vek::Defined("GXR_HBV_OUT")) {
    m_checkingMode = 1;
  }
}

QELSysCPUResourceManagerImpl::~QELSysCPUResourceManagerImpl() {
  if (m_intensiveInUse != 0 || m_nonIntensiveInUse != m_held) CPUResourceManagerBadCondition();
  delete m_logger;
  delete m_intensiveAvailable;
  delete m_nonIntensiveAvailable;
  delete m_intensiveLevel;
  delete m_nonIntensiveLevel;
}

QELSysCPUResourceManagerImpl::UnitSet QELSysCPUResourceManagerImpl::Set(ExecutionUnitType type) {
  if (type == IntensiveCPUUnit) {
    return {type, m_intensiveAvailable, m_intensiveLevel, m_intensiveMaximum, m_intensiveInUse,
            m_intensiveWaiters, m_intensiveAcknowledgements, m_intensiveGeneration, m_intensiveReserved};
  }
  return {type, m_nonIntensiveAvailable, m_nonIntensiveLevel, m_nonIntensiveMaximum, m_nonIntensiveInUse,
          m_nonIntensiveWaiters, m_nonIntensiveAcknowledgements, m_nonIntensiveGeneration, m_nonIntensiveReserved};
}

void QELSysCPUResourceManagerImpl::CPUResourceManagerBadCondition() {
  if (m_checkingMode.load() <= 0) return;
  m_checkingMode.store(0);
  if (!vek::Defined("QELSysCPUResourceManagerHoldAssert")) std::terminate();
}

int QELSysCPUResourceManagerImpl::AcquireAuthorizationsForExecutionUnits(const char* uid, ExecutionUnitType type,
                                                                          int& ioNbRequestedExecutionUnits,
                                                                          WaitOption wait, RequestMode mode) {
  static constexpr char kAcquire[] =
      "Entered Acquire authorization with iUid=%s,iExecUnitType=%d,ioNbRequestedExecutionUnits=%d,"
      "iWaitForAvailability=%d,iRequestSatisfactionMode=%d";
  static constexpr char kAcquired[] =
      "Entered Acquire authorization with iUid=%s,iExecUnitType=%d,ioNbRequestedExecutionUnits=%d,"
      "iWaitForAvailability=%d,iRequestSatisfactionMode=%d,ReturnCode=%d";
  if (m_checkingMode.load() == 2 && m_logger != nullptr) {
    m_logger->LOG(kAcquire, uid, static_cast<int>(type), ioNbRequestedExecutionUnits, static_cast<int>(wait),
                  static_cast<int>(mode));
  }
  int granted = 0;
  const int rc = Acquire(type, ioNbRequestedExecutionUnits, wait, mode, uid, granted);
  ioNbRequestedExecutionUnits = granted;
  if (rc == 0 && type == PersistentNonIntensiveCPUUnit) {
    m_mutex.Lock();
    m_held += granted;
    m_mutex.Unlock();
  }
  if (m_checkingMode.load() == 2 && m_logger != nullptr) {
    m_logger->LOG(kAcquired, uid, static_cast<int>(type), granted, static_cast<int>(wait), static_cast<int>(mode), rc);
  }
  return rc;
}

int QELSysCPUResourceManagerImpl::Acquire(ExecutionUnitType type, int count, WaitOption wait, RequestMode mode,
                                          const char* uid, int& granted) {
  granted = 0;
  if ((mode == AllOrNothing && count == INT_MAX) || count < 1) return -1;
  if (type != IntensiveCPUUnit && type != NonIntensiveCPUUnit && type != PersistentNonIntensiveCPUUnit) return -1;
  // Events that could not be made would turn every wait into a busy loop: such a manager refuses.
  if (m_intensiveAvailable == nullptr || m_nonIntensiveAvailable == nullptr || m_intensiveLevel == nullptr ||
      m_nonIntensiveLevel == nullptr) {
    return -1;
  }
  UnitSet set = Set(type);

  if (wait == DoNotWait) {
    m_mutex.Lock();
    const int32_t free = set.maximum - set.inUse;
    const int32_t grant = std::min(free, count);
    const bool take = free > 0 && (mode == PartialSatisfaction || (mode == AllOrNothing && grant == count));
    if (take) {
      set.Take(grant);
      granted = grant;
    }
    m_mutex.Unlock();
    return take ? 0 : -1;
  }
  if (wait != WaitForAvailability) return -1;

  if (mode == PartialSatisfaction) {
    for (;;) {
      m_mutex.Lock();
      const int32_t free = set.maximum - set.inUse;
      if (free > 0) {
        granted = std::min(free, count);
        set.Take(granted);
        m_mutex.Unlock();
        return 0;
      }
      // Nothing free, yet a limit change may have left the event set: reset it, or this wait would
      // spin until the next release. Not while an all-or-nothing waiter has still to see that change.
      if (set.acknowledgements == set.waiters) vek::ResetEvent(set.available);
      set.Blocking(uid, 0);
      m_mutex.Unlock();
      WaitForSingleEvent(set.available, -1);
    }
  }
  if (mode != AllOrNothing) return -1;
  return WaitAllOrNothing(set, count, uid, granted);
}

// Reserves the whole count against the limit (all reserved requests together must fit), then
// collects the units one at a time as they free up. A limit change that makes the count
// impossible gives back what was collected.
int QELSysCPUResourceManagerImpl::WaitAllOrNothing(UnitSet set, int count, const char* uid, int& granted) {
  m_mutex.Lock();
  ++set.waiters;
  int32_t seenGeneration = 0;
  bool reserved = false;
  // A waiter that leaves takes its acknowledgement of the current limit with it, so that
  // "every waiter has seen the latest limit" (acknowledgements == waiters) stays true among those
  // still waiting and the events are reset again instead of letting them spin.
  auto leave = [&] {
    if (reserved) set.reserved -= count;
    --set.waiters;
    if (seenGeneration == set.generation) --set.acknowledgements;
    m_mutex.Unlock();
  };
  for (;;) {
    if (set.generation != seenGeneration) {
      seenGeneration = set.generation;
      ++set.acknowledgements;
      if (set.maximum < count) {
        if (granted > 0) {
          set.inUse -= granted;
          granted = 0;
          // The units given back may be what a sleeping waiter needs.
          vek::SetEvent(set.available);
          vek::SetEvent(set.level);
        }
        leave();
        return -1;
      }
    }
    const int32_t need = reserved ? set.reserved : set.reserved + count;
    if (need > set.maximum) {
      if (set.acknowledgements == set.waiters) vek::ResetEvent(set.level);
      set.Blocking(uid, granted);
      m_mutex.Unlock();
      VEKEvent* const both[2] = {set.available, set.level};
      WaitForMultipleEvents(2, both, 1, -1);
      m_mutex.Lock();
      continue;
    }
    if (!reserved) {
      set.reserved += count;
      reserved = true;
    }
    if (set.inUse < set.maximum) {
      ++set.inUse;
      ++granted;
    }
    if (set.inUse >= set.maximum && set.acknowledgements == set.waiters) vek::ResetEvent(set.available);
    if (granted == count) {
      leave();
      return 0;
    }
    set.Blocking(uid, granted);
    m_mutex.Unlock();
    WaitForSingleEvent(set.available, -1);
    m_mutex.Lock();
  }
}

int QELSysCPUResourceManagerImpl::ReleaseAuthorizationForExecutionUnits(const char* uid, ExecutionUnitType type,
                                                                         int count) {
  const bool log = m_checkingMode.load() == 2 && m_logger != nullptr;
  if (log) {
    m_logger->LOG("Entered Release authorization with iUid=%s,iExecUnitType=%d,iNbReleasedExecutionUnits=%d", uid,
                  static_cast<int>(type), count);
  }
  int rc = -1;
  if (count > 0 && (type == IntensiveCPUUnit || type == NonIntensiveCPUUnit)) {
    UnitSet set = Set(type);
    m_mutex.Lock();
    if (count <= set.inUse) {
      set.inUse -= count;
      vek::SetEvent(set.available);
      vek::SetEvent(set.level);
      rc = 0;
    }
    m_mutex.Unlock();
    if (rc != 0) CPUResourceManagerBadCondition();
  }
  if (log && m_checkingMode.load() == 2) {
    m_logger->LOG(
        "Finished Release authorization with iUid=%s,iExecUnitType=%d,iNbReleasedExecutionUnits=%d,return_code=%d ",
        uid, static_cast<int>(type), count, rc);
  }
  return rc;
}

void QELSysCPUResourceManagerImpl::SetActivityLevelForIntensiveCPUUnits(int percent) {
  if (percent < 0 || percent > 100) return;
  m_mutex.Lock();
  m_intensiveGeneration = vek::NextGeneration(m_intensiveGeneration);
  m_activityLevel = percent;
  m_intensiveAcknowledgements = 0;
  m_intensiveMaximum = vek::IntensiveMaximum(percent, m_processors);
  vek::SetEvent(m_intensiveAvailable);
  vek::SetEvent(m_intensiveLevel);
  m_mutex.Unlock();
}

void QELSysCPUResourceManagerImpl::SetActivityLevelForNonIntensiveCPUUnits(int count) {
  if (count < 0) return;
  m_mutex.Lock();
  m_nonIntensiveGeneration = vek::NextGeneration(m_nonIntensiveGeneration);
  m_nonIntensiveAcknowledgements = 0;
  m_nonIntensiveMaximum = count;
  vek::SetEvent(m_nonIntensiveAvailable);
  vek::SetEvent(m_nonIntensiveLevel);
  m_mutex.Unlock();
}

int QELSysCPUResourceManagerImpl::GetMaxAuthorizationsNumber(ExecutionUnitType type) {
  m_mutex.Lock();
  const int maximum = type == IntensiveCPUUnit ? m_intensiveMaximum : m_nonIntensiveMaximum;
  m_mutex.Unlock();
  return maximum;
}

void QELSysCPUResourceManagerImpl::setProcessorsNumber(int count) {
  if (count <= 0) return;
  m_mutex.Lock();
  m_processors = count;
  m_intensiveMaximum = vek::IntensiveMaximum(m_activityLevel, count);
  m_mutex.Unlock();
}

int QELSysFinalReleaseCPUResourceManager(int) {
  QELSysCPUResourceManagerImpl::CreateOrDeleteSessionResourceManager(0);
  return 0;
}
