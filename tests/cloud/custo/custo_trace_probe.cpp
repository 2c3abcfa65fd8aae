// Runs one customisation update against the content service argv[1] for the custo argv[2] with the
// channel "TessivoTools" tracing to the standard error, and prints "probe:result=<hex>".
#include <cstdio>

#include <veksys/custo.h>
#include <veksys/trace.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int created = 0;
  if (QELSysTraceCreateManager("-E TessivoTools", &created) != 0) return 3;
  const HRESULT result = QELSysTessivoCustoUpdateCusto(VEKUnicodeString(argv[1]), VEKUnicodeString(argv[2]));
  std::printf("probe:result=%08x\n", unsigned(result));
  std::fflush(stdout);
  QELSysTraceDestroyManager();
  return 0;
}
