// Helper process for the trace configuration tests: for each channel name it is given, fills a
// slot through QELSysTraceCreate__ and, when the slot was filled, writes an info and an error
// line. Its report lines begin with "probe:" so that the tests can take them out of the streams.
//   trace_channel_probe [--manager <configuration>] <channel>...
#include <cstdio>
#include <cstring>

#include <veksys/trace.h>

#include "platform/wait/thread_info.h"

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--manager") == 0) {
    int created = 0;
    const int result = QELSysTraceCreateManager(argv[2], &created);
    std::printf("probe:manager=%d created=%d\n", result, created);
    first = 3;
  }
  std::printf("probe:tid=%016zX\n", static_cast<size_t>(vek::platform::CurrentThreadId()));
  std::fflush(stdout);
  for (int i = first; i < argc; ++i) {
    QELSysTrace* slot = nullptr;
    QELSysTraceCreate__(&slot, argv[i]);
    std::printf("probe:%s=%d\n", argv[i], slot != nullptr ? 1 : 0);
    std::fflush(stdout);
    if (slot == nullptr) continue;
    slot->Info("info of %s", argv[i]);
    slot->Error("probe.cpp", 7, "error %d", 3);
    QELSysTraceDestroy__(&slot);
  }
  QELSysTraceDestroyManager();
  return 0;
}
