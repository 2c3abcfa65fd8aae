// QELSysDebugTSLogger: the verbose file chosen once, standard error when it cannot be opened,
// the thread tag, the cut of long messages, and mode 2 into the thread-debug trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <veksys/debuglogger.h>
#include <veksys/threads.h>

#include "tests/platform/fs/fs_temp_dir.h"
#include "tests/support/probe.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened also gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the expected output of one LOG call. The tag opens with the line break and nothing
// follows the message, so several calls are expected as plain concatenation. It uses the calling
// thread's id, so it must run on the thread that logs.
std::string Tagged(const std::string& message) {
  char tag[64];
  std::snprintf(tag, sizeof tag, " \nThread %x : ", VEKThreads::GetCurrentThreadId());
  return tag + message;
}

std::unique_ptr<QELSysDebugTSLogger> NewLogger() {
  return std::unique_ptr<QELSysDebugTSLogger>(QELSysDebugTSLogger::CreateDebugLogger());
}

TEST(DebugLogger, TheFirstVerboseFileStaysUntilUnset) {
  vektest::FsTempDir dir;
  const std::string first = dir.Native("first.log"), second = dir.Native("second.log");
  auto logger = NewLogger();
  ASSERT_NE(logger, nullptr);
  logger->LOG("mode 0 writes nothing");
  EXPECT_EQ(logger->SetVerboseMode(1, first.c_str()), 0);
  // Returns 0 although the path is ignored; only UnsetVerboseMode makes room for another file.
  EXPECT_EQ(logger->SetVerboseMode(1, second.c_str()), 0);  // changes nothing
  // The second number does not fit in 32 bits, so a narrowed %I64d argument would show in the
  // text.
  logger->LOG("value %d, %I64d, %s", 42, 1234567890123LL, "text");
  EXPECT_FALSE(std::filesystem::exists(second));
  logger->UnsetVerboseMode();
  logger->LOG("unset writes nothing");
  // Read while the logger still exists: unsetting the mode must already have brought the text to
  // the file. The exact match also rules out the messages logged before and after.
  EXPECT_EQ(Contents(first), Tagged("value 42, 1234567890123, text"));
  EXPECT_EQ(logger->SetVerboseMode(1, second.c_str()), 0);
  logger->LOG("again");
  logger.reset();  // closes the file
  EXPECT_EQ(Contents(second), Tagged("again"));
  // The file was opened for appending: a new logger adds to it.
  logger = NewLogger();
  logger->SetVerboseMode(1, second.c_str());
  logger->LOG("more");
  logger.reset();
  EXPECT_EQ(Contents(second), Tagged("again") + Tagged("more"));
}

TEST(DebugLogger, AnUnopenableFileGivesOneAndMessagesOnStandardError) {
  vektest::FsTempDir dir;
  auto logger = NewLogger();
  // The parent directory does not exist, so the open fails. The mode is still taken, with standard
  // error as its sink.
  const std::string path = dir.Native("missing/verbose.log");
  EXPECT_EQ(logger->SetVerboseMode(1, path.c_str()), 1);
  ::testing::internal::CaptureStderr();
  logger->LOG("to stderr %u", 7u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), Tagged("to stderr 7"));
  // Mode 1 without a path writes to standard error as well.
  logger->UnsetVerboseMode();
  // Without the unset before it, this call would leave the earlier choice in place.
  EXPECT_EQ(logger->SetVerboseMode(1, nullptr), 0);
  ::testing::internal::CaptureStderr();
  logger->LOG("plain");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), Tagged("plain"));
}

TEST(DebugLogger, LongMessagesAreCutAt1023Bytes) {
  vektest::FsTempDir dir;
  const std::string path = dir.Native("long.log");
  auto logger = NewLogger();
  ASSERT_EQ(logger->SetVerboseMode(1, path.c_str()), 0);
  const std::string message(2000, 'm');
  // The text goes in once as an argument and once as the format itself; both must be cut alike.
  // The 1023 bytes count the message alone, with the tag on top.
  logger->LOG("%s", message.c_str());
  logger->LOG(message.c_str());
  logger.reset();
  EXPECT_EQ(Contents(path), Tagged(std::string(1023, 'm')) + Tagged(std::string(1023, 'm')));
}

TEST(DebugLogger, OtherModesWriteNothing) {
  auto logger = NewLogger();
  // An unknown mode is accepted with 0, so the return value does not tell that logging is off.
  EXPECT_EQ(logger->SetVerboseMode(7, nullptr), 0);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  logger->LOG("nothing");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DebugLogger, ModeTwoReachesTheThreadDebugSink) {
  // A child process gets its own environment, so the sink can differ between the two runs.
  const auto on = vek::test::RunProbe("debug_logger_probe", {}, {"VEKThrDebug=STDOUT"},
                                      {"VEKThrDebug_Host", "VEKSocketDebug"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  // The prefix is 10 characters long and must open the output: for "probe:tid=1a2b" the line break
  // is at 14, leaving 4 characters of id.
  const std::string tid = on.err.substr(on.err.find("probe:tid=") + 10, on.err.find('\n') - 10);
  EXPECT_EQ(on.out, "| tid=" + tid + " | job 3 of 7\n");
  // With the thread-debug trace off, nothing is written.
  const auto off = vek::test::RunProbe("debug_logger_probe", {}, {}, {"VEKThrDebug", "VEKThrDebug_Host", "VEKSocketDebug"});
  // The exit code shows that mode 2 is accepted even with no sink to write to.
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(off.out, "");
}

}  // namespace
