// JSON string escaping in both forms, unescaping with its errors, and round trips.
#include <veksys/jsonescape.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "tests/codecs/json/json_test_support.h"

using vek::test::Narrow;
using vek::test::Units;
using vek::test::Wide;

namespace {

std::string EscapeNarrow(const std::string& in) {
  char* out = nullptr;
  size_t length = 99;
  EXPECT_EQ(QELSysJSONStringEscape(&out, length, in.data(), in.size()), S_OK);
  if (out == nullptr) return "(null)";
  EXPECT_EQ(out[length], '\0');
  std::string result(out, length);
  std::free(out);
  return result;
}

}  // namespace

TEST(JSONEscape, EscapeTableInBothForms) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {{"", ""},
               {"plain", "plain"},
               {"\b", "\\b"},
               {"\t", "\\t"},
               {"\n", "\\n"},
               {"\f", "\\f"},
               {"\r", "\\r"},
               {"\"", "\\\""},
               {"/", "\\/"},
               {"\\", "\\\\"},
               {"\x01\x1F\x7F", "\x01\x1F\x7F"},  // no other control is escaped, no \u form
               {"a\"b\\c/d\ne", "a\\\"b\\\\c\\/d\\ne"},
               {"caf\xC3\xA9\t", "caf\xC3\xA9\\t"}};
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeNarrow(c.in), c.out);
    VEKUnicodeString narrow(c.in.c_str());
    EXPECT_EQ(QELSysJSONStringEscape(narrow), S_OK);
    EXPECT_EQ(Narrow(narrow), c.out);
  }
  VEKUnicodeString wide = Wide(u"\u4E2D\"\x0001\xD83D");
  EXPECT_EQ(QELSysJSONStringEscape(wide), S_OK);
  EXPECT_EQ(Units(wide), u"\u4E2D\\\"\x0001\xD83D");
}

