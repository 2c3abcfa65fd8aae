// Stand-in for the coverage runtime "QZRuntime.dll" (soname libQZRuntime.so): QZExecutionData
// prints the path it is handed, so that the child that loaded it shows the call.
#include <cstdio>

#include <veksys/export.h>

extern "C" VEK_API int QZExecutionData(const char* path) {
  std::printf("QZExecutionData(%s)\n", path != nullptr ? path : "(null)");
  std::fflush(stdout);
  return 0;
}
