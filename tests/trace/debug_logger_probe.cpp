// Helper process for the debug-logger tests: mode 2 writes to the thread-debug trace, whose
// sink the test chose with VEKThrDebug. Reports the thread id on standard error.
#include <cstdio>

#include <veksys/debuglogger.h>
#include <veksys/threads.h>

int main() {
  QELSysDebugTSLogger* logger = QELSysDebugTSLogger::CreateDebugLogger();
  if (logger == nullptr) return 2;
  if (logger->SetVerboseMode(2, nullptr) != 0) return 3;
  logger->LOG("job %d of %I64d", 3, 7LL);
  std::fflush(stdout);
  std::fprintf(stderr, "probe:tid=%x\n", VEKThreads::GetCurrentThreadId());
  delete logger;
  return 0;
}
