// The secret-name test and the masking of assignments and learnt values in trace texts.
#include <gtest/gtest.h>

#include <string>

#include "trace/secret_mask.h"

namespace {

using vek::trace::MaskAssignment;
using vek::trace::NameLooksSecret;
using vek::trace::SecretMask;

TEST(SecretMask, NamesLookSecretByAWordInAnyCase) {
  const char* secret[] = {"PASSWORD", "db_password", "PassWd", "CLIENT_SECRET", "GITHUB_TOKEN", "KrbTicket",
                          "session_cookie", "API_KEY", "Credentials", "HTTP_AUTHORIZATION", "AUTH"};
  const char* plain[] = {"PATH", "HOME", "LANG", "USER", "", "PASS", "TOKE", "VEKInstallPath"};
  for (const char* name : secret) EXPECT_TRUE(NameLooksSecret(name)) << name;
  for (const char* name : plain) EXPECT_FALSE(NameLooksSecret(name)) << name;
}

TEST(SecretMask, AssignmentsOfSecretNamesHideTheirValue) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"API_KEY=abc", "API_KEY=***"},   {"API_KEY=", "API_KEY=***"},  {"PATH=/bin", "PATH=/bin"},
               {"X=TOKEN=abc", "X=TOKEN=abc"},     {"no assignment", "no assignment"},
               {"TOKEN", "TOKEN"},                 {"=TOKEN", "=TOKEN"}};
  for (const Case& c : cases) EXPECT_EQ(MaskAssignment(c.text), c.shown) << c.text;
}

TEST(SecretMask, LearntValuesAreHiddenWhereverTheyAppear) {
  SecretMask mask;
  EXPECT_FALSE(mask.Remember("HOME", "/home/u"));
  EXPECT_FALSE(mask.Remember("TOKEN", ""));
  EXPECT_TRUE(mask.Remember("TOKEN", "ab"));
  EXPECT_TRUE(mask.Remember("PASSWORD", "abcd"));  // contains the shorter one
  EXPECT_EQ(mask.Apply("URL=x:abcd@h/ab/ab"), "URL=x:***@h/***/***");
  EXPECT_EQ(mask.Apply("HOME=/home/u"), "HOME=/home/u");
  EXPECT_EQ(mask.Apply("MY_SECRET=plain"), "MY_SECRET=***");
  EXPECT_EQ(mask.Value("TOKEN", "ab"), "***");
  EXPECT_EQ(mask.Value("HOME", "/home/u"), "/home/u");

  SecretMask stars;
  ASSERT_TRUE(stars.Remember("KEY", "*"));  // a value made of the mask itself still ends
  EXPECT_EQ(stars.Apply("A=**"), "A=******");
}

TEST(SecretMask, OptionsNamedLikeSecretsHideTheNextArgument) {
  const struct {
    const char* argument;
    bool hidesNext;
  } cases[] = {{"--password", true}, {"-Token", true}, {"/apikey", true}, {"--password=x", false},
               {"password", false},  {"--user", false}, {"--", false},     {"-", false}};
  for (const auto& c : cases) EXPECT_EQ(vek::trace::OptionTakesSecretValue(c.argument), c.hidesNext) << c.argument;
}

}  // namespace
