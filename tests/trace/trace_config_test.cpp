// Trace configuration from the QELSysTrace variable and from the configuration text handed to
// QELSysTraceCreateManager, each in a fresh probe process, with the lines it writes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/probe.h"
#include "trace/trace_manager.h"

namespace {

using vek::test::ProbeResult;

// Trace files of the probe go to a directory of its own, removed afterwards.
ProbeResult RunTraceProbe(const std::vector<std::string>& args, std::vector<std::string> env) {
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array; afterwards
  // it holds the name of the new directory.
  char pattern[] = "/tmp/vek_trace_probe_XXXXXX";
  const bool made = ::mkdtemp(pattern) != nullptr;
  // env was passed by value, so the extra entry stays out of the caller's list. When no directory
  // could be made, the probe still runs, without this entry and without the removal below.
  if (made) env.push_back(std::string("VEKTraceDir=") + pattern);
  ProbeResult result = vek::test::RunProbe("trace_channel_probe", args, env, {"QELSysTrace", "VEKTraDecDir"});
  std::error_code ignored;
  // The error_code overload does not throw on a failed removal, so the probe's result is still
  // returned.
  if (made) std::filesystem::remove_all(pattern, ignored);
  return result;
}

// The stream without the probe's own "probe:" report lines, and those lines alone.
struct Split {
  std::string trace;
  std::string report;
};

// Cuts the stream into lines, each with its line feed, and appends every line to one of the two
// parts, so the order within a part is kept. "probe:a\nx\nprobe:b\n" gives the report
// "probe:a\nprobe:b\n" and the trace "x\n".
Split SplitStream(const std::string& stream) {
  Split split;
  size_t start = 0;
  while (start < stream.size()) {
    size_t end = stream.find('\n', start);
    // A last line without a line feed runs to the end of the stream. Adding 1 to npos would wrap
    // to 0 and start the loop over for good.
    end = end == std::string::npos ? stream.size() : end + 1;
    const std::string line = stream.substr(start, end - start);
    (line.rfind("probe:", 0) == 0 ? split.report : split.trace) += line;
    start = end;
  }
  return split;
}

// Takes the 16 upper-case hex digits of the thread id from the report. Without such a line the "?"
// ends up in the expected pattern, which then matches no line that carries an id, so the test
// fails there.
std::string ProbeThread(const std::string& report) {
  std::smatch m;
  return std::regex_search(report, m, std::regex("probe:tid=([0-9A-F]{16})")) ? m[1].str() : "?";
}

// The two lines the probe writes through a channel.
std::string ChannelLines(const std::string& name, const std::string& tid) {
  // The probe's time is not known beforehand, so the stamp is matched by shape only. Name and
  // thread id go into the pattern unescaped and must hold no characters special to a regex.
  const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\])";
  return R"(\[I\])" + stamp + R"(\[)" + name + R"(\]\[)" + tid + R"(\] info of )" + name + "\n" + R"(\[E\])" + stamp +
         R"(\[)" + name + R"(\]\[)" + tid + R"(\]\(probe\.cpp : 7\) error 3)" + "\n";
}

// Each value gets its own probe with three channels. Gamma is named by no case, so it must report
// 0 and write nothing. The expected text is built in the order of the probe's arguments, because
// both streams are compared as a whole.
TEST(TraceConfigTest, VariableEnablesNamedChannelsOnTheirStream) {
  struct Case {
    const char* value;
    const char* onStderr;  // channels whose lines go to standard error
    const char* onStdout;
    const char* silent;  // installed, on a stream that does not write
  } const cases[] = {
      {"-E Alpha", "Alpha", "", ""},
      {"-O Beta Alpha", "", "Beta Alpha", ""},
      {"-e --name Alpha Beta", "Alpha Beta", "", ""},
      {"-o --name Beta;-E Alpha", "Alpha", "Beta", ""},
      {"--name Alpha -e -o", "", "Alpha", ""},  // -o wins over -e
      {"-e Alpha", "Alpha", "", ""},            // not an option entry: short form
      // Two --file values: a short form whose "-f" names the file stream "ile".
      {"--file x.log --name Alpha --file y", "", "", "Alpha"},
      {"--file app.log --name Beta", "", "", "Beta"},
  };
  for (const Case& c : cases) {
    const ProbeResult r = RunTraceProbe({"Alpha", "Beta", "Gamma"}, {std::string("QELSysTrace=") + c.value});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Split out = SplitStream(r.out);
    const std::string tid = ProbeThread(out.report);
    std::string expectedErr, expectedOut;
    for (const std::string name : {"Alpha", "Beta", "Gamma"}) {
      // The blanks around both the list and the name make this a whole-word search; an empty list
      // becomes two blanks and contains no name.
      const bool err = (" " + std::string(c.onStderr) + " ").find(" " + name + " ") != std::string::npos;
      // The variable named std does not disturb the std:: on the following lines, because a name
      // before :: is looked up among namespaces and types only.
      const bool std = (" " + std::string(c.onStdout) + " ").find(" " + name + " ") != std::string::npos;
      const bool silent = (" " + std::string(c.silent) + " ").find(" " + name + " ") != std::string::npos;
      // A silent channel still reports 1: it is installed on a stream, though none of its lines
      // reach standard error or standard output.
      EXPECT_NE(out.report.find("probe:" + name + "=" + (err || std || silent ? "1" : "0")), std::string::npos)
          << c.value << " " << name;
      if (err) expectedErr += ChannelLines(name, tid);
      if (std) expectedOut += ChannelLines(name, tid);
    }
    // regex_match has to cover the whole stream, so an extra line fails the case, and an empty
    // pattern accepts only an empty stream.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(expectedErr))) << c.value << "\n" << r.err;
    EXPECT_TRUE(std::regex_match(out.trace, std::regex(expectedOut))) << c.value << "\n" << out.trace;
  }
}

