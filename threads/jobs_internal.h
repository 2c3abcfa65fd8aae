// The implementation classes behind QELSysJobScheduler and QELSysPoolOfThreads: batches of jobs,
// the queue of batches the pooled threads share, the pooled threads and the two implementations.
// Internal; exported only for the library's tests.
#pragma once

#include <veksys/jobs.h>
#include <veksys/locks.h>
#include <veksys/threads.h>

#include <atomic>
#include <cstdint>

class QELSysTSDataQueue;
class QELSysJobSchedulerImpl;

// One ScheduleJobs call: its own copy of the job pointers, handed out from the last to the first.
class VEK_API QELSysJobBatch {
 public:
  // scheduler: the one that scheduled every job of the batch, told once when all have ended; null
  // when each job tells its own scheduler.
  QELSysJobBatch(QELSysJob** jobs, int count, QELSysJobSchedulerImpl* scheduler);
  ~QELSysJobBatch();
  QELSysJobBatch(const QELSysJobBatch&) = delete;
  QELSysJobBatch& operator=(const QELSysJobBatch&) = delete;
  bool IsValid() const { return m_jobs != nullptr || m_count == 0; }

  // Batches alive in the process (a test hook for the release of spent batches).
  static int64_t LiveCount();

 private:
  friend class QELSysJobBatchQueue;
  QELSysJobBatch();  // the queue's "no batch", never counted nor freed

  static constexpr uint8_t kReadersDone = 1;
  static constexpr uint8_t kJobsDone = 2;

  QELSysJob** m_jobs;
  int m_count;
  // Index i goes to the thread whose decrement gives i; below 0 the batch is spent.
  alignas(64) std::atomic<int> m_remaining;
  // References of threads that no longer find the batch in the current slot (see the queue).
  alignas(64) std::atomic<int> m_internalRefs{0};
  std::atomic<int> m_unended;
  QELSysJobSchedulerImpl* m_scheduler;
  // The batch is freed by whichever of its readers and its job ends finishes second.
  std::atomic<uint8_t> m_done;
};

// The batches waiting (oldest first) and the one jobs are taken from now. Thread-safe: one job goes
// to exactly one thread; a batch is freed as soon as its last job has ended and no thread reads it.
// A thread keeps its reference to the batch it takes from across its jobs ("held").
class VEK_API QELSysJobBatchQueue {
 public:
  QELSysJobBatchQueue();
  // Releases the jobs never taken (ReleaseReferenceJob) and frees every batch. No thread may take
  // jobs any more.
  virtual ~QELSysJobBatchQueue();
  QELSysJobBatchQueue(const QELSysJobBatchQueue&) = delete;
  QELSysJobBatchQueue& operator=(const QELSysJobBatchQueue&) = delete;
  bool IsValid() const { return m_work != nullptr; }

  // Copies the array into a new batch, adds a reference to each releasable job and queues it:
  // false when memory is short (nothing queued then).
  bool AddBatch(QELSysJob** jobs, int count, QELSysJobSchedulerImpl* scheduler);
  // What one taking thread keeps between its calls: its reference to the batch it takes from, and
  // the jobs of a scheduled batch it claimed in one step and has still to run.
  struct Taker {
    QELSysJobBatch* held = nullptr;
    QELSysJobBatch* chunk = nullptr;
    int next = -1;   // the chunk's next index, counting down to low
    int low = 0;
    int ended = 0;   // jobs of the chunk ended and not yet counted in the batch
    bool HasChunk() const { return chunk != nullptr; }
  };
  // The next job, or null when none is ready for this thread now. *from receives the batch to hand
  // to JobEnded once the job has run, or null when the job tells its scheduler itself.
  QELSysJob* TakeJob(Taker& taker, QELSysJobBatch** from);
  // The end of a job taken with a batch in *from; the last one tells the batch's scheduler.
  void JobEnded(Taker& taker, QELSysJobBatch* batch);
  // Gives back a held reference (before a thread sleeps or ends); a claimed chunk is run first.
  void LetGoHeld(Taker& taker);

 private:
  // The current slot packs a batch pointer (low 48 bits) with the count of threads reading it (high
  // 16): a reader takes its reference and the pointer in one atomic add, so a batch replaced in the
  // slot lives until its last reader lets go of it.
  static constexpr uint64_t kReader = uint64_t{1} << 48;
  static constexpr uint64_t kPointerMask = kReader - 1;
  static QELSysJobBatch* BatchOf(uint64_t word) { return reinterpret_cast<QELSysJobBatch*>(word & kPointerMask); }
  // Stands in the slot when there is no current batch, so the slot is never null and readers
  // always count against some batch; it is spent for ever and never freed.
  static QELSysJobBatch* NoBatch();
  static uint64_t Word(QELSysJobBatch* batch, uint64_t readers) {
    return reinterpret_cast<uint64_t>(batch) + readers * kReader;
  }

