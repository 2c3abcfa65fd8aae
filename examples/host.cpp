// A minimal host program: links libveksys.so, runs a session around its work, stores its
// arguments, writes a trace line and uses the library's locks and events.
//   QELSysTrace="-O VEKHost" ./veksys_example_host -object demo
#include <cstdio>

#include <veksys/locks.h>
#include <veksys/session.h>
#include <veksys/trace.h>

int main(int argc, char** argv) {
  VEKSysNewSessionTS(0, 0, nullptr);    // initialises the library's modules, the trace manager too
  QELSysMainInitialize(argc, argv, 1);  // stores the arguments, without the crash watchdog

  QELSysTrace* trace = nullptr;  // stays null unless the trace configuration names "VEKHost"
  QELSysTraceCreate__(&trace, "VEKHost");
  if (trace != nullptr) trace->Info("veksys host started with %d argument(s)", argc - 1);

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

  QELSysTraceDestroy__(&trace);  // before the session end destroys the trace manager
  QELSysMainFinalize();
  VEKSysEndSessionTS(0);
  return rc == 0 ? 0 : 1;
}