TEST(JSONEscape, NarrowFormArguments) {
  size_t length = 5;
  EXPECT_EQ(QELSysJSONStringEscape(nullptr, length, "a", 1), E_INVALIDARG);
  char* out = nullptr;
  EXPECT_EQ(QELSysJSONStringEscape(&out, length, nullptr, 3), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(QELSysJSONStringEscape(&out, length, nullptr, 0), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(out, "");
  std::free(out);
  // Bytes past a NUL are escaped too: the length decides.
  EXPECT_EQ(EscapeNarrow(std::string("a\0/", 3)), std::string("a\0\\/", 4));
}

TEST(JSONEscape, UnescapeDecodesOrStopsAtAFaultyEscape) {
  struct Case {
    std::u16string in;
    HRESULT result;
    std::u16string out;  // after an error: the decoded prefix
  } cases[] = {{u"", S_OK, u""},
               {u"plain", S_OK, u"plain"},
               {u"\\\"\\/\\\\", S_OK, u"\"/\\"},
               {u"\\b\\f\\n\\r\\t", S_OK, u"\b\f\n\r\t"},
               {u"\\u0041\\u00e9\\u00E9", S_OK, u"A\u00E9\u00E9"},
               {u"\\uD83D\\uDE00", S_OK, u"\xD83D\xDE00"},
               {u"\\u0000x", S_OK, std::u16string(u"\0x", 2)},
               {u"\\u12", S_OK, u"u12"},  // too short for \u: only the backslash goes
               {u"ab\\u", S_OK, u"abu"},
               {u"ab\\", E_UNEXPECTED, u"ab"},
               {u"\\n\\", E_UNEXPECTED, u"\n"},
               {u"a\\x", E_UNEXPECTED, u"a"},
               {u"\\t\\u12G4rest", E_UNEXPECTED, u"\t"},
               {u"\\u00e9\\'", E_UNEXPECTED, u"\u00E9"}};
  for (const Case& c : cases) {
    VEKUnicodeString s = Wide(c.in);
    EXPECT_EQ(QELSysJSONStringUnescape(s), c.result);
    EXPECT_EQ(Units(s), c.out);
  }
  VEKUnicodeString narrow("x\\/y");
  EXPECT_EQ(QELSysJSONStringUnescape(narrow), S_OK);
  EXPECT_EQ(Narrow(narrow), "x/y");
  VEKUnicodeString cut("keep\\");
  EXPECT_EQ(QELSysJSONStringUnescape(cut), E_UNEXPECTED);
  EXPECT_EQ(Narrow(cut), "keep");
}

TEST(JSONEscape, EscapeThenUnescapeGivesTheTextBack) {
  const std::u16string texts[] = {u"", u"a\"b\\c/d", u"\b\f\n\r\t", u"\\u0041", u"\u4E2D\xD83D\xDE00\xDC00", u"\\"};
  for (const std::u16string& t : texts) {
    VEKUnicodeString s = Wide(t);
    ASSERT_EQ(QELSysJSONStringEscape(s), S_OK);
    ASSERT_EQ(QELSysJSONStringUnescape(s), S_OK);
    EXPECT_EQ(Units(s), t);
  }
}

// Setting a text with escaping stores what the string escape gives for the same bytes, whatever
// the length, wherever the escapes fall (across and at the ends of 16-byte windows) and wherever
// the text lies: here right before an inaccessible page, so that a read past its NUL would fault.
TEST(JSONEscape, SettingEscapedTextsStoresWhatTheStringEscapeGives) {
  const long page = sysconf(_SC_PAGESIZE);
  char* area = static_cast<char*>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area + page, size_t(page), PROT_NONE), 0);
  const char* const alphabet[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\b", "\t", "\n", "\f", "\r", "\x01", "\x1F", "\xC3\xA9"};
  std::srand(7);
  std::vector<std::string> texts;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    while (text.size() < size_t(round % 81)) text += alphabet[size_t(std::rand()) % std::size(alphabet)];
    if (round % 5 == 0) text = std::string(text.size(), 'x');  // nothing to escape
    texts.push_back(text);
  }
  // One escape in long runs of plain bytes, at every place.
  for (size_t n = 1; n <= 80; ++n)
    for (size_t at = 0; at < n; ++at) texts.push_back(std::string(at, 'x') + '/' + std::string(n - at - 1, 'y'));
  for (size_t round = 0; round < texts.size(); ++round) {
    const std::string& text = texts[round];
    const size_t n = text.size();
    char* placed = area + page - (n + 1);            // the NUL is the page's last byte
    std::memcpy(placed, text.c_str(), n + 1);
    VEKUnicodeString expected(text.c_str());
    ASSERT_EQ(QELSysJSONStringEscape(expected), S_OK);
    QELSysJSONValue value;
    value.Set(placed, true);
    ASSERT_EQ(Narrow(value.ToString()), Narrow(expected)) << "length " << n << " round " << round;
    ASSERT_EQ(Narrow(value.ToString(false)), text) << round;
  }
  munmap(area, size_t(2 * page));
}

// A caller that fills one buffer again and again gets each content it set, escaped or not: a text
// shared from the buffer's address before is taken again only when its bytes are still the same.
TEST(JSONEscape, ABufferReusedForTextsGivesEachItsOwnContent) {
  char buffer[32];
  const struct {
    const char* content;
    bool escape;
    const char* stored;
  } steps[] = {{"alpha", true, "alpha"}, {"alpha", true, "alpha"}, {"alphb", true, "alphb"},
               {"a/pha", true, "a\\/pha"}, {"a/pha", false, "a/pha"}, {"a/pha", true, "a\\/pha"},
               {"alpha", false, "alpha"}, {"alph", true, "alph"},   {"alphaa", true, "alphaa"},
               {"x\ty", true, "x\\ty"},   {"x\ty", false, "x\ty"},   {"", true, ""}};
  std::vector<QELSysJSONValue> values(std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    std::strcpy(buffer, steps[i].content);
    values[i].Set(buffer, steps[i].escape);
  }
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(Narrow(values[i].ToString()), steps[i].stored) << i;
  // Keys from the reused buffer too.
  std::vector<QELSysJSONPair> pairs;
  for (const char* key : {"k1", "k1", "k2", "k10", "k1"}) {
    std::strcpy(buffer, key);
    pairs.emplace_back(buffer, 1);
  }
  const char* keys[] = {"k1", "k1", "k2", "k10", "k1"};
  for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(Narrow(pairs[i].GetString()), keys[i]) << i;
}
