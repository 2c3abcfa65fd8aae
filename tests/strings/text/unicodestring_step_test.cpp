// VEKUnicodeString in the STEP string forms, and lines read from a stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include <veksys/unicodestring.h>

namespace {

std::u16string Units(const VEKUnicodeString& s) {
  const unsigned short* p = s;
  if (p == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(p), size_t(s.GetLengthInChar()));
}

VEKUnicodeString FromUnits(const std::u16string& units) {
  VEKUnicodeString s;
  s.BuildFromWChar(units.data(), units.size());
  return s;
}

std::string Step(const VEKUnicodeString& s) {
  // The documented room for the escaped form, and a guard byte after it.
  std::string out(5 + 4 * size_t(s.GetLengthInChar()) + 1, '#');
  s.ConvertToSTEP(out.data());
  EXPECT_EQ(out.back(), '#');
  return std::string(out.c_str());
}

TEST(UnicodeStringStep, EncodingPicksTheQuotedOrTheEscapedForm) {
  const struct {
    std::u16string units;
    std::string step;
  } cases[] = {
      {u"abc", "\"abc\""},
      {u"", "\"\""},
      {u"\u00E9\u00FF\u0080", "\"\xE9\xFF\x80\""},
      {u"say \"hi\"", "\"say \"hi\"\""},
      {u"\u4E2D", "\\X2\\4E2D"},
      {u"a\u4E2Db", "\\X2\\00614E2D0062"},
      {u"\U0001F600", "\\X2\\D83DDE00"},
      {u"\u0100", "\\X2\\0100"},
  };
  for (const auto& c : cases) {
    const VEKUnicodeString s = FromUnits(c.units);
    EXPECT_EQ(Step(s), c.step);
    // Every form reads back to the text it came from.
    VEKUnicodeString back("old");
    EXPECT_EQ(back.BuildFromSTEP(c.step.c_str()), 0) << c.step;
    EXPECT_EQ(Units(back), c.units) << c.step;
  }
  // A narrow string is encoded from its UTF-16 view.
  EXPECT_EQ(Step(VEKUnicodeString("xyz")), "\"xyz\"");
}

TEST(UnicodeStringStep, DecodingTable) {
  const struct {
    const char* text;
    int result;
    bool changed;
    std::u16string units;  // when changed
  } cases[] = {
      {"\"\"", 0, true, u""},
      {"\"a\"", 0, true, u"a"},
      {"\"", -1, false, u""},                         // one character is not a quoted form
      {"\"abc", -1, false, u""},
      {"plain", -1, false, u""},
      {"", -1, false, u""},
      {"\\X2\\00410042", 0, true, u"AB"},
      {"\\X2\\004100", 0, true, u"A"},                 // a trailing partial group is ignored
      {"\\X2\\00", -1, false, u""},                    // no whole group
      {"\\X2\\", -1, false, u""},
      {"\\X2\\4e2d", 0, true, u"\u4E2D"},              // lower-case digits
      {"\\X2\\00410042\\X0\\", -1, true, u""},          // the closing escape is read as a group
      {"\\X2\\0041zzzz", -1, true, u""},
      {"\\X4\\0001F600", 0, true, u"\uF600"},           // low 16 bits of a value above FFFF
      {"\\X4\\00004E2D00000041", 0, true, u"\u4E2DA"},
      {"\\X4\\0000", -1, false, u""},
      {"\\X3\\0041", -1, false, u""},
  };
  for (const auto& c : cases) {
    VEKUnicodeString s("before");
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.BuildFromSTEP(c.text), c.result) << c.text;
    testing::internal::GetCapturedStderr();
    if (c.changed) {
      EXPECT_EQ(Units(s), c.units) << c.text;
    } else {
      EXPECT_STREQ(s.ConvertToChar(), "before") << c.text;
    }
  }
  // A failed group leaves an empty UTF-16 string in a block that could be reused.
  VEKUnicodeString reused = FromUnits(u"abcdef");
  EXPECT_EQ(reused.BuildFromSTEP("\\X2\\zzzz"), -1);
  EXPECT_TRUE(reused.IsEmpty());
  EXPECT_EQ(QEL::GetMainRepEncoding(reused), QELStringMainRepUTF16);

