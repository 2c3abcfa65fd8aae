// VEKSysGetUserName from the environment and VEKGetLoginName from the password database, with
// their buffer rules.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/username.h>

namespace {

std::string SystemLoginName() {
  passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

TEST(VEKSysGetUserName, CopiesUsernameWhenItFits) {
  const char* saved = std::getenv("USERNAME");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("USERNAME", "alice", 1);

  char buffer[16];
  EXPECT_EQ(VEKSysGetUserName(buffer, sizeof buffer), VEKLibSuccess);
  EXPECT_STREQ(buffer, "alice");
  EXPECT_EQ(VEKSysGetUserName(buffer, 6), VEKLibSuccess);   // five letters and the NUL
  EXPECT_EQ(VEKSysGetUserName(buffer, 5), VEKLibError);     // no room for the NUL
  EXPECT_EQ(VEKSysGetUserName(nullptr, 16), VEKLibError);

  unsetenv("USERNAME");
  EXPECT_EQ(VEKSysGetUserName(buffer, sizeof buffer), VEKLibError);
  if (saved != nullptr) setenv("USERNAME", restore.c_str(), 1);
}

TEST(VEKGetLoginName, GivesTheUserWithoutDomain) {
  const std::string user = SystemLoginName();
  ASSERT_FALSE(user.empty());
  char buffer[256];
  ASSERT_EQ(VEKGetLoginName(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), user);
  EXPECT_EQ(std::strchr(buffer, '\\'), nullptr);
}

TEST(VEKGetLoginName, BufferRules) {
  const std::string user = SystemLoginName();
  ASSERT_FALSE(user.empty());
  std::string buffer(user.size() + 8, 'x');
  // One byte short of the name and its NUL: -1, and the buffer left zeroed.
  EXPECT_EQ(VEKGetLoginName(buffer.data(), int(user.size())), -1);
  for (size_t i = 0; i < user.size(); ++i) EXPECT_EQ(buffer[i], '\0') << i;
  EXPECT_EQ(buffer[user.size()], 'x');  // nothing past the given size is touched
  EXPECT_EQ(VEKGetLoginName(buffer.data(), int(user.size()) + 1), 0);
  EXPECT_EQ(std::string(buffer.c_str()), user);
  EXPECT_EQ(VEKGetLoginName(nullptr, 10), -1);
  EXPECT_EQ(VEKGetLoginName(buffer.data(), 0), -1);
}

}  // namespace
