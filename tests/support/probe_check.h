// For helper programs: a check that prints what failed on standard output and counts it; the
// probe's exit code is then g_failures != 0.
#pragma once

#include <cstdio>

namespace vek::test {

inline int g_failures = 0;

inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("failed: %s\n", what);
    ++g_failures;
  }
}

}  // namespace vek::test
