// Jobs, job schedulers and pools of threads, and the unit enumerations they share with the CPU
// resource manager (veksys/cpuresource.h).
#pragma once

// The kind of execution unit asked for. Only CPU-intensive units (0) count against the share of
// the processors; the other two count against a plain limit, and persistent units are never given
// back. The enumerations are int-sized, so a caller's out-of-range value reaches the checks intact.
enum ExecutionUnitType : int {
  IntensiveCPUUnit = 0,
  NonIntensiveCPUUnit = 1,
  PersistentNonIntensiveCPUUnit = 2,
};

// Whether a request for units waits until they are free or answers at once.
enum WaitOption : int {
  WaitForAvailability = 0,
  DoNotWait = 1,
};

// Whether a request takes only the whole count asked for or whatever part of it is free.
enum RequestMode : int {
  AllOrNothing = 0,
  PartialSatisfaction = 1,
};

#include <atomic>
#include <cstdint>

#include <veksys/export.h>

class VEKEvent;
class QELSysDebugTSLogger;
class QELSysJobScheduler;
class QELSysJobSchedulerImpl;
class QELSysPoolOfThreadsImpl;

// A piece of work run once by a pooled thread. flags 1: a completion event (WaitEndJob); flags 2:
// releasable, counted by AddReferenceJob/ReleaseReferenceJob and deleted when the count reaches 0
// (the count starts at 1, the caller's; scheduling holds one more until the job has run).
class VEK_API QELSysJob {
 public:
  virtual ~QELSysJob();
  virtual short CleanUpOnKill();  // 0
  virtual void Execute() = 0;

  QELSysJob(const QELSysJob&) = delete;
  QELSysJob& operator=(const QELSysJob&) = delete;

  // 0 after counting one more (the new count in *newCount); 1, nothing done, when not releasable.
  int AddReferenceJob(int* newCount = nullptr);
  // 1 when not releasable or when the count would fall below 0; else 0, and the job deletes
  // itself when the count reaches 0. *newCount receives the new count.
  int ReleaseReferenceJob(int* newCount = nullptr);
  // Execute, then the completion event and the scheduler's count of pending jobs.
  void CallExecute();
  QELSysJobScheduler* GetScheduler();
  void SetScheduler(QELSysJobScheduler* scheduler);
  // 0 with the completion event (the job keeps it); 1 and null without one.
  int GetWaitingEvent(VEKEvent*& event);
  bool IsReleasable();
  // Waits without limit for the end of Execute: 0; 1 at once without completion event.
  int WaitEndJob();

 protected:
  explicit QELSysJob(unsigned char flags);

 private:
  friend class QELSysPooledThread;
  // Execute and its completion; dropReference also releases the scheduling reference before the
  // scheduler hears of the end, so the caller's counts are back when WaitForJobs returns.
  // tellScheduler false leaves the scheduler to the batch the job came from.
  void Complete(bool dropReference, bool tellScheduler);

  std::atomic<int> m_refs{1};
  QELSysJobScheduler* m_scheduler = nullptr;
  VEKEvent* m_event = nullptr;
  unsigned char m_flags;
};

// Runs arrays of jobs on a pool and waits for them. Made only by CreateScheduler; thread-safe.
class VEK_API QELSysJobScheduler {
 public:
  // Type 0 schedules on the process-wide CPU-intensive pool (one thread per processor), any other
  // type on a pool of its own of parallelismLimit threads (at most 50). parallelismLimit (-1: none)
  // caps the threads woken per batch. Returns the pool's GetThreadsNumber and sets scheduler when
  // it made one; 0 (scheduler untouched) when no pool could be made. The caller deletes it.
  static int CreateScheduler(ExecutionUnitType type, QELSysJobScheduler*& scheduler, int parallelismLimit,
                             QELSysDebugTSLogger* logger);
  // The wait option and request mode are accepted and ignored.
  static int CreateScheduler(ExecutionUnitType type, QELSysJobScheduler*& scheduler, int parallelismLimit,
                             WaitOption wait, RequestMode mode, QELSysDebugTSLogger* logger);

  // Waits for the jobs in flight (and deletes an own pool, joining its threads).
  virtual ~QELSysJobScheduler();
  // As ScheduleJobs.
  virtual int ScheduleJob(QELSysJob** jobs, int count) = 0;
  // Queues count jobs as one batch (they start from the last one down): 0; 1, nothing scheduled,
  // for a count below 1, a null array or a null entry.
  virtual int ScheduleJobs(QELSysJob** jobs, int count) = 0;
  // Returns 0 once every job scheduled so far has ended (at once when none is pending).
  virtual int WaitForJobs() = 0;
  virtual int IsSchedulerUsable() = 0;  // 1

 private:
  friend class QELSysJobSchedulerImpl;
  QELSysJobScheduler() = default;
};

// Pooled threads that take jobs from a shared queue of batches, spin on it for a while
// (VEKSchedulerSpinNumberForHBV polls, 500 by default) and then sleep until a batch wakes them.
class VEK_API QELSysPoolOfThreads {
 public:
  // A pool of count threads: CPU-intensive pools at most one per processor, others at most 50.
  // Returns its GetThreadsNumber; 0 and a null pool for a count below 1 or without memory.
  static int CreateAPoolOfThreads(QELSysPoolOfThreads*& pool, int count, bool cpuIntensive,
                                  QELSysDebugTSLogger* logger);
  // Type 0 makes a CPU-intensive pool, any other type one that is not; wait and mode are ignored.
  static int CreateAPoolOfThreads(ExecutionUnitType type, QELSysPoolOfThreads*& pool, int count, WaitOption wait,
                                  RequestMode mode, QELSysDebugTSLogger* logger);
  // The process-wide cap on the threads of CPU-intensive pools woken per batch and reported by
  // GetThreadsNumber; 0 or below means no cap. Stored as given; thread-safe.
  static void UpdateMaxCPUIntensiveThreads(int maximum);

  // Stops and joins every thread; jobs never taken are released.
  virtual ~QELSysPoolOfThreads();
  // Queues the jobs as one batch and wakes up to parallelismLimit (below 1: no limit) threads:
  // 0, or 1 when nothing was queued (a null array or a count below 1).
  virtual int QueueJobs(QELSysJob** jobs, int count, int parallelismLimit) = 0;
  // The thread count; for a CPU-intensive pool the process-wide cap when it lies between 1 and it.
  virtual short GetThreadsNumber() = 0;
  // Stops and joins every thread without deleting them; no job runs afterwards.
  virtual void SetEnd() = 0;

 private:
  friend class QELSysPoolOfThreadsImpl;
  QELSysPoolOfThreads() = default;
};
