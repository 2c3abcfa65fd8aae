// The environment's reader and writer: values, removal, the snapshot, the test table, and
// readers running while a writer changes the environment.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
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

// One pass for several names answers what one look-up per name answers: defined, empty, undefined,
// names that begin another name or share its first bytes, more names than one pass takes, and the
// test table.
TEST(Environment, SeveralNamesInOnePassAnswerAsOneLookUpEach) {
  const std::string longValue(300, 'z');
  const std::vector<std::pair<const char*, const char*>> set = {
      {"VEKSYS_ENVIRON_MANY_A", "alpha"},      {"VEKSYS_ENVIRON_MANY_AB", "longer name"},
      {"VEKSYS_ENVIRON_MANY_EMPTY", ""},       {"VEKSYS_ENVIRON_MANY_B", "b=with=equals"},
      {"WEKSYS_ENVIRON_MANY_A", "first byte"}, {"VEKSYS_ENVIRON_MANY_ZZ", longValue.c_str()},
  };
  for (const auto& [name, value] : set) ASSERT_TRUE(SetEnvironmentValue(name, value));
  std::vector<const char*> names = {"VEKSYS_ENVIRON_MANY_AB", "VEKSYS_ENVIRON_MANY", "VEKSYS_ENVIRON_MANY_A",
                                    "VEKSYS_ENVIRON_MANY_EMPTY", "VEKSYS_ENVIRON_MANY_UNSET",
                                    "VEKSYS_ENVIRON_MANY_B", "WEKSYS_ENVIRON_MANY_A", "VEKSYS_ENVIRON_MANY_ZZ",
                                    "V", "VEKSYS_ENVIRON_MANY_A_"};
  for (size_t count : {size_t(1), size_t(4), names.size()}) {
    // Values left from an earlier reading are overwritten or, for an unset name, ignored.
    std::vector<std::string> values(count, "stale");
    std::unique_ptr<bool[]> defined(new bool[count]);
    ASSERT_TRUE(vek::platform::GetEnvironmentValues(names.data(), count, values.data(), defined.get()));
    for (size_t i = 0; i < count; ++i) {
      std::string expected;
      const bool isSet = GetEnvironmentValue(names[i], &expected);
      EXPECT_EQ(defined[i], isSet) << names[i];
      if (isSet) EXPECT_EQ(values[i], expected) << names[i];
    }
  }
  // Past the names one pass takes (16), the rest are read in a second pass.
  std::vector<const char*> many(40, "VEKSYS_ENVIRON_MANY_UNSET");
  many[15] = "VEKSYS_ENVIRON_MANY_A";
  many[16] = "VEKSYS_ENVIRON_MANY_B";
  many[39] = "VEKSYS_ENVIRON_MANY_ZZ";
  std::vector<std::string> values(many.size());
  std::unique_ptr<bool[]> defined(new bool[many.size()]);
  ASSERT_TRUE(vek::platform::GetEnvironmentValues(many.data(), many.size(), values.data(), defined.get()));
  for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(defined[i], i == 15 || i == 16 || i == 39) << i;
  EXPECT_EQ(values[15], "alpha");
  EXPECT_EQ(values[16], "b=with=equals");
  EXPECT_EQ(values[39], longValue);

  // A null or empty name is refused and leaves every name undefined.
  for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
    const char* withBad[] = {"VEKSYS_ENVIRON_MANY_A", bad};
    std::string two[2];
    bool twoDefined[2] = {true, true};
    EXPECT_FALSE(vek::platform::GetEnvironmentValues(withBad, 2, two, twoDefined));
    EXPECT_FALSE(twoDefined[0] || twoDefined[1]);
  }

  std::map<std::string, std::string> table{{"VEKSYS_ENVIRON_MANY_B", "from the table"}};
  vek::platform::SetEnvironmentForTest(&table);
  std::string fromTable[2];
  bool tableDefined[2] = {};
  const char* tableNames[] = {"VEKSYS_ENVIRON_MANY_A", "VEKSYS_ENVIRON_MANY_B"};
  EXPECT_TRUE(vek::platform::GetEnvironmentValues(tableNames, 2, fromTable, tableDefined));
  vek::platform::SetEnvironmentForTest(nullptr);
  EXPECT_FALSE(tableDefined[0]);
  EXPECT_TRUE(tableDefined[1]);
  EXPECT_EQ(fromTable[1], "from the table");
  for (const auto& entry : set) SetEnvironmentValue(entry.first, nullptr);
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
        const char* names[] = {"VEKSYS_ENVIRON_TEST_GROW_7", "VEKSYS_ENVIRON_TEST_RACE"};
        std::string values[2];
        bool defined[2] = {};
        if (vek::platform::GetEnvironmentValues(names, 2, values, defined) && defined[1] &&
            values[1].rfind("value-", 0) != 0)
          ++torn;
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
