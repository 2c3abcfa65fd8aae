// Child program: eight threads build the first thread objects of the process at the same time.
#include <veksys/locks.h>
#include <veksys/threads.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_calls{0};
void Count() { ++g_calls; }
}  // namespace

int main() {
  // Queued before any thread object exists, so the callback is still pending when the eight
  // constructors race for it; calls= then shows how often it ran.
  VEKSysCallOnFirstThread(Count);
  std::atomic<bool> go{false};
  std::atomic<VEKThreads*> mains[8] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      VEKThreads t;
      mains[i] = VEKThreads::GetMainThread();
    });
  go = true;
  for (auto& t : threads) t.join();
  int distinct = 0;
  // Stays 0 when all eight threads were given the same main thread object.
  for (int i = 0; i < 8; ++i) distinct += mains[i] != mains[0] ? 1 : 0;
  int listed = 0;
  // Walked after the joins, when each thread's own t is already destroyed.
  for (VEKListThreadsElem* e = GetFirstThreadsFromMainList(); e != nullptr; e = e->GetNext()) ++listed;
  std::printf("calls=%d others=%d listed=%d\n", g_calls.load(), distinct, listed);
  return 0;
}
