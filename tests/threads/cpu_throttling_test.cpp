// The execution-speed throttling policy and its "[QELCpuMgt] " log, the system entry points it
// resolves, and the CPU sets read from sysfs.
#include <sched.h>
#include <sys/stat.h>

#include <veksys/cpuresource.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/system/cpu_sets.h"
#include "platform/system/errors.h"
#include "platform/system/system_entries.h"
#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"

namespace {

using vek::platform::PowerThrottlingState;
using vek::platform::SystemEntryPoint;

// Reads the file byte for byte. A file that cannot be opened yields an empty string, because the
// stream iterator then starts at its end, so a missing log shows up as a failed comparison with
// the expected text.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first processors of this process's affinity mask.
std::vector<int> AffinityCpus(size_t wanted) {
  // Scans processor numbers upwards and stops once enough are found, so the result is ascending
  // and may be shorter than wanted. If the mask cannot be read the list is empty, and callers have
  // to check the size before indexing.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < wanted; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// A sysfs cpu tree with one directory per processor and the files given ("" leaves a file out).
struct FakeCpu {
  // Each field is the text of one file as sysfs would show it, without the final newline that
  // WriteFile adds.
  std::string capacity;
  std::string maxFrequency;
  std::string siblings;
};

void WriteFile(const std::string& path, const std::string& text) {
  // An empty text creates no file at all, which is not the same as an empty file: this is how a
  // case describes a processor whose attribute is missing.
  if (text.empty()) return;
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // anything reads the tree.
  std::ofstream(path) << text << "\n";
}

// The two vectors run in parallel: files[i] describes processor cpus[i], so files must be at least
// as long as cpus. Directories carry the real processor numbers, and root must already exist
// because mkdir creates a single level.
void MakeTree(const std::string& root, const std::vector<int>& cpus, const std::vector<FakeCpu>& files) {
  for (size_t i = 0; i < cpus.size(); ++i) {
    const std::string dir = root + "/cpu" + std::to_string(cpus[i]);
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/cpufreq").c_str(), 0700);
    ::mkdir((dir + "/topology").c_str(), 0700);
    WriteFile(dir + "/cpu_capacity", files[i].capacity);
    WriteFile(dir + "/cpufreq/cpuinfo_max_freq", files[i].maxFrequency);
    WriteFile(dir + "/topology/thread_siblings_list", files[i].siblings);
  }
}

// Uses two processors the process may really run on, since the listing is compared with the
// numbers taken from its affinity mask. The topology root is process-wide state, so tests of this
// fixture must not run at the same time in one process.
class CpuSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpus_ = AffinityCpus(2);
    // Skipping here keeps the test bodies from running, so they can index cpus_[0] and cpus_[1]
    // without checking. TearDown still runs after a skip.
    if (cpus_.size() < 2) GTEST_SKIP() << "needs two processors";
  }
  // The root set by a test names a directory owned by an FsTempDir that has gone out of scope by
  // now. It is reset so that later tests, such as the one listing the real machine, do not look
  // there.
  void TearDown() override { vek::platform::SetCpuTopologyRootForTest(nullptr); }
  std::vector<int> cpus_;
};

TEST_F(CpuSetsTest, EfficiencyClassesRankCapacityThenFrequency) {
  // Classes count up from 0 for the weakest. Capacities of 1024 and 512 give 1 and 0. Equal
  // capacities give 0 and 0 even though the frequencies differ, so frequency does not break a tie.
  // When one capacity is missing, both processors are ranked by frequency: 2000000 against 3500000
  // gives 0 and 1, and the 1024 of the first is ignored.
  struct Case {
    const char* what;
    FakeCpu first, second;
    int firstClass, secondClass;
    bool heterogeneous;
  } cases[] = {
      {"capacities differ", {"1024", "", ""}, {"512", "", ""}, 1, 0, true},
      {"capacities equal", {"1024", "3000000", ""}, {"1024", "2000000", ""}, 0, 0, false},
      {"one capacity missing: frequencies", {"1024", "2000000", ""}, {"", "3500000", ""}, 0, 1, true},
      {"nothing known", {"", "", ""}, {"", "", ""}, 0, 0, false},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so a file left out by this case cannot be found from the one
    // before.
    vektest::FsTempDir root;
    MakeTree(root.Native(), cpus_, {c.first, c.second});
    vek::platform::SetCpuTopologyRootForTest(root.Native().c_str());
    const auto sets = vek::platform::ProcessCpuSets();
    // The tree describes two processors, so two entries are expected even if the affinity mask
    // holds more. This has to be an ASSERT because the entries are indexed next.
    ASSERT_EQ(sets.size(), 2u) << c.what;
    EXPECT_EQ(sets[0].cpu, static_cast<DWORD>(cpus_[0])) << c.what;
    EXPECT_EQ(sets[0].efficiencyClass, c.firstClass) << c.what;
    EXPECT_EQ(sets[1].efficiencyClass, c.secondClass) << c.what;
    EXPECT_EQ(HasProcHeterogeneousCores(), c.heterogeneous) << c.what;
  }
}

