// URL coding by mode, parameter decoding and URI-component encoding, case by case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <veksys/httptools.h>
#include <veksys/unicodestring.h>

namespace {

// What one VEKSysCodeUrl call gave back. allocated is kept apart from text because a successful
// empty result and a null output would both leave text empty.
struct Coded {
  int result = 0;
  bool allocated = false;
  std::string text;
};

// Runs the coder once and takes over its output: the text is copied and the block, which the
// caller owns, is released with free.
Coded Code(const char* url, DWORD mode) {
  Coded coded;
  char* out = reinterpret_cast<char*>(0x1);  // garbage in: every failure must leave null
  coded.result = VEKSysCodeUrl(url, &out, mode);
  coded.allocated = out != nullptr;
  if (out != nullptr) {
    coded.text = out;
    std::free(out);
  }
  return coded;
}

TEST(CodeUrl, EncodesEachPartByTheModeBits) {
  struct Case {
    const char* url;
    DWORD mode;
    const char* coded;
  };
  const Case cases[] = {
      {"http://h/a b?c d#e f", 0x80000007, "http://h/a%20b?c%20d#e%20f"},
      {"http://h/a%20b", 0x80000007, "http://h/a%20b"},                       // escapes stay
      {"http://h/a\tb", 0x80000007, "http://h/a%09b"},                        // two digits
      {"http://h/p?a=1&b=2", 0x80000007, "http://h/p?a=1&b=2"},               // = and & stay
      {"http://h/p#x#y", 0x80000007, "http://h/p#x%23y"},                     // a second '#'
      {"http://h/p?q#x#y", 0x80000007, "http://h/p?q#x%23y"},
      {"http://h/p?it's/a?b", 0x80000007, "http://h/p?it%27s/a?b"},           // ' always, / and ? kept
      {"http://h/it's", 0x80000007, "http://h/it's"},                         // ' kept in the path
      {"http://Us er:p w@H st:80/a b", 0x80000007, "http://Us er:p w@H st:80/a%20b"},  // authority unchanged
      {"https://h", 0x80000007, "https://h"},                                 // no '/' at all
      {"ws://h/a b?c d", 0x80000001, "ws://h/a%20b?c d"},                     // path only
      {"http://h/a b?c d#e f", 0x80000002, "http://h/a b?c%20d#e f"},         // query, not fragment
      {"http://h/a b?c d#e f", 0x80000004, "http://h/a b?c d#e f"},           // fragment needs the query bit
      {"http://h/a b#e f", 0x80000006, "http://h/a b#e%20f"},                 // '#' in the path starts it
      {"http://h/\xC3\xA9", 0x80000001, "http://h/%C3%A9"},
      {"http://h/a b#frag", 0x20000000, "http://h/a b"},                      // copy, cut at '#'
      {"http://h/a b", 0xA0000007, "http://h/a b"},                           // bit 29 before bit 31
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Coded coded = Code(c.url, c.mode);
    EXPECT_EQ(coded.result, S_OK);
    EXPECT_EQ(coded.text, c.coded);
  }
}

TEST(CodeUrl, RefusesWhatItCannotCode) {
  struct Case {
    const char* url;
    DWORD mode;
    int result;
  };
  // E_INVALIDARG stands for a scheme that is not accepted, E_FAIL for a mode that selects no
  // operation or for an escape cut off by the end of the text.
  const Case cases[] = {
      {"ftp://h/a b", 0x80000007, E_INVALIDARG},
      {"HTTP://h/a b", 0x80000007, E_INVALIDARG},  // the scheme matches with its case
      {"http:/h", 0x20000000, E_INVALIDARG},
      {"http://h/a", 0, E_FAIL},
      {"http://h/a", 0x00000007, E_FAIL},  // part bits without bit 31
      {"ab%4", 0x10000000, E_FAIL},         // '%' and one digit
      {"ab%", 0x10000000, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Coded coded = Code(c.url, c.mode);
    EXPECT_EQ(coded.result, c.result);
    // Code() starts with a garbage pointer, so this shows that the failing call itself stored
    // null.
    EXPECT_FALSE(coded.allocated);
  }
  char* out = nullptr;
  // A missing input and a missing place for the output are both refused, even with a valid mode.
  EXPECT_EQ(VEKSysCodeUrl(nullptr, &out, 0x80000007), E_INVALIDARG);
  EXPECT_EQ(VEKSysCodeUrl("http://h/", nullptr, 0x80000007), E_INVALIDARG);
}

TEST(CodeUrl, DecodesPlusSignsAndEscapesWithoutAScheme) {
  struct Case {
    const char* text;
    int result;
    // Null marks the cases that must fail and leave no output.
    const char* decoded;
  };
  // "%41%6a" gives 0x41 and 0x6A, which is "Aj"; hex digits count in either case. "%zz" is copied
  // as it stands, but in "%zz%4" the cut-off escape at the end fails the whole call.
  const Case cases[] = {
      {"a+b", S_OK, "a b"},      {"%41%6a", S_OK, "Aj"}, {"%zzx", S_OK, "%zzx"},  // not hexadecimal: copied
      {"%2F%2f", S_OK, "//"},    {"", S_OK, ""},         {"a%41", S_OK, "aA"},    // an escape that ends the text
      {"x%2", E_FAIL, nullptr},  {"%zz%4", E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Bit 28 selects decoding, which takes any text and does not look for a scheme.
    const Coded coded = Code(c.text, 0x10000000);
    EXPECT_EQ(coded.result, c.result);
    if (c.decoded != nullptr) {
      EXPECT_EQ(coded.text, c.decoded);
    }
    // The empty text succeeds with an allocated empty string, so it must differ from the failures
    // by its pointer.
    EXPECT_EQ(coded.allocated, c.decoded != nullptr);
  }
}

TEST(DecodeUrlParam, DecodesEscapesOnlyBeforeTheEnd) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  // Unlike the decoding mode of VEKSysCodeUrl, this keeps '+' as it is and copies a cut-off
  // escape: "ab%4" succeeds unchanged where the other returns E_FAIL.
  const Case cases[] = {
      {"a%2Fb", "a/b"}, {"a+b", "a+b"}, {"%41", "A"}, {"ab%4", "ab%4"}, {"ab%", "ab%"}, {"%zz", "%zz"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* out = nullptr;
    ASSERT_EQ(VEKSysDecodeUrlParam(c.text, &out, 0), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.decoded);
    std::free(out);
  }
  char* out = nullptr;
  // Null arguments give E_FAIL here, not the E_INVALIDARG of VEKSysCodeUrl.
  EXPECT_EQ(VEKSysDecodeUrlParam(nullptr, &out, 0), E_FAIL);
  EXPECT_EQ(VEKSysDecodeUrlParam("x", nullptr, 0), E_FAIL);
}

TEST(CodeUrlParam, LeavesItsOutputAlone) {
  char marker = 'm';
  // Points at a local, so a replaced pointer shows in the comparison below; there is nothing to
  // free.
  char* out = &marker;
  EXPECT_EQ(VEKSysCodeUrlParam("a b", &out, 0), 0);
  EXPECT_EQ(out, &marker);
}

TEST(EncodeURIComponent, EscapesEveryByteButTheUnreservedOnes) {
  struct Case {
    const char* text;
    const char* coded;
  };
  // Works on single bytes: the two UTF-8 bytes of one letter become two escapes, and 0x01 is
  // padded to "%01". The second text holds the punctuation that passes unescaped.
  const Case cases[] = {
      {"\xC3\xA9 & x", "%C3%A9%20%26%20x"},
      {"azAZ09!'()*-._~", "azAZ09!'()*-._~"},
      {"/?#[]@$+,;=:%", "%2F%3F%23%5B%5D%40%24%2B%2C%3B%3D%3A%25"},
      {"\x7F\x01", "%7F%01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VEKUnicodeString in;
    // The length leaves out the terminating null, so no "%00" can come from it.
    in.BuildFromUTF8(c.text, std::char_traits<char>::length(c.text));
    VEKUnicodeString out;
    ASSERT_EQ(QELEncodeURIComponent(in, out, 0), S_OK);
    EXPECT_STREQ(out.ConvertToChar(), c.coded);
  }
  VEKUnicodeString wide;
  wide.BuildFromWChar(u"\u00e9\u20ac");  // UTF-16 in: its UTF-8 bytes are escaped
  VEKUnicodeString out;
  ASSERT_EQ(QELEncodeURIComponent(wide, out, 0), S_OK);
  EXPECT_STREQ(out.ConvertToChar(), "%C3%A9%E2%82%AC");
  // Empty input is an error here and not an empty result, and the text already in the output must
  // survive it.
  VEKUnicodeString empty, untouched("keep");
  EXPECT_EQ(QELEncodeURIComponent(empty, untouched, 0), E_INVALIDARG);
  EXPECT_STREQ(untouched.ConvertToChar(), "keep");
}

}  // namespace
