// The stack-trace objects and functions: the switches (one process per row), capture of the
// calling thread, of a signal's context and through a late library, the address walk and its
// decoding, the printing of frame ranges and the module list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/probe.h"
#include "tests/trace/stack_trace_support.h"
#include "veksys/stacktrace.h"

namespace {

using vek::test::DecodedStart;
using vek::test::SourcePositionsOf;

// Three known frames, so the printed ranges can be checked exactly.
class FixedTrace : public VEKBasicStackTrace {
 public:
  int GetTrace(EXCEPTION_POINTERS*) override { return GetTrace(); }
  int GetTrace() override {
    m_depth = 3;
    for (int i = 0; i < 3; ++i) {
      m_frames[i].pc = 0xA0u + unsigned(i);
      std::snprintf(m_frames[i].name, sizeof m_frames[i].name, "f%d", i);
    }
    return m_depth;
  }
};

std::string Printed(const VEKBasicStackTrace& trace, int first, int last) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  trace.Print(stream, first, last);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST(StackTrace, PrintClampsTheRangeAndUsesTheWindowsPointerForm) {
  FixedTrace trace;
  EXPECT_EQ(Printed(trace, 0, 0), "");
  trace.GetTrace();
  const std::string all =
      "pc:0x00000000000000A0 in f0\npc:0x00000000000000A1 in f1\npc:0x00000000000000A2 in f2\n";
  struct Case {
    int first;
    int last;
    std::string want;
  } cases[] = {{0, 0, all},
               {-1, 9, all},
               {1, 2, "pc:0x00000000000000A1 in f1\n"},
               {4, 2, "pc:0x00000000000000A0 in f0\npc:0x00000000000000A1 in f1\n"},
               {2, 1, "pc:0x00000000000000A2 in f2\n"}};
  for (const Case& c : cases) EXPECT_EQ(Printed(trace, c.first, c.last), c.want) << c.first << ".." << c.last;
}

TEST(StackTrace, CapturesTheCallingThread) {
  VEKStackTrace trace;
  EXPECT_EQ(trace.GetDepth(), 0);
  const int depth = trace.GetTrace();
  EXPECT_GT(depth, 1);
  EXPECT_LE(depth, VEKBasicStackTrace::kMaxFrames);
  EXPECT_EQ(trace.GetDepth(), depth);
  const std::string out = Printed(trace, 0, 0);
  EXPECT_EQ(out.rfind("pc:0x", 0), 0u);
  EXPECT_EQ(out.find("VEKStackTrace::GetTrace"), std::string::npos);  // the capture itself is left out
  const VEKStackTrace copy(trace);
  EXPECT_EQ(Printed(copy, 0, 0), out);
}

// Every switch of the stack traces, so that each row starts from a clean environment.
const std::vector<std::string> kSwitches = {"ReplayPurify",  "VEKStackTraceActivated", "VEKStackTraceDisabled",
                                            "VEKStackTraceDebug", "GXR_HBV_IN", "VEKStackTraceLoadAllSymbols",
                                            "_NT_SYMBOL_PATH", "VEKDLLPath"};

TEST(StackTraceSettings, EachRowOfTheSwitchesInItsOwnProcess) {
  struct Row {
    std::vector<std::string> env;
    bool on;
    bool diagnostics;
  } const rows[] = {
      {{}, true, false},
      {{"VEKStackTraceDisabled=1"}, false, false},
      {{"VEKStackTraceActivated=1", "VEKStackTraceDisabled=1"}, false, false},
      {{"ReplayPurify=1"}, false, false},
      {{"ReplayPurify=1", "VEKStackTraceActivated=1"}, true, true},
      {{"VEKStackTraceDebug=1"}, true, true},
      {{"VEKStackTraceDebug=1", "GXR_HBV_IN=1"}, true, false},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const auto& e : row.env) label += e + " ";
    const vek::test::ProbeResult r = vek::test::RunProbe("stack_trace_probe", {"capture"}, row.env, kSwitches);
    ASSERT_EQ(r.exitCode, 0) << label << r.err;
    if (row.on) {
      EXPECT_NE(r.out.find("depth="), std::string::npos) << label;
      EXPECT_EQ(r.out.find("depth=0"), std::string::npos) << label << r.out;
    } else {
      EXPECT_EQ(r.out, "depth=0 getdepth=0\n") << label;
    }
    EXPECT_EQ(r.err.find("StkDbg:") != std::string::npos, row.diagnostics) << label << r.err;
    if (row.diagnostics) {
      EXPECT_NE(r.err.find("StkDbg:Found depth="), std::string::npos) << label;
      EXPECT_NE(r.err.find("StkDbg:starting symbolic analysis - dll inquiry\n"), std::string::npos) << label;
    }
  }
}

