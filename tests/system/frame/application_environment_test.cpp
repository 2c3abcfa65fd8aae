// The frame's environment from several threads: puts and gets under the application lock, and
// QELGetEnvInt copying the frame's value while another thread replaces it.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <veksys/applicationframe.h>
#include <veksys/environ.h>
#include <veksys/unicodestring.h>

namespace {

// The main thread gets the value alongside the reader, so two getters compete with one putter for
// 2000 rounds each.
TEST(ApplicationEnvironment, PutterAndGettersFromTwoThreads) {
  ASSERT_NE(QELSysZorevuzIrezGetContextManager(), nullptr);
  int ready = 0;
  EXPECT_EQ(QELSysZorevuzIrezApplicationIsEnvironmentVariableReady(&ready), 0);
  EXPECT_EQ(ready, -1);
  // Putting a value before the threads start means no get can meet a missing name.
  ASSERT_EQ(QELSysZorevuzIrezApplicationPutEnvironmentVariableA("FrameThreadsValue", "v0"), 0);
  constexpr int kRounds = 2000;
  std::thread putter([] {
    // i % 7 gives "v0" to "v6", each two characters long, so a half-replaced copy would show as
    // another length or first letter.
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(QELSysZorevuzIrezApplicationPutEnvironmentVariableA("FrameThreadsValue",
                                                                    ("v" + std::to_string(i % 7)).c_str()),
                0);
  });
  std::thread reader([] {
    for (int i = 0; i < kRounds; ++i) {
      VEKUnicodeString value;
      // A failed ASSERT here leaves only the lambda, and the main thread still joins both threads.
      ASSERT_TRUE(QELGetEnvInt("FrameThreadsValue", &value));
      const std::string text = value.ConvertToChar();
      ASSERT_EQ(text.size(), 2u);
      EXPECT_EQ(text[0], 'v');
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    VEKUnicodeString value;
    EXPECT_TRUE(QELGetEnvInt("FrameThreadsValue", &value));
  }
  putter.join();
  reader.join();
  VEKUnicodeString last;
  ASSERT_TRUE(QELGetEnvInt("FrameThreadsValue", &last));
  // Only after the joins is the value settled: 1999 % 7 is 4, so "v4".
  EXPECT_STREQ(last.ConvertToChar(), ("v" + std::to_string((kRounds - 1) % 7)).c_str());
  EXPECT_FALSE(QELGetEnvInt("FrameThreadsMissing", nullptr));
}

}  // namespace
