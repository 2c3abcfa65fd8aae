// A minimal host program: links libveksys.so and uses its locks and events.
#include <cstdio>

#include <veksys/locks.h>

int main() {
  VEKMutex mutex;  // re-entrant by default
  mutex.Lock();
  mutex.Lock();
  mutex.Unlock();
  mutex.Unlock();

  VEKEvent* ready = CreateVEKEvent(0);
  ready->Set();
  int rc = WaitForSingleEvent(ready, 1000);
  delete ready;
  std::printf("veksys host: event wait returned %d\n", rc);
  return rc == 0 ? 0 : 1;
}
