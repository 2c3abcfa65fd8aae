// QELSysJobScheduler: schedules arrays of jobs on a pool and waits for their ends.
#include <veksys/debuglogger.h>
#include <veksys/locks.h>

#include <new>
#include <thread>

#include "threads/jobs_internal.h"

namespace {
constexpr uint64_t kPendingMask = 0xFFFFFFFFu;
}

QELSysJobScheduler::~QELSysJobScheduler() = default;

int QELSysJobScheduler::CreateScheduler(ExecutionUnitType type, QELSysJobScheduler*& scheduler, int parallelismLimit,
                                        QELSysDebugTSLogger* logger) {
  QELSysPoolOfThreads* pool = nullptr;
  if (type != IntensiveCPUUnit) {
    QELSysPoolOfThreads::CreateAPoolOfThreads(pool, parallelismLimit, false, logger);
  } else {
    pool = QELSysPoolOfThreadsImpl::SharedPool(logger);
  }
  if (pool == nullptr) return 0;
  const int threads = pool->GetThreadsNumber();
  const bool ownPool = type != IntensiveCPUUnit;
  if (threads < 1) {
    if (ownPool) delete pool;
    return threads;
  }
  auto* made = new (std::nothrow) QELSysJobSchedulerImpl(pool, type, parallelismLimit, logger);
  if (made == nullptr || made->m_event == nullptr) {
    if (made != nullptr) {
      delete made;  // an own pool goes with it
    } else if (ownPool) {
      delete pool;
    }
    return 0;
  }
  scheduler = made;
  return threads;
}

int QELSysJobScheduler::CreateScheduler(ExecutionUnitType type, QELSysJobScheduler*& scheduler, int parallelismLimit,
                                        WaitOption, RequestMode, QELSysDebugTSLogger* logger) {
  return CreateScheduler(type, scheduler, parallelismLimit, logger);
}

QELSysJobSchedulerImpl::QELSysJobSchedulerImpl(QELSysPoolOfThreads* pool, ExecutionUnitType type, int limit,
                                               QELSysDebugTSLogger* logger)
    // -1, also read as an unsigned value, means no limit.
    : m_limit(static_cast<unsigned>(limit) != 0xFFFFFFFFu ? limit : -1),
      m_event(CreateVEKEvent(1)),
      m_pool(pool),
      m_type(type),
      m_logger(logger) {}

QELSysJobSchedulerImpl::~QELSysJobSchedulerImpl() {
  // Jobs still pending would end into a freed scheduler: wait for them. Then for a ScheduleJobs or
  // a job end that holds the mutex, and for the ends still on their way to it.
  if (m_event != nullptr) WaitForSingleEvent(m_event, -1);
  m_mutex.Lock();
  m_mutex.Unlock();
  while ((m_pending.load(std::memory_order_acquire) >> 32) != 0) std::this_thread::yield();
  if (m_type != IntensiveCPUUnit) delete m_pool;
  delete m_event;
}

int QELSysJobSchedulerImpl::ScheduleJob(QELSysJob** jobs, int count) { return ScheduleJobs(jobs, count); }

int QELSysJobSchedulerImpl::ScheduleJobs(QELSysJob** jobs, int count) {
  if (count < 1 || jobs == nullptr) return 1;
  // A null entry would be scheduled as a job that never ends.
  for (int i = 0; i < count; ++i)
    if (jobs[i] == nullptr) return 1;
  m_mutex.Lock();
  m_pending.fetch_add(static_cast<uint64_t>(count), std::memory_order_acq_rel);
  m_event->Reset();
  m_mutex.Unlock();
  for (int i = 0; i < count; ++i) jobs[i]->SetScheduler(this);
  // The batch tells this scheduler once when all its jobs have ended.
  static_cast<QELSysPoolOfThreadsImpl*>(m_pool)->Queue(jobs, count, m_limit, this);
  if (m_logger != nullptr)
    m_logger->LOG("JS::ScheduleJobs raise avalaibility event for %d jobs. There is still work to do !", count);
  return 0;
}

void QELSysJobSchedulerImpl::JobsEnded(int count) {
  // One step counts the end in progress and the jobs no longer pending; only the end that brings
  // the pending count to 0 takes the mutex, and it checks again there: a ScheduleJobs may have
  // come in between, and its jobs are then still to run.
  const uint64_t before = m_pending.fetch_add(kEnding - static_cast<uint64_t>(count), std::memory_order_acq_rel);
  if ((before & kPendingMask) == static_cast<uint64_t>(count)) {
    m_mutex.Lock();
    if ((m_pending.load(std::memory_order_acquire) & kPendingMask) == 0) m_event->Set();
    m_mutex.Unlock();
  }
  m_pending.fetch_sub(kEnding, std::memory_order_release);
}

int QELSysJobSchedulerImpl::WaitForJobs() {
  WaitForSingleEvent(m_event, -1);
  return 0;
}

int QELSysJobSchedulerImpl::IsSchedulerUsable() { return 1; }
