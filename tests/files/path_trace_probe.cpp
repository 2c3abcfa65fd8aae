// Helper process for the path trace tests: builds each argument as UTF-8 ("-" stands for a null
// text, "bad" for invalid UTF-8) and prints the results; trace lines go where the QELSysTrace
// configuration of this process sends them.
#include <veksys/path.h>

#include <cstdio>
#include <cstring>

#include "platform/wait/thread_info.h"

int main(int argc, char** argv) {
  std::printf("probe:tid=%016zX\n", static_cast<size_t>(vek::platform::CurrentThreadId()));
  for (int i = 1; i < argc; ++i) {
    const char* text = argv[i];
    if (std::strcmp(text, "-") == 0) text = nullptr;
    if (text != nullptr && std::strcmp(text, "bad") == 0) text = "C:\\\xC3(";
    QELSysPathImpl p;
    std::printf("probe:hr=%08X\n", static_cast<unsigned>(p.BuildFromUTF8(text)));
  }
  return 0;
}
