// Locks, events and small thread-safe primitives: VEKMutex, VEKResourceLock, VEKEvent,
// VEKWaitingPoint, the process-wide mutex, the first-thread calls and a few utilities.
#pragma once

#include <veksys/debug.h>
#include <veksys/export.h>
#include <veksys/wintypes.h>

class VEKLockImpl;
class VEKRWLockImpl;
struct VEKWaitingPointData;

// A mutex over an inner lock chosen at construction: recursive != 0 gives a re-entrant lock
// (the owner may lock again and must unlock as often; an Unlock by another thread is ignored),
// 0 a non-re-entrant slim lock that only its holder may unlock. A mutex whose inner lock could
// not be allocated is inert: its operations do nothing. Thread-safe.
class VEK_API VEKMutex {
 public:
  // lockNow != 0 takes the lock at once; third is accepted and ignored.
  explicit VEKMutex(int lockNow = 0, int recursive = 1, int third = 0);
  ~VEKMutex();
  VEKMutex(const VEKMutex&) = delete;
  VEKMutex& operator=(const VEKMutex&) = delete;

  void Lock();
  void Unlock();
  // Takes the lock without waiting: 0 when taken, 1 when held elsewhere (or by the calling
  // thread, for the slim kind) or when the mutex is inert.
  int TryLock();
  // Non-zero when the inner lock exists.
  int IsCreated();

  // Member pointers to Lock, Unlock and TryLock for callers that lock through them. An
  // application may point them elsewhere: every thread-safe container then follows.
  static void (VEKMutex::*LockF)();
  static void (VEKMutex::*UnlockF)();
  static int (VEKMutex::*TryLockF)();

 private:
  VEKLockImpl* m_impl;
};

// A VEKMutex that is always of the re-entrant kind; the argument is ignored.
class VEK_API VEKSmartMutex : public VEKMutex {
 public:
  explicit VEKSmartMutex(int third = 0);
};

// A reader/writer lock. counting != 0 (the default) gives the counting kind, whose writer may
// also take read locks inside its write section; 0 gives the slim kind (neither mode
// re-entrant). A reader must not ask for the write lock. Inert when allocation failed.
class VEK_API VEKResourceLock {
 public:
  explicit VEKResourceLock(unsigned char counting = 1);
  ~VEKResourceLock();
  VEKResourceLock(const VEKResourceLock&) = delete;
  VEKResourceLock& operator=(const VEKResourceLock&) = delete;

  void ReadLock();
  void ReadUnlock();
  // Waits until no read lock is held and keeps readers out until WriteUnlock.
  void WriteLock();
  void WriteUnlock();

 private:
  VEKRWLockImpl* m_impl;
};

// A waitable event. Set and Reset return non-zero on success. Instances come from
// CreateVEKEvent; the caller owns them and deletes them, which closes the event.
class VEK_API VEKEvent {
 public:
  virtual ~VEKEvent();
  virtual int Set() = 0;
  virtual int Reset() = 0;

 protected:
  VEKEvent();
  VEKEvent(const VEKEvent&) = delete;
  VEKEvent& operator=(const VEKEvent&) = delete;
};

// A new manual-reset event, signalled at once when initiallySignalled != 0; null when memory is
// short. The caller owns the result.
VEK_API VEKEvent* CreateVEKEvent(int initiallySignalled);

// Waits for the event up to timeoutMs (-1 without limit): 0 when signalled (or the wait ended
// for any reason but a time-out), 1001 on time-out, 1000 for a null event.
VEK_API int WaitForSingleEvent(VEKEvent* event, int timeoutMs);

// Waits for any (waitAll == 0) or all of count events up to timeoutMs (-1 without limit): the
// index of the event that ended the wait (0 for wait-all), 1001 on time-out, 1000 when count is
// outside 1..64, the array or one of its entries is null, or the wait failed.
VEK_API int WaitForMultipleEvents(int count, VEKEvent* const* events, int waitAll, int timeoutMs);

// A gate over a manual-reset event. Normal mode: Broadcast opens it until Reset. Pulse mode
// (pulse != 0): Broadcast releases only the threads waiting at that moment. Starts signalled only
// when initiallyReset == 0. The first construction in the process runs VEKThrDebugInit.
class VEK_API VEKWaitingPoint {
 public:
  explicit VEKWaitingPoint(int pulse = 0, int initiallyReset = -1);
  ~VEKWaitingPoint();
  VEKWaitingPoint(const VEKWaitingPoint&) = delete;
  VEKWaitingPoint& operator=(const VEKWaitingPoint&) = delete;

  void Broadcast();
  void Reset();
  // timeoutMs -1 waits without limit. -1 on time-out or when inert, else 0.
  int Wait(int timeoutMs);

 private:
  VEKWaitingPointData* m_data;
};

// The one process-wide re-entrant mutex. name must be null and flags 0, else -1. operation 1
// locks and returns 1, 2 unlocks and returns 0, any other value returns -1. Thread-safe.
VEK_API int VEKSysMTGlobalMutex(int operation, const char* name, int flags);

// Registers fn to run when the first thread object is built; once that has happened, calls fn
// at once on the calling thread. S_OK, or E_FAIL for a null fn. Not locked: register while the
// library loads, before threads exist.
VEK_API HRESULT VEKSysCallOnFirstThread(void (*fn)());
// Runs the registered functions in order (including those they register) and empties the table.
VEK_API void VEKSysRunFirstThreadCalls();

// Re-entrant strtok: the next token of text (or, when text is null, of *context), with *context
// updated for the next call; null at the end or when delimiters or context is null.
VEK_API char* VEKSysTSStrtok(char* text, const char* delimiters, char** context);
