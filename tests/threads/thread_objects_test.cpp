// Thread objects: the first construction, identity lookups and the thread list.
// ctest-labels: concurrency
#include <veksys/threads.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/probe.h"

// Runs in a child process, because this test binary's other cases also construct thread objects
// and a first construction can be observed only once per process.
TEST(ThreadObjects, FirstConstructionRunsQueuedCallsAndRegistersMainThread) {
  auto r = vek::test::RunProbe("first_thread_probe", {}, {"VEKThrDebug=STDERR"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("before=\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("after=acbn\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("main_is_caller=1 running=4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("current_is_main=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status=33\n"), std::string::npos) << r.out;  // built | ready
  // A call queued after the first construction adds its letter once, and the earlier four letters
  // do not repeat.
  EXPECT_NE(r.out.find("late=acbnL\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(" | nam=MainThread\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" | nam=first\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("| tid="), std::string::npos) << r.err;
}

TEST(ThreadObjects, CurrentThreadIsNullWhereNoObjectDescribesIt) {
  VEKThreads::GetMainThread();
  // Starts non-null, so the final check passes only if the lambda really stored a null result.
  VEKThreads* seen = reinterpret_cast<VEKThreads*>(1);
  std::thread t([&] { seen = VEKThreads::GetCurrentThread(); });
  t.join();
  EXPECT_EQ(seen, nullptr);
}

TEST(ThreadObjects, ListRefusesNullAndUnknownThreads) {
  VEKListThreads& list = VEKListThreads::Process();
  VEKThreads a("a");
  VEKListThreadsElem* first = list.GetFirst();
  list.AddThread(nullptr);  // changes nothing and leaves the mutex free for the next call
  EXPECT_EQ(list.GetFirst(), first);
  EXPECT_EQ(list.RemoveThread(nullptr), 1);
  // The constructor already listed the object, so the first removal finds it and returns 0; the
  // second finds nothing and returns 1.
  EXPECT_EQ(list.RemoveThread(&a), 0);
  EXPECT_EQ(list.RemoveThread(&a), 1);
  EXPECT_EQ(list.FindThread(0xFFFFFFFFu), nullptr);
  list.AddThread(&a);
  // An object that has not run has id 0, which other idle objects may share, so only a non-null
  // result is checked, not which object it is.
  ASSERT_NE(list.FindThread(a.GetThreadId()), nullptr);
}

TEST(ThreadObjects, DestroyedObjectLeavesProcessList) {
  auto count = [] {
    int n = 0;
    for (VEKListThreadsElem* e = GetFirstThreadsFromMainList(); e != nullptr; e = e->GetNext()) ++n;
    return n;
  };
  // The count depends on whether earlier cases ran in this process. Starting from 0, it is 2
  // inside the block and 1 after it; starting from 3, it is 4 and then 3.
  const int before = count();
  {
    VEKThreads t;
    EXPECT_EQ(count(), before + 1 + (before == 0 ? 1 : 0));  // the first one brings the main thread
    EXPECT_EQ(t.GetThreadId(), 0u);
    EXPECT_EQ(t.IsRunning(), 0);
  }
  EXPECT_EQ(count(), before == 0 ? 1 : before);
}

// The match is exact: lower case or a trailing blank leaves the hardware thread count in place.
TEST(ThreadObjects, MultiThreadingSwitchNeedsExactlyFalse) {
  struct Case {
    const char* value;
    bool single;
  } cases[] = {{"FALSE", true}, {"false", false}, {"FALSE ", false}, {"TRUE", false}};
  for (const Case& c : cases) {
    // Each value goes to a new child through its environment, so no case sees a setting left by
    // the one before.
    auto r = vek::test::RunProbe("processors_probe", {}, {std::string("VEKSysMultiThreading=") + c.value});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (c.single)
      EXPECT_EQ(r.out, "1\n") << c.value;
    else
      EXPECT_EQ(r.out, std::to_string(std::thread::hardware_concurrency()) + "\n") << c.value;
  }
}

TEST(ThreadObjects, FirstConstructionRunsOnceWhenEightThreadsRace) {
  auto r = vek::test::RunProbe("first_race_probe");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One pass of the queued calls, one main thread object, and only it left in the list.
  EXPECT_EQ(r.out, "calls=1 others=0 listed=1\n");
}
