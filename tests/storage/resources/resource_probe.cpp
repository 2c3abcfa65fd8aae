// A child for the resource tests whose subject is process-wide: the install path of the
// environment, the switches read once, the coverage hook and the thread's context.
//   open NAME [TEXT...]            opens NAME along the texts with the process-wide array
//   initialized                    prints QELSysRscIsInitialized of the process-wide array
//   setup DIR LIST                 changes to DIR, then builds a caller array for LIST
//   coverage TESTLIB NAME [TEXT]   loads the stand-in coverage library, then opens
//   context LIST NAME [TEXT]       opens with the YRB mode on and a context holding LIST's array
// Each prints "result=0x%08X" and, after an open, "content=<the bytes>".
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <veksys/applicationframe.h>
#include <veksys/context.h>
#include <veksys/resourcehandle.h>
#include <veksys/resourcepaths.h>

namespace {

int PrintOpen(HRESULT hr, void*& slot) {
  std::printf("result=0x%08X\n", static_cast<unsigned>(hr));
  if (SUCCEEDED(hr)) {
    uint64_t size = 0;
    QELSysRscGetFileSize(slot, size);
    std::string content(size, '\0');
    if (size != 0) QELSysRscRead(slot, content.data(), size);
    std::printf("content=%s\n", content.c_str());
  }
  QELSysRscClose(&slot);
  std::fflush(stdout);
  return 0;
}

HRESULT Open(const char* name, int argc, char** argv, int from, void*& slot) {
  QELSysRscSearchPath path;
  for (int i = from; i < argc; ++i) path.Add(argv[i]);
  return QELSysRscOpen(&slot, path, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  void* slot = nullptr;
  if (command == "open" && argc >= 3) {
    const HRESULT hr = Open(argv[2], argc, argv, 3, slot);
    return PrintOpen(hr, slot);
  }
  if (command == "initialized") {
    std::printf("initialized=%d\n", QELSysRscIsInitialized(nullptr) ? 1 : 0);
    return 0;
  }
  if (command == "setup" && argc == 4) {
    if (chdir(argv[2]) != 0) return 3;
    QELSysRscInstallPathHandler array = nullptr;
    const HRESULT hr = QELSysRscInstallPathInitialize(argv[3], nullptr, &array);
    std::printf("result=0x%08X\nflag=%d\n", static_cast<unsigned>(hr),
                array != nullptr && array[0] != nullptr ? array[0]->GetSecondFallback() : -2);
    QELSysRscInstallPathFinalize(&array);
    return 0;
  }
  if (command == "coverage" && argc >= 4) {
    if (dlopen(argv[2], RTLD_NOW) == nullptr) return 4;
    const HRESULT hr = Open(argv[3], argc, argv, 4, slot);
    return PrintOpen(hr, slot);
  }
  if (command == "context" && argc >= 4) {
    QELSysRscInstallPathHandler array = nullptr;
    if (FAILED(QELSysRscInstallPathInitialize(argv[2], nullptr, &array))) return 5;
    QELSysZorevuzIrezApplicationSetYRBIsOn();
    auto* context = new QELSysZorevuzIrezContext;
    context->SetInstallPathHandler(reinterpret_cast<void**>(array));
    QELSysContextSetCurrentContext(context);
    const HRESULT hr = Open(argv[3], argc, argv, 4, slot);
    PrintOpen(hr, slot);
    // A context without array refuses.
    context->SetInstallPathHandler(nullptr);
    std::printf("without=0x%08X\n", static_cast<unsigned>(Open(argv[3], argc, argv, 4, slot)));
    QELSysRscClose(&slot);
    QELSysContextSetCurrentContext(nullptr);
    QELSysContextFinalize();
    delete context;
    QELSysRscInstallPathFinalize(&array);
    return 0;
  }
  return 2;
}