TEST_F(CpuSetsTest, HeterogeneousCoresAreLoggedOnePerProcessor) {
  vektest::FsTempDir root;
  const std::string first = std::to_string(cpus_[0]);
  // The first processor lists only itself as sibling, the second lists both. This makes the two
  // index values of the second log line differ.
  MakeTree(root.Native(), cpus_, {{"1024", "", first}, {"446", "", first + "," + std::to_string(cpus_[1])}});
  // The child sets the root in its own process, so this process keeps its topology root. With the
  // log on standard output, its lines and the probe's own answer arrive in one text and their
  // order is checked too.
  auto r = vek::test::RunProbe("cpu_throttling_probe", {"cores", root.Native()}, {"QELCpuMgt_Trace=STDOUT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The id is 256 plus the processor number, and Index holds the processor and the first of its
  // siblings, both modulo 64. With processors 0 and 1 the lines end in Index[0,0] and Index[1,0];
  // processor 70 would be shown as 6.
  const std::string expected = "[QELCpuMgt] CpuId: " + std::to_string(256 + cpus_[0]) + ", EfficiencyClass: 1, Index[" +
                               std::to_string(cpus_[0] % 64) + "," + std::to_string(cpus_[0] % 64) + "]\n" +
                               "[QELCpuMgt] CpuId: " + std::to_string(256 + cpus_[1]) + ", EfficiencyClass: 0, Index[" +
                               std::to_string(cpus_[1] % 64) + "," + std::to_string(cpus_[0] % 64) + "]\n" +
                               "heterogeneous=1\n";
  EXPECT_EQ(r.out, expected);
}

TEST(CpuSets, TheRealMachineListsEveryProcessorOfTheProcess) {
  // No root is set here, so the machine's own topology is read, and no processor of the affinity
  // mask may be dropped or listed twice.
  EXPECT_EQ(static_cast<int>(vek::platform::ProcessCpuSets().size()), vek::platform::AffinityProcessorCount());
  EXPECT_GE(vek::platform::AffinityProcessorCount(), 1);
}

TEST(SystemEntries, OnlyTheStandInsResolve) {
  // The module name matches in upper or lower case and with or without ".dll". The function name
  // must match exactly, which is why "getprocessinformation" is among the missing ones below.
  EXPECT_NE(SystemEntryPoint("kernel32.dll", "GetProcessInformation"), nullptr);
  EXPECT_NE(SystemEntryPoint("KERNEL32.DLL", "SetThreadInformation"), nullptr);
  EXPECT_NE(SystemEntryPoint("Kernel32", "GetSystemCpuSetInformation"), nullptr);
  struct Missing {
    const char* module;
    const char* name;
  } missing[] = {{"ntdll.dll", "RtlGetVersion"}, {"kernel32.dll", "getprocessinformation"},
                 {"user32.dll", "SetProcessInformation"}, {nullptr, "SetProcessInformation"}, {"kernel32.dll", nullptr}};
  for (const Missing& m : missing) {
    // Cleared before each lookup, so the 127 must come from this call and cannot be left over from
    // the previous one.
    vek::platform::SetLastError(0);
    EXPECT_EQ(SystemEntryPoint(m.module, m.name), nullptr) << (m.name ? m.name : "(null)");
    EXPECT_EQ(vek::platform::GetLastError(), 127u);
  }
}

TEST(SystemEntries, ThrottlingStateIsKeptAndChecked) {
  auto get = reinterpret_cast<vek::platform::InformationFn>(SystemEntryPoint("kernel32", "GetProcessInformation"));
  auto set = reinterpret_cast<vek::platform::InformationFn>(SystemEntryPoint("kernel32", "SetProcessInformation"));
  auto thread = reinterpret_cast<vek::platform::InformationFn>(SystemEntryPoint("kernel32", "SetThreadInformation"));
  void* const process = vek::platform::kCurrentProcessHandle;
  // The fields are the version, the control mask and the state mask. The control mask selects the
  // bit to decide on and the state mask gives its value, so both records control bit 1, and only
  // the first sets it.
  PowerThrottlingState on{1, 1, 1}, off{1, 1, 0};
  ASSERT_TRUE(set(process, 4, &on, sizeof on));
  // The version has to be filled in before the query, which refuses other versions. The masks
  // start at 0, so the ones read back can only come from the call.
  PowerThrottlingState state{1, 0, 0};
  ASSERT_TRUE(get(process, 4, &state, sizeof state));
  EXPECT_EQ(state.controlMask, 1u);
  EXPECT_EQ(state.stateMask, 1u);
  ASSERT_TRUE(set(process, 4, &off, sizeof off));
  ASSERT_TRUE(get(process, 4, &state, sizeof state));
  EXPECT_EQ(state.stateMask, 0u);
  EXPECT_TRUE(thread(vek::platform::kCurrentThreadHandle, 3, &off, sizeof off));

  // Each record breaks a single rule: another version, a state bit that the control mask does not
  // select, and a control mask of 3, which adds a bit beyond the accepted 1.
  PowerThrottlingState badVersion{2, 1, 0}, stateOutsideControl{1, 0, 1}, unknownBit{1, 3, 0};
  // Each row is a valid call with one thing changed, so the error points at that thing: 6 for a
  // handle that is not the current process or thread, 87 for a wrong class, size or record. Class
  // 4 belongs to processes and 3 to threads, and swapping them fails.
  struct Case {
    const char* what;
    vek::platform::InformationFn fn;
    void* handle;
    int informationClass;
    void* record;
    DWORD size;
    DWORD error;
  } cases[] = {
      {"other process", set, nullptr, 4, &off, 12, 6},
      {"get, other process", get, reinterpret_cast<void*>(0x40), 4, &state, 12, 6},
      {"null thread", thread, nullptr, 3, &off, 12, 6},
      {"process class for a thread", thread, vek::platform::kCurrentThreadHandle, 4, &off, 12, 87},
      {"thread class for the process", set, process, 3, &off, 12, 87},
      {"short record", set, process, 4, &off, 8, 87},
      {"no record", set, process, 4, nullptr, 12, 87},
      {"version 2", set, process, 4, &badVersion, 12, 87},
      {"get, version 2", get, process, 4, &badVersion, 12, 87},
      {"state outside the control mask", set, process, 4, &stateOutsideControl, 12, 87},
      {"unknown control bit", thread, vek::platform::kCurrentThreadHandle, 3, &unknownBit, 12, 87},
  };
  for (const Case& c : cases) {
    vek::platform::SetLastError(0);
    EXPECT_FALSE(c.fn(c.handle, c.informationClass, c.record, c.size)) << c.what;
    EXPECT_EQ(vek::platform::GetLastError(), c.error) << c.what;
  }
}

TEST(SystemEntries, CpuSetListingAsksForItsLength) {
  auto list = reinterpret_cast<vek::platform::SystemCpuSetInformationFn>(
      SystemEntryPoint("kernel32.dll", "GetSystemCpuSetInformation"));
  ULONG length = 0;
  // With no buffer the call fails but stores the length it needs, which sizes the vector below.
  EXPECT_FALSE(list(nullptr, 0, &length, vek::platform::kCurrentProcessHandle, 0));
  EXPECT_EQ(vek::platform::GetLastError(), 122u);
  const auto count = static_cast<size_t>(vek::platform::AffinityProcessorCount());
  ASSERT_EQ(length, count * sizeof(vek::platform::SystemCpuSetInformation));
  std::vector<vek::platform::SystemCpuSetInformation> entries(count);
  // One byte too few is refused as well. The length must still hold the full size afterwards,
  // since the next call passes it on.
  EXPECT_FALSE(list(entries.data(), length - 1, &length, nullptr, 0));
  ASSERT_TRUE(list(entries.data(), length, &length, nullptr, 0));
  for (const auto& e : entries) {
    EXPECT_EQ(e.size, 32u);
    EXPECT_EQ(e.type, 0u);
    EXPECT_GE(e.id, 256u);
  }
  // The calls above pass the current process handle or null and get past the handle check; another
  // handle is refused with 6 although the buffer is large enough.
  EXPECT_FALSE(list(entries.data(), length, &length, reinterpret_cast<void*>(0x40), 0));
  EXPECT_EQ(vek::platform::GetLastError(), 6u);
}

// The log lines of the policy for one environment, as the probe writes them to standard error.
TEST(ThrottlingPolicy, ModesWriteTheirSteps) {
  // The mode line is written once and only when the variable is read; the state line and the
  // action line follow for each of the two calls. Mode 2 therefore gives five lines: mode, state,
  // process, state, process.
  const std::string mode = "[QELCpuMgt] QELExecutionSpeedThrottlingMode=";
  const std::string state = "[QELCpuMgt] Process current EXECUTION_SPEED throttling state: OFF\n";
  const std::string process = "[QELCpuMgt] Turn EXECUTION_SPEED throttling OFF for the whole process.\n";
  const std::string thread = "[QELCpuMgt] Turn EXECUTION_SPEED throttling OFF for the main thread only.\n";
  const std::string leave = "[QELCpuMgt] Leave EXECUTION_SPEED throttling policy to its current value.\n";
  // Only 1 and 2 switch throttling off; other values leave the policy alone but are still logged.
  // Parsing skips leading blanks and stops at the first non-digit, so " 2x" is 2 and "two" is 0.
  // Both -1 and 99999999999 end as 4294967295, the first by wrapping and the second by stopping at
  // the maximum.
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string expected;  // for the two calls of the probe; the mode is read and logged once
  } cases[] = {
      {"whole process", {"QELExecutionSpeedThrottlingMode=2"}, mode + "2\n" + state + process + state + process},
      {"main thread", {"QELExecutionSpeedThrottlingMode=1"}, mode + "1\n" + state + thread + state + thread},
      {"another mode", {"QELExecutionSpeedThrottlingMode=7"}, mode + "7\n" + state + leave + state + leave},
      {"negative wraps as a 32-bit unsigned long", {"QELExecutionSpeedThrottlingMode=-1"},
       mode + "4294967295\n" + state + leave + state + leave},
      {"too large", {"QELExecutionSpeedThrottlingMode=99999999999"}, mode + "4294967295\n" + state + leave + state + leave},
      {"not a number", {"QELExecutionSpeedThrottlingMode=two"}, mode + "0\n" + state + leave + state + leave},
      {"digits then text", {"QELExecutionSpeedThrottlingMode= 2x"}, mode + "2\n" + state + process + state + process},
      {"left to its default", {"QELProcessPowerThrottling_LeaveDefault="}, state + leave + state + leave},
      {"unset: no Windows version to ask", {}, state + leave + state + leave},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("QELCpuMgt_Trace=STDERR");
    // The last row holds only if neither mode variable reaches the child from the environment the
    // tests run in, so both are named here.
    auto r = vek::test::RunProbe("cpu_throttling_probe", {"apply"}, env,
                                 {"QELExecutionSpeedThrottlingMode", "QELProcessPowerThrottling_LeaveDefault"});
    ASSERT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.err, c.expected) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

TEST(ThrottlingPolicy, LogGoesWhereQELCpuMgtTraceSays) {
  const std::string expected = "[QELCpuMgt] QELExecutionSpeedThrottlingMode=7\n"
                               "[QELCpuMgt] Process current EXECUTION_SPEED throttling state: OFF\n"
                               "[QELCpuMgt] Leave EXECUTION_SPEED throttling policy to its current value.\n";
  // Everything after the first newline is the state and action lines. Appending them gives the
  // five lines of two calls, with the mode line once.
  const std::string twice = expected + expected.substr(expected.find('\n') + 1);
  auto out = vek::test::RunProbe("cpu_throttling_probe", {"apply"},
                                 {"QELExecutionSpeedThrottlingMode=7", "QELCpuMgt_Trace=STDOUT"});
  EXPECT_EQ(out.out, twice);
  EXPECT_EQ(out.err, "");
  // Without a trace variable nothing is written; joining both streams checks them together.
  auto none = vek::test::RunProbe("cpu_throttling_probe", {"apply"}, {"QELExecutionSpeedThrottlingMode=7"},
                                  {"QELCpuMgt_Trace"});
  EXPECT_EQ(none.out + none.err, "");

  // Only the exact words name the standard streams: "stderr" is a file, truncated when opened.
  vektest::FsTempDir dir;
  std::ofstream(dir.Native("stderr")) << "old text that goes\n";
  // The directory argument makes the probe change into it first, so the relative name "stderr"
  // lands in the temporary directory.
  auto file = vek::test::RunProbe("cpu_throttling_probe", {"apply", dir.Native()},
                                  {"QELExecutionSpeedThrottlingMode=7", "QELCpuMgt_Trace=stderr"});
  ASSERT_EQ(file.exitCode, 0);
  EXPECT_EQ(file.err, "");
  // Opening truncates, so finding both calls' lines also shows that the file is opened once: a
  // second opening would have wiped the first three lines.
  EXPECT_EQ(Contents(dir.Native("stderr")), twice);
  auto path = vek::test::RunProbe("cpu_throttling_probe", {"apply"},
                                  {"QELExecutionSpeedThrottlingMode=7", "QELCpuMgt_Trace=" + dir.Native("cpu.log")});
  EXPECT_EQ(Contents(dir.Native("cpu.log")), twice);
}

}  // namespace