  QELSysJobBatch* Acquire();
  // The next job of the held batch; null when it is spent (held is kept). Taking the last job
  // also takes the batch out of the slot and gives back the reference (held becomes null). From a
  // large scheduled batch it claims several jobs at once (the chunk), run by this thread in turn.
  QELSysJob* TakeFrom(Taker& taker, QELSysJobBatch** from);
  void LetGo(QELSysJobBatch* batch);
  // Replaces batch (held by the caller, whose reference this takes over) in the slot with next (a
  // popped batch, installed with one reference for the caller, or NoBatch): false when another
  // thread replaced it first.
  bool Replace(QELSysJobBatch* batch, QELSysJobBatch* next);
  static void Finished(QELSysJobBatch* batch, uint8_t part);
  static void FreeBatch(QELSysJobBatch* batch, bool releaseUntaken);

  QELSysTSDataQueue* m_work;
  std::atomic<uint64_t> m_current;
};

// A thread of a pool: runs jobs from the batch queue, spins on it when it is empty, then sleeps on
// its wake event until WakeUp or StopRunning.
class VEK_API QELSysPooledThread : public VEKThreads {
 public:
  QELSysPooledThread(QELSysPoolOfThreads* pool, QELSysDebugTSLogger* logger);
  ~QELSysPooledThread() override;
  bool IsValid() const { return m_wake != nullptr; }

  int Begin(void* argument) override;
  virtual int SetJobSource(QELSysJobBatchQueue* queue);
  virtual void WakeUp();
  virtual void StopRunning();
  virtual void GoIdle();

 private:
  QELSysPoolOfThreads* m_pool;
  VEKEvent* m_wake;
  std::atomic<uint8_t> m_running{1};
  std::atomic<uint8_t> m_idle{1};  // a new thread sleeps until it is woken
  QELSysJobBatchQueue* m_queue = nullptr;
  QELSysJobBatchQueue::Taker m_taker;  // the thread's own state in the queue
  QELSysDebugTSLogger* m_logger;
};

class VEK_API QELSysPoolOfThreadsImpl final : public QELSysPoolOfThreads {
 public:
  ~QELSysPoolOfThreadsImpl() override;
  int QueueJobs(QELSysJob** jobs, int count, int parallelismLimit) override;
  short GetThreadsNumber() override;
  void SetEnd() override;

  // The process-wide CPU-intensive pool, made on first use with one thread per processor; never
  // destroyed. Null without memory.
  static QELSysPoolOfThreads* SharedPool(QELSysDebugTSLogger* logger);
  // The count of polls of an empty queue before a pooled thread sleeps.
  static int SpinCount();

 private:
  friend class QELSysPoolOfThreads;
  friend class QELSysJobSchedulerImpl;
  QELSysPoolOfThreadsImpl(bool cpuIntensive, QELSysDebugTSLogger* logger);
  // Builds and starts count threads: false when one cannot be made (those made are stopped).
  bool StartThreads(int count);
  // QueueJobs for jobs that all belong to scheduler, told once per batch.
  int Queue(QELSysJob** jobs, int count, int parallelismLimit, QELSysJobSchedulerImpl* scheduler);

  QELSysPooledThread** m_threads = nullptr;
  int m_threadCount = 0;
  bool m_cpuIntensive;
  QELSysJobBatchQueue* m_batches = nullptr;
  QELSysDebugTSLogger* m_logger;
};

class VEK_API QELSysJobSchedulerImpl final : public QELSysJobScheduler {
 public:
  ~QELSysJobSchedulerImpl() override;
  int ScheduleJob(QELSysJob** jobs, int count) override;
  int ScheduleJobs(QELSysJob** jobs, int count) override;
  int WaitForJobs() override;
  int IsSchedulerUsable() override;

 private:
  friend class QELSysJobScheduler;
  friend class QELSysJob;
  friend class QELSysJobBatchQueue;
  QELSysJobSchedulerImpl(QELSysPoolOfThreads* pool, ExecutionUnitType type, int limit, QELSysDebugTSLogger* logger);
  // The end of count scheduled jobs, from the thread that ran the last; its last access to the
  // scheduler.
  void JobsEnded(int count);

  // Low 32 bits: jobs scheduled and not ended; high 32: job ends in progress, which the destructor
  // waits for (an end that brought the count to 0 may still have to take the mutex).
  static constexpr uint64_t kEnding = uint64_t{1} << 32;
  std::atomic<uint64_t> m_pending{0};
  int m_limit;
  VEKEvent* m_event;  // signalled while nothing is pending
  QELSysPoolOfThreads* m_pool;
  ExecutionUnitType m_type;
  QELSysDebugTSLogger* m_logger;
  VEKMutex m_mutex{0, 1, 0};
};
