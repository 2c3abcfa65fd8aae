// The readers of the sign-in pages and answers, and the address builders.
#include <gtest/gtest.h>

#include <string>

#include "cloud/logon/logon_text.h"

namespace {

using vek::logon::EndPage;
using vek::logon::ReadEndPage;

// Reading goes label by label and stops at the first one that is absent or has no usable value.
// What was read before stays: a bad identifier length still leaves the user "bob", whereas
// "Success: false" leaves the user empty although a name follows.
TEST(LogonEndPage, ReadsItsLines) {
  struct Case {
    const char* name;
    std::u16string text;
    // found tells that the success label is there, success that its value was read as true.
    // "Success: true" without a line end gives found without success.
    bool found, success;
    std::u16string user;
    // The length counts characters from the start of the identifier, line ends included: "ab\r\nc"
    // is 5. It stays 0 when the identifier is not taken, as with length 4 for "xyz", with -1, with
    // "2x" or with a number too large for an int.
    int length;
    // Set only when the text holds at least as many characters as the length says: 3 and 2 fit
    // "xyz", 4 does not. A shorter length cuts the identifier, so 2 gives "xy".
    bool hasIdentifier;
    std::u16string identifier;
  } cases[] = {
      {"full, identifier with a line end", u"<p>Success: true\r\nUsername: bob\r\nIdentifierLen: 5\r\nIdentifier: ab\r\nc\r\n",
       true, true, u"bob", 5, true, u"ab\r\nc"},
      {"false", u"Success: false\r\nUsername: bob\r\n", true, false, u"", 0, false, u""},
      {"no success label", u"Username: bob\r\nIdentifierLen: 1\r\nIdentifier: x", false, false, u"", 0, false, u""},
      {"empty user stops", u"Success: true\r\nUsername: \r\nIdentifierLen: 1\r\nIdentifier: x", true, true, u"", 0,
       false, u""},
      {"no user label", u"Success: true\r\nIdentifierLen: 1\r\nIdentifier: x", true, true, u"", 0, false, u""},
      {"no length label", u"Success: true\r\nUsername: bob\r\nIdentifier: x", true, true, u"bob", 0, false, u""},
      {"empty length", u"Success: true\r\nUsername: bob\r\nIdentifierLen: \r\nIdentifier: x", true, true, u"bob", 0,
       false, u""},
      {"length ends the text exactly", u"Success: true\r\nUsername: bob\r\nIdentifierLen: 3\r\nIdentifier: xyz", true,
       true, u"bob", 3, true, u"xyz"},
      {"length one short of the text", u"Success: true\r\nUsername: bob\r\nIdentifierLen: 2\r\nIdentifier: xyz", true,
       true, u"bob", 2, true, u"xy"},
      {"length one past the text", u"Success: true\r\nUsername: bob\r\nIdentifierLen: 4\r\nIdentifier: xyz", true,
       true, u"bob", 0, false, u""},
      {"length far past the text", u"Success: true\r\nUsername: bob\r\nIdentifierLen: 500\r\nIdentifier: ab", true,
       true, u"bob", 0, false, u""},
      {"negative length", u"Success: true\r\nUsername: bob\r\nIdentifierLen: -1\r\nIdentifier: ab", true, true,
       u"bob", 0, false, u""},
      {"length not a number", u"Success: true\r\nUsername: bob\r\nIdentifierLen: 2x\r\nIdentifier: ab", true, true,
       u"bob", 0, false, u""},
      {"huge length", u"Success: true\r\nUsername: bob\r\nIdentifierLen: 99999999999\r\nIdentifier: ab", true, true,
       u"bob", 0, false, u""},
      {"no identifier label", u"Success: true\r\nUsername: bob\r\nIdentifierLen: 2\r\n", true, true, u"bob", 0, false,
       u""},
      {"success line not ended", u"Success: true", true, false, u"", 0, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EndPage page = ReadEndPage(c.text);
    EXPECT_EQ(page.found, c.found);
    EXPECT_EQ(page.success, c.success);
    EXPECT_EQ(page.user, c.user);
    EXPECT_EQ(page.identifierLength, c.length);
    EXPECT_EQ(page.hasIdentifier, c.hasIdentifier);
    EXPECT_EQ(page.identifier, c.identifier);
  }
}

// These readers look for fixed text around the value and do not parse JSON or XML.
TEST(LogonAnswers, ReadersCutTheirValue) {
  std::string out;
  EXPECT_TRUE(vek::logon::ReadReauthUrl("{\"xzqr_reauth_url\":\"http://r/x\",\"b\":2}", &out));
  EXPECT_EQ(out, "http://r/x");
  // The blank after the colon is enough for the member not to be recognised.
  EXPECT_FALSE(vek::logon::ReadReauthUrl("{\"xzqr_reauth_url\": \"http://r/x\"}", &out));
  // A value without its closing quote is refused and not returned in part.
  EXPECT_FALSE(vek::logon::ReadReauthUrl("{\"xzqr_reauth_url\":\"http://r/x", &out));
  EXPECT_TRUE(vek::logon::ReadCasUser("<cas:user>bob</cas:user>", &out));
  EXPECT_EQ(out, "bob");
  // Both tags are present, but the closing one comes first, so there is no value between them.
  EXPECT_FALSE(vek::logon::ReadCasUser("</cas:user><cas:user>", &out));
  struct Cut {
    const char* address;
    // Tells an empty ticket from none: "?ticket=" is found with an empty value, "?x=1" is not
    // found. Where found, the value ends at the next "&" or at the end of the address, so
    // "ticket=ST-5&x" gives "ST-5".
    bool found;
    const char* ticket;
  } cuts[] = {
      {"http://s/K9?ticket=ST-5&x", true, "ST-5"}, {"http://s/K9?x=1&ticket=ST-6", true, "ST-6"},
      {"http://s/K9?ticket=", true, ""},         {"http://s/K9?ticket=&x", true, ""},
      {"http://s/K9?x=1", false, ""},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.address);
    // New for each case, so that a ticket left from the case before cannot meet the expectation.
    std::string ticket;
    EXPECT_EQ(vek::logon::CutTicket(c.address, &ticket), c.found);
    EXPECT_EQ(ticket, c.ticket);
  }
}

// The tenant becomes the first field of the query: "/p?x=1" with T gives "/p?tenant=T&x=1". An
// address that has a tenant keeps it, and an empty tenant changes nothing.
TEST(LogonAddresses, TenantGoesIntoTheQuery) {
  struct Case {
    const char* address;
    const char* tenant;
    const char* expected;
  } cases[] = {
      {"/p?x=1", "T", "/p?tenant=T&x=1"},
      {"/p", "T", "/p?tenant=T"},
      {"/p?tenant=U", "T", "/p?tenant=U"},
      {"/p?x=1", "", "/p?x=1"},
      // A tenant cannot add fields of its own.
      {"/p", "T&admin=1", "/p?tenant=T%26admin%3D1"},
  };
  for (const Case& c : cases) EXPECT_EQ(vek::logon::AddTenant(c.address, c.tenant), c.expected) << c.address;
  EXPECT_EQ(vek::logon::WithSlash("http://h"), "http://h/");
  // A slash is added only where the address does not end in one, so applying it twice does no
  // harm.
  EXPECT_EQ(vek::logon::WithSlash("http://h/"), "http://h/");
  // The colon and the slashes are encoded too, so a whole address fits into one query value.
  EXPECT_EQ(vek::logon::EncodeComponent("https://c/cas/login"), "https%3A%2F%2Fc%2Fcas%2Flogin");
  EXPECT_EQ(vek::logon::EncodeComponent(""), "");
}

}  // namespace
