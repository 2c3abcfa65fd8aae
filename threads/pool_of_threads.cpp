// Pooled threads and the pools that own them; the process-wide CPU-intensive pool and its cap.
#include <veksys/debuglogger.h>
#include <veksys/locks.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "threads/jobs_internal.h"
#include "threads/load_switches.h"

namespace {

// Bounds pools that are not CPU-intensive: a request for 80 threads gets 50.
constexpr int kMaxPlainThreads = 50;

// Set by the first pool made, then kept; the cap changes through UpdateMaxCPUIntensiveThreads.
std::atomic<int> g_processors{-1};
// -1 means not set yet. A cap given before the first pool is made survives, because
// FixProcessorValues replaces only -1.
std::atomic<int> g_maxCPUIntensive{-1};

std::mutex g_sharedPoolLock;
std::atomic<QELSysPoolOfThreads*> g_sharedPool{nullptr};

void FixProcessorValues() {
  int unset = -1;
  if (g_processors.load(std::memory_order_acquire) == -1)
    g_processors.compare_exchange_strong(unset, VEKThreads::GetProcessorsNumber());
  // A failed exchange writes the value it found into unset. Without this reset, the next exchange
  // could compare against the processor count and overwrite a cap equal to it.
  unset = -1;
  g_maxCPUIntensive.compare_exchange_strong(unset, g_processors.load());
}

}  // namespace

// ---- pooled threads ----------------------------------------------------------------------------

QELSysPooledThread::QELSysPooledThread(QELSysPoolOfThreads* pool, QELSysDebugTSLogger* logger)
    : m_pool(pool), m_wake(CreateVEKEvent(0)), m_logger(logger) {}

// The thread waits on this event, so it must have been joined before the object is deleted.
QELSysPooledThread::~QELSysPooledThread() { delete m_wake; }

int QELSysPooledThread::SetJobSource(QELSysJobBatchQueue* queue) {
  m_queue = queue;
  return 0;
}

void QELSysPooledThread::WakeUp() {
  // Cleared before the event is set: a thread released first could still read itself as idle and
  // go back to the wait.
  m_idle.store(0);
  m_wake->Set();
}

void QELSysPooledThread::StopRunning() {
  // Cleared before the event is set, so even if GoIdle resets the event straight afterwards, the
  // loop condition in Begin still sees the stop.
  m_running.store(0);
  m_wake->Set();
}

void QELSysPooledThread::GoIdle() {
  m_wake->Reset();
  m_idle.store(1);
}

int QELSysPooledThread::Begin(void*) {
  if (m_logger != nullptr) m_logger->LOG("PooledThr::Begin() this=%p  start !! ", this);
  // A null queue ends the thread at once, so SetJobSource has to come before Run.
  if (m_running.load() != 1 || m_queue == nullptr) return 0;
  const int spinCount = QELSysPoolOfThreadsImpl::SpinCount();
  int spins = spinCount;
  // Jobs claimed with others in one step are run even after a stop: nothing else would run them.
  while (m_running.load() == 1 || m_taker.HasChunk()) {
    if (m_idle.load() == 1 && !m_taker.HasChunk()) {
      m_queue->LetGoHeld(m_taker);  // a sleeping thread keeps no batch alive
      WaitForSingleEvent(m_wake, -1);
      spins = spinCount;
    }
    // StopRunning ends the wait too, so the flag is read again before a new job is taken.
    if (m_running.load() == 1 || m_taker.HasChunk()) {
      QELSysJobBatch* from = nullptr;
      QELSysJob* job = m_queue->TakeJob(m_taker, &from);
      // Only empty polls count down. With a spin count of 3, the third empty poll in a row finds
      // spins at 1 and goes idle; any job taken restores the full count.
      if (job == nullptr && spins-- == 1) {
        GoIdle();
        // A WakeUp between the last empty poll and the reset would be lost: poll once more. Any
        // later one finds the event reset and sets it.
        job = m_queue->TakeJob(m_taker, &from);
        // Still awake after all: left at 1, the flag would send the thread to the wait with jobs
        // possibly still queued.
        if (job != nullptr) m_idle.store(0);
      }
      if (job != nullptr) {
        const bool releasable = job->IsReleasable();
        // A null from means the job reports to its own scheduler; otherwise JobEnded counts it in
        // the batch. Afterwards job is used only as an address for the log.
        job->Complete(releasable, from == nullptr);
        if (from != nullptr) m_queue->JobEnded(m_taker, from);
        spins = spinCount;
        if (m_logger != nullptr) {
          m_logger->LOG("PooledThr::Begin() this=%p CallExecute on job %p is passed !!  ", this, job);
          m_logger->LOG("PooledThr::Begin() this=%p is set in poolthread[%p] !!  ", this, m_pool);
        }
      }
    }
    if (m_running.load() != 1 && m_logger != nullptr) m_logger->LOG("PooledThr::Begin() this=%p Stop running !!! ", this);
  }
  m_queue->LetGoHeld(m_taker);
  return 0;
}

