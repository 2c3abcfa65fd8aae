// Helper process: makes chosen allocations fail (its own operator new) and checks that the lock
// and event handles built then are inert but harmless. Exit code 0 when every check held.
#include <initializer_list>

#include <veksys/locks.h>
#include <veksys/thrdebug.h>

#include "tests/support/failing_allocations.h"

using vek::test::Check;
using vek::test::FailAllocations;

int main() {
  VEKThrDebugInit();  // its one-time set-up allocates; keep it out of the failures below

  FailAllocations(0, 1);
  VEKMutex fallback(0, 0, 0);  // the slim lock fails: a re-entrant one stands in
  FailAllocations(0, 0);
  Check(fallback.IsCreated() != 0, "slim fallback created");
  fallback.Lock();
  Check(fallback.TryLock() == 0, "fallback is re-entrant");
  fallback.Unlock();
  fallback.Unlock();

  for (int recursive : {0, 1}) {
    FailAllocations(0, 2);
    VEKMutex inert(1, recursive, 0);
    FailAllocations(0, 0);
    Check(inert.IsCreated() == 0, "inert mutex");
    inert.Lock();
    Check(inert.TryLock() == 1, "inert TryLock");
    inert.Unlock();
  }

  for (unsigned char counting : {0, 1}) {
    FailAllocations(0, 2);
    VEKResourceLock inert(counting);
    FailAllocations(0, 0);
    inert.ReadLock();
    inert.WriteLock();
    inert.WriteUnlock();
    inert.ReadUnlock();
  }

  FailAllocations(0, 1);
  VEKWaitingPoint point(0, 0);
  FailAllocations(0, 0);
  Check(point.Wait(0) == -1, "inert waiting point times out");
  Check(point.Wait(-1) == -1, "inert waiting point does not block");
  point.Broadcast();
  point.Reset();

  FailAllocations(0, 1);
  VEKEvent* none = CreateVEKEvent(1);
  FailAllocations(0, 0);
  Check(none == nullptr, "event allocation failure gives null");

  FailAllocations(1, 1);  // the event object exists, its handle does not
  VEKEvent* handleless = CreateVEKEvent(0);
  FailAllocations(0, 0);
  Check(handleless != nullptr, "event without handle exists");
  if (handleless != nullptr) {
    Check(handleless->Set() == 0, "Set without handle fails");
    Check(WaitForSingleEvent(handleless, -1) == 0, "single wait ends at once");
    Check(WaitForMultipleEvents(1, &handleless, 0, -1) == 1000, "multiple wait refuses");
    delete handleless;
  }
  return vek::test::g_failures == 0 ? 0 : 1;
}