  VEKUnicodeString nulled("keep");
  EXPECT_EQ(nulled.BuildFromSTEP(nullptr), -1);
  EXPECT_TRUE(nulled.IsEmpty());
  VEKUnicodeString source("x");
  VEKUnicodeString taken(std::move(source));
  EXPECT_EQ(source.BuildFromSTEP("\"a\""), -1);  // NOLINT: moved-from on purpose
  EXPECT_EQ(static_cast<const unsigned short*>(source), nullptr);
  char untouched[4] = "ab";
  source.ConvertToSTEP(untouched);
  EXPECT_STREQ(untouched, "ab");
}

TEST(UnicodeStringStep, DataLossIsReportedInFiveLines) {
  const char text[] = "\\X4\\0001F60000000041";
  VEKUnicodeString s;
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.BuildFromSTEP(text), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string("Message from  VEKUnicodeString::BuildFromSTEP\n"
                             "Conversion from a 4 bytes Unicode character to a 2 bytes unicode character\n"
                             "with data loss\n"
                             "Express String : ") +
                     text + "\nUnicode value  : 1f600");
  EXPECT_EQ(Units(s), u"\uF600A");

  // Values that fit print nothing.
  testing::internal::CaptureStderr();
  s.BuildFromSTEP("\\X4\\0000FFFF");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(UnicodeStringStream, ReadsOneLine) {
  const struct {
    std::string input;
    int skip;
    std::string line;
    std::string rest;
  } cases[] = {
      {"  ab\ncd", 1, "ab", "cd"},
      {"  ab\ncd", 0, "  ab", "cd"},
      {"\n\n  \t x y \nz", 1, "x y ", "z"},  // skipping crosses empty lines
      {"last", 0, "last", ""},
      {"\nnext", 0, "", "next"},
      {std::string(79, 'a') + "\nb", 0, std::string(79, 'a'), "b"},
      {std::string(80, 'a') + "\nb", 0, std::string(80, 'a'), "b"},
      {std::string(200, 'x') + "\nb", 0, std::string(200, 'x'), "b"},
      {std::string(158, 'y'), 0, std::string(158, 'y'), ""},
      {"\xC3\xA9t\xC3\xA9\n", 1, "\xC3\xA9t\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    VEKUnicodeString s("previous");
    EXPECT_EQ(&s.BuildFromStream(in, c.skip), &in);
    EXPECT_EQ(std::string(s.ConvertToChar()), c.line) << c.input;
    if (!c.line.empty()) {
      EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepNarrow);
    }
    in.clear();
    std::string rest;
    std::getline(in, rest, '\0');
    EXPECT_EQ(rest, c.rest) << c.input;
  }
}

TEST(UnicodeStringStream, EndOfInputAndMovedFromStrings) {
  std::istringstream empty("");
  VEKUnicodeString s("previous");
  s.BuildFromStream(empty, 1);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(empty.fail());

  std::istringstream blanks("   ");
  s.BuildFromStream(blanks, 1);
  EXPECT_TRUE(s.IsEmpty());

  // Lines one after another, the last without a line feed.
  std::istringstream lines("one\ntwo\nthree");
  std::string seen;
  VEKUnicodeString line;
  while (line.BuildFromStream(lines, 0)) seen += std::string(line.ConvertToChar()) + "|";
  EXPECT_EQ(seen, "one|two|");
  EXPECT_STREQ(line.ConvertToChar(), "three");

  // A moved-from string still consumes its line.
  VEKUnicodeString source("x");
  VEKUnicodeString taken(std::move(source));
  std::istringstream in("skipped\nkept");
  source.BuildFromStream(in, 0);  // NOLINT: moved-from on purpose
  EXPECT_EQ(static_cast<const unsigned short*>(source), nullptr);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "kept");
}

}  // namespace
