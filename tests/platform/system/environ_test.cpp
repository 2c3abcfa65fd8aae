// The environment's reader and writer: values, removal, the snapshot, the test table, and
// readers running while a writer changes the environment.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <veksys/environ.h>
#include <veksys/unicodestring.h>

#include "platform/system/environ.h"

namespace {

using vek::platform::EnvironmentSnapshot;
using vek::platform::GetEnvironmentValue;
using vek::platform::SetEnvironmentValue;

bool InSnapshot(const std::string& entry) {
  const std::vector<std::string> all = EnvironmentSnapshot();
  return std::find(all.begin(), all.end(), entry) != all.end();
}

TEST(Environment, ReaderSeesWhatTheWriterWrote) {
  const char* name = "VEKSYS_ENVIRON_TEST_VALUE";
  ASSERT_TRUE(SetEnvironmentValue(name, "first"));
  std::string value;
  EXPECT_TRUE(GetEnvironmentValue(name, &value));
  EXPECT_EQ(value, "first");
  EXPECT_TRUE(InSnapshot(std::string(name) + "=first"));
  ASSERT_TRUE(SetEnvironmentValue(name, ""));  // defined, empty
  EXPECT_TRUE(GetEnvironmentValue(name, &value));
  EXPECT_EQ(value, "");
  VEKUnicodeString found;
  EXPECT_FALSE(QELGetEnvInt(name, &found));  // the library's lookup takes an empty value as absent
  ASSERT_TRUE(SetEnvironmentValue(name, nullptr));
  EXPECT_FALSE(GetEnvironmentValue(name, &value));
  EXPECT_FALSE(InSnapshot(std::string(name) + "="));

  for (const char* bad : {static_cast<const char*>(nullptr), "", "A=B"}) {
    EXPECT_FALSE(SetEnvironmentValue(bad, "x"));
    EXPECT_FALSE(GetEnvironmentValue(bad));
  }
}

TEST(Environment, TestTableStandsInForTheProcessEnvironment) {
  ASSERT_TRUE(SetEnvironmentValue("VEKSYS_ENVIRON_TEST_REAL", "real"));
  std::map<std::string, std::string> table{{"VEKSYS_ENVIRON_TEST_FAKE", "fake"}};
  vek::platform::SetEnvironmentForTest(&table);
  EXPECT_FALSE(GetEnvironmentValue("VEKSYS_ENVIRON_TEST_REAL"));
  VEKUnicodeString found;
  EXPECT_TRUE(QELGetEnvInt("VEKSYS_ENVIRON_TEST_FAKE", &found));
  EXPECT_EQ(VEKUnicodeString("fake").Compare(found), 2);
  EXPECT_TRUE(SetEnvironmentValue("VEKSYS_ENVIRON_TEST_WRITTEN", "w"));
  EXPECT_EQ(EnvironmentSnapshot(), (std::vector<std::string>{"VEKSYS_ENVIRON_TEST_FAKE=fake", "VEKSYS_ENVIRON_TEST_WRITTEN=w"}));
  vek::platform::SetEnvironmentForTest(nullptr);
  EXPECT_EQ(table.at("VEKSYS_ENVIRON_TEST_WRITTEN"), "w");
  EXPECT_FALSE(GetEnvironmentValue("VEKSYS_ENVIRON_TEST_WRITTEN"));  // the process saw no write
  EXPECT_TRUE(GetEnvironmentValue("VEKSYS_ENVIRON_TEST_REAL"));
  SetEnvironmentValue("VEKSYS_ENVIRON_TEST_REAL", nullptr);
}

TEST(Environment, ReadersRunWhileAWriterChangesTheEnvironment) {
  // The writer grows the environment (so glibc moves its array) while readers look values up;
  // every value a reader sees is one the writer wrote, whole.
  constexpr int kWrites = 2000;
  // Set the language core and its converter up first: ICU reads the environment through glibc's
  // getenv while it loads its data, outside the library's lock.
  VEKUnicodeString warmUp;
  warmUp.BuildFromUTF8("x", 1);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      VEKUnicodeString found;
      std::string value;
      while (!done.load()) {
        if (GetEnvironmentValue("VEKSYS_ENVIRON_TEST_RACE", &value) && value.rfind("value-", 0) != 0) ++torn;
        QELGetEnvInt("VEKSYS_ENVIRON_TEST_RACE", &found);
        EnvironmentSnapshot();
      }
    });
  for (int i = 0; i < kWrites; ++i) {
    SetEnvironmentValue("VEKSYS_ENVIRON_TEST_RACE", ("value-" + std::to_string(i)).c_str());
    SetEnvironmentValue(("VEKSYS_ENVIRON_TEST_GROW_" + std::to_string(i % 200)).c_str(), "x");
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  SetEnvironmentValue("VEKSYS_ENVIRON_TEST_RACE", nullptr);
  for (int i = 0; i < 200; ++i) SetEnvironmentValue(("VEKSYS_ENVIRON_TEST_GROW_" + std::to_string(i)).c_str(), nullptr);
}

}  // namespace