TEST(StackTraceSettings, TheSymbolPathIsReportedAndLeftInTheEnvironment) {
  const vek::test::ProbeResult r = vek::test::RunProbe(
      "stack_trace_probe", {"capture"}, {"VEKStackTraceDebug=1", "VEKDLLPath=/opt/symbols"}, kSwitches);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("StkDbg:Set _NT_SYMBOL_PATH=/opt/symbols\n", 0), 0u) << r.err;
  const vek::test::ProbeResult none =
      vek::test::RunProbe("stack_trace_probe", {"capture"}, {"VEKStackTraceDebug=1"}, kSwitches);
  EXPECT_EQ(none.err.rfind("StkDbg:_NT_SYMBOL_PATH=NULL\n", 0), 0u) << none.err;
}

[[gnu::noipa]] int RecurseThenCapture(int n, VEKStackTrace& trace) {
  if (n == 0) return trace.GetTrace();
  volatile int keep = n;  // read after the call: no tail call, every level keeps its frame
  const int depth = RecurseThenCapture(n - 1, trace);
  return depth + (keep - n);
}

TEST(StackTrace, ADeepRecursionKeepsTheInnermostFramesWithSourcePositions) {
  VEKStackTrace trace;
  ASSERT_EQ(RecurseThenCapture(100, trace), VEKBasicStackTrace::kMaxFrames);
  ASSERT_EQ(trace.GetDepth(), VEKBasicStackTrace::kMaxFrames);
  const std::regex position(SourcePositionsOf(reinterpret_cast<void*>(&RecurseThenCapture))
                                ? R"(RecurseThenCapture\(int, VEKStackTrace&\)<stack_trace_test\.cpp:\d{5}>$)"
                                : R"(^\(anonymous namespace\)::RecurseThenCapture\(int, VEKStackTrace&\)$)");
  char name[128];
  for (int i = 0; i < VEKBasicStackTrace::kMaxFrames; ++i) {
    trace.Read(i, name, sizeof name);
    EXPECT_TRUE(std::regex_search(name, position)) << i << ": " << name;
  }
}

// Named past the 63 characters of a cut even without a source position after the name.
[[gnu::noipa]] int CaptureThroughAFunctionNamedLongerThanTheCut(VEKStackTrace& trace) {
  volatile int keep = 0;
  return trace.GetTrace() + keep;
}

TEST(StackTrace, ReadCutsTheNameToTheGivenOrNegativeSize) {
  VEKStackTrace trace;
  CaptureThroughAFunctionNamedLongerThanTheCut(trace);
  char full[128];
  trace.Read(0, full, sizeof full);
  ASSERT_GT(std::strlen(full), 63u);
  struct Case {
    int size;
    size_t length;
  } const cases[] = {{-10, 9}, {-100, 63}, {-64, 63}, {20, 19}, {128, std::strlen(full)}};
  for (const Case& c : cases) {
    char buffer[200];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(trace.Read(0, buffer, c.size), trace.GetDepth());
    EXPECT_EQ(std::strlen(buffer), c.length) << c.size;
    EXPECT_EQ(std::string(buffer), std::string(full, c.length)) << c.size;
    EXPECT_EQ(buffer[c.length + 1], 'x') << c.size;
  }
  char buffer[16] = "unchanged";
  trace.Read(-1, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "unchanged");
  trace.Read(trace.GetDepth(), buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

// Eight known frames, for the ranges that reach past the first and the last.
class EightFrames : public VEKBasicStackTrace {
 public:
  int GetTrace(EXCEPTION_POINTERS*) override { return GetTrace(); }
  int GetTrace() override {
    m_depth = 8;
    for (int i = 0; i < 8; ++i) {
      m_frames[i].pc = 0x100u + unsigned(i);
      std::snprintf(m_frames[i].name, sizeof m_frames[i].name, "f%d", i);
      std::snprintf(m_frames[i].plainName, sizeof m_frames[i].plainName, "p%d", i);
      std::snprintf(m_frames[i].module, sizeof m_frames[i].module, "m%d", i);
    }
    return m_depth;
  }
};

std::string Frames(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "pc:0x%016X in f%d\n", 0x100u + unsigned(i), i);
    out += line;
  }
  return out;
}

