// Child process of the stack-trace tests: captures under the environment it was given, from a
// SIGSEGV handler, through a library loaded late, with a full module table, over a broken stack
// and with a memory module added after a decode.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <veksys/stacktrace.h>

namespace {

int Capture() {
  VEKStackTrace trace;
  const int depth = trace.GetTrace();
  std::printf("depth=%d getdepth=%d\n", depth, trace.GetDepth());
  return depth;
}

void OnSegv(int signal, siginfo_t* info, void* ucontext) {
  VEKSysSignalException exception;
  EXCEPTION_POINTERS* pointers = VEKSysFillExceptionPointers(signal, info, ucontext, &exception);
  std::printf("code=%08X access=%llu address=%p\n", unsigned(pointers->ExceptionRecord->ExceptionCode),
              static_cast<unsigned long long>(pointers->ExceptionRecord->ExceptionInformation[0]),
              reinterpret_cast<void*>(pointers->ExceptionRecord->ExceptionInformation[1]));
  VEKStackTrace trace;
  const int depth = trace.GetTrace(pointers);
  char name[128];
  for (int i = 0; i < depth; ++i) {
    trace.Read(i, name, sizeof name);
    std::printf("frame %d %s\n", i, name);
  }
  std::printf("direct:\n");
  trace.DirectTrace(stdout, pointers, 0, 2);
  std::fflush(stdout);
  _exit(0);
}

[[gnu::noipa]] void CallThroughBadFunctionPointer() {
  void (*volatile bad)() = reinterpret_cast<void (*)()>(0x1000);
  bad();
  std::printf("not reached\n");
}

int CaptureFromLateLibrary(void*) { return Capture(); }

int FullTable() {
  int total = 0, fresh = 0;
  VEKSysGetLoadsList(&total, &fresh, nullptr, nullptr, 0);
  // The table holds total + 1 modules; fill it to 3000 with modules far above every real one.
  const DWORD64 base = 0x7FFF00000000ull;
  int added = 0;
  for (int n = total + 1; n < 3000; ++n, ++added) AddMemoryDll("filler", base + DWORD64(added) * 0x1000, 0x1000);
  VEKSysGetLoadsList(&total, &fresh, nullptr, nullptr, 0);
  std::printf("full=%d\n", total);
  AddMemoryDll("one_too_many", base + DWORD64(added) * 0x1000, 0x1000);
  char** list = nullptr;
  VEKSysGetLoadsList(&total, &fresh, &list, nullptr, 0);
  bool listed = false;
  for (int i = 0; i <= total; ++i) listed = listed || std::strcmp(list[i], "one_too_many") == 0;
  std::printf("after=%d listed=%d new=%d\n", total, listed ? 1 : 0, fresh);
  return VEKSysDelLoadsList(&list, total + 1) == 1 ? 0 : 1;
}

// An address in no module, decoded, then given to a memory module and decoded again: the second
// line must name the module, not repeat what the first decode found.
int MemoryModuleAfterDecode() {
  void* address[1] = {reinterpret_cast<void*>(0x10001001)};
  VEKSysDecodeIPStack(address, 1, stdout);
  VEKSysDecodeIPStack(address, 1, stdout);
  AddMemoryDll("kept_region", 0x10000000, 0x10000);
  VEKSysDecodeIPStack(address, 1, stdout);
  return 0;
}

[[gnu::noipa]] int Leaf(int x) { return x * 3 + 1; }

// A context stopped at Leaf's first instruction over a stack that holds no return address: the
// walk stores Leaf and the word it finds there, then cannot go on.
int BrokenStack() {
  static uint64_t stack[64];
  for (uint64_t& word : stack) word = 0x10;  // no code there
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  context.Rip = reinterpret_cast<uintptr_t>(&Leaf);
  context.Rsp = reinterpret_cast<uintptr_t>(&stack[8]);
  context.Rbp = 0;  // nor a frame-pointer chain to fall back on
  void* frames[6];
  std::memset(frames, 0xAB, sizeof frames);
  const int walked = VEKSysGetIPStack(&context, 0, 6, frames, 6);
  bool cleared = true;
  for (int i = 2; i < 6; ++i) cleared = cleared && frames[i] == nullptr;
  std::printf("walked=%d leaf=%d next=%p cleared=%d\n", walked, frames[0] == reinterpret_cast<void*>(&Leaf) ? 1 : 0,
              frames[1], cleared ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "capture") return Capture() >= 0 ? 0 : 1;
  if (mode == "segv") {
    struct sigaction action {};
    action.sa_sigaction = OnSegv;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    CallThroughBadFunctionPointer();
    return 1;
  }
  if (mode == "late" && argc > 2) {
    Capture();
    std::fprintf(stderr, "-- loading\n");
    void* library = dlopen(argv[2], RTLD_NOW);
    if (library == nullptr) return 2;
    auto call = reinterpret_cast<int (*)(int (*)(void*), void*)>(dlsym(library, "StackLateCall"));
    int data = 0;
    call(CaptureFromLateLibrary, &data);
    std::fprintf(stderr, "-- second\n");
    Capture();
    return 0;
  }
  if (mode == "fulltable") return FullTable();
  if (mode == "brokenstack") return BrokenStack();
  if (mode == "memorymodule") return MemoryModuleAfterDecode();
  return 3;
}
