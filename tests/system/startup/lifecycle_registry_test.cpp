// The life-cycle registry, each scenario in a probe process of its own so that it starts from a
// registry holding only the library's built-in registrations (whose callbacks print nothing here).
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

struct ScenarioRun {
  int exitCode;
  std::vector<std::string> lines;  // the "LC " lines, without the prefix
  std::string all;
};

ScenarioRun RunScenario(const std::string& scenario, const std::vector<std::string>& env = {}) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("lifecycle_registry_probe", {scenario, VEKSYS_TESTLIB_DIR}, env);
  ScenarioRun run{r.exitCode, {}, r.out + r.err};
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("LC ", 0) == 0) run.lines.push_back(line.substr(3));
  return run;
}

using Lines = std::vector<std::string>;

TEST(LifeCycleRegistry, PriorityOrderLateRegistrationsAndFinalisation) {
  const ScenarioRun run = RunScenario("order");
  ASSERT_EQ(run.exitCode, 0) << run.all;
  const Lines expected = {
      "refused -1",
      // Registered A00A, A002, A003, A001, A005, A003b: sorted by number, equal numbers in order.
      "init A001 CTX", "init A002 CTX", "init A003 CTX", "init A003b CTX", "init A005 CTX", "init A00A CTX",
      "init N1 CTX", "init N2 CTX",
      "dispatch 0",
      "again -1",
      "init L CTX", "late 0",  // initialised at once, with the stored context
      "init K CTX", "state K 0", "check 0", "check-again -1", "check-null -1",
      "state A001 5", "state A002 5", "state A003 5", "state A003b 5", "state A005 5", "state A00A 5",
      "state N1 5", "state N2 5", "state L 5",
      "sys A001 7", "sys A002 7", "sys A003 7", "sys A003b 7", "sys A005 7", "sys A00A 7",
      "sys N1 7", "sys N2 7", "sys L 7",
      "finalize",
      "state L 0", "state N2 0", "state N1 0",
      "state A00A 0", "state A005 0", "state A003b 0", "state A003 0", "state A002 0", "state A001 0",
      "finalize-again",
      "after -1",
      "init M CTX", "late-after 0",
  };
  EXPECT_EQ(run.lines, expected) << run.all;
}

TEST(LifeCycleRegistry, LibrariesJoinThroughDynamicLoadAndAreFinalisedFirst) {
  const ScenarioRun run = RunScenario("dynamic");
  ASSERT_EQ(run.exitCode, 0) << run.all;
  const Lines expected = {
      "early -1",  // before initialisation nothing is loaded
      "self 0",    // ... but an already loaded library is found
      "init N1 CTX", "dispatch 0",
      "noplace -1",
      // alpha's priority registration joins the priority list; all three are initialised at once.
      "init alpha1 CTX", "init alpha2 CTX", "init alphaP CTX", "load-alpha 0",
      "init beta1 CTX", "load-beta 0",
      "again-alpha 0",  // already loaded: its handle, nothing registered
      "missing -1",
      // The libraries' own lists see no state change or system call.
      "state alphaP 3", "state N1 3", "sys N1 4",
      "finalize",
      "state alpha2 0", "state alpha1 0", "state beta1 0", "state N1 0", "state alphaP 0",
  };
  EXPECT_EQ(run.lines, expected) << run.all;
}

TEST(LifeCycleRegistry, UnloadedLibraryIsNeverCalledAndReloadRegistersAnew) {
  const ScenarioRun run = RunScenario("unload");
  ASSERT_EQ(run.exitCode, 0) << run.all;
  const Lines expected = {
      "dispatch 0",
      "init alpha1 CTX", "init alpha2 CTX", "init alphaP CTX", "load-alpha 0",
      "init beta1 CTX", "load-beta 0",
      "unload-alpha 0", "unload-null 0", "unload-foreign 0",
      "unload-beta 0",
      "init beta1 CTX", "reload-beta 0",
      "finalize",
      // Nothing of alpha (its own list or its priority record), and beta once: the records of its
      // first load were dropped.
      "state beta1 0",
  };
  EXPECT_EQ(run.lines, expected) << run.all;
}

TEST(LifeCycleRegistry, LoadsByBaseNameAlongTheSearchPath) {
  const ScenarioRun run = RunScenario("search-path", {std::string("LD_LIBRARY_PATH=") + VEKSYS_TESTLIB_DIR});
  ASSERT_EQ(run.exitCode, 0) << run.all;
  const Lines expected = {"dispatch 0", "init alpha1 -", "init alpha2 -", "init alphaP -", "load-alpha 0", "loaded-alpha 0"};
  EXPECT_EQ(run.lines, expected) << run.all;
}

TEST(LifeCycleRegistry, NestedDispatchIsRefusedAndCallbackRegistrationRunsOnce) {
  const ScenarioRun run = RunScenario("nested");
  ASSERT_EQ(run.exitCode, 0) << run.all;
  const Lines expected = {
      "nested -1", "init R -",  // registered by a callback during the dispatch: initialised at once
      "init N1 -", "dispatch 0",
      "finalize",
      "state R 0", "state N1 0", "nested-state 0",
  };
  EXPECT_EQ(run.lines, expected) << run.all;
}

TEST(LifeCycleConcurrency, ThreadsDispatchingAtOnceRunEveryCallbackOnce) {
  const ScenarioRun run = RunScenario("threads");
  ASSERT_EQ(run.exitCode, 0) << run.all;
  EXPECT_EQ(run.lines, Lines{"winners 1"}) << run.all;
}

}  // namespace