TEST(StackTrace, PrintRangesAndTheCallbackForm) {
  EightFrames trace;
  trace.GetTrace();
  EXPECT_EQ(Printed(trace, 5, 2), Frames(5, 7));
  EXPECT_EQ(Printed(trace, -1, 3), Frames(0, 2));
  EXPECT_EQ(Printed(trace, 9, 9), Frames(0, 7));
  std::string calls;
  trace.Print(
      [](void* data, const char* module, const char* name, const char* file, int line) {
        *static_cast<std::string*>(data) += std::string(module) + "/" + name + "/" + (file ? file : "null") + "/" +
                                            std::to_string(line) + ";";
      },
      &calls);
  EXPECT_EQ(calls, "m0/p0/null/0;m1/p1/null/0;m2/p2/null/0;m3/p3/null/0;m4/p4/null/0;m5/p5/null/0;m6/p6/null/0;"
                   "m7/p7/null/0;");
  const EightFrames copy(trace);
  EXPECT_EQ(Printed(copy, 0, 0), Frames(0, 7));
}

std::string Captured(const std::function<void(FILE*)>& write) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  write(stream);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char* const kPointer = "0x[0-9A-F]{16}";

[[gnu::noipa]] int DirectTraceHere(FILE* stream, int first, int last) {
  VEKStackTrace trace;
  volatile int keep = first;
  const int depth = trace.DirectTrace(stream, nullptr, first, last);
  return depth + (keep - first);
}

TEST(StackTrace, DirectTracePrintsTheChosenFramesAndTheirStackExtract) {
  int depth = 0;
  const std::string out = Captured([&](FILE* stream) { depth = DirectTraceHere(stream, 0, 1); });
  ASSERT_GE(depth, 3);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 7u) << out;
  // Frames with a source position: "%s<%s:%-5d> [pc:0x%p]"; without: "%s +0x%I64x [pc:0x%p
  // func:0x%I64x lf=0x%x load=%s(0x%p:0x%p)]".
  const bool positions = SourcePositionsOf(reinterpret_cast<void*>(&DirectTraceHere));
  // The file as the compiler recorded it: absolute, or relative where a compiler cache rewrote it.
  const std::regex positioned(std::string(R"(^(.+)<(.+):(\d+) *> \[pc:)") + kPointer + R"(\]$)");
  const std::regex unpositioned(std::string(R"(^(.+) \+0x[0-9a-f]+ \[pc:)") + kPointer +
                                R"( func:0x[0-9a-f]+ lf=0x[0-9a-f]+ load=veksys_trace_tests\()" + kPointer + ":" +
                                kPointer + R"(\)\]$)");
  const std::regex& framed = positions ? positioned : unpositioned;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, framed)) << lines[0];
  EXPECT_EQ(m[1].str(), "(anonymous namespace)::DirectTraceHere(_IO_FILE*, int, int)");
  if (positions) {
    EXPECT_NE(m[2].str().find("tests/trace/stack_trace_test.cpp"), std::string::npos);
  }
  EXPECT_TRUE(std::regex_match(lines[1], framed)) << lines[1];
  // Only frames 0 and 1 are printed; then the extract of those two.
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "[STACK EXTRACT]");
  EXPECT_EQ(lines[5], "");
  const std::regex extract(std::string(R"(^.{30}: )") + kPointer + " " + kPointer + " " + kPointer + " " + kPointer +
                           "$");
  ASSERT_EQ(lines.size(), 8u) << out;
  EXPECT_TRUE(std::regex_match(lines[6], extract)) << lines[6];
  EXPECT_EQ(lines[6].rfind("(anonymous namespace)::Dir..", 0), 0u) << lines[6];
  EXPECT_TRUE(std::regex_match(lines[7], extract)) << lines[7];
}

