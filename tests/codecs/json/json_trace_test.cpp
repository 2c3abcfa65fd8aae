// The reader's and the tokenizer's lines on the "QELSysJSON" trace channel, seen on standard error
// of a child process whose QELSysTrace variable enables that channel, or leaves it out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

using vek::test::ProbeResult;

ProbeResult RunJsonProbe(const std::string& mode, const std::string& text, bool enabled) {
  std::vector<std::string> env;
  if (enabled) env.push_back("QELSysTrace=-E QELSysJSON");
  return vek::test::RunProbe("json_trace_probe", {mode, text}, env, {"QELSysTrace", "VEKTraDecDir"});
}

std::string ProbeThread(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("probe:tid=([0-9A-F]{16})")) ? m[1].str() : "?";
}

std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The pattern of the trace lines at the given level ('I' or 'E') with these messages; error lines
// carry a source position.
std::string Lines(char level, const std::string& tid, const std::vector<std::string>& messages) {
  const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\])";
  std::string pattern;
  for (const std::string& message : messages) {
    pattern += std::string(R"(\[)") + level + R"(\])" + stamp + R"(\[QELSysJSON\]\[)" + tid + R"(\])";
    if (level == 'E') pattern += R"(\([^ ]+\.cpp : \d+\))";
    pattern += " " + Escaped(message) + "\n";
  }
  return pattern;
}

TEST(JsonTrace, ScanningErrorsWriteTheErrorLineWithThePosition) {
  struct Case {
    const char* mode;
    const char* text;
    const char* hr;
    const char* message;  // null: no line, the form passes no channel
  } const cases[] = {
      {"tokenize", "[1, 2}", "probe:hr=80004005", "JSON parsing error at position 5"},
      {"tokenize", "[\"abc", "probe:hr=80004005", "JSON parsing error at position 1"},
      {"tokenize", "{\"a\":[1]", "probe:hr=80004005", "JSON parsing error at position 8"},
      {"walk", "[1, 2}", "probe:hr=80004005", "JSON parsing error at position 5"},
      {"tokenize-unbounded", "[1, 2}", "probe:hr=80004005", nullptr},
      // The document's own parses report their failures only by result.
      {"load", "[1, 2}", "probe:hr=80004005", nullptr},
      {"load", "[\"abc", "probe:hr=80004003", nullptr},
  };
  for (const Case& c : cases) {
    const ProbeResult r = RunJsonProbe(c.mode, c.text, true);
    ASSERT_EQ(r.exitCode, 0) << c.mode << " " << c.text;
    EXPECT_NE(r.out.find(c.hr), std::string::npos) << c.mode << " " << c.text << "\n" << r.out;
    const std::string expected = c.message != nullptr ? Lines('E', ProbeThread(r.out), {c.message}) : "";
    EXPECT_TRUE(std::regex_match(r.err, std::regex(expected))) << c.mode << " " << c.text << "\n" << r.err;
  }
}

TEST(JsonTrace, WalksWriteTheirInformationLines) {
  const std::string text = "{\"k\":[1,2.5,\"s\\n\",true,false,null],\"e\":{}}";
  struct Case {
    const char* mode;
    std::vector<std::string> lines;
  } const cases[] = {
      // Building a tree also names the keys and strings, as written in the text.
      {"load",
       {"JSON Object begin", "  JSON Pair string 'k'", "JSON Array begin", "JSON Integer primitive '1'",
        "JSON Double primitive '2.500000'", "JSON String 's\\n'", "JSON Boolean primitive 'true'",
        "JSON Boolean primitive 'false'", "JSON primitive Null", "JSON Array end", "  JSON Pair string 'e'",
        "JSON Object begin", "JSON Object end", "JSON Object end"}},
      {"traverse",
       {"JSON Object begin", "JSON Array begin", "JSON Integer primitive '1'", "JSON Double primitive '2.500000'",
        "JSON Boolean primitive 'true'", "JSON Boolean primitive 'false'", "JSON primitive Null", "JSON Array end",
        "JSON Object begin", "JSON Object end", "JSON Object end"}},
  };
  // Blanks around the members, which change no line, put the numbers where the scan reads them.
  const std::string blanks(40, ' ');
  const std::string spaced = "{" + blanks + text.substr(1, text.size() - 2) + blanks + "}";
  for (const std::string& t : {text, spaced}) {
    for (const Case& c : cases) {
      const ProbeResult r = RunJsonProbe(c.mode, t, true);
      ASSERT_EQ(r.exitCode, 0) << c.mode;
      EXPECT_NE(r.out.find("probe:hr=00000000"), std::string::npos) << c.mode << "\n" << r.out;
      EXPECT_TRUE(std::regex_match(r.err, std::regex(Lines('I', ProbeThread(r.out), c.lines)))) << c.mode << "\n"
                                                                                                << r.err;
    }
  }
}

TEST(JsonTrace, NothingIsWrittenWhileTheChannelIsNotConfigured) {
  struct Case {
    const char* mode;
    const char* text;
  } const cases[] = {
      {"tokenize", "[1, 2}"}, {"walk", "[1, 2}"}, {"load", "{\"k\":[1,\"s\"]}"}, {"traverse", "{\"k\":[1,\"s\"]}"}};
  for (const Case& c : cases) {
    const ProbeResult r = RunJsonProbe(c.mode, c.text, false);
    ASSERT_EQ(r.exitCode, 0) << c.mode;
    EXPECT_NE(r.out.find("probe:hr="), std::string::npos) << c.mode;
    EXPECT_EQ(r.err, "") << c.mode;
  }
}

}  // namespace
