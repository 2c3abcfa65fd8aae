// Uncontended locking: both VEKMutex kinds against std::recursive_mutex and std::mutex, and
// VEKResourceLock read locks (slim and counting) against std::shared_mutex, in one run.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>

#include <veksys/locks.h>

namespace {

// One take-and-release per iteration, the same loop for our locks and their peers.
template <typename Lock, void (Lock::*Acquire)(), void (Lock::*Release)(), typename... Args>
void TakeAndRelease(benchmark::State& state, Args... args) {
  Lock lock(args...);
  for (auto _ : state) {
    (lock.*Acquire)();
    benchmark::ClobberMemory();
    (lock.*Release)();
  }
}

void BM_VEKMutexRecursive(benchmark::State& state) {
  TakeAndRelease<VEKMutex, &VEKMutex::Lock, &VEKMutex::Unlock>(state, 0, 1, 0);
}
void BM_StdRecursiveMutex(benchmark::State& state) {
  TakeAndRelease<std::recursive_mutex, &std::recursive_mutex::lock, &std::recursive_mutex::unlock>(state);
}
void BM_VEKMutexSlim(benchmark::State& state) {
  TakeAndRelease<VEKMutex, &VEKMutex::Lock, &VEKMutex::Unlock>(state, 0, 0, 0);
}
void BM_StdMutex(benchmark::State& state) {
  TakeAndRelease<std::mutex, &std::mutex::lock, &std::mutex::unlock>(state);
}
void BM_VEKResourceLockSlimRead(benchmark::State& state) {
  TakeAndRelease<VEKResourceLock, &VEKResourceLock::ReadLock, &VEKResourceLock::ReadUnlock>(
      state, static_cast<unsigned char>(0));
}
void BM_StdSharedMutexRead(benchmark::State& state) {
  TakeAndRelease<std::shared_mutex, &std::shared_mutex::lock_shared, &std::shared_mutex::unlock_shared>(state);
}
// No peer: the counting kind takes a re-entrant mutex twice per read lock.
void BM_VEKResourceLockCountingRead(benchmark::State& state) {
  TakeAndRelease<VEKResourceLock, &VEKResourceLock::ReadLock, &VEKResourceLock::ReadUnlock>(
      state, static_cast<unsigned char>(1));
}

}  // namespace

BENCHMARK(BM_VEKMutexRecursive);
BENCHMARK(BM_StdRecursiveMutex);
BENCHMARK(BM_VEKMutexSlim);
BENCHMARK(BM_StdMutex);
BENCHMARK(BM_VEKResourceLockSlimRead);
BENCHMARK(BM_StdSharedMutexRead);
BENCHMARK(BM_VEKResourceLockCountingRead);

// glibc leaves out the bus lock of its mutexes until a process starts its first thread; every
// process that needs a lock has more than one, so the run starts one first. Pass
// --single-threaded to measure without it.
int main(int argc, char** argv) {
  bool singleThreaded = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--single-threaded") {
      singleThreaded = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (!singleThreaded) std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
