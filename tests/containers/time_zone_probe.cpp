// Helper process: prints "zone milliseconds" from VEKSysTSTime::GetTime for the TZ it starts
// with, then again after setting TZ to each of its arguments in turn.
#include <veksys/systime.h>

#include <cstdio>
#include <cstdlib>

namespace {

int Print() {
  VEKSysTSTime t;
  ULONGLONG ms = 0;
  int zone = 0;
  if (t.GetTime(&ms, &zone) != S_OK) return 1;
  std::printf("%d %llu\n", zone, ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = Print();
  for (int i = 1; i < argc; ++i) {
    if (::setenv("TZ", argv[i], 1) != 0) return 2;
    failed |= Print();
  }
  return failed;
}
