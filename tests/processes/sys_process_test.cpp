// ctest-labels: concurrency
// QELSysProcess over real children: waiting, forgetting, keeping alive with the watcher and the
// restarter, and stopping, also from the end callback.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <veksys/processutils.h>
#include <veksys/sysprocess.h>

#include "platform/process/child_process.h"
#include "tests/processes/process_test_support.h"

namespace {

using namespace std::chrono_literals;

// The watcher looks at its child every 800 ms: many of those periods, for a loaded machine.
constexpr std::chrono::milliseconds kEventCap(25 * 800);

// The end callback's calls, in order, and a wait for a given number of them.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> calls;
  std::function<void(int, int)> action;

  // The action runs first; the record and the notification then happen under the lock, so a
  // waiter that returns (and may destroy this) finds the callback done with it.
  static void Callback(int state, int code, void* user) {
    auto* self = static_cast<Events*>(user);
    if (self->action) self->action(state, code);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->calls.emplace_back(state, code);
    self->changed.notify_all();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return calls.size() >= count; });
  }
  std::vector<std::pair<int, int>> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

int InitializeHelper(QELSysProcess& process, std::vector<std::string> arguments) {
  const std::string program = vek::test::ChildProbePath();
  std::vector<const char*> argv{program.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return process.Initialize(argv.data(), static_cast<int>(argv.size()));
}

bool Ended(int pid) {
  const vek::platform::ChildProcess child = vek::platform::FindChild(pid);
  return child.IsValid() && child.Wait(10000) == vek::platform::WAIT_OBJECT_0;
}

TEST(SysProcess, StartAndWaitReportsTheExitCodeAndReleasesItsLock) {
  QELSysProcess failing;
  ASSERT_EQ(InitializeHelper(failing, {"exit", "3"}), 0);
  EXPECT_EQ(failing.StartAndWait(), -1);
  EXPECT_EQ(failing.GetId(), 0);
  // Stopped (4): startable again.
  ASSERT_EQ(failing.StartAndForget(nullptr, nullptr), 0);
  EXPECT_TRUE(Ended(failing.GetId()));
  failing.Stop();

  QELSysProcess passing;
  ASSERT_EQ(InitializeHelper(passing, {"exit", "0"}), 0);
  EXPECT_EQ(passing.StartAndWait(), 0);
  EXPECT_EQ(passing.StartAndWait(), 0);
  // A second Initialize keeps the first arguments.
  EXPECT_EQ(InitializeHelper(passing, {"exit", "5"}), 0);
  EXPECT_EQ(passing.StartAndWait(), 0);

  QELSysProcess fromLine;
  const std::string line = vek::test::ChildProbePath() + " exit 0";
  ASSERT_EQ(fromLine.Initialize(line.c_str()), 0);
  EXPECT_EQ(fromLine.StartAndWait(), 0);
}

TEST(SysProcess, RefusesStartsInTheWrongState) {
  QELSysProcess process;
  EXPECT_EQ(process.StartAndForget(nullptr, nullptr), -1);  // state 0
  EXPECT_EQ(process.Initialize(static_cast<const char**>(nullptr), 1), -1);
  EXPECT_EQ(process.Initialize(static_cast<const char*>(nullptr)), -1);
  ASSERT_EQ(InitializeHelper(process, {"block"}), 0);
  ASSERT_EQ(process.StartAndForget(nullptr, nullptr), 0);
  const int pid = process.GetId();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(process.StartAndForget(nullptr, nullptr), -1);  // running
  process.Stop();
  EXPECT_EQ(process.GetId(), 0);
  EXPECT_EQ(QELSysProcessUtilIsRunning(pid), -1);
}

TEST(SysProcess, KeepAliveReportsAnOutsideKillAndRestarts) {
  Events events;
  QELSysProcess process;
  ASSERT_EQ(InitializeHelper(process, {"block"}), 0);
  ASSERT_EQ(process.StartAndKeepAlive(&Events::Callback, &events), 0);
  const int first = process.GetId();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(events.WaitFor(2, kEventCap));
  const auto calls = events.Calls();
  EXPECT_EQ(calls[0], std::make_pair(3, 137));
  EXPECT_EQ(calls[1], std::make_pair(2, -1));
  const int second = process.GetId();
  EXPECT_NE(second, first);
  EXPECT_EQ(QELSysProcessUtilIsRunning(second), 0);

  process.Stop();
  EXPECT_EQ(process.GetId(), 0);
  EXPECT_EQ(QELSysProcessUtilIsRunning(second), -1);
  // Our own stop reads as exit code 0 and is not reported.
  EXPECT_EQ(vek::platform::FindChild(second).ExitCode(), 0u);
  EXPECT_EQ(events.Calls().size(), 2u);
}

TEST(SysProcess, StopPrepareEndsWatchingWithoutARestart) {
  Events events;
  QELSysProcess process;
  ASSERT_EQ(InitializeHelper(process, {"block"}), 0);
  ASSERT_EQ(process.StartAndKeepAlive(&Events::Callback, &events), 0);
  const int pid = process.GetId();
  process.StopPrepare();
  process.Stop();
  EXPECT_EQ(QELSysProcessUtilIsRunning(pid), -1);
  EXPECT_TRUE(events.Calls().empty());

  // Started again without keep-alive: its end is neither reported nor followed by a restart.
  ASSERT_EQ(process.StartAndForget(&Events::Callback, &events), 0);
  const int forgotten = process.GetId();
  ASSERT_EQ(::kill(forgotten, SIGKILL), 0);
  ASSERT_TRUE(Ended(forgotten));
  EXPECT_TRUE(events.Calls().empty());
  EXPECT_EQ(process.GetId(), forgotten);
}

TEST(SysProcess, StopOfAForgottenChildThatEndedSignalsNothing) {
  QELSysProcess process;
  ASSERT_EQ(InitializeHelper(process, {"exit", "3"}), 0);
  ASSERT_EQ(process.StartAndForget(nullptr, nullptr), 0);
  const int pid = process.GetId();
  ASSERT_TRUE(Ended(pid));
  process.Stop();
  // Still the child's own exit code: no signal reached it (nor any process reusing its id).
  EXPECT_EQ(vek::platform::FindChild(pid).ExitCode(), 3u);
  EXPECT_EQ(QELSysProcessUtilIsRunning(pid), -1);
  ASSERT_EQ(process.StartAndWait(), -1);  // stopped objects start again
}

TEST(SysProcess, StopAndDestructionFromTheEndCallbackDoNotJoinTheirOwnWatcher) {
  Events events;
  QELSysProcess process;
  events.action = [&](int state, int) {
    if (state == 3) process.Stop();
  };
  ASSERT_EQ(InitializeHelper(process, {"exit", "4"}), 0);
  ASSERT_EQ(process.StartAndKeepAlive(&Events::Callback, &events), 0);
  ASSERT_TRUE(events.WaitFor(1, kEventCap));
  EXPECT_EQ(events.Calls()[0], std::make_pair(3, 4));
  // Stopped in the callback: no restart comes. A second start proves the object usable.
  ASSERT_EQ(process.StartAndWait(), -1);
  EXPECT_EQ(events.Calls().size(), 1u);

  Events second;
  auto* owned = new QELSysProcess;
  second.action = [&](int state, int) {
    if (state == 3) delete owned;
  };
  ASSERT_EQ(InitializeHelper(*owned, {"exit", "6"}), 0);
  ASSERT_EQ(owned->StartAndKeepAlive(&Events::Callback, &second), 0);
  ASSERT_TRUE(second.WaitFor(1, kEventCap));
  EXPECT_EQ(second.Calls()[0], std::make_pair(3, 6));

  // Destroyed from the restart's callback, on the restarter thread: the new child keeps running.
  Events third;
  auto* restarted = new QELSysProcess;
  int survivor = 0;
  third.action = [&](int state, int) {
    if (state != 2) return;
    survivor = restarted->GetId();
    delete restarted;
  };
  ASSERT_EQ(InitializeHelper(*restarted, {"block"}), 0);
  ASSERT_EQ(restarted->StartAndKeepAlive(&Events::Callback, &third), 0);
  ASSERT_EQ(::kill(restarted->GetId(), SIGKILL), 0);
  ASSERT_TRUE(third.WaitFor(2, kEventCap));
  EXPECT_EQ(third.Calls()[1], std::make_pair(2, -1));
  EXPECT_EQ(QELSysProcessUtilIsRunning(survivor), 0);
  EXPECT_EQ(QELSysStopProcess(survivor), S_OK);
}

}  // namespace
