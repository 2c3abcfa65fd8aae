// Trace channels over a manager configured in-process: the exact line layout, the results of
// the writing members, the slot functions, the manager's life cycle and the stream options.
// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <veksys/trace.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/format.h"
#include "platform/wait/thread_info.h"
#include "trace/channel_gate.h"

namespace {

// Each test starts from a manager configured by its own configuration text.
class TraceChannelTest : public ::testing::Test {
 protected:
  // Objects local to a test body are gone before this runs, so channels on the stack end before
  // their manager. Tests that destroyed the manager themselves lose nothing, because destroying it
  // twice is allowed.
  void TearDown() override { QELSysTraceDestroyManager(); }

  // Destroys the current manager first, because creating over an existing one succeeds but ignores
  // the new text. Checking `created` for 1 proves that this text was the one used. A failed
  // assertion leaves only this function; the calling test runs on.
  static void Configure(const char* configText) {
    QELSysTraceDestroyManager();
    int created = 0;
    ASSERT_EQ(QELSysTraceCreateManager(configText, &created), 0);
    ASSERT_EQ(created, 1);
  }
};

// Gives the thread field as a line shows it: sixteen upper-case hexadecimal digits, so an id of
// 0x1A2B becomes [0000000000001A2B]. It reads the id of the calling thread, so it has to be called
// on the thread that writes the line.
std::string ThreadTag() {
  char tag[32];
  vek::platform::Format(tag, sizeof tag, "[%016zX]", static_cast<size_t>(vek::platform::CurrentThreadId()));
  return tag;
}

// A regular expression for the default stamp, brackets included. It is joined to patterns as it
// stands; passing it through Escaped would make it match its own text instead of a time.
const char* const kStamp = R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\])";

// Puts a backslash before each character that a regular expression treats specially, so literal
// text can be joined to a pattern. In the replacement, $& stands for the matched character:
// "(channels : 42)" becomes "\(channels : 42\)".
std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

