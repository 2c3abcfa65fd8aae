// Keeps the C heap from handing memory back to the system between iterations. Otherwise glibc's
// moving mmap and trim thresholds decide, run by run, whether a peer's large buffers cost page faults
// on every iteration: RapidJSON's build-and-write then took 3 ms or 9 ms depending on which benchmark
// had run before it. With fixed thresholds every peer is measured on memory already its own.
#pragma once

#include <malloc.h>

namespace bench_heap {

inline const bool kSteadyHeap = [] {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

}  // namespace bench_heap
