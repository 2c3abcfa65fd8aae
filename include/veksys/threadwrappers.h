// The easy thread layer: QELSysThread (a VEKThreads object running a function once or in a loop),
// QELSysThreadCxx (a standard thread), QELSysThreadJob and the run-and-wait of jobs, the work-queue
// QELSysThreadPool, the polling wait and the main-thread registration.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <vector>

#include <veksys/export.h>
#include <veksys/jobs.h>
#include <veksys/wintypes.h>

class VEKThreads;

class VEK_API QELSysThread {
 public:
  QELSysThread() = default;
  // Deletes the thread object without ending the thread: End (and Join) first.
  virtual ~QELSysThread();
  QELSysThread(const QELSysThread&) = delete;
  QELSysThread& operator=(const QELSysThread&) = delete;

  // Arms the wrapper once: period 0 runs function(argument) once; above 0 calls it again after
  // each pause of period ms until End. -1 when already armed or the thread object cannot be made.
  int SetFunction(int (*function)(void*), void* argument, unsigned int period);
  // -1 unarmed; else the start code of VEKThreads::Run (1 already started, -1 refused). A looping
  // thread must report itself running within 2 s, else -1.
  int Run();
  // Waits for the thread to end; nothing unarmed.
  void Join();
  bool IsRunning() const;
  // The function's result once ended, 1 while running, -1 unarmed.
  int GetThreadReturnCode();
  // Run once: ends a running thread with code 1 (see VEKThreads::End). Looping: asks the loop to
  // stop and joins it, so it can wait one period plus one call. Nothing unarmed.
  void End();
  // 0 while armed or looping, -1 while a start is pending or once a stop is asked.
  int32_t GetInternalState() const { return m_state.load(); }
  // The thread object, or null; the wrapper keeps it.
  VEKThreads* GetInternalThreadAddr() const { return m_thread; }
  VEKThreads* GetThread() const { return m_thread; }

 protected:
  struct Block {
    int (*function)(void*);
    void* argument;
    unsigned int period;
    std::atomic<int32_t>* state;
  };
  static int LoopBody(void* block);

  VEKThreads* m_thread = nullptr;
  std::atomic<int32_t> m_state{0};
  Block m_block{nullptr, nullptr, 0, &m_state};
};

// Polls predicate(argument) every *poll ms (20 when null) until it holds or timeoutMs passes
// (-1: *defaultTimeout, 60000 when null). The ms left when it held (all of them when it held at
// once), 0 on time-out; 0 at once for a time-out of 0. A null predicate never holds.
VEK_API int64_t QELSysThreadWaitWithTimeOut(int64_t timeoutMs, int (*predicate)(void*), void* argument,
                                            const int64_t* poll = nullptr, const int64_t* defaultTimeout = nullptr);

// A standard thread started at once. Copies name the same thread; the last one to go detaches it
// when it is still joinable. Join and Detach raise std::system_error as std::thread does.
class VEK_API QELSysThreadCxx {
 public:
  // A null function starts nothing.
  QELSysThreadCxx(int (*function)(void*), void* argument);
  QELSysThreadCxx(const QELSysThreadCxx& other) = default;
  QELSysThreadCxx& operator=(const QELSysThreadCxx& other) = default;
  virtual ~QELSysThreadCxx();

  // Lets go of the current thread (detached when joinable) and starts function(argument), its
  // result discarded: 0; -1 for a null function or without memory. std::system_error
  // (resource_unavailable_try_again) when no thread can be created.
  int Run(int (*function)(void*), void* argument);
  // Nothing without a thread; else std::thread::join: invalid_argument when not joinable (joined
  // already), resource_deadlock_would_occur on the thread itself.
  void Join();
  bool Joinable() const;
  // Nothing without a thread; invalid_argument when not joinable; else detaches and lets it go.
  void Detach();

 private:
  std::shared_ptr<std::thread> m_record;
};

// A job (flags 0: no completion event, not counted) that calls function(argument).
class VEK_API QELSysThreadJob : public QELSysJob {
 public:
  QELSysThreadJob() : QELSysJob(0) {}
  ~QELSysThreadJob() override;
  void SetMaterial(void (*function)(void*), void* argument) {
    m_function = function;
    m_argument = argument;
  }
  void Execute() override;

 private:
  void (*m_function)(void*) = nullptr;
  void* m_argument = nullptr;
};

// Runs count jobs on the shared CPU-intensive pool and waits for all of them: 0; -1 for a null
// array, a null entry (nothing runs then) or when no scheduler can be made. A count below 1 is 0.
VEK_API int QELSysThreadJobRunAndWaitForTermination(QELSysJob** jobs, int count);

// Worker threads fed from one first-in first-out queue; each item goes to the callback as
// (stopping, kind, first, second), on a worker, callbacks of different items in parallel.
class VEK_API QELSysThreadPool {
 public:
  using Callback = std::function<void(bool stopping, int kind, void* first, void* second)>;

  // Starts count workers (0: the hardware threads, at least one). std::system_error
  // (resource_unavailable_try_again) when a worker cannot be started.
  QELSysThreadPool(const Callback& callback, unsigned int count);
  // Stops and joins the workers (each idle one makes a last call (true, -1, null, null)), then
  // hands the items still queued, oldest first, to callback(true, ...) on this thread. Called on
  // a worker (from the callback), that worker is left to end when the callback returns.
  virtual ~QELSysThreadPool();
  QELSysThreadPool(const QELSysThreadPool&) = delete;
  QELSysThreadPool& operator=(const QELSysThreadPool&) = delete;

  // Queues {kind, first, second} and wakes one worker; nothing for a null first. Thread-safe.
  void QueueWork(int kind, void* first, void* second);
  void QueueWork(void* first, void* second) { QueueWork(-1, first, second); }

 private:
  struct Item {
    void* second;
    void* first;
    int kind;
  };
  void DoTheWork();
  void Stop();  // sets m_stop and wakes every worker

  std::atomic<bool> m_stop{false};
  Callback m_callback;
  std::shared_ptr<std::mutex> m_wakeMutex;
  std::condition_variable m_wake;
  std::vector<std::thread> m_workers;
  std::deque<Item> m_queue;
  std::mutex m_queueMutex;
};

// Records the calling thread as the main thread and returns its id.
VEK_API DWORD QELSysThreadMainThreadSet();
// 0 on the recorded main thread, -1 on any other (and before QELSysThreadMainThreadSet).
VEK_API int QELSysThreadIsMainThread();
