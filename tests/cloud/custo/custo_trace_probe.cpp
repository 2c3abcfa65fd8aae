// Runs one customisation update against the content service argv[1] for the custo argv[2] with the
// channel "TessivoTools" tracing to the standard error, and prints "probe:result=<hex>". With
// argv[3] (a file-system operation) and argv[4] (n), the n+1-th call of that operation fails (EIO),
// and with argv[5] "all" every later call as well.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <veksys/custo.h>
#include <veksys/trace.h>

#include "platform/fs/fs_seam.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int created = 0;
  if (QELSysTraceCreateManager("-E TessivoTools", &created) != 0) return 3;
  if (argc >= 5) {
    vek::platform::FsOp op;
    if (!vek::platform::FsOpFromName(argv[3], &op)) return 4;
    vek::platform::InjectFsError(op, EIO, uint32_t(std::atoi(argv[4])),
                                   argc >= 6 && std::string_view(argv[5]) == "all" ? 0 : 1);
  }
  const HRESULT result = QELSysTessivoCustoUpdateCusto(VEKUnicodeString(argv[1]), VEKUnicodeString(argv[2]));
  std::printf("probe:result=%08x\n", unsigned(result));
  std::fflush(stdout);
  QELSysTraceDestroyManager();
  return 0;
}
