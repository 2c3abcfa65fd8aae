// Child program: prints VEKThreads::GetProcessorsNumber under the environment it was given.
#include <veksys/threads.h>

#include <cstdio>

int main() {
  std::printf("%d\n", VEKThreads::GetProcessorsNumber());
  return 0;
}
