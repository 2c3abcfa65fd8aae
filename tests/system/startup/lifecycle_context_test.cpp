// The execution context's resolution rules, each run in a probe process of its own (the root is
// process-wide and fixed by the first set).
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include "tests/support/probe.h"

namespace {

TEST(ExecutionContext, ResolvesAcrossThreeThreadsAndAfterFinalize) {
  const vek::test::ProbeResult r = vek::test::RunProbe("execution_context_probe", {"three-threads"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(ExecutionContext, SetBeforeInitializeAllocatesTheSlotOnce) {
  const vek::test::ProbeResult r = vek::test::RunProbe("execution_context_probe", {"set-first"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(ExecutionContextConcurrency, SetsReadsAndFinalizeFromManyThreads) {
  const vek::test::ProbeResult r = vek::test::RunProbe("execution_context_probe", {"race"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
