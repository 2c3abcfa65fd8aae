// The "QELSysPath" channel's lines for failed UTF-8 builds, seen on standard error of a child
// process whose QELSysTrace variable enables that channel, or leaves it out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/probe.h"

namespace {

// The probe runs twice with the same arguments, once with the channel enabled and once with both
// variables taken out of its environment. Any difference on standard error therefore comes from
// the environment alone.
TEST(PathTrace, FailedUtf8BuildsWriteTheirLine) {
  // Five arguments give five result lines in this order. The first four fail and the last, C:\ok,
  // succeeds, so four trace lines are expected.
  const std::vector<std::string> args{"-", "", "bad", "C:", "C:\\ok"};
  const vek::test::ProbeResult r =
      vek::test::RunProbe("path_trace_probe", args, {"QELSysTrace=-E QELSysPath"}, {"VEKTraDecDir"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("probe:hr=80004005\nprobe:hr=80070057\nprobe:hr=80070057\nprobe:hr=80004005\nprobe:hr=00000000\n"),
            std::string::npos)
      << r.out;
  std::smatch m;
  // The probe prints its own thread number, which goes into the pattern, so a line written under
  // another thread number does not match.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("probe:tid=([0-9A-F]{16})")));
  const std::string prefix =
      R"(\[I\]\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\]\[QELSysPath\]\[)" + m[1].str() + R"(\] )";
  const std::string expected = prefix + R"(BuildFromUTF8 Failed : Path is \(null\)\n)" + prefix +
                               R"(BuildFromUTF8 Failed : Path is \(null\)\n)" + prefix +
                               R"(BuildFromUTF8 Failed : Path is \(null\)\n)" + prefix +
                               R"(BuildFromUTF8 Failed : Path is C:\n)";
  // regex_match has to cover the whole of standard error, so one extra line, for example for the
  // successful build, fails here.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(expected))) << r.err;

  const vek::test::ProbeResult quiet = vek::test::RunProbe("path_trace_probe", args, {}, {"QELSysTrace", "VEKTraDecDir"});
  ASSERT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
