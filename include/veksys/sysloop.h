// VEKSysLoop: the process's event loop over descriptors. A caller registers a descriptor with a
// callback record; Wait blocks until registered descriptors are readable, calls their callbacks
// and goes on until a stop flag is set, the time-out passes or the wait fails. Meant for one
// thread: callbacks run on the thread in Wait and may register, unregister and set the stop flag.
// Diagnostics go to the standard error stream when VEKSysLoopTra is set at load.
#pragma once

#include <veksys/export.h>

struct VEKSysLoopData;

using VEKSysLoopReadyCallback = void (*)(long long argument, VEKSysLoopData* record, VEKSysLoopData* same);
using VEKSysLoopWaitCallback = void (*)(long long argument);
using VEKSysLoopWaitTest = int (*)(long long argument);

// A callback record, allocated by the caller with malloc and owned by the loop while registered.
struct VEKSysLoopData {
  void* reserved;                          // not read by the loop
  VEKSysLoopReadyCallback ready;           // called when the descriptor is readable
  long long argument;                      // passed to every callback
  VEKSysLoopWaitCallback afterWait;        // after a Wait whose test answered non-zero
  VEKSysLoopWaitCallback beforeWait;       // before the wait when the test answers non-zero
  VEKSysLoopWaitTest beforeWaitTest;
};

class VEK_API VEKSysLoop {
 public:
  // The process's loop, made on first use (thread-safe); null without memory.
  static VEKSysLoop* GetVEKSysLoop();
  ~VEKSysLoop();
  // Only the one loop exists, so only self-assignment can happen: it changes nothing.
  VEKSysLoop& operator=(const VEKSysLoop& other);

  // Registers descriptor with record (the loop owns it): 0, or -1 for a null record or when all
  // 1,024 slots are taken. Only the first 64 registrations are watched; registering a
  // descriptor twice gives two slots and two watched entries.
  int AddSimpleFD(int descriptor, VEKSysLoopData* record);
  // Unregisters the first slot of descriptor and gives its record back, null when none.
  VEKSysLoopData* RemoveSimpleFD(int descriptor);
  // Runs the before-wait callbacks, waits (timeoutMs -1 without limit, each pass again) and calls
  // the ready callbacks until *stop is not 0 after a pass, then the after-wait callbacks. Returns
  // the last wait's count, 0 on time-out, -1 when the wait fails (also with nothing watched).
  int Wait(int& stop, int timeoutMs);

 private:
  VEKSysLoop();
  VEKSysLoop(const VEKSysLoop&) = delete;

  int AddAFd(long long descriptor);
  long long GetFdOfIndex(int slot);
  int GetIndexAssociatedToFd(long long descriptor);
  int RemoveFd(long long descriptor);
  long long RemoveIndex(int slot);
  int selectLoop(int& stop, int timeoutMs);

  static constexpr int kSlots = 1024;
  static constexpr int kWatched = 64;

  int m_bound;  // highest registered descriptor + 1
  struct {
    unsigned int count;
    int descriptors[kWatched];
  } m_readSet;
  VEKSysLoopData* m_records[kSlots];
  long long m_descriptors[kSlots];
  int m_slotsUsed;

  static VEKSysLoop* _singleton;
};

// Wait on the process's loop; -1 without one.
VEK_API int VEKSysLoopWait(int& stop, int timeoutMs);
