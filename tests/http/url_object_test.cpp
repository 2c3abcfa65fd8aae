// The URL object: trimming, lower-casing, the port text, the rebuilt text, copies, moves and
// comparison part by part.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <veksys/unicodestring.h>
#include <veksys/urlobj.h>

namespace {

// Blanks around the text are dropped, and scheme and host come back in lower case. The scheme part
// keeps its "://" and the extra info its '?', so the rebuilt text is the parts joined with the
// port.
TEST(UrlObject, ParsesATrimmedUrlAndRebuildsItInLowerCaseHost) {
  VEKSysURLObj url("  HTTP://Host:8080/p?q=1\r\n");
  ASSERT_TRUE(url.IsValid());
  // The constructor has parsed already; Init reports the status of that parse.
  EXPECT_EQ(url.Init(), S_OK);
  EXPECT_EQ(url.GetScheme(), "http://");
  EXPECT_EQ(url.GetHost(), "host");
  EXPECT_EQ(url.GetPort(), "8080");
  EXPECT_EQ(url.GetPath(), "/p");
  EXPECT_EQ(url.GetExtraInfo(), "?q=1");
  // A part the URL does not have is a view with a null pointer, so data() is checked and not just
  // emptiness.
  EXPECT_EQ(url.GetUserNameW().data(), nullptr);
  EXPECT_EQ(url.GetPassword().data(), nullptr);
  EXPECT_EQ(std::string_view(url), "http://host:8080/p?q=1");
  EXPECT_STREQ(url.ToString().ConvertToChar(), "http://host:8080/p?q=1");
}

TEST(UrlObject, RebuildsWithTheDefaultPortAndKeepsThePassword) {
  struct Case {
    const char* url;
    const char* rebuilt;
    const char* port;
  };
  // The rebuilt text names a port even where the URL had none: 80 for http, 443 for https. Port 0
  // is replaced for http but stays "0" for wss. In "u::p" the first ':' separates, so the password
  // is ":p".
  const Case cases[] = {
      {"https://u:p@Example.COM/path", "https://u:p@example.com:443/path", "443"},
      {"http://u:@h/", "http://u:@h:80/", "80"},      // the ':' stays, or the text would not parse
      {"http://u::p@h/", "http://u::p@h:80/", "80"},  // a password beginning with ':' 
      {"http://h", "http://h:80", "80"},
      {"http://h?q", "http://h:80?q", "80"},
      {"http://h/p#frag", "http://h:80/p#frag", "80"},  // a fragment alone gets no '?' before it
      {"ftp://h/x", "ftp://h:80/x", "80"},              // the cracker's port for other schemes
      {"http://h:0/x", "http://h:80/x", "80"},          // port 0 takes the scheme's
      {"wss://h:0/x", "wss://h:0/x", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    VEKSysURLObj url(c.url);
    ASSERT_TRUE(url.IsValid());
    EXPECT_EQ(std::string_view(url), c.rebuilt);
    // GetPort returns the same digits as the rebuilt text, including a port that was filled in.
    EXPECT_EQ(url.GetPort(), c.port);
  }
  VEKSysURLObj https("https://u:p@h/x");
  EXPECT_EQ(https.GetUserNameW(), "u");
  EXPECT_EQ(https.GetPassword(), "p");
}

TEST(UrlObject, IsInvalidWithTheCrackersResult) {
  struct Case {
    const char* url;
    HRESULT status;
  };
  const Case cases[] = {
      {"no scheme here", E_INVALIDARG},
      {"", E_INVALIDARG},
      {" \t\r\n\f\v", E_INVALIDARG},
      {"http://u@h/", static_cast<HRESULT>(0x80072EE5u)},
      {"http://h:123456789/", static_cast<HRESULT>(0xFFFFFFFFu)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    VEKSysURLObj url(c.url);
    EXPECT_FALSE(url.IsValid());
    // The failure is kept in the object, so Init gives the parser's own code and not a general
    // one.
    EXPECT_EQ(url.Init(), c.status);
    EXPECT_TRUE(url.ToString().IsEmpty());
    EXPECT_EQ(std::string_view(url), "");
    EXPECT_FALSE(url == url);  // an invalid object equals nothing, itself included
    EXPECT_TRUE(url != url);
  }
  // A typed variable selects the constructor for char text; a bare nullptr would fit the one for
  // UTF-16 text as well.
  const char* null = nullptr;
  EXPECT_EQ(VEKSysURLObj(null).Init(), E_INVALIDARG);
}

TEST(UrlObject, ComparesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"http://h/p", "http://H/p", true},
      {"http://h/p", "http://h:80/p", true},
      {"http://h/P", "http://h/p", false},          // paths compare with their case
      {"HTTP://h/p", "http://h/p", false},          // scheme number -1 against 3
      {"http://h/p", "http://h/p?", false},         // an extra part on one side only
      {"http://u:p@h/", "http://u:q@h/", false},
      {"http://u:p@h/", "http://h/", false},
      {"http://h:81/", "http://h:82/", false},
      {"https://h/", "https://h:443/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Both operators are checked on freshly parsed objects, so a pair cannot match through shared
    // state.
    EXPECT_EQ(VEKSysURLObj(c.a) == VEKSysURLObj(c.b), c.equal);
    EXPECT_EQ(VEKSysURLObj(c.a) != VEKSysURLObj(c.b), !c.equal);
  }
}

TEST(UrlObject, CopiesMovesAndAssignsOwnTheirParts) {
  VEKSysURLObj original("https://u:p@h:8443/x?y");
  const VEKSysURLObj copy(original);
  EXPECT_TRUE(copy == original);
  EXPECT_NE(copy.GetHost().data(), original.GetHost().data());  // a block of its own

  // Parts that are easily lost in a copy: an empty password, a password that starts with ':', a
  // fragment without query and a port that is not a number. Each copy must stay valid and equal to
  // its source.
  for (const char* url : {"http://u:@h/", "http://u::p@h/x", "http://h/p#f", "http://h:abc/"}) {
    SCOPED_TRACE(url);
    const VEKSysURLObj parsed(url);
    const VEKSysURLObj again(parsed);
    EXPECT_TRUE(again.IsValid());
    EXPECT_TRUE(again == parsed);
  }

  // Compared with copy, since original gives up its parts here. That works only because copy has a
  // block of its own.
  VEKSysURLObj moved(std::move(original));
  EXPECT_TRUE(moved == copy);
  EXPECT_EQ(original.GetHost().data(), nullptr);  // NOLINT: the moved-from record is all zero
  EXPECT_EQ(original.GetScheme().data(), nullptr);

  // Starts out holding another URL, so the assignment has to replace existing parts and not just
  // fill empty ones.
  VEKSysURLObj assigned("http://other/");
  assigned = copy;
  EXPECT_TRUE(assigned == copy);
  EXPECT_EQ(std::string_view(assigned), "https://u:p@h:8443/x?y");
  // An invalid object can be assigned too, and the valid parts held before must not linger.
  assigned = VEKSysURLObj("bad");
  EXPECT_FALSE(assigned.IsValid());
}

TEST(UrlObject, TakesUnicodeAndUtf16Text) {
  VEKUnicodeString text;
  // The UTF-16 unit 0x00E9 reaches the path as the two UTF-8 bytes C3 A9, so the char, UTF-16 and
  // string constructors can be compared directly.
  text.BuildFromWChar(u"http://h/\u00e9");
  VEKSysURLObj fromString(text);
  ASSERT_TRUE(fromString.IsValid());
  EXPECT_EQ(fromString.GetPath(), "/\xC3\xA9");
  VEKSysURLObj fromUnits(u"http://H/\u00e9");
  EXPECT_TRUE(fromUnits == fromString);
  VEKSysURLObj fromView(std::string_view("http://h/\xC3\xA9 tail", 11));
  EXPECT_TRUE(fromView == fromString);
}

}  // namespace
