// Per-thread keyed storage in a process of its own: the first key of a process, and the maps of
// ended threads being freed (the heap stays flat; under AddressSanitizer its leak check decides).
#include <veksys/threadlocal.h>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/probe_check.h"

using vek::test::Check;

namespace {

int FirstKey() {
  Check(VEKSysTSThreadLocalStorage::CreateNewKey() == 1, "the first key of a process is 1");
  Check(QELSysThreadLocalStorageCreateNewKey() == 2, "then 2");
  return vek::test::g_failures != 0;
}

void StoreOnNewThread(int key) {
  std::thread([key] {
    static int value;
    Check(VEKSysTSThreadLocalStorage::SetValue(key, &value) == S_OK, "store on a new thread");
    Check(VEKSysTSThreadLocalStorage::GetValue(key) == &value, "read back");
  }).join();
}

int MapsFreedAtThreadExit() {
  const int key = QELSysThreadLocalStorageCreateNewKey();
  // Warm up: the first threads bring thread caches and arenas that stay.
  for (int i = 0; i < 64; ++i) StoreOnNewThread(key);
  const size_t before = mallinfo2().uordblks;
  constexpr int kThreads = 2000;
  for (int i = 0; i < kThreads; ++i) StoreOnNewThread(key);
  const size_t after = mallinfo2().uordblks;
  // A kept map costs well over 100 bytes per thread; allow a little slack for allocator noise.
  std::printf("heap growth %zu bytes over %d threads\n", after > before ? after - before : 0, kThreads);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  Check(after <= before + 16 * 1024, "the maps of ended threads are freed");
#endif
  // The main thread's map is deleted at process detach.
  static int mainValue;
  Check(QELSysThreadLocalStorageSetValue(key, &mainValue) == 0, "store on the main thread");
  return vek::test::g_failures != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "first-key") return FirstKey();
  if (scenario == "thread-exit") return MapsFreedAtThreadExit();
  std::printf("unknown scenario %s\n", scenario.c_str());
  return 2;
}