TEST_F(TraceChannelTest, LinesCarryTagStampChannelThreadAndSourcePosition) {
  Configure("-E Alpha");
  QELSysTrace channel("Alpha");
  struct Case {
    const char* tag;
    // The lambdas below capture nothing, so they convert to plain function pointers and take the
    // channel as an argument.
    int (*write)(QELSysTrace&);
    // Everything after the thread field. The source position of an error follows that field
    // directly, while the other kinds put a space before the message.
    const char* tail;
  };
  const Case cases[] = {
      {"[I]", [](QELSysTrace& c) { return c.Info("starting %d", 1); }, " starting 1\n"},
      {"[W]", [](QELSysTrace& c) { return c.Warning("low %s", "disk"); }, " low disk\n"},
      {"[D]", [](QELSysTrace& c) { return c.Debug("%I64d|%S", 1234567890123LL, u"\u00e9t\u00e9"); },
       " 1234567890123|\u00e9t\u00e9\n"},
      {"[E]", [](QELSysTrace& c) { return c.Error("channels", 42, "failed 0x%08x", 0x80004005u); },
       "(channels : 42) failed 0x80004005\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const int result = c.write(channel);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << c.tag;
    // regex_match has to cover the whole line, so a missing field, a changed order or a stray
    // character fails the case; a search would let those through.
    const std::regex expected(Escaped(c.tag) + kStamp + R"(\[Alpha\])" + Escaped(ThreadTag()) + Escaped(c.tail));
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
  }
}

TEST_F(TraceChannelTest, ThreadIdIsTheWritersOwn) {
  Configure("-E Alpha");
  QELSysTrace channel("Alpha");
  std::string line, tag;
  // The channel was built on the main thread, so this shows that the id is taken when a line is
  // written and not when the channel is made. The join orders the writes to `line` and `tag`
  // before the checks that read them.
  std::thread([&] {
    tag = ThreadTag();
    testing::internal::CaptureStderr();
    channel.Info("from a thread");
    line = testing::internal::GetCapturedStderr();
  }).join();
  // Guards the next check: if both threads had the same tag, finding it in the line would prove
  // nothing.
  EXPECT_NE(tag, ThreadTag());
  EXPECT_NE(line.find("[Alpha]" + tag + " from a thread\n"), std::string::npos) << line;
}

TEST_F(TraceChannelTest, NothingIsWrittenUnlessAttachedActiveAndConfigured) {
  Configure("-E Alpha");
  QELSysTrace listed("Alpha");
  QELSysTrace unlisted("Nobody");
  EXPECT_EQ(listed.IsConfigured(), 1);
  EXPECT_EQ(listed.IsActive(), 1);
  EXPECT_EQ(unlisted.IsConfigured(), 0);
  EXPECT_EQ(unlisted.IsActive(), 0);

  // One capture spans all the refused calls, so the empty text at the end shows that none of them
  // wrote anything, whatever they returned.
  testing::internal::CaptureStderr();
  EXPECT_EQ(unlisted.Info("x"), -1);
  EXPECT_EQ(unlisted.Warning("x"), -1);
  EXPECT_EQ(unlisted.Error("f", 1, "x"), -1);
  // Switching the flags on does not attach a channel that no stream lists.
  unlisted.Activate(1);
  unlisted.Configuration(1);
  EXPECT_EQ(unlisted.Info("x"), -1);

  EXPECT_EQ(listed.Info(nullptr), -1);
  EXPECT_EQ(listed.Error("f", 1, nullptr), -1);
  EXPECT_EQ(listed.Info("%s", ""), -1);  // an empty message writes nothing
  listed.Activate(0);
  EXPECT_EQ(listed.IsActive(), 0);
  EXPECT_EQ(listed.Info("inactive"), -1);
  // Any non-zero value switches the channel on, and it reads back as 1. It also leaves the channel
  // active, so the refusal of the warning below can come only from Configuration(0).
  listed.Activate(7);
  EXPECT_EQ(listed.IsActive(), 1);
  listed.Configuration(0);
  EXPECT_EQ(listed.Warning("unconfigured"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TraceChannelTest, LongMessageIsWrittenWhole) {
  Configure("-E Alpha");
  QELSysTrace channel("Alpha");
  const std::string message(5000, 'm');
  testing::internal::CaptureStderr();
  // The number after the 5000 characters shows that neither the end of the text nor the arguments
  // that follow it are lost.
  EXPECT_EQ(channel.Info("%s|%d", message.c_str(), 5), 0);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find(" " + message + "|5\n"), std::string::npos);
}

TEST_F(TraceChannelTest, DefaultChannelWritesToStandardOutputWithoutConfiguration) {
  // Without configuration text a manager is still built, and the channel made without a name
  // writes as COMMON to standard output.
  Configure(nullptr);
  QELSysTrace common;
  testing::internal::CaptureStdout();
  EXPECT_EQ(common.Info("common line"), 0);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(
      line, std::regex(std::string(R"(\[I\])") + kStamp + R"(\[COMMON\]\[[0-9A-F]{16}\] common line\n)")))
      << line;
}

TEST_F(TraceChannelTest, BaseChannelWritesTheBareMessage) {
  Configure("-O Plain");
  QELSysVEKTrace channel("Plain");
  testing::internal::CaptureStdout();
  EXPECT_EQ(channel.TraPrint("a=%d;", 1), 0);
  EXPECT_EQ(channel.TraPutLN("text %d", 5), 0);  // as it stands, not a format
  EXPECT_EQ(channel.TraPut("n", 3), 0);
  // Each call starts its output with a space and adds no prefix fields. The pieces are " a=1;",
  // then " text %d 5" with the line end that TraPutLN adds, then " n 3": the two put functions
  // append their number after the text.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " a=1; text %d 5\n n 3");
}

TEST_F(TraceChannelTest, CreateInstallsOnlyListedChannels) {
  Configure("-E Alpha");
  QELSysTraceCreate__(nullptr, "Alpha");  // nothing to fill

  QELSysTrace* slot = nullptr;
  // A name that no stream lists leaves the slot null without any error result, so callers have to
  // test the slot before they use it.
  QELSysTraceCreate__(&slot, "Nobody");
  EXPECT_EQ(slot, nullptr);

  QELSysTraceCreate__(&slot, "Alpha");
  ASSERT_NE(slot, nullptr);
  QELSysTrace* const first = slot;
  QELSysTraceCreate__(&slot, "Alpha");  // the slot keeps the channel it holds
  EXPECT_EQ(slot, first);

  QELSysTraceDestroy__(&slot);
  EXPECT_EQ(slot, nullptr);
  QELSysTraceDestroy__(&slot);  // an empty slot stays empty
  EXPECT_EQ(slot, nullptr);
  QELSysTraceDestroy__(nullptr);
  QELSysTraceActivate__(nullptr, 1);
}

// A gated open answers as QELSysTraceCreate__ would after every change of the configuration:
// each step runs both and compares.
TEST_F(TraceChannelTest, GatedCreateFollowsEveryConfigurationChange) {
  // One gate per name, kept through all the steps, so that an answer remembered in one step can be
  // out of date in the next. A new gate for each step would have nothing stale to get wrong.
  vek::trace::ChannelGate alphaGate, betaGate;
  // Starts from an empty slot and destroys the channel again, because a filled slot would keep its
  // channel and hide the answer of the current configuration.
  const auto gated = [](const char* name, vek::trace::ChannelGate& gate) {
    QELSysTrace* slot = nullptr;
    vek::trace::CreateGatedChannel(&slot, name, gate);
    const bool built = slot != nullptr;
    QELSysTraceDestroy__(&slot);
    return built;
  };
  // The reference answer: the same question put to the ordinary create function, with no gate
  // between.
  const auto plain = [](const char* name) {
    QELSysTrace* slot = nullptr;
    QELSysTraceCreate__(&slot, name);
    const bool built = slot != nullptr;
    QELSysTraceDestroy__(&slot);
    return built;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool alpha, beta;
  };
  // The steps build on each other and cannot be reordered. Beta, for example, is added to STDOUT,
  // silenced there through option 11 and later made audible again, while Alpha on STDERR stays
  // unaffected throughout.
  const Step steps[] = {
      {"configured with Alpha", [] { Configure("-E Alpha"); }, true, false},
      {"asked again, nothing changed", [] {}, true, false},
      {"Beta added to a stream", [] { ASSERT_EQ(QELSysTraceManagerAddStreamTrace("STDOUT", "Beta", 0, 0), 0); },
       true, true},
      {"the stream of Beta made silent", [] { ASSERT_EQ(QELSysTraceManagerAddOptionToTrace("STDOUT", 11, 0), 0); },
       true, false},
      // A stale "would print" is checked again when the channel is built; a stale "would not" is
      // what the gate must never keep, so the answer is taken silent first.
      {"another stream added", [] { ASSERT_EQ(QELSysTraceManagerAddStreamTrace("STDERR", "Gamma", 0, 0), 0); },
       true, false},
      {"and audible again", [] { ASSERT_EQ(QELSysTraceManagerAddOptionToTrace("STDOUT", 11, 1), 0); }, true, true},
      {"another option, same answer", [] { ASSERT_EQ(QELSysTraceManagerAddOptionToTrace("STDOUT", 8, 50), 0); },
       true, true},
      {"manager gone: a default one is built", [] { QELSysTraceDestroyManager(); }, false, false},
      {"a new manager listing Beta only", [] { Configure("-E Beta"); }, false, true},
      {"a new manager listing neither", [] { Configure("-E Gamma"); }, false, false},
  };
  for (const Step& step : steps) {
    step.change();
    // The gated calls come before the plain ones, so in the step that destroys the manager the
    // gate is the first to find none. A plain call ahead of it would already have changed that
    // state.
    EXPECT_EQ(gated("Alpha", alphaGate), step.alpha) << step.what;
    EXPECT_EQ(gated("Beta", betaGate), step.beta) << step.what;
    EXPECT_EQ(plain("Alpha"), step.alpha) << step.what;
    EXPECT_EQ(plain("Beta"), step.beta) << step.what;
  }
  vek::trace::CreateGatedChannel(nullptr, "Alpha", alphaGate);  // nothing to fill
}

TEST_F(TraceChannelTest, RacingCreatesInstallExactlyOneChannel) {
  Configure("-E Alpha");
  constexpr int kThreads = 8;
  // The threads need not collide in each round, so the race is repeated, each time with an empty
  // slot.
  for (int round = 0; round < 20; ++round) {
    QELSysTrace* slot = nullptr;
    // Holds each thread until all eight have arrived, so that their create calls overlap as far as
    // possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        QELSysTraceCreate__(&slot, "Alpha");
      });
    // The slot may be read without further synchronisation only after all the threads have been
    // joined.
    for (auto& t : threads) t.join();
    // The losers were deleted (a sanitizer build reports them otherwise); one channel remains.
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->IsConfigured(), 1);
    QELSysTraceDestroy__(&slot);
  }
}

