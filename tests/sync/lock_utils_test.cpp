// The first-thread calls, VEKSysTSStrtok, QELDebugBreak, QELIsInHBV, and the inert handles left
// by a failed allocation.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <veksys/locks.h>

#include "platform/wait/thread_info.h"
#include "sync/first_thread_calls.h"
#include <fcntl.h>

#include "tests/support/probe.h"

namespace {

using vek::locks::FirstThreadTableShapeForTest;

// Log of the recorder calls in the order they ran; the tests compare it with the order of
// registration.
std::vector<int> g_calls;

// The table takes plain functions without an argument, so each number needs a function of its own
// to be told apart in the log.
template <int N>
void Record() {
  g_calls.push_back(N);
}

// Registers 101 while the table is being run, to show what becomes of a call added in the middle
// of a pass.
void RegisterFromARunningCall() {
  g_calls.push_back(100);
  VEKSysCallOnFirstThread(&Record<101>);
}

// Expands the sequence to one function per index: for 25 it gives Record<0> to Record<24>, in that
// order.
template <size_t... I>
std::vector<void (*)()> Recorders(std::index_sequence<I...>) {
  return {&Record<static_cast<int>(I)>...};
}

// One test for the table's whole life: it has two states, and the run happens once a process.
TEST(FirstThreadCalls, CollectGrowByTenRunInOrderThenCallAtOnce) {
  // Everything below needs a table that has not run yet, and a run cannot be undone within the
  // process.
  ASSERT_FALSE(FirstThreadTableShapeForTest().ran);
  EXPECT_EQ(VEKSysCallOnFirstThread(nullptr), E_FAIL);

  const uint32_t start = FirstThreadTableShapeForTest().count;  // the library may register too
  std::vector<uint32_t> grewAt;
  for (auto fn : Recorders(std::make_index_sequence<25>())) {
    const auto before = FirstThreadTableShapeForTest();
    ASSERT_EQ(VEKSysCallOnFirstThread(fn), S_OK);
    const auto after = FirstThreadTableShapeForTest();
    ASSERT_EQ(after.count, before.count + 1);
    if (after.capacity != before.capacity) {
      grewAt.push_back(after.count);
      // A full table grows by ten to take one more entry: the eleventh makes the capacity 20,
      // which is 11 + 9.
      EXPECT_EQ(after.capacity, after.count + 9);
    }
    EXPECT_GE(after.capacity, after.count);
  }
  // Growth comes at counts 1, 11, 21 and so on, wherever the library's own registrations left the
  // start.
  for (uint32_t n : grewAt) EXPECT_EQ(n % 10, 1u) << n;
  // The exact list holds only when the library registered nothing before; 25 additions from zero
  // then grow the table three times.
  if (start == 0) {
    EXPECT_EQ(grewAt, (std::vector<uint32_t>{1, 11, 21}));
  }
  ASSERT_EQ(VEKSysCallOnFirstThread(&RegisterFromARunningCall), S_OK);
  // Registration has only collected so far; nothing was called.
  EXPECT_TRUE(g_calls.empty());

  VEKSysRunFirstThreadCalls();
  std::vector<int> expected;
  for (int i = 0; i < 25; ++i) expected.push_back(i);
  expected.push_back(100);
  expected.push_back(101);  // registered while the table ran: same pass
  EXPECT_EQ(g_calls, expected);
  const auto done = FirstThreadTableShapeForTest();
  EXPECT_TRUE(done.ran);
  // The run also gives up the table's room, not just its entries.
  EXPECT_EQ(done.count, 0u);
  EXPECT_EQ(done.capacity, 0u);

  EXPECT_EQ(VEKSysCallOnFirstThread(&Record<200>), S_OK);
  EXPECT_EQ(g_calls.back(), 200);  // called at once
  EXPECT_EQ(FirstThreadTableShapeForTest().count, 0u);
  VEKSysRunFirstThreadCalls();  // nothing runs twice
  // The 25 recorders, 100 and 101 make 27 entries; the direct call of 200 is the one more.
  EXPECT_EQ(g_calls.size(), expected.size() + 1);
}

struct StrtokCase {
  const char* text;
  const char* delimiters;
  std::vector<std::string> tokens;
};

TEST(VEKSysTSStrtok, SplitsAtAnyDelimiterSkippingEmptyTokens) {
  const StrtokCase cases[] = {
      {"a,,b,", ",", {"a", "b"}},   {",,,", ",", {}},          {"", ",", {}},
      {"abc", ",", {"abc"}},        {" a  b ", " ", {"a", "b"}}, {"a;b,c", ",;", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& c : cases) {
    // The splitter writes NULs into the text, so it needs a writable copy and not the literal.
    std::string text = c.text;
    char* context = nullptr;
    std::vector<std::string> tokens;
    for (char* t = VEKSysTSStrtok(text.data(), c.delimiters, &context); t != nullptr;
         t = VEKSysTSStrtok(nullptr, c.delimiters, &context))
      tokens.emplace_back(t);
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

TEST(VEKSysTSStrtok, ContextFollowsTheReplacedDelimiters) {
  char text[] = "a,,b,";
  char* context = nullptr;
  EXPECT_STREQ(VEKSysTSStrtok(text, ",", &context), "a");
  // The commas are at offsets 1, 2 and 4. The context now stands at the second one, and the next
  // call still finds b at offset 3.
  EXPECT_EQ(context, text + 2);
  EXPECT_STREQ(VEKSysTSStrtok(nullptr, ",", &context), "b");
  EXPECT_EQ(context, text + 4);  // the NUL that replaced the last comma
  EXPECT_EQ(*context, '\0');
  EXPECT_EQ(VEKSysTSStrtok(nullptr, ",", &context), nullptr);
  EXPECT_EQ(context, text + 4);  // unchanged

  char whole[] = "abc";
  EXPECT_STREQ(VEKSysTSStrtok(whole, ",", &context), "abc");
  // A null context is the mark that nothing is left; a further call with null text then returns
  // null, as the next test shows.
  EXPECT_EQ(context, nullptr);  // the token ended the text
}

TEST(VEKSysTSStrtok, NullArgumentsGiveNull) {
  char text[] = "a,b";
  // The context is valid here, so the missing delimiters are the only reason for the first
  // refusal.
  char* context = text;
  char* none = nullptr;
  EXPECT_EQ(VEKSysTSStrtok(text, nullptr, &context), nullptr);
  EXPECT_EQ(VEKSysTSStrtok(text, ",", nullptr), nullptr);
  EXPECT_EQ(VEKSysTSStrtok(nullptr, ",", &none), nullptr);
  EXPECT_STREQ(text, "a,b");  // refused calls write nothing
}

TEST(QELDebugBreak, DoesNothingWithoutADebugger) {
  // With a debugger attached a break could really stop the process, so the test is skipped.
  if (vek::platform::IsDebuggerPresent()) GTEST_SKIP() << "a debugger is attached";
  for (int kind : {0, 1, 2, -1}) QELDebugBreak(kind);
  QELMemoryBarrier();
}

TEST(QELIsInHBV, AnswerIsFixedAtTheFirstCall) {
  // The environment is then turned to the opposite of this answer, so a second reading of it would
  // show as a change.
  const bool first = QELIsInHBV();
  if (first)
    unsetenv("GXR_HBV_IN");
  else
    setenv("GXR_HBV_IN", "1", 1);
  EXPECT_EQ(QELIsInHBV(), first);
  // Puts the variable's presence back for later tests; the value 1 will do, since only presence
  // counts.
  if (first)
    setenv("GXR_HBV_IN", "1", 1);
  else
    unsetenv("GXR_HBV_IN");
}

struct UtilityProbeCase {
  std::vector<std::string> environment;
  std::string expected;
};

TEST(LockUtilityEnvironment, ReadInAFreshProcess) {
  const UtilityProbeCase cases[] = {
      {{}, "hbv=0\n"},
      {{"GXR_HBV_IN="}, "hbv=1\n"},  // presence counts, not the value
      // Breaking enabled for every kind, yet without a debugger the probe lives on.
      {{"QELDebugBreakOn=1"}, "hbv=0\n"},
      {{"QELDebugBreakOff=1", "QELDebugBreakOn=1"}, "hbv=0\n"},
  };
  for (const auto& c : cases) {
    // Each row needs its own process because the answer is fixed at the first call.
    const auto r = vek::test::RunProbe("lock_utils_probe", {"utilities"}, c.environment,
                                       {"GXR_HBV_IN", "QELDebugBreakOn", "QELDebugBreakOff"});
    // Exit code 0 also shows that all three kinds of break returned.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(InertHandles, FailedAllocationsLeaveHarmlessHandles) {
  // The probe replaces operator new for its whole process, so these checks cannot run inside the
  // test itself. It exits with 1 if any check failed.
  const auto r = vek::test::RunProbe("inert_locks_probe", {}, {}, {"VEKThrDebug", "VEKSocketDebug"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
