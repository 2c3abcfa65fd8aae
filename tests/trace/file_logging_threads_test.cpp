// Loggers on several threads: shared sequence numbers stay distinct, and debug-logger messages
// of concurrent threads never interleave in the verbose file.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <veksys/debuglogger.h>
#include <veksys/filelogging.h>

#include "tests/platform/fs/fs_temp_dir.h"

namespace {

// The number a bit-0 logger holds, read back through the name of the file it writes.
class NumberedLogger : public QELSysFileLogging {
 public:
  NumberedLogger() : QELSysFileLogging(1) {}
  unsigned Number() {
    VEKUnicodeString stamp;
    ComposeDate(stamp, 1);
    return static_cast<unsigned>(std::stoul(std::string(stamp.ConvertToChar()).substr(0, 10)));
  }
};

TEST(FileLoggingThreads, SharedLoggersOnTwoThreadsGetDistinctNumbers) {
  constexpr int kEach = 2000;
  std::vector<unsigned> numbers[2];
  std::vector<std::thread> threads;
  for (auto& out : numbers)
    threads.emplace_back([&out] {
      NumberedLogger logger;
      for (int i = 0; i < kEach; ++i) {
        logger.NextSequenceNumber();
        out.push_back(logger.Number());
      }
    });
  for (auto& t : threads) t.join();
  std::set<unsigned> all(numbers[0].begin(), numbers[0].end());
  all.insert(numbers[1].begin(), numbers[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  for (const auto& out : numbers) EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
}

TEST(DebugLoggerThreads, MessagesOfConcurrentThreadsStayWhole) {
  vektest::FsTempDir dir;
  QELSysDebugTSLogger* logger = QELSysDebugTSLogger::CreateDebugLogger();
  ASSERT_NE(logger, nullptr);
  ASSERT_EQ(logger->SetVerboseMode(1, dir.Native("verbose.log").c_str()), 0);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([logger, t] {
      const std::string body(100, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) logger->LOG("%s", body.c_str());
    });
  // Switching the mode while messages are written must be safe too.
  threads.emplace_back([logger] {
    for (int i = 0; i < 50; ++i) logger->SetVerboseMode(1, nullptr);
  });
  for (auto& t : threads) t.join();
  delete logger;
  std::ifstream in(dir.Native("verbose.log"));
  int messages = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == " ") continue;  // the blank that ends the line before each message
    const size_t colon = line.find(" : ");
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string body = line.substr(colon + 3, 100);
    EXPECT_EQ(body, std::string(100, body[0]));
    ++messages;
  }
  EXPECT_EQ(messages, kThreads * kEach);
}

}  // namespace