TEST_F(TraceChannelTest, ConcurrentWritersNeverMixLinesOrOptions) {
  Configure("-E Alpha");
  QELSysTrace channel("Alpha");
  constexpr int kLines = 200;
  // The capture redirects standard error for the whole process, so it begins before the writers
  // start and is read only after both have ended.
  testing::internal::CaptureStderr();
  std::thread info([&] {
    for (int i = 0; i < kLines; ++i) channel.Info("info %d", i);
  });
  std::thread error([&] {
    // The same number goes in as source line and as message argument. A line that shows two
    // different numbers, such as (src : 7) with error 8, has mixed the options of one call with
    // the message of another.
    for (int i = 0; i < kLines; ++i) channel.Error("src", i, "error %d", i);
  });
  info.join();
  error.join();
  const std::string out = testing::internal::GetCapturedStderr();
  const std::regex infoLine(std::string(R"(\[I\])") + kStamp + R"(\[Alpha\]\[[0-9A-F]{16}\] info (\d+))");
  const std::regex errorLine(std::string(R"(\[E\])") + kStamp +
                             R"(\[Alpha\]\[[0-9A-F]{16}\]\(src : (\d+)\) error (\d+))");
  int infos = 0, errors = 0;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    // A last piece without a line end would mean a line that was cut short.
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    std::smatch m;
    // What is not an error line has to match the info pattern in full, so a line made of parts
    // from both writers fails in the other branch.
    if (std::regex_match(line, m, errorLine)) {
      EXPECT_EQ(m[1].str(), m[2].str()) << line;
      ++errors;
    } else {
      EXPECT_TRUE(std::regex_match(line, infoLine)) << line;
      ++infos;
    }
    start = end + 1;
  }
  // The patterns show that lines are intact; the counts show that none were lost or joined.
  EXPECT_EQ(infos, kLines);
  EXPECT_EQ(errors, kLines);
}