// ---- pools ------------------------------------------------------------------------------------

int QELSysPoolOfThreadsImpl::SpinCount() { return vek::threads::SchedulerSpinCount(); }

QELSysPoolOfThreads::~QELSysPoolOfThreads() = default;

QELSysPoolOfThreadsImpl::QELSysPoolOfThreadsImpl(bool cpuIntensive, QELSysDebugTSLogger* logger)
    : m_cpuIntensive(cpuIntensive), m_logger(logger) {}

int QELSysPoolOfThreads::CreateAPoolOfThreads(QELSysPoolOfThreads*& pool, int count, bool cpuIntensive,
                                              QELSysDebugTSLogger* logger) {
  pool = nullptr;
  if (count < 1) return 0;
  FixProcessorValues();
  // On 8 processors a CPU-intensive request for 16 gives 8 threads.
  const int threads = cpuIntensive ? std::min(count, g_processors.load()) : std::min(count, kMaxPlainThreads);
  auto* made = new (std::nothrow) QELSysPoolOfThreadsImpl(cpuIntensive, logger);
  if (made == nullptr) return 0;
  if (!made->StartThreads(threads)) {
    // The destructor stops and joins the threads that were already started.
    delete made;
    return 0;
  }
  pool = made;
  // May be lower than the number of threads built: 8 threads under a cap of 4 report 4.
  return made->GetThreadsNumber();
}

int QELSysPoolOfThreads::CreateAPoolOfThreads(ExecutionUnitType type, QELSysPoolOfThreads*& pool, int count,
                                              WaitOption, RequestMode, QELSysDebugTSLogger* logger) {
  // The wait option and request mode are ignored, and any type other than IntensiveCPUUnit makes a
  // plain pool.
  return CreateAPoolOfThreads(pool, count, type == IntensiveCPUUnit, logger);
}

// Starts and stops no threads; it changes how many later Queue calls wake and what
// GetThreadsNumber reports. A value below 1 lifts the cap, but -1 also reads as unset, so the next
// pool made replaces it with the processor count.
void QELSysPoolOfThreads::UpdateMaxCPUIntensiveThreads(int maximum) { g_maxCPUIntensive.store(maximum); }

bool QELSysPoolOfThreadsImpl::StartThreads(int count) {
  m_batches = new (std::nothrow) QELSysJobBatchQueue;
  m_threads = new (std::nothrow) QELSysPooledThread*[count];
  if (m_batches == nullptr || !m_batches->IsValid() || m_threads == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    auto* thread = new (std::nothrow) QELSysPooledThread(this, m_logger);
    if (thread == nullptr || !thread->IsValid()) {
      delete thread;
      return false;
    }
    thread->SetJobSource(m_batches);
    // Counted before Run, so the destructor also deals with a thread that failed to start.
    m_threads[m_threadCount++] = thread;
    if (thread->Run(0) != 0) return false;
  }
  return true;
}

