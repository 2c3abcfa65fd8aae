// What the library fixes while it loads, each environment in a process of its own: the
// development-stage flag, the scheduler's spin count, the on/off switches of the thread and message
// code, and the ids of the two window messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

// The switch variables that the probe reads; each case starts without any of them.
const std::vector<std::string> kLoadVariables = {
    "VEKDevelopmentStage", "VEKSchedulerSpinNumberForHBV", "VEKSysLoopTra",        "VEKThrMsgRecord",
    "VEKRECORDCAPTURE",    "VEKRECORDREPLAY",              "VEKThrWinMessengerTra", "VEKWaiterThreadTra"};

std::string ProbeLine(const std::vector<std::string>& env, const std::string& prefix,
                      const std::vector<std::string>& args = {}) {
  const vek::test::ProbeResult r = vek::test::RunProbe("session_load_probe", args, env, kLoadVariables);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const size_t at = r.out.find(prefix);
  if (at == std::string::npos) return "<no " + prefix + "line>";
  return r.out.substr(at, r.out.find('\n', at) - at);
}

struct LoadCase {
  std::vector<std::string> env;
  std::string expected;  // the probe line that starts with the same first word
};

void ExpectProbeLines(const std::vector<LoadCase>& cases) {
  for (const LoadCase& c : cases) {
    const std::string prefix = c.expected.substr(0, c.expected.find(' ') + 1);
    EXPECT_EQ(ProbeLine(c.env, prefix), c.expected) << (c.env.empty() ? "unset" : c.env[0]);
  }
}

TEST(SessionLoad, DevelopmentStageIsClearedOnlyByExactlyFALSE) {
  ExpectProbeLines({
      {{}, "devstage 1"},
      {{"VEKDevelopmentStage=false"}, "devstage 1"},
      {{"VEKDevelopmentStage=FALSE "}, "devstage 1"},
      {{"VEKDevelopmentStage="}, "devstage 1"},
      {{"VEKDevelopmentStage=TRUE"}, "devstage 1"},
      {{"VEKDevelopmentStage=FALSE"}, "devstage 0"},
  });
}

TEST(SessionLoad, SchedulerSpinCountDefaultsTo500AndIsAtLeast1) {
  ExpectProbeLines({
      {{}, "spin 500"},
      {{"VEKSchedulerSpinNumberForHBV=750"}, "spin 750"},
      {{"VEKSchedulerSpinNumberForHBV=1"}, "spin 1"},
      {{"VEKSchedulerSpinNumberForHBV=0"}, "spin 1"},
      {{"VEKSchedulerSpinNumberForHBV=-20"}, "spin 1"},
      {{"VEKSchedulerSpinNumberForHBV=abc"}, "spin 1"},
      {{"VEKSchedulerSpinNumberForHBV=99999999999"}, "spin 2147483647"},
  });
}

TEST(SessionLoad, EachSwitchFollowsOnlyWhetherItsVariableIsSet) {
  ExpectProbeLines({
      {{}, "switches loop=0 record=0 capture=0 replay=0 messenger=0 waiter=0"},
      {{"VEKSysLoopTra=", "VEKThrMsgRecord=0", "VEKRECORDCAPTURE=x", "VEKRECORDREPLAY=1", "VEKThrWinMessengerTra=no",
        "VEKWaiterThreadTra=yes"},
       "switches loop=1 record=1 capture=1 replay=1 messenger=1 waiter=1"},
      {{"VEKThrMsgRecord=1", "VEKWaiterThreadTra=1"}, "switches loop=0 record=1 capture=0 replay=0 messenger=0 waiter=1"},
  });
}

TEST(SessionLoad, ValuesAreFixedAtLoadAndIgnoreLaterEnvironmentChanges) {
  const vek::test::ProbeResult r = vek::test::RunProbe("session_load_probe", {"late"}, {}, kLoadVariables);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("devstage 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("spin 500\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("switches loop=0 record=0 capture=0 replay=0 messenger=0 waiter=0\n"), std::string::npos)
      << r.out;
}

TEST(SessionLoad, SocketThenFdMessageAreTheFirstTwoRegisteredIds) {
  EXPECT_EQ(ProbeLine({}, "messages "), "messages socket=0xC000 fd=0xC001");
}

}  // namespace