TEST_F(TraceChannelTest, CreateManagerTwiceKeepsTheFirst) {
  Configure("-E Alpha");
  // A value the function would not store itself, which shows that the flag is written only when a
  // manager is really built.
  int created = -5;
  EXPECT_EQ(QELSysTraceCreateManager("-E Beta", &created), 0);
  EXPECT_EQ(created, -5);
  // Beta appears only in the second text, so its being unconfigured shows that the second text was
  // dropped although the call returned 0.
  QELSysTrace beta("Beta");
  EXPECT_EQ(beta.IsConfigured(), 0);
  EXPECT_EQ(QELSysTraceCreateManager(nullptr, nullptr), 0);
}

TEST_F(TraceChannelTest, ChannelOfADestroyedManagerStaysSilent) {
  Configure("-E Alpha");
  QELSysTrace old("Alpha");
  QELSysTraceDestroyManager();
  QELSysTraceDestroyManager();  // nothing left to destroy
  EXPECT_EQ(old.Info("after destruction"), -1);
  // Both functions fail when there is no manager; neither builds one, unlike the constructor of a
  // channel.
  EXPECT_EQ(QELSysTraceManagerAddOptionToTrace("STDERR", 4, 1), -1);
  EXPECT_EQ(QELSysTraceManagerAddStreamTrace("STDERR", "Alpha", 0, 0), -1);

  // Its stream record died with the old manager: a new one must not be reached through it.
  Configure("-E Alpha");
  testing::internal::CaptureStderr();
  // The new manager lists the same name, so only the identity of the manager, and not the name,
  // can keep the old channel silent.
  EXPECT_EQ(old.Info("after re-creation"), -1);
  QELSysTrace fresh("Alpha");
  EXPECT_EQ(fresh.Info("fresh"), 0);
  const std::string out = testing::internal::GetCapturedStderr();
  // Both messages of the old channel contain "after", so one search covers them.
  EXPECT_EQ(out.find("after"), std::string::npos);
  EXPECT_NE(out.find(" fresh\n"), std::string::npos);
}

