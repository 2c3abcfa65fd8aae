// QELSysThread, a wrapper over one VEKThreads object that runs a function once or in a loop, and
// the polling wait of the library's threads.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>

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
  // The thread object, or null; the wrapper keeps it.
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
