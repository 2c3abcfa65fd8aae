// Two threads capturing and decoding their own stacks at once: the symbol session and the module
// table are shared under the symbol mutex, the line buffers belong to each call.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include "tests/trace/stack_trace_support.h"
#include "veksys/stacktrace.h"

namespace {

[[gnu::noipa]] std::string DecodeOwnStack(int thread) {
  void* frames[8];
  volatile int keep = thread;
  const int walked = VEKSysGetIPStack(nullptr, 0, 8, frames, 8);
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  const int lines = VEKSysDecodeIPStack(frames, walked < 8 ? walked : 8, stream);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return lines > 0 && keep == thread ? out : std::string();
}

TEST(StackDecodeConcurrency, TwoThreadsDecodeAtOnce) {
  constexpr int kRounds = 20;
  std::latch start(2);
  std::string results[2][kRounds];
  std::string traces[2];
  auto work = [&](int thread) {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) results[thread][round] = DecodeOwnStack(thread);
    VEKStackTrace trace;
    trace.GetTrace();
    char name[128];
    trace.Read(0, name, sizeof name);
    traces[thread] = name;
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  const std::string walker =
      vek::test::DecodedStart("VEKSysGetIPStack(CONTEXT*, int, int, void**, int)",
                              vek::test::SourcePositionsOf(reinterpret_cast<void*>(&VEKSysGetIPStack)));
  const std::string caller =
      "\n" + vek::test::DecodedStart("(anonymous namespace)::DecodeOwnStack(int)",
                                     vek::test::SourcePositionsOf(reinterpret_cast<void*>(&DecodeOwnStack)));
  for (int thread = 0; thread < 2; ++thread) {
    EXPECT_NE(traces[thread].find("TwoThreadsDecodeAtOnce_Test::TestBody()"), std::string::npos) << traces[thread];
    for (int round = 0; round < kRounds; ++round) {
      const std::string& out = results[thread][round];
      ASSERT_EQ(out.rfind(walker, 0), 0u) << out;
      EXPECT_NE(out.find(caller), std::string::npos) << out;
      EXPECT_EQ(out, results[thread][0]);  // the same frames decode to the same lines every time
    }
  }
}

}  // namespace
