// The execution context in a process of its own: the root context is fixed by the first set in the
// process, so each resolution rule is checked from a clean start.
#include <veksys/context.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>

#include "tests/support/probe_check.h"

using vek::test::Check;

namespace {

int M = 1, N = 2, P = 3;

// Runs f on a thread of its own and waits for it.
template <class F>
void OnThread(F f) {
  std::thread(f).join();
}

int ThreeThreads() {
  Check(QELSysContextGetCurrentContext() == nullptr, "before any set: null on the main thread");
  OnThread([] { Check(QELSysContextGetCurrentContext() == nullptr, "before any set: null on another thread"); });
  Check(QELSysContextGetRootContext() == nullptr, "no root before any set");
  Check(QELSysContextInitialize() == 0, "initialise");
  Check(QELSysContextInitialize() == 0, "initialise again");

  // A sets M (the root) and keeps running; B sets N; C set nothing.
  std::latch aSet(1), bSet(1), aChecked(1);
  std::thread a([&] {
    Check(QELSysContextSetCurrentContext(&M) == 0, "A sets M");
    Check(QELSysContextGetCurrentContext() == &M, "A sees M before B sets N");
    aSet.count_down();
    bSet.wait();
    Check(QELSysContextGetCurrentContext() == &N, "A runs under the root and sees the last context N");
    aChecked.count_down();
  });
  std::thread b([&] {
    aSet.wait();
    Check(QELSysContextSetCurrentContext(&N) == 0, "B sets N");
    Check(QELSysContextGetCurrentContext() == &N, "B sees N");
    bSet.count_down();
  });
  std::thread c([&] {
    bSet.wait();
    aChecked.wait();
    Check(QELSysContextGetCurrentContext() == &N, "C set nothing and sees N");
    Check(QELSysContextGetRootContext() == &M, "the root is M");
  });
  a.join();
  b.join();
  c.join();

  // A thread with a context of its own (not the root) keeps it whatever is set later.
  std::latch ownSet(1), otherSet(1);
  std::thread own([&] {
    QELSysContextSetCurrentContext(&P);
    ownSet.count_down();
    otherSet.wait();
    Check(QELSysContextGetCurrentContext() == &P, "a thread under its own context keeps it");
  });
  ownSet.wait();
  QELSysContextSetCurrentContext(&N);
  otherSet.count_down();
  own.join();

  // A null set clears the last context: threads under the root (and the setter) see the root again.
  OnThread([] {
    Check(QELSysContextSetCurrentContext(nullptr) == 0, "null set");
    Check(QELSysContextGetCurrentContext() == &M, "after a null set the setter sees the root");
  });
  OnThread([] { Check(QELSysContextGetCurrentContext() == &M, "a fresh thread sees the root"); });
  Check(QELSysContextGetRootContext() == &M, "the root never changes");
  OnThread([] { QELSysContextSetCurrentContext(&P); });
  Check(QELSysContextGetRootContext() == &M, "a later set leaves the root");

  // Finalize drops the slot, the root and the last context together: nobody is handed M or P.
  Check(QELSysContextFinalize() == 0, "finalize");
  Check(QELSysContextGetCurrentContext() == nullptr, "after finalize: null on the main thread");
  OnThread([] { Check(QELSysContextGetCurrentContext() == nullptr, "after finalize: null on another thread"); });
  Check(QELSysContextGetRootContext() == nullptr, "after finalize: no root");
  Check(QELSysContextFinalize() == -1, "a second finalize has no slot to free");

  // A set after finalisation allocates a slot again and makes a new root.
  Check(QELSysContextSetCurrentContext(&P) == 0, "set after finalize");
  Check(QELSysContextGetRootContext() == &P, "new root");
  OnThread([] { Check(QELSysContextGetCurrentContext() == &P, "others see the new root"); });
  return vek::test::g_failures != 0;
}

// A set before any initialisation allocates the slot; a later QELSysContextInitialize keeps it (and
// so the thread's value), however often it is called.
int SetFirst() {
  Check(QELSysContextSetCurrentContext(&P) == 0, "set without initialise");
  Check(QELSysContextGetCurrentContext() == &P, "the set context");
  Check(QELSysContextInitialize() == 0, "initialise after the set");
  Check(QELSysContextInitialize() == 0, "initialise again");
  Check(QELSysContextGetCurrentContext() == &P, "the slot was not allocated again");
  Check(QELSysContextGetRootContext() == &P, "the first non-null set is the root");
  return vek::test::g_failures != 0;
}

// Sets, reads and finalises from many threads at once (run under ThreadSanitizer as well).
int Race() {
  std::latch start(8);
  std::thread threads[8];
  static int values[8];
  for (int t = 0; t < 8; ++t)
    threads[t] = std::thread([&start, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 200; ++i) {
        QELSysContextSetCurrentContext(&values[t]);
        void* seen = QELSysContextGetCurrentContext();
        bool known = seen == nullptr;
        for (int& v : values) known = known || seen == &v;
        Check(known, "a current context is one that was set");
        if (t == 0 && i % 50 == 0) QELSysContextFinalize();
      }
    });
  for (auto& th : threads) th.join();
  return vek::test::g_failures != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "three-threads") return ThreeThreads();
  if (scenario == "race") return Race();
  if (scenario == "set-first") return SetFirst();
  std::printf("unknown scenario %s\n", scenario.c_str());
  return 2;
}