QELSysPoolOfThreadsImpl::~QELSysPoolOfThreadsImpl() {
  for (int i = 0; i < m_threadCount; ++i) {
    m_threads[i]->StopRunning();
    m_threads[i]->Join();
    delete m_threads[i];
  }
  delete[] m_threads;
  // Deleted last, because the threads use the queue until they are joined.
  delete m_batches;
}

short QELSysPoolOfThreadsImpl::GetThreadsNumber() {
  // The cap is for CPU-intensive pools only: a plain pool keeps its own count.
  const int maximum = g_maxCPUIntensive.load(std::memory_order_relaxed);
  if (m_cpuIntensive && maximum >= 1 && maximum <= m_threadCount) return static_cast<short>(maximum);
  return static_cast<short>(m_threadCount);
}

int QELSysPoolOfThreadsImpl::QueueJobs(QELSysJob** jobs, int count, int parallelismLimit) {
  return Queue(jobs, count, parallelismLimit, nullptr);
}

int QELSysPoolOfThreadsImpl::Queue(QELSysJob** jobs, int count, int parallelismLimit,
                                   QELSysJobSchedulerImpl* scheduler) {
  // The batch is queued before any thread is woken, so a woken thread can find it on its first
  // poll.
  if (jobs == nullptr || count < 1 || !m_batches->AddBatch(jobs, count, scheduler)) return 1;
  // A limit below 1 is no limit: taken as given it would wake no thread, and sleeping threads
  // would never run the batch.
  const int limit = parallelismLimit < 1 ? m_threadCount : parallelismLimit;
  int wake = m_threadCount;
  if (m_cpuIntensive) {
    const int maximum = g_maxCPUIntensive.load(std::memory_order_relaxed);
    if (maximum > 0) wake = std::min(wake, maximum);
  }
  // With 8 threads, a cap of 6 and a limit of 4, the first 4 threads are woken. This bounds only
  // the wake-ups: a thread already polling may take jobs as well.
  wake = std::min(wake, limit);
  for (int i = 0; i < wake; ++i) m_threads[i]->WakeUp();
  return 0;
}

void QELSysPoolOfThreadsImpl::SetEnd() {
  if (m_logger != nullptr) m_logger->LOG("PoolOfThr::SetEnd this=%p begin ", this);
  // All threads are told to stop before the first join, so they finish their current jobs side by
  // side. Batches not yet taken stay in the queue until the pool is destroyed.
  for (int i = 0; i < m_threadCount; ++i) {
    m_threads[i]->StopRunning();
    if (m_logger != nullptr)
      m_logger->LOG("PoolOfThr::SetEnd this=%p Termination event signaled for thread %p ", this, m_threads[i]);
  }
  for (int i = 0; i < m_threadCount; ++i) {
    m_threads[i]->Join();
    if (m_logger != nullptr) m_logger->LOG("PoolOfThr::SetEnd this=%p Join thread %p done", this, m_threads[i]);
  }
  if (m_logger != nullptr) m_logger->LOG("PoolOfThr::SetEnd this=%p end ", this);
}

QELSysPoolOfThreads* QELSysPoolOfThreadsImpl::SharedPool(QELSysDebugTSLogger* logger) {
  // The acquire pairs with the release store below, so a caller that sees the pointer without the
  // lock also sees the finished pool.
  if (QELSysPoolOfThreads* pool = g_sharedPool.load(std::memory_order_acquire)) return pool;
  // Made once even when several schedulers ask at the same time.
  std::lock_guard lock(g_sharedPoolLock);
  // Another caller may have made the pool while this one waited for the lock.
  if (QELSysPoolOfThreads* pool = g_sharedPool.load(std::memory_order_acquire)) return pool;
  QELSysPoolOfThreads* pool = nullptr;
  // On failure pool stays null and null is stored, so the next call tries again. The pool keeps
  // the logger of the caller that made it.
  CreateAPoolOfThreads(pool, VEKThreads::GetProcessorsNumber(), true, logger);
  g_sharedPool.store(pool, std::memory_order_release);
  return pool;
}
