// The per-thread recycle pool: its switches, flushing, per-thread state, and the process-wide
// permission read from ReplayPurify and QELStringRecyclePoolForceEnable.
// ctest-labels: concurrency
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <veksys/unicodestring.h>

#include "strings/block/string_pool.h"
#include "tests/support/probe.h"

namespace {

using vek::strings::PoolClassCountForTest;

// Runs body on a fresh thread, whose pool starts as a new thread's does.
template <class F>
void OnFreshThread(F body) {
  // The join returns only after the thread's thread_local destructors have run, and it lets body
  // capture the caller's locals by reference.
  std::thread t(body);
  t.join();
}

TEST(StringPool, SwitchesReportWhetherTheyChangedAnything) {
  if (!vek::strings::IsStringPoolAllowed()) GTEST_SKIP() << "pooling is switched off in this process";
  OnFreshThread([] {
    // A new thread reads state 1 before any switch call, so switching on first changes nothing and
    // gives S_FALSE, while the first switch off gives S_OK.
    EXPECT_EQ(vek::strings::PoolStateForTest(), 1);
    EXPECT_EQ(QELStringPoolSetForCurrentThrd(1), S_FALSE);
    EXPECT_EQ(QELStringPoolSetForCurrentThrd(0), S_OK);
    EXPECT_EQ(QELStringPoolSetForCurrentThrd(0), S_FALSE);
    { VEKUnicodeString released("small"); }
    EXPECT_EQ(PoolClassCountForTest(3), 0u) << "an off pool keeps nothing";
    EXPECT_EQ(QELStringInit(0), S_OK);
    { VEKUnicodeString released("small"); }
    EXPECT_EQ(PoolClassCountForTest(3), 1u);
    EXPECT_EQ(QELStringDeInit(0), 0);
    EXPECT_EQ(PoolClassCountForTest(3), 0u) << "switching off empties the pool";
    EXPECT_EQ(vek::strings::PoolStateForTest(), -1);
  });
}

TEST(StringPool, FlushReportsWhetherBlocksWereHeld) {
  if (!vek::strings::IsStringPoolAllowed()) GTEST_SKIP() << "pooling is switched off in this process";
  OnFreshThread([] {
    EXPECT_EQ(QELStringPoolFlush(), 0);
    { VEKUnicodeString released("one small string"); }
    EXPECT_EQ(QELStringPoolFlush(), 1);
    EXPECT_EQ(QELStringPoolFlush(), 0);
    EXPECT_EQ(vek::strings::PoolStateForTest(), 1) << "flushing keeps the state";
  });
}

TEST(StringPool, BlockJoinsThePoolOfTheReleasingThread) {
  if (!vek::strings::IsStringPoolAllowed()) GTEST_SKIP() << "pooling is switched off in this process";
  // Earlier tests may have left blocks in this thread's pool, which would upset the zero count at
  // the end.
  QELStringPoolFlush();
  VEKUnicodeString made("made on the main thread");
  OnFreshThread([&] {
    // Reset releases the block while this thread still runs, so its pool can be counted before
    // thread exit empties it.
    VEKUnicodeString taken = std::move(made);
    taken.Reset();
    EXPECT_EQ(PoolClassCountForTest(6), 1u);
  });
  EXPECT_EQ(PoolClassCountForTest(6), 0u);
  // The other thread's pool was emptied when it ended; the sanitizer build reports a leak if not.
}

TEST(StringPool, DebuggerFlagsFollowTheEnvironmentConverter) {
  ASSERT_NE(s_pVUSFlagsForDebugger, nullptr);
  const VEKUnicodeString wide(VEKUnicodeChar::BuildFromUCChar32(0xE9), 1);
  EXPECT_STREQ(static_cast<const char*>(wide), "\xC3\xA9");  // the UTF-8 converter is installed
  EXPECT_EQ(*s_pVUSFlagsForDebugger & 1u, 1u);
  // The flag word is shared, so it is put back at the end. From 0xF2, argument 1 gives 0xF1 and
  // argument 0 then gives 0xF0: bit 0 follows the argument, bit 1 is cleared and the upper four
  // bits stay.
  const uint32_t saved = *s_pVUSFlagsForDebugger;
  *s_pVUSFlagsForDebugger = 0xF0u | 2u;
  vek::strings::SetStringModuleFlags(1);
  EXPECT_EQ(*s_pVUSFlagsForDebugger, 0xF1u);
  vek::strings::SetStringModuleFlags(0);
  EXPECT_EQ(*s_pVUSFlagsForDebugger, 0xF0u);
  *s_pVUSFlagsForDebugger = saved;
}

TEST(StringPool, EnvironmentDecidesWhetherPoolingIsAllowed) {
  // The probe switches on, off, off, on. Denied calls each give E_ACCESSDENIED; otherwise 1
  // (S_FALSE) marks a call that changes nothing and 0 (S_OK) one that does.
  const std::string denied = "80070005 80070005 80070005 80070005 \n";
  const std::string allowed = "00000001 00000000 00000001 00000000 \n";
  struct Case {
    std::vector<std::string> env;
    // Removed from the child's environment, so that a variable inherited from the test run cannot
    // decide the case.
    std::vector<std::string> unset;
    std::string expected;
  };
  // ReplayPurify denies pooling by being set, even to nothing. A non-zero number in
  // QELStringRecyclePoolForceEnable overrides it, while 0 or text that is no number denies pooling
  // even without ReplayPurify.
  const Case cases[] = {
      {{}, {"ReplayPurify", "QELStringRecyclePoolForceEnable"}, allowed},
      {{"ReplayPurify=1"}, {"QELStringRecyclePoolForceEnable"}, denied},
      {{"ReplayPurify="}, {"QELStringRecyclePoolForceEnable"}, denied},
      {{"ReplayPurify=1", "QELStringRecyclePoolForceEnable=1"}, {}, allowed},
      {{"ReplayPurify=1", "QELStringRecyclePoolForceEnable=17"}, {}, allowed},
      {{"QELStringRecyclePoolForceEnable=0"}, {"ReplayPurify"}, denied},
      {{"QELStringRecyclePoolForceEnable=abc"}, {"ReplayPurify"}, denied},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& e : c.env) label += e + " ";
    SCOPED_TRACE(label);
    const vek::test::ProbeResult r = vek::test::RunProbe("string_pool_probe", {}, c.env, c.unset);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

}  // namespace
