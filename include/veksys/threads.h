// Thread objects and the process-wide list of live thread objects.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEKMutex;

// The library's base thread object. Every object registers itself in the process-wide
// VEKListThreads, where the object of the calling thread can be found by thread id. The first
// object built in a process also registers the main thread and runs the calls queued with
// VEKSysCallOnFirstThread (once, also when several threads build their first objects at once).
//
// Ending a thread: End and Kill from another thread record the end at once, signal the handle and
// cancel the thread, which then unwinds (its locals destroyed) at its next blocking wait of the
// library; a body that never waits in the library ends when it returns. Called by the thread
// itself they unwind it at once (pthread_exit: no catch (...) may swallow it).
class VEK_API VEKThreads {
 public:
  // The name only labels the creation trace line and is not kept; the two middle values are
  // unused. alreadyRunning is a legacy switch that takes the calling thread as the object's own.
  VEKThreads(const char* name = nullptr, void* argument = nullptr, int = -1, int = 0,
             int alreadyRunning = 0);
  // Neither ends nor waits for the thread. Copies share one counted record, released by the last.
  virtual ~VEKThreads();
  VEKThreads(const VEKThreads& other);
  VEKThreads& operator=(const VEKThreads& other);

  // Starts the thread on the function set with SetFunction and returns once its id is published:
  // 0 created; 1 when already starting or running, or without record; -1 when the system refused
  // (the start stays requested).
  virtual int Run(unsigned long long unused = 0);
  // The thread body: the set function on its argument (0 without one), with the thread's C locale
  // made per-thread around it; -1 without record.
  virtual int Begin(void* argument);
  // Sets the function (and argument) the thread runs; 0, or -1 without record.
  virtual int SetFunction(int (*function)(void*), void* argument);
  virtual int SetFunction(int (*function)(void*));
  // Returns once the thread's handle is signalled (the body ended, or End/Kill), closing the handle;
  // nothing without record or when joined already; at once when called by the thread itself.
  virtual void Join();
  // Marks the thread ended with code as its return code; nothing when it is not running. See the
  // class comment for how the thread itself stops.
  virtual void End(int code);
  // As End, but keeps the return code and closes the handle.
  virtual void Kill(int code);
  // 4 while the running bit is set, else 0 (0 without record).
  virtual int IsRunning();
  // The status word (bits 1 built, 2 start requested, 4 running, 16 ended, 32 ready, 64 joined).
  virtual DWORD GetStatus();
  // The thread id; all bits set without record.
  virtual DWORD GetThreadId();
  // 1 while running or without record, else the return code.
  virtual int GetThreadReturnCode();
  // Writes "evt=msg | thr=... | msg=<message>" to the thread debug trace.
  virtual void EmitTrace(char* message);

  static int CompareThreadId(const DWORD& a, const DWORD& b);
  static DWORD GetCurrentThreadId();
  // The object whose thread id is the calling thread's, or null.
  static VEKThreads* GetCurrentThread();
  // The main thread object, built on first use for the calling thread; lives until exit.
  static VEKThreads* GetMainThread();
  // 1 when multithreading is forbidden (VEKSysMultiThreading=FALSE), else the processor count.
  static int GetProcessorsNumber();
  // -1 allowed, 0 forbidden; read once from VEKSysMultiThreading.
  static int IsMultiThreadingAllowed();

 private:
  friend VEK_API void* QELSysGetThreadHandle(const VEKThreads& thread);
  friend class VEKListThreads;
  static void InitThreads(void* threadRecord);
  struct Record;
  Record* m_record;
};

// The system handle of the object's thread (a waitable object, signalled when the thread has
// ended), or null before Run and after Join. The object keeps ownership.
VEK_API void* QELSysGetThreadHandle(const VEKThreads& thread);

class VEKListThreads;
class VEKListThreadsElem;

// Head element of the process-wide list, read under its mutex.
VEK_API VEKListThreadsElem* GetFirstThreadsFromMainList();

class VEK_API VEKListThreadsElem {
 public:
  VEKThreads* GetThread() const { return m_thread; }
  VEKListThreadsElem* GetNext() const { return m_next; }

 private:
  friend class VEKListThreads;
  VEKListThreadsElem(VEKThreads* thread, VEKListThreadsElem* prev) : m_thread(thread), m_prev(prev) {}
  void SetNext(VEKListThreadsElem* next) { m_next = next; }
  void SetPrev(VEKListThreadsElem* prev) { m_prev = prev; }

  VEKThreads* m_thread;
  VEKListThreadsElem* m_next = nullptr;
  VEKListThreadsElem* m_prev;
};

// Doubly linked list of thread objects under one re-entrant mutex, created by CreateMutexW.
class VEK_API VEKListThreads {
 public:
  VEKListThreads() = default;
  VEKListThreads(const VEKListThreads&) = default;
  VEKListThreads& operator=(const VEKListThreads&) = default;
  VEKListThreads& operator=(VEKListThreads&&) = default;

  // A null thread changes nothing.
  void AddThread(VEKThreads* thread);
  // Creates the list mutex once; later calls change nothing.
  void CreateMutexW();
  // First element whose thread reports this id, or null.
  VEKListThreadsElem* FindThread(DWORD id);
  VEKListThreadsElem* GetFirst();
  // 0 removed, 1 when the thread is null or not in the list.
  int RemoveThread(VEKThreads* thread);

  // The one process-wide list.
  static VEKListThreads& Process();

 private:
  friend VEKListThreadsElem* GetFirstThreadsFromMainList();
  VEKListThreadsElem* m_head = nullptr;
  VEKListThreadsElem* m_tail = nullptr;
  VEKMutex* m_mutex = nullptr;
};
