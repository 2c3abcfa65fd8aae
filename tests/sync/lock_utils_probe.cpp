// Helper process: reports QELIsInHBV and calls QELDebugBreak of every kind under the
// environment the test chose.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <veksys/locks.h>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "utilities") != 0) return 2;
  for (int kind : {0, 1, 2}) QELDebugBreak(kind);
  std::printf("hbv=%d\n", QELIsInHBV() ? 1 : 0);
  return 0;
}