// Both walks run inside one call, so every frame from 2 up is the same for both.
[[gnu::noipa]] void WalkBoth(void** all, int* walkedAll, void** window, int* walkedWindow) {
  std::memset(all, 0xAB, 10 * sizeof(void*));
  std::memset(window, 0xAB, 4 * sizeof(void*));
  *walkedAll = VEKSysGetIPStack(nullptr, 0, 10, all, 10);
  *walkedWindow = VEKSysGetIPStack(nullptr, 2, 10, window, 4);
}

TEST(StackFunctions, GetIPStackStoresTheFramesBetweenSkipAndLimit) {
  void* all[10];
  void* window[4];
  int walked[2] = {};
  WalkBoth(all, &walked[0], window, &walked[1]);
  EXPECT_EQ(walked[0], 10);
  EXPECT_EQ(walked[1], 10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window[i], all[i + 2]) << i;
  // Frame 0 is VEKSysGetIPStack itself, frame 1 its caller.
  const std::string decoded = Captured([&](FILE* stream) { EXPECT_EQ(VEKSysDecodeIPStack(all, 2, stream), 2); });
  const std::vector<std::string> lines = Lines(decoded);
  ASSERT_EQ(lines.size(), 2u) << decoded;
  const std::string walker = DecodedStart("VEKSysGetIPStack(CONTEXT*, int, int, void**, int)",
                                          SourcePositionsOf(reinterpret_cast<void*>(&VEKSysGetIPStack)));
  EXPECT_EQ(lines[0].rfind(walker, 0), 0u) << lines[0];
  const std::string caller = R"(^\(anonymous namespace\)::WalkBoth\(void\*\*, int\*, void\*\*, int\*\))";
  const std::regex line(SourcePositionsOf(reinterpret_cast<void*>(&WalkBoth))
                            ? caller + R"(\+0x[0-9a-f]+ <.+/stack_trace_test\.cpp:\d+ *> \[pc:)" + kPointer +
                                  R"( load=veksys_trace_tests\()" + kPointer + ":" + kPointer + R"(\)\]$)"
                            : caller + R"( \+)" + kPointer + R"( \[pc:)" + kPointer + " func:" + kPointer +
                                  R"( lf=0x[0-9a-f]+ load=veksys_trace_tests\()" + kPointer + ":" + kPointer +
                                  R"(\)\]$)");
  EXPECT_TRUE(std::regex_match(lines[1], line)) << lines[1];

  void* few[3];
  EXPECT_EQ(VEKSysGetIPStack(nullptr, 0, 10, nullptr, 4), -1);
  EXPECT_EQ(VEKSysGetIPStack(nullptr, 0, 10, few, 0), -1);
  EXPECT_EQ(VEKSysGetIPStack(nullptr, 0, 2, few, 3), 2);
  EXPECT_EQ(few[2], nullptr);  // cleared, not walked
}

struct IPWindow {
  int skip, limit, size;
  int walked;  // -1: as many as the reference walk (case 0)
  int firstStored, firstFrame, stored;  // window[firstStored + i] is frame firstFrame + i; -1: walked
};

// One call site for every window, so the frames from 1 up are the same for each walk.
template <size_t N>
[[gnu::noipa]] void WalkWindows(const IPWindow* cases, size_t count, void* (*windows)[N], int* walked) {
  for (size_t i = 0; i < count; ++i) {
    std::memset(windows[i], 0xAB, sizeof windows[i]);
    walked[i] = VEKSysGetIPStack(nullptr, cases[i].skip, cases[i].limit, windows[i], cases[i].size);
  }
}

// The same walks depth calls further down the stack.
template <size_t N>
[[gnu::noipa]] void WalkWindowsAtDepth(int depth, const IPWindow* cases, size_t count, void* (*windows)[N],
                                       int* walked) {
  volatile int keep = depth;
  if (depth > 0)
    WalkWindowsAtDepth(depth - 1, cases, count, windows, walked);
  else
    WalkWindows(cases, count, windows, walked);
  (void)keep;
}

