// The registered message ids: one id per name without regard to ASCII case, handed out upwards
// from 0xC000, the names refused, exhaustion of the range, and registration from many threads.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/errors.h"
#include "platform/wait/messages.h"
#include "tests/support/probe.h"

namespace {

using vek::platform::RegisterWindowMessageA;

TEST(RegisteredMessages, OneIdPerNameWithoutRegardToAsciiCase) {
  const uint32_t id = RegisterWindowMessageA("MessagesTest_Alpha");
  ASSERT_GE(id, vek::platform::kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessageA("MessagesTest_Alpha"), id);
  EXPECT_EQ(RegisterWindowMessageA("messagestest_ALPHA"), id);
  const uint32_t other = RegisterWindowMessageA("MessagesTest_Beta");
  // Three calls for Alpha, in two spellings, use up one id, so Beta gets the very next. This holds
  // only while nothing else registers a new name between the two.
  EXPECT_EQ(other, id + 1) << "a new name takes the next id";
  EXPECT_NE(RegisterWindowMessageA("MessagesTest_\xC3\xA9"), RegisterWindowMessageA("MessagesTest_\xC3\x89"))
      << "only ASCII letters fold";
}

TEST(RegisteredMessages, RefusesNullEmptyAndOverlongNames) {
  const std::string longest(255, 'n');
  const std::string overlong(256, 'n');
  const struct {
    const char* name;
    const char* what;
  } refused[] = {{nullptr, "null"}, {"", "empty"}, {overlong.c_str(), "256 bytes"}};
  for (const auto& c : refused) {
    // Cleared for each case, so an error code left by the case before cannot pass for this one's.
    vek::platform::SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageA(c.name), 0u) << c.what;
    EXPECT_EQ(vek::platform::GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  // 255 bytes is the longest accepted name; one more and it is refused above.
  EXPECT_NE(RegisterWindowMessageA(longest.c_str()), 0u);
}

TEST(RegisteredMessages, RangeEndsAt0xFFFF) {
  // Run in a process of its own, as using up the ids here would leave none for the other tests.
  const vek::test::ProbeResult r = vek::test::RunProbe("messages_probe");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The library registers its own two messages while it loads.
  EXPECT_NE(r.out.find("registered 16382 last 0xFFFF\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("refused error 8\n"), std::string::npos) << r.out;
  // 0xC000 to 0xFFFF holds 16384 ids, and the library's two leave 16382. The probe's names
  // therefore start at 0xC002, and ProbeMessage7, asked for in lower case, is 0xC002 + 7 = 0xC009.
  EXPECT_NE(r.out.find("known 0xC009\n"), std::string::npos) << "a known name still answers";
}

TEST(RegisteredMessages, ThreadsRegisteringTheSameNamesAgreeOnTheirIds) {
  constexpr int kThreads = 8;
  constexpr int kNames = 64;
  // Sized in full before the threads start: each thread writes only its own row, so no lock is
  // needed.
  std::vector<std::vector<uint32_t>> seen(kThreads, std::vector<uint32_t>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kNames; ++i) {
        // Thread 1 starts at name 7 and thread 7 at name 49, so different threads are first to ask
        // for different names. Each still covers all 64.
        const int n = (i + t * 7) % kNames;  // each thread in its own order
        seen[t][n] = RegisterWindowMessageA(("MessagesTest_Race" + std::to_string(n)).c_str());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  std::vector<uint32_t> sorted = seen[0];
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "distinct names, distinct ids";
}

}  // namespace