TEST_F(TraceChannelTest, ChannelWithoutManagerBuildsOne) {
  QELSysTraceDestroyManager();
  QELSysTrace common("COMMON");
  EXPECT_EQ(common.IsConfigured(), 1);
  int created = 0;
  EXPECT_EQ(QELSysTraceCreateManager("-E Alpha", &created), 0);
  // The flag stays 0 because the channel's constructor had already built the manager, and the call
  // above found it.
  EXPECT_EQ(created, 0);
}

// Which of the channels A, B and C a configuration text makes write, and to which stream.
TEST_F(TraceChannelTest, ConfigurationTextChoosesStreamAndChannels) {
  // The cases show the accepted forms: option letters in either case, names parted by spaces,
  // commas, semicolons or bars, and a colon after the option. In "A -O C" the A comes before any
  // stream option and so is not listed. Neither "--local-time" nor "-X" stops the A after it from
  // being listed.
  struct Case {
    const char* configText;
    bool onStderr;
    const char* writing;  // letters of the channels that write
  } const cases[] = {
      {"-E A B", true, "AB"}, {"-e,A;B|C", true, "ABC"},           {"A -O C", false, "AC"},
      {"-o:B", false, "B"},   {"-E --local-time -X A", true, "A"},
  };
  for (const Case& c : cases) {
    Configure(c.configText);
    std::string written;
    for (const char* name : {"A", "B", "C"}) {
      QELSysTrace channel(name);
      // Only the expected stream is captured. A line sent to the other one would return 0 with
      // nothing captured, and the comparison below would fail.
      if (c.onStderr) {
        testing::internal::CaptureStderr();
      } else {
        testing::internal::CaptureStdout();
      }
      const int result = channel.Info("x");
      const std::string out =
          c.onStderr ? testing::internal::GetCapturedStderr() : testing::internal::GetCapturedStdout();
      EXPECT_EQ(result == 0, !out.empty()) << c.configText << " " << name;
      if (result == 0) written += name;
    }
    EXPECT_EQ(written, c.writing) << c.configText;
  }
}

TEST_F(TraceChannelTest, ChannelWordsOf64CharactersAreSkipped) {
  const std::string name63(63, 'n');
  const std::string name64(64, 'm');
  // The longest name that is kept has 63 characters. The longer word is passed over without making
  // the creation of the manager fail.
  Configure(("-E " + name63 + " " + name64).c_str());
  EXPECT_EQ(QELSysTrace(name63.c_str()).IsConfigured(), 1);
  EXPECT_EQ(QELSysTrace(name64.c_str()).IsConfigured(), 0);
}

