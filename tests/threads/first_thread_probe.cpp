// Child program: queues first-thread calls, then builds the first thread object of the process.
#include <veksys/locks.h>
#include <veksys/thrdebug.h>
#include <veksys/threads.h>

#include <cstdio>
#include <string>

namespace {
std::string g_order;
void Call(char c) { g_order += c; }
void A() { Call('a'); }
void B() { Call('b'); }
void Nested() { Call('n'); }
void C() {
  Call('c');
  VEKSysCallOnFirstThread(Nested);  // queued while the pass runs: runs in the same pass
}
void Late() { Call('L'); }
}  // namespace

int main() {
  VEKThrDebugInit();
  VEKSysCallOnFirstThread(A);
  VEKSysCallOnFirstThread(C);
  VEKSysCallOnFirstThread(B);
  std::printf("before=%s\n", g_order.c_str());
  const DWORD self = VEKThreads::GetCurrentThreadId();
  {
    VEKThreads first("first");
    std::printf("after=%s\n", g_order.c_str());
    VEKThreads* main = VEKThreads::GetMainThread();
    std::printf("main_is_caller=%d running=%d\n", main->GetThreadId() == self ? 1 : 0, main->IsRunning());
    std::printf("current_is_main=%d\n", VEKThreads::GetCurrentThread() == main ? 1 : 0);
    std::printf("status=%u\n", first.GetStatus());
  }
  VEKSysCallOnFirstThread(Late);
  std::printf("late=%s\n", g_order.c_str());
  return 0;
}
