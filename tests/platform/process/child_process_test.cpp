// Started children: what a termination answers for a running, an ended-but-unreaped and a reaped
// child, and the signal state a child starts with whatever the parent blocks or ignores.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>

#include <csignal>
#include <string>

#include "platform/process/child_process.h"
#include "platform/process/process_spawn.h"
#include "platform/system/errors.h"

namespace {

namespace vp = vek::platform;

constexpr int kBoundMs = 30000;

vp::ChildProcess Start(const std::string& program, std::vector<std::string> arguments) {
  vp::SpawnRequest request;
  request.program = program;
  request.arguments = std::move(arguments);
  vp::ChildProcess child;
  EXPECT_EQ(vp::SpawnProcess(request, child), 0u) << program;
  return child;
}

// Holds the reaper off for one scope, so that an ended child stays a zombie.
struct ReaperHeld {
  ReaperHeld() { vp::HoldChildReaper(true); }
  ~ReaperHeld() { vp::HoldChildReaper(false); }
};

TEST(ChildProcess, TerminatingAnEndedChildAnswersAsEndedBeforeAndAfterItsReaping) {
  {
    ReaperHeld held;
    const vp::ChildProcess child = Start("/bin/sh", {"sh", "-c", "exit 7"});
    ASSERT_TRUE(child.IsValid());
    pollfd ended{child.Descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, kBoundMs), 1) << "the child did not end within 30 s";
    // Ended but not reaped: nothing is signalled, and the exit code stays the child's own.
    EXPECT_EQ(child.Terminate(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(child.Wait(kBoundMs), vp::WAIT_OBJECT_0);
    EXPECT_EQ(child.ExitCode(), 7u);
    EXPECT_EQ(child.Terminate(), ERROR_ACCESS_DENIED);  // reaped
  }
  const vp::ChildProcess running = Start("/bin/sleep", {"sleep", "300"});
  ASSERT_TRUE(running.IsValid());
  EXPECT_EQ(running.ExitCode(), vp::kStillActive);
  EXPECT_EQ(running.Terminate(), 0u);
  ASSERT_EQ(running.Wait(kBoundMs), vp::WAIT_OBJECT_0);
  EXPECT_EQ(running.ExitCode(), 0u);  // as after TerminateProcess(0)
  EXPECT_EQ(running.Terminate(), ERROR_ACCESS_DENIED);
}

TEST(ChildProcess, StartsWithNoBlockedSignalAndDefaultDispositions) {
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
  const vp::ChildProcess child = Start(std::string(VEKSYS_PROBE_DIR) + "/signal_state_probe", {"signal_state_probe"});
  sigaction(SIGUSR1, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(child.IsValid());
  ASSERT_EQ(child.Wait(kBoundMs), vp::WAIT_OBJECT_0);
  EXPECT_EQ(child.ExitCode(), 0u) << "bit 0: a signal was blocked; bit 1: SIGUSR1 was ignored";
}

}  // namespace