TEST_F(TraceChannelTest, LocalTimeJoinsDateAndTimeWithAt) {
  Configure("-E A --local-time");
  QELSysTrace channel("A");
  testing::internal::CaptureStderr();
  channel.Info("x");
  const std::string line = testing::internal::GetCapturedStderr();
  // Besides the @ in place of the T, the closing Z is absent, since the time is no longer UTC. The
  // option works although it stands after the channel name.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[I\]\[\d{4}-\d{2}-\d{2}@\d{2}:\d{2}:\d{2}\.\d{3}\]\[A\]\[[0-9A-F]{16}\] x\n)")))
      << line;
}

TEST_F(TraceChannelTest, VerbosityRangeAndStreamOptions) {
  Configure("-O V -L5 -I2");
  QELSysVEKTrace channel("V");
  testing::internal::CaptureStdout();
  // The lower limit is included and the upper one is not: with 2 and 5 set, levels 2, 3 and 4 are
  // written while 1 and 5 return -1.
  EXPECT_EQ(channel.TraPrint(1, "below"), -1);
  EXPECT_EQ(channel.TraPrint(2, "min"), 0);
  EXPECT_EQ(channel.TraPrint(4, "top"), 0);
  EXPECT_EQ(channel.TraPrint(5, "max"), -1);
  // Printable off silences the stream's channels at their next line.
  EXPECT_EQ(QELSysTraceManagerAddOptionToTrace("STDOUT", 11, 0), 0);
  // Level 3 lies inside the range, so the refusal can come only from option 11. The channel
  // existed before the change, which shows that options reach channels already built.
  EXPECT_EQ(channel.TraPrint(3, "hidden"), -1);
  EXPECT_EQ(QELSysTraceManagerAddOptionToTrace("STDOUT", 11, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " min top");

  // For a code that has a meaning, the stream must exist. The code without meaning below returns 0
  // for the same unknown name.
  EXPECT_EQ(QELSysTraceManagerAddOptionToTrace("NOSUCH", 4, 0), -1);
  EXPECT_EQ(QELSysTraceManagerAddOptionToTrace(nullptr, 4, 0), -1);
  EXPECT_EQ(QELSysTraceManagerAddOptionToTrace("NOSUCH", 7, 0), 0);  // a code without meaning
}

// A channel with a prefix mask of its choosing, as the library's channel kinds set one.
class MaskedChannel : public QELSysVEKTrace {
 public:
  using QELSysVEKTrace::QELSysVEKTrace;
  // Passes its own line options straight to InternalMessagePrint, which takes the arguments as a
  // va_list. The result is held in a variable so that va_end runs before the return.
  int Write(unsigned int mask, int verbosity, const char* format, ...) {
    QELSysTraceLineOptions options;
    options.mask = mask;
    options.verbosity = verbosity;
    options.name = "V";
    options.lineEnd = "\n";
    va_list args;
    va_start(args, format);
    const int result = InternalMessagePrint(&options, format, args);
    va_end(args);
    return result;
  }
};

// Mask bit 4 alone shows a non-zero verbosity as eight hexadecimal digits; the other bits never do.
TEST_F(TraceChannelTest, VerbosityFieldOfThePrefix) {
  Configure("-O V");
  MaskedChannel channel("V");
  // Mask bits add up: 6 is 2 and 4, so the name comes first and the verbosity after it. A
  // verbosity of 0x2A shows as 0000002a, in lower case, unlike the thread field. The space before
  // the text stays even when no field is shown.
  const struct {
    unsigned int mask;
    int verbosity;
    const char* line;  // a regular expression
  } cases[] = {
      {4, 3, R"(\[00000003\] text\n)"},
      {4, 0x2A, R"(\[0000002a\] text\n)"},
      {4, 0, R"( text\n)"},
      {1, 3, R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] text\n)"},
      {2, 3, R"(\[V\] text\n)"},
      {6, 5, R"(\[V\]\[00000005\] text\n)"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(channel.Write(c.mask, c.verbosity, "%s", "text"), 0);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << "mask " << c.mask << ": " << line;
  }
}

TEST_F(TraceChannelTest, DefaultMaximumVerbosityExcludes1024) {
  Configure("-O V");
  QELSysVEKTrace channel("V");
  testing::internal::CaptureStdout();
  // The range without any options starts at 0, and its upper limit is excluded just as a
  // configured one is.
  EXPECT_EQ(channel.TraPrint(0, "zero"), 0);
  EXPECT_EQ(channel.TraPrint(1024, "top"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " zero");
}

TEST_F(TraceChannelTest, InactiveStreamAttachesConfiguredButSilent) {
  Configure("-E -N A");
  QELSysTrace* slot = nullptr;
  QELSysTraceCreate__(&slot, "A");
  ASSERT_NE(slot, nullptr);  // configured, so installed
  // Being configured is enough to fill the slot, even though the channel starts inactive. This
  // differs from a stream silenced through option 11, for which no channel is installed.
  EXPECT_EQ(slot->IsActive(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(slot->Info("quiet"), -1);
  QELSysTraceActivate__(slot, 1);
  EXPECT_EQ(slot->Info("loud"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(" loud\n"), std::string::npos);
  QELSysTraceDestroy__(&slot);
}

TEST_F(TraceChannelTest, AddedStreamsAndNameOwnership) {
  Configure("-E A");
  EXPECT_EQ(QELSysTraceManagerAddStreamTrace("STDOUT", "B", 0, 0), 0);
  // A name belongs to the stream that listed it first.
  EXPECT_EQ(QELSysTraceManagerAddStreamTrace("STDOUT", "A", 0, 0), -1);
  QELSysTrace a("A"), b("B");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The refused listing above has changed nothing: A still writes to the stream that had it first.
  a.Info("to stderr");
  b.Info("to stdout");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("[A]"), std::string::npos);
  EXPECT_EQ(err.find("[B]"), std::string::npos);
  EXPECT_NE(out.find("[B]"), std::string::npos);
}

TEST_F(TraceChannelTest, StreamLimit) {
  // The file streams open under a trace directory of the test's own, removed at the end.
  char dir[] = "/tmp/veksys-trace-limit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Set before the manager is configured and before any file stream is added, so that the files go
  // to the test's own directory.
  setenv("VEKTraceDir", dir, 1);
  struct Cleanup {
    std::string dir;
    // Runs on an early return from a failed assertion too. The manager goes first, so that its
    // streams are finished before their directory is removed; the TearDown that follows finds
    // nothing left to destroy. The error code form of remove_all keeps an exception from leaving
    // the destructor.
    ~Cleanup() {
      QELSysTraceDestroyManager();
      unsetenv("VEKTraceDir");
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  Configure("-E A");
  // "STDOUT_COMMON" and "STDERR" hold two of the 16 stream slots; an option reaches a stream only
  // when it exists.
  for (int i = 0; i < 15; ++i) {
    const std::string name = "file" + std::to_string(i) + ".log";
    QELSysTraceManagerAddStreamTrace(name.c_str(), ("F" + std::to_string(i)).c_str(), 0, 0);
    // Two of the 16 slots are taken, so files 0 to 13 fit and file 14 does not. The result of
    // adding the stream is not looked at; whether the option call finds the stream decides.
    EXPECT_EQ(QELSysTraceManagerAddOptionToTrace(name.c_str(), 4, 1), i < 14 ? 0 : -1) << name;
  }
}

TEST_F(TraceChannelTest, NameLimit) {
  Configure("-E A");
  // "A" is the first of 64 names.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(QELSysTraceManagerAddStreamTrace("STDERR", ("N" + std::to_string(i)).c_str(), 0, 0), i < 63 ? 0 : -1)
        << i;
}

}  // namespace
