// The command line's quoting against its split: every argument over a small alphabet of the
// characters that matter comes back unchanged, alone and beside others; and the children
// started from it receive exactly those arguments (see start_process_test.cpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <veksys/startprocess.h>
#include <veksys/unicodestring.h>

#include "platform/process/child_process.h"
#include "platform/fs/path_text.h"
#include "processes/command_line.h"
#include "tests/processes/process_test_support.h"

namespace {

using vek::processes::QuoteArgument;
using vek::processes::SplitToArgv;

// Every text of up to four units over a, blank, tab, quote and backslash.
std::vector<std::u16string> SmallTexts() {
  const std::u16string alphabet = u"a \t\"\\";
  std::vector<std::u16string> texts{u""};
  for (size_t from = 0, length = 0; length < 4; ++length) {
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (const char16_t c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  return texts;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::u16string> texts = SmallTexts();
  for (const std::u16string& text : texts) {
    std::u16string line;
    QuoteArgument(line, text);
    line += u" ";
    QuoteArgument(line, u"tail\\");
    const std::vector<std::string> argv = SplitToArgv(line, false);
    ASSERT_EQ(argv.size(), 2u) << vek::platform::PathUtf16ToUtf8(line);
    EXPECT_EQ(argv[0], vek::platform::PathUtf16ToUtf8(text)) << vek::platform::PathUtf16ToUtf8(line);
    EXPECT_EQ(argv[1], "tail\\");
  }
}

TEST(CommandLine, QuotingTable) {
  const struct {
    std::u16string argument;
    std::u16string quoted;
  } cases[] = {
      {u"a", u"a"},
      {u"c d", u"\"c d\""},
      {u"e\"f", u"\"e\\\"f\""},
      {u"x\\", u"x\\"},
      {u"x\\ y", u"\"x\\ y\""},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},
      {u"", u"\"\""},
      {u"d\\\\ e\\\\", u"\"d\\\\ e\\\\\\\\\""},  // a run at the end doubles, others stay
  };
  for (const auto& c : cases) {
    std::u16string line;
    QuoteArgument(line, c.argument);
    EXPECT_EQ(line, c.quoted) << vek::platform::PathUtf16ToUtf8(c.argument);
  }
}

TEST(ChildRegistry, ForgottenChildrenAreReaped) {
  const VEKUnicodeString program(vek::test::ChildProbePath().c_str());
  const VEKUnicodeString arguments[] = {VEKUnicodeString("block")};
  int pid = 0;
  vek::platform::ChildProcess child;
  {
    int status = -1;
    ASSERT_EQ(VEKStartProcessEx(program, 1, arguments, 0, &pid, &status, nullptr), VEKLibSuccess);
    EXPECT_EQ(status, 0);
  }
  child = vek::platform::FindChild(pid);
  ASSERT_TRUE(child.IsValid());
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(vek::platform::WaitForObject(child.ExitSignal(), 10000), vek::platform::WAIT_OBJECT_0);
  EXPECT_EQ(child.ExitCode(), 128u + SIGKILL);
  // No zombie is left for anyone to collect.
  siginfo_t info{};
  EXPECT_NE(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
}

}  // namespace