template <size_t N>
void ExpectWindows(const IPWindow* cases, size_t count, void* (*windows)[N], const int* walked) {
  for (size_t c = 0; c < count; ++c) {
    const IPWindow& w = cases[c];
    EXPECT_EQ(walked[c], w.walked < 0 ? walked[0] : w.walked) << c;
    const int stores = w.stored < 0 ? walked[c] : w.stored;
    for (int i = 0; i < w.size; ++i) {
      const bool stored = i >= w.firstStored && i < w.firstStored + stores;
      EXPECT_EQ(windows[c][i], stored ? windows[0][w.firstFrame + i - w.firstStored] : nullptr) << c << ' ' << i;
    }
  }
}

TEST(StackFunctions, GetIPStackWindowsOfSkipLimitAndSize) {
  const IPWindow cases[] = {
      {0, 12, 12, 12, 0, 0, 12},  // the reference walk
      {-2, 10, 6, 10, 2, 0, 4},   // a negative skip leaves the first slots cleared
      {5, 8, 6, 8, 0, 5, 3},      // the limit ends the window before the array does
      {3, 12, 2, 12, 0, 3, 2},    // the array ends it before the limit does
      {12, 12, 4, 12, 0, 0, 0},   // nothing below the limit to store
      {0, 1, 4, 1, 0, 0, 1},
  };
  constexpr size_t kCases = sizeof cases / sizeof *cases;
  void* windows[kCases][12];
  int walked[kCases] = {};
  WalkWindows(cases, kCases, windows, walked);
  ExpectWindows(cases, kCases, windows, walked);
}

// Past the frames the fast walk holds, the walk steps: the frames, frame 0 included, and the
// count stay those of the fast walk.
TEST(StackFunctions, GetIPStackWindowsOnAStackDeeperThanTheFastWalk) {
  constexpr int kDepth = 300;
  const IPWindow cases[] = {
      {0, 512, 512, -1, 0, 0, -1},   // the reference walk, which steps
      {0, 12, 12, 12, 0, 0, 12},     // the fast walk
      {-1, 512, 4, -1, 1, 0, 3},     // frame 0 at a slot past a negative skip
      {290, 512, 4, -1, 0, 290, 4},  // a window deep down
      {250, 256, 12, 256, 0, 250, 6},  // the fast walk's whole length
      {0, 300, 4, 300, 0, 0, 4},
  };
  constexpr size_t kCases = sizeof cases / sizeof *cases;
  static void* windows[kCases][512];
  int walked[kCases] = {};
  WalkWindowsAtDepth(kDepth, cases, kCases, windows, walked);
  ASSERT_GT(walked[0], kDepth);
  ASSERT_LT(walked[0], 512);
  ExpectWindows(cases, kCases, windows, walked);
}

TEST(StackFunctions, DecodingArgumentsAndUnknownAddresses) {
  void* one[1] = {nullptr};
  EXPECT_EQ(VEKSysDecodeIPStack(nullptr, 1, stdout), -1);
  EXPECT_EQ(VEKSysDecodeIPStack(one, 1, nullptr), -1);
  EXPECT_EQ(VEKSysDecodeIPStack(one, 0, stdout), 0);
  void* unknown[1] = {reinterpret_cast<void*>(0x1001)};
  const std::string out = Captured([&](FILE* s) { EXPECT_EQ(VEKSysDecodeIPStack(unknown, 1, s), 1); });
  EXPECT_EQ(out,
            "???unknown_pc=0x0000000000001001_126??? +0x0000000000000000 [pc:0x0000000000001001 "
            "func:0x0000000000000000 lf=0x0 load=unknown(0x0000000000000000:0x0000000000000000)]\n");
}

TEST(StackFunctions, ManyAddressesDecodeAloneAsTogetherInEitherOrder) {
  // More addresses than a decoder would keep answers for, so that kept answers of one address
  // must never stand in for another's.
  std::vector<void*> addresses;
  for (int i = 1; i <= 700; ++i)
    addresses.push_back(reinterpret_cast<char*>(&RecurseThenCapture) + i);
  addresses.push_back(reinterpret_cast<void*>(0x1001));
  const auto decode = [](std::vector<void*> list) {
    return Lines(Captured([&](FILE* s) { VEKSysDecodeIPStack(list.data(), int(list.size()), s); }));
  };
  const std::vector<std::string> forward = decode(addresses);
  ASSERT_EQ(forward.size(), addresses.size());
  const bool positions = SourcePositionsOf(reinterpret_cast<void*>(&RecurseThenCapture));
  EXPECT_EQ(forward[0].rfind(DecodedStart("(anonymous namespace)::RecurseThenCapture(int, VEKStackTrace&)", 1, positions), 0),
            0u)
      << forward[0];
  EXPECT_EQ(forward.back().rfind("???unknown_pc=0x0000000000001001_126???", 0), 0u) << forward.back();
  std::vector<std::string> backward = decode(std::vector<void*>(addresses.rbegin(), addresses.rend()));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);
  for (size_t i = 0; i < addresses.size(); i += 97) EXPECT_EQ(decode({addresses[i]}), std::vector{forward[i]}) << i;
}

