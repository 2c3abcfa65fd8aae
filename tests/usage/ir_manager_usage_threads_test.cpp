// ctest-labels: concurrency
// IR usage recorders on several threads at once: the channel is published once, every event of
// the process gets a number of its own, and each line stays whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;

// Eight threads, each with its own recorder, end 25 events apiece in scheduled mode. Shared
// numbering has to hand out 1 to 200 without a gap or a repeat.
TEST(IRManagerUsageThreads, EveryEventOfTheProcessGetsItsOwnNumber) {
  std::string pattern = (fs::temp_directory_path() / "ir_usage_threads_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const vek::test::ProbeResult r = vek::test::RunProbe(
      "ir_manager_usage_probe", {"threads"},
      {"VEKTraceDir=" + dir.string(), "QELSysIRManagerUsageForceActivation=1", "QELSysIRManagerUsageForceScheduling=1"},
      {"VEKSysStatSeparator", "VEKDevelopmentStage", "QELSysTrace", "VEKTraDecDir"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<int, int> begins, ends;  // event number -> lines seen
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() != "stats_usage.log") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      // If the tag is missing, the inner search yields npos, the outer one then finds nothing
      // either, and the assertion below reports the line.
      const size_t at = line.find("] ", line.find("[USAGE_STATS]"));
      ASSERT_NE(at, std::string::npos) << line;
      const std::string message = line.substr(at + 2);
      if (message.starts_with("bevt=")) {
        // stoi stops at the first character that is no digit, so "12:them=..." counts as event 12.
        ++begins[std::stoi(message.substr(5))];
        // A line cut short or mixed with another thread's output would lose this ending.
        EXPECT_TRUE(message.ends_with(":tenant=on_premise")) << message;
      } else {
        ASSERT_TRUE(message.starts_with("eevt=")) << message;
        ++ends[std::stoi(message.substr(5))];
        // The probe's clock is fixed and this mode never advances it, hence elps=0 throughout.
        EXPECT_TRUE(message.ends_with(":k=v:elps=0")) << message;
      }
    }
  }
  fs::remove_all(dir);
  // These factors repeat kThreads and kEventsPerThread of the probe and must change with them.
  constexpr int kEvents = 8 * 25;
  ASSERT_EQ(begins.size(), size_t(kEvents));
  ASSERT_EQ(ends.size(), size_t(kEvents));
  // 200 different numbers with 1 as the lowest and 200 as the highest leave no room for a gap.
  EXPECT_EQ(begins.begin()->first, 1);
  EXPECT_EQ(begins.rbegin()->first, kEvents);
  for (const auto& [number, count] : begins) EXPECT_EQ(count, 1) << number;
  for (const auto& [number, count] : ends) EXPECT_EQ(count, 1) << number;
}

}  // namespace
