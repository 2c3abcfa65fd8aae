// Helper process: makes chosen allocations fail while a ring buffer is
// built and pushed to, and checks what the ring does then. Exit code 0 when every check held.
#include <veksys/ringbuffer.h>

#include "tests/support/failing_allocations.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>

using vek::test::Check;
using vek::test::FailAllocations;

namespace {

void* Value(uintptr_t n) { return reinterpret_cast<void*>(n); }

void* Pop(QELSysRingBuffer* ring) {
  void* out = Value(0xBAD);
  Check(QELSysRingBufferPop(ring, &out) == 0, "pop succeeds");
  return out;
}

}  // namespace


int main() {
  // Building a ring takes, in order: the ring record, its lock, the slot array.
  for (int pass : {0, 2}) {
    QELSysRingBuffer* ring = nullptr;
    FailAllocations(pass, 1);
    QELSysRingBufferAlloc(&ring, 4);
    FailAllocations(0, 0);
    Check(ring == nullptr, "no ring without record or slots");
    QELSysRingBufferFree(&ring);
  }

  // The lock could not be made: a ring without lock refuses every operation.
  QELSysRingBuffer* lockless = nullptr;
  FailAllocations(1, 1);
  QELSysRingBufferAlloc(&lockless, 4);
  FailAllocations(0, 0);
  Check(lockless != nullptr, "ring without lock is built");
  if (lockless != nullptr) {
    void* out = Value(7);
    Check(QELSysRingBufferPush(lockless, Value(1)) == -1, "push without lock");
    Check(QELSysRingBufferPop(lockless, &out) == -1 && out == Value(7), "pop without lock");
    Check(QELSysRingBufferIsEmpty(lockless) == -1, "emptiness test without lock");
    QELSysRingBufferFree(&lockless);
    Check(lockless == nullptr, "ring without lock is freed");
  }

  // A value whose cell cannot be allocated is refused and not counted as queued, whether the
  // ring has room or is full.
  QELSysRingBuffer* ring = nullptr;
  QELSysRingBufferAlloc(&ring, 4);
  Check(ring != nullptr, "ring built");
  if (ring == nullptr) return 1;
  FailAllocations(0, 1);
  Check(QELSysRingBufferPush(ring, Value(1)) == -1, "push without memory refused");
  FailAllocations(0, 0);
  Check(QELSysRingBufferIsEmpty(ring) == 0, "refused value not queued");
  for (uintptr_t v = 2; v <= 4; ++v) Check(QELSysRingBufferPush(ring, Value(v)) == 0, "push");
  FailAllocations(0, 1);
  Check(QELSysRingBufferPush(ring, Value(5)) == -1, "push into a full ring without memory");
  FailAllocations(0, 0);
  Check(QELSysRingBufferPush(ring, Value(6)) == 0, "push after the failure");
  const uintptr_t order[] = {2, 3, 4, 6};
  for (uintptr_t v : order) Check(Pop(ring) == Value(v), "values in push order");
  Check(Pop(ring) == nullptr, "then empty");
  Check(QELSysRingBufferIsEmpty(ring) == 0, "empty at the end");
  QELSysRingBufferFree(&ring);
  return vek::test::g_failures == 0 ? 0 : 1;
}