struct Probe {
  [[gnu::noipa]] int Method(int x) { return x * 3 + value; }
  int value = 1;
};

TEST(StackFunctions, SymbolOfAFunctionAndOfAMethodPointer) {
  EXPECT_EQ(VEKSysGetSymbol(nullptr, stdout, 0, 0, 0), 0);
  const std::string out = Captured([](FILE* s) {
    EXPECT_EQ(VEKSysGetSymbol(reinterpret_cast<void*>(&RecurseThenCapture), s, 0, 0, 0), -1);
  });
  const bool positions = SourcePositionsOf(reinterpret_cast<void*>(&RecurseThenCapture));
  EXPECT_EQ(out.rfind(DecodedStart("(anonymous namespace)::RecurseThenCapture(int, VEKStackTrace&)", 0, positions), 0), 0u)
      << out;
  int (Probe::*method)(int) = &Probe::Method;
  const std::string byMethod =
      Captured([&](FILE* s) { EXPECT_EQ(VEKSysGetSymbolFromMethodPointer(&method, s, 0, 0, 0), -1); });
  EXPECT_EQ(byMethod.rfind(DecodedStart("(anonymous namespace)::Probe::Method(int)", 0, positions), 0), 0u) << byMethod;
  EXPECT_EQ(VEKSysGetSymbolFromMethodPointer(nullptr, stdout, 0, 0, 0), 0);
}

TEST(StackFunctions, TheLoadsListEndsWithItsEndEntry) {
  int total = -1, fresh = -1;
  char** list = nullptr;
  EXPECT_EQ(VEKSysGetLoadsList(nullptr, nullptr, nullptr, nullptr, 0), 1);
  ASSERT_EQ(VEKSysGetLoadsList(&total, &fresh, &list, nullptr, 0), 0);
  ASSERT_NE(list, nullptr);
  ASSERT_GT(total, 3);
  EXPECT_STREQ(list[total], "end of list");
  bool self = false, library = false;
  for (int i = 0; i < total; ++i) {
    self = self || std::strcmp(list[i], "veksys_trace_tests") == 0;
    library = library || std::strncmp(list[i], "libveksys.so", 12) == 0;
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(library);
  EXPECT_EQ(VEKSysDelLoadsList(&list, total + 1), 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(VEKSysDelLoadsList(&list, 3), 1);

  int again = -1;
  const std::string out = Captured([&](FILE* s) { EXPECT_EQ(VEKSysGetLoadsList(&again, &fresh, nullptr, s, 1), 0); });
  EXPECT_EQ(again, total);
  EXPECT_EQ(fresh, 0);  // nothing loaded since the previous call
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(int(lines.size()), total);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, std::regex(std::string("^.+:") + kPointer + "$"))) << l;

  char** partial = static_cast<char**>(std::calloc(2, sizeof(char*)));
  partial[0] = strdup("a");
  partial[1] = strdup("b");
  EXPECT_EQ(VEKSysDelLoadsList(&partial, 0), 2);
  EXPECT_EQ(VEKSysDelLoadsList(&partial, 2), 0);  // no end entry within the count
  EXPECT_EQ(partial, nullptr);
}

TEST(StackFunctions, TheObtainedContextWalksLikeTheCallingThread) {
  CONTEXT* context = VEKSysObtainAndChangeContext(0, 0, 0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->ContextFlags, CONTEXT_FULL);
  void* frames[4] = {};
  EXPECT_GE(VEKSysGetIPStack(context, 0, 4, frames, 4), 3);
  // Frame 0 is the capture inside VEKSysObtainAndChangeContext, frame 1 its caller.
  EXPECT_EQ(reinterpret_cast<uint64_t>(frames[0]), context->Rip);
  const std::string out = Captured([&](FILE* s) { VEKSysDecodeIPStack(frames, 2, s); });
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0].rfind(DecodedStart("VEKSysObtainAndChangeContext(unsigned int, unsigned int, unsigned int)",
                                        SourcePositionsOf(reinterpret_cast<void*>(&VEKSysObtainAndChangeContext))),
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[1].find("TheObtainedContextWalksLikeTheCallingThread"), std::string::npos) << out;
}

