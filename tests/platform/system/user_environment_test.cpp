// The user's default environment: the account's variables, then /etc/environment in pam_env's
// reading (comments, "export", one pair of quotes), a later definition replacing an earlier one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system/user_info.h"
#include "tests/platform/fs/fs_temp_dir.h"

namespace {

// Gives the first entry that starts with the name and its "=", so "PATH" cannot match an entry
// such as "PATHS=x". A missing name gives "<absent>", which keeps it apart from a defined but
// empty value.
std::string ValueOf(const std::vector<std::string>& entries, const std::string& name) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(name + "="); });
  // For "LANG=C.UTF-8" the value starts at index 4 + 1, just past the "=".
  return it == entries.end() ? "<absent>" : it->substr(name.size() + 1);
}

TEST(UserEnvironment, AccountVariablesAndTheSystemFile) {
  vektest::FsTempDir dir;
  const std::string file = dir.Native("environment");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(file) << "# comment\n"
                         "PATH=\"/opt/bin:/usr/bin\"\n"
                         "  export LANG='C.UTF-8'\n"
                         "EMPTY=\n"
                         "=novalue\n"
                         "no equals sign\n"
                         "SPACED=a b   \n";
  vek::platform::SetSystemEnvironmentFileForTest(file.c_str());
  std::vector<std::string> entries;
  const bool made = vek::platform::DefaultUserEnvironment(entries);
  // Reset before the assertion, because a failed ASSERT_TRUE returns at once and would leave the
  // override set for later tests.
  vek::platform::SetSystemEnvironmentFileForTest(nullptr);
  ASSERT_TRUE(made);
  vek::platform::UserAccount account;
  ASSERT_TRUE(vek::platform::EffectiveUserAccount(account));
  EXPECT_EQ(ValueOf(entries, "HOME"), account.home);
  EXPECT_EQ(ValueOf(entries, "USER"), account.name);
  EXPECT_EQ(ValueOf(entries, "LOGNAME"), account.name);
  EXPECT_EQ(ValueOf(entries, "PATH"), "/opt/bin:/usr/bin");
  EXPECT_EQ(ValueOf(entries, "LANG"), "C.UTF-8");
  EXPECT_EQ(ValueOf(entries, "EMPTY"), "");
  EXPECT_EQ(ValueOf(entries, "SPACED"), "a b");
  // ValueOf stops at the first match, so only a count shows a second PATH left beside the replaced
  // default.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("PATH="); }), 1);
  // The "=novalue" line must not become an entry with an empty name.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("="); }), 0);

  // Without the file the account's variables and the default PATH stay.
  vek::platform::SetSystemEnvironmentFileForTest(dir.Native("absent").c_str());
  ASSERT_TRUE(vek::platform::DefaultUserEnvironment(entries));
  vek::platform::SetSystemEnvironmentFileForTest(nullptr);
  EXPECT_EQ(ValueOf(entries, "PATH"), "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games");
}

}  // namespace
