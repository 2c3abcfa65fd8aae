// The stack-trace objects: capture of the calling thread and the printing of frame ranges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "veksys/stacktrace.h"

namespace {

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

}  // namespace
