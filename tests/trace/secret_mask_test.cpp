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
                          "session_cookie", "API_KEY", "Credentials", "HTTP_AUTHORIZATION", "AUTH", "PASS",
                          "DB_PASS", "pwd", "MYSQL_PWD", "pass"};
  const char* plain[] = {"PATH", "HOME", "LANG", "USER", "", "PAS", "TOKE", "VEKInstallPath", "PW", "SECRE"};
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

TEST(SecretMask, MessagesHideUrlPasswordsHeaderValuesJsonMembersAndAssignments) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://u:s3cret@h/?ticket=ST-1", "http://u:***@h/?ticket=***"},
      {"https://user:p@ss@host:443/x", "https://user:***@host:443/x"},  // a password may hold '@'
      {"http://u@h/", "http://u@h/"},                                    // a user alone is no secret
      {"http://u:@h/", "http://u:@h/"},
      {"http://h:8080/p?q=1", "http://h:8080/p?q=1"},
      {"a http://x:1@h/ b https://y:2@g/ c", "a http://x:***@h/ b https://y:***@g/ c"},
      {"ftp://h/a@b", "ftp://h/a@b"},  // '@' in the path is not user information
      {"Authorization: Basic dTpw", "Authorization: ***"},
      {"proxy-authorization:Negotiate abc", "proxy-authorization:***"},
      {"cookie: a=1", "cookie: ***"},
      {"Set-Cookie: s=2; Path=/", "Set-Cookie: ***"},
      {"GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1; b=2\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\nCookie: ***\r\nAccept: */*\r\n\r\n"},
      {"X-Api-Key: k1\nX-Trace: t", "X-Api-Key: ***\nX-Trace: t"},
      {"-H \"Authorization: Bearer x\" -v", "-H \"Authorization: ***\" -v"},
      {"error: key: not found", "error: key: not found"},  // a secret word not at a line start
      {"Authorization:", "Authorization:"},
      {"{\"password\": \"x\", \"user\": \"u\"}", "{\"password\": \"***\", \"user\": \"u\"}"},
      {"DB_PASS=v --x", "DB_PASS=*** --x"},
      {"C:\\dir\\file 12:30:00", "C:\\dir\\file 12:30:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(vek::trace::MaskMessage(c.text), c.shown) << c.text;
}

TEST(SecretMask, HeaderValuesInsideTraceDetailsAreHidden) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"[00000006]\tRequest (Authorization: Basic dTpw)", "[00000006]\tRequest (Authorization: ***"},
      {"Op (cookie: a=1)", "Op (cookie: ***"},
      {"Op <Set-Cookie: s=2; Path=/>", "Op <Set-Cookie: ***"},
      {"Op [Proxy-Authorization: x]", "Op [Proxy-Authorization: ***"},
      {"Op (Host: h)", "Op (Host: h)"},
  };
  for (const Case& c : cases) EXPECT_EQ(vek::trace::MaskMessage(c.text), c.shown) << c.text;
}

TEST(SecretMask, HeaderNamesThatCarryCredentials) {
  for (const char* name : {"Authorization", "PROXY-AUTHORIZATION", "cookie", "Set-Cookie", "X-Auth-Token"})
    EXPECT_TRUE(vek::trace::HeaderLooksSecret(name)) << name;
  for (const char* name : {"Host", "Content-Length", "Content-Type", "Accept", ""})
    EXPECT_FALSE(vek::trace::HeaderLooksSecret(name)) << name;
}

TEST(SecretMask, ArgumentsAreMaskedOneAfterAnother) {
  vek::trace::ArgumentMask mask;
  const struct {
    const char* argument;
    const char* shown;
  } steps[] = {{"--pass", "--pass"}, {"v1", "***"}, {"v2", "v2"}, {"TOKEN=", "TOKEN=***"},
               {"{\"pwd\":1}", "{\"pwd\":***}"}, {"https://a:b@h", "https://a:***@h"}, {"-Secret", "-Secret"},
               {"--pass", "***"}, {"x", "***"}};
  for (const auto& step : steps) EXPECT_EQ(mask.Next(step.argument), step.shown) << step.argument;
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