TEST(StackTraceProbe, ASignalContextAfterABadFunctionPointerRetriesFromTheReturnAddress) {
  const vek::test::ProbeResult r = vek::test::RunProbe("stack_trace_probe", {"segv"}, {}, kSwitches);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "code=C0000005 access=8 address=0x1000") << r.out;
  EXPECT_EQ(lines[1], "frame 0 invalid_function");
  const bool positions = vek::test::SourcePositionsIn(std::string(VEKSYS_PROBE_DIR) + "/stack_trace_probe");
  const std::string position = positions ? R"(<stack_trace_probe\.cpp:\d{5}>$)" : "$";
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(^frame 1 \(anonymous namespace\)::CallThroughBadFunctionPointer\(\))" + position)))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("^frame 2 main" + position))) << lines[3];
  const size_t direct = r.out.find("direct:\ninvalid_function [pc:0x0000000000001000]\n");
  ASSERT_NE(direct, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(positions ? "(anonymous namespace)::CallThroughBadFunctionPointer()<"
                                 : "(anonymous namespace)::CallThroughBadFunctionPointer() +0x",
                       direct),
            std::string::npos)
      << r.out;
}

TEST(StackTraceProbe, AWalkThatFailsKeepsItsFramesAndSaysSo) {
  const vek::test::ProbeResult r = vek::test::RunProbe("stack_trace_probe", {"brokenstack"}, {}, kSwitches);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "walked=2 leaf=1 next=0x10 cleared=1\n");
  EXPECT_EQ(r.err, "unable to finish stack overflow\n");
}

TEST(StackTraceProbe, ALibraryLoadedAfterTheFirstCaptureRefreshesTheTableOnce) {
  const std::string library = std::string(VEKSYS_TESTLIB_DIR) + "/libstack_late_testlib.so";
  const vek::test::ProbeResult r =
      vek::test::RunProbe("stack_trace_probe", {"late", library}, {"VEKStackTraceDebug=1"}, kSwitches);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t loading = r.err.find("-- loading\n");
  const size_t second = r.err.find("-- second\n");
  ASSERT_NE(loading, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  const auto count = [&](size_t from, size_t to) {
    int n = 0;
    for (size_t at = r.err.find("StkDbg:requesting table update\n", from); at < to;
         at = r.err.find("StkDbg:requesting table update\n", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(0, loading), 0) << r.err;
  EXPECT_EQ(count(loading, second), 1) << r.err;
  EXPECT_EQ(count(second, std::string::npos), 0);
  EXPECT_NE(r.err.find("loading dll info for libstack_late_testlib.so", loading), std::string::npos);
}

TEST(StackTraceProbe, AMemoryModuleAddedAfterADecodeNamesItsAddresses) {
  const vek::test::ProbeResult r = vek::test::RunProbe("stack_trace_probe", {"memorymodule"}, {}, kSwitches);
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const std::string unknown =
      "???unknown_pc=0x0000000010001001_126??? +0x0000000000000000 [pc:0x0000000010001001 "
      "func:0x0000000000000000 lf=0x0 load=unknown(0x0000000000000000:0x0000000000000000)]\n";
  EXPECT_EQ(r.out, unknown + unknown +
                       "???unknown_pc=0x0000000010001001_487??? +0x0000000000000000 [pc:0x0000000010001001 "
                       "func:0x0000000000000000 lf=0x0 load=kept_region(0x0000000010000000:0x0000000010010000)]\n");
}

TEST(StackTraceProbe, AMemoryModuleBeyondTheTableSizeIsNotAdded) {
  const vek::test::ProbeResult r = vek::test::RunProbe("stack_trace_probe", {"fulltable"}, {}, kSwitches);
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "full=2999\nafter=2999 listed=0 new=0\n");
}

}  // namespace