// The short form's calls, recorded instead of building streams.
struct SpecCalls {
  std::string text;
  // The context pointer carries the recorder, since a static callback has no object of its own. A
  // null channel is recorded as "-".
  static int Stream(int mode, const char* stream, const char* channel, void* context) {
    static_cast<SpecCalls*>(context)->text += "stream " + std::to_string(mode) + " " + stream + " " +
                                              (channel != nullptr ? channel : "-") + "\n";
    return 0;
  }
  // Writes one line for each option, such as "option STDERR 8 12", which the test below searches
  // for.
  static int Option(const char* stream, int code, int value, void* context) {
    static_cast<SpecCalls*>(context)->text +=
        "option " + std::string(stream) + " " + std::to_string(code) + " " + std::to_string(value) + "\n";
    return 0;
  }
};

// Levels beyond the range of int must stop at its limits. 4294967297 is 2^32 + 1, so plain
// truncation to 32 bits would give 1 instead of 2147483647.
TEST(TraceConfigTest, OverlongLevelsSaturateInsteadOfSilencingTheStream) {
  const struct {
    const char* spec;
    const char* option;
  } cases[] = {
      {"-E A -L99999999999", "option STDERR 8 2147483647\n"},
      {"-E A -L-99999999999", "option STDERR 8 -2147483648\n"},
      {"-E A -I4294967297", "option STDERR 9 2147483647\n"},
      {"-E A -L12", "option STDERR 8 12\n"},
  };
  for (const auto& c : cases) {
    SpecCalls calls;
    EXPECT_EQ(vek::trace::ParseTraceSpec(c.spec, SpecCalls::Stream, SpecCalls::Option, &calls), 0) << c.spec;
    // The recorded text also holds the stream calls, hence a search instead of a comparison. The
    // line feed that ends each expected option keeps a longer number from matching by its first
    // digits.
    EXPECT_NE(calls.text.find(c.option), std::string::npos) << c.spec << "\n" << calls.text;
  }
}

TEST(TraceConfigTest, WithoutConfigurationNothingIsInstalledOrWritten) {
  const ProbeResult r = RunTraceProbe({"Alpha", "LifeCycle"}, {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Split out = SplitStream(r.out);
  EXPECT_NE(out.report.find("probe:Alpha=0"), std::string::npos);
  EXPECT_NE(out.report.find("probe:LifeCycle=0"), std::string::npos);
  EXPECT_EQ(out.trace, "");
  EXPECT_EQ(r.err, "");
}

// The text names only Beta and the variable only Alpha. Alpha reporting 0 shows that the two
// sources are not merged.
TEST(TraceConfigTest, ConfigurationTextWinsOverTheVariable) {
  const ProbeResult r = RunTraceProbe({"--manager", "-E Beta", "Alpha", "Beta"}, {"QELSysTrace=-E Alpha"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Split out = SplitStream(r.out);
  EXPECT_NE(out.report.find("probe:manager=0 created=1"), std::string::npos) << out.report;
  EXPECT_NE(out.report.find("probe:Alpha=0"), std::string::npos);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(ChannelLines("Beta", ProbeThread(out.report))))) << r.err;
}

// "Beta" alone has no option in front and is no valid configuration, so the variable is used and
// Alpha is installed in place of Beta.
TEST(TraceConfigTest, VariableIsReadWhenTheConfigurationTextFails) {
  const ProbeResult r = RunTraceProbe({"--manager", "Beta", "Alpha", "Beta"}, {"QELSysTrace=-E Alpha"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Split out = SplitStream(r.out);
  EXPECT_NE(out.report.find("probe:Beta=0"), std::string::npos);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(ChannelLines("Alpha", ProbeThread(out.report))))) << r.err;
}

// The long value is 9 + 510 = 519 characters and begins like a valid entry for Alpha, so a value
// cut to a shorter length and then parsed would install the channel and fail the test.
TEST(TraceConfigTest, OverlongOrEmptyVariableConfiguresNothing) {
  for (const std::string value : {std::string(""), "-E Alpha " + std::string(510, 'x')}) {
    const ProbeResult r = RunTraceProbe({"Alpha"}, {"QELSysTrace=" + value});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("probe:Alpha=0"), std::string::npos) << value.size();
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace

namespace {

// The probe does the checking itself; its exit code is the verdict and its standard output
// explains a failure.
TEST(TraceAllocationTest, ManagerThatCannotBeBuiltIsBuiltLater) {
  const ProbeResult r = vek::test::RunProbe("trace_alloc_probe", {"manager"}, {}, {"QELSysTrace"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(TraceAllocationTest, LongMessageWithoutMemoryIsCutTo4095Characters) {
  const ProbeResult r = vek::test::RunProbe("trace_alloc_probe", {"message"}, {}, {"QELSysTrace"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The bracketed fields of the prefix follow each other without blanks, so the first "] " marks
  // the start of the message.
  const size_t space = r.err.find("] ");
  // This must stop the test: npos + 2 wraps to 1, and the next line would compare the wrong part
  // of the text.
  ASSERT_NE(space, std::string::npos) << r.err;
  // The cut applies to the message alone; the line feed still follows the 4095 characters.
  EXPECT_EQ(r.err.substr(space + 2), std::string(4095, 'm') + "\n");
}

}  // namespace
