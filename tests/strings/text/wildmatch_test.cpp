// VEKUnicodeString::WildMatch: the pattern language, odd arguments, large inputs, and agreement of
// the memoised matcher with the plain recursion on random short inputs.
#include <gtest/gtest.h>

#include <veksys/unicodestring.h>

#include <random>
#include <string>

#include "tests/strings/text/string_edit_support.h"
#include "tests/support/probe.h"

namespace {

using edit_test::MovedFrom;
using edit_test::Wide;

const VEKUnicodeChar kStar('*');
const VEKUnicodeChar kQuote('\'');

bool Plain(const VEKUnicodeString& s, const VEKUnicodeString& p, char16_t star, char16_t quote);

unsigned char Match(const char* subject, const char* pattern) {
  return VEKUnicodeString(subject).WildMatch(VEKUnicodeString(pattern), kStar, kQuote);
}

TEST(WildMatch, PatternLanguage) {
  struct Case {
    const char* subject;
    const char* pattern;
    unsigned char expected;
  };
  const Case cases[] = {
      // anyString and anchoring at both ends
      {"abc", "a*c", 1},
      {"abc", "*", 1},
      {"abc", "abc", 1},
      {"abc", "*c", 1},
      {"abc", "a*", 1},
      {"abc", "a*b", 0},
      {"abc", "ab", 0},
      {"abc", "bc", 0},
      {"abc", "abcd", 0},
      {"abc", "**a**b**c**", 1},
      {"abcabc", "*b*b*", 1},
      {"abcabc", "*b*b*b*", 0},
      {"", "", 1},
      {"", "*", 1},
      {"", "**", 1},
      {"", "a", 0},
      {"", "'*'", 0},
      {"", "''", 0},
      {"x", "", 0},
      // there is no single-character wildcard
      {"abc", "a?c", 0},
      {"a?c", "a?c", 1},
      // a quoted stretch is literal and its quotes are not matched
      {"a*b", "a'*'b", 1},
      {"axb", "a'*'b", 0},
      {"ab*c", "'ab*'*", 1},
      {"abxc", "'ab*'*", 0},
      {"ab*", "a'b*'", 1},
      {"x*y*z", "x'*'y'*'z", 1},
      {"x*y*z", "*'*'*", 1},
      {"xyz", "*'*'*", 0},
      {"a*", "'a*'*", 1},
      // a doubled quote is one literal quote
      {"it's", "it''s", 1},
      {"it's here", "it''s*", 1},
      {"its", "it''s", 0},
      {"'", "''", 1},
      {"''", "''''", 1},
      {"x'y", "*''*", 1},
      {"xy", "*''*", 0},
      {"a'*b", "a'''*'b", 1},  // a doubled quote, then a quoted anyString
      // an unclosed quote leaves the rest literal, quotes included
      {"a'b", "a'b", 1},
      {"a'b*c", "a'b*c", 1},
      {"a'bc", "a'b*c", 0},
      {"ab", "a'b", 0},
      {"'a'b'", "'a'b'", 1},  // earlier pairs of that rest stay literal as well
      {"ab'", "'a'b'", 0},
      {"xx'y", "*'y", 1},     // a wildcard before the quote decides first
      {"xx'y'", "*'y'", 0},
      {"xxy", "*'y'", 1},
      // exact, unit by unit
      {"Abc", "abc", 0},
      {"abc", "ABC", 0},
      {"ABC", "A*C", 1},
      {"aBc", "a*C", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.subject, c.pattern), c.expected) << "'" << c.subject << "' against '" << c.pattern << "'";
    EXPECT_EQ(Plain(VEKUnicodeString(c.subject), VEKUnicodeString(c.pattern), u'*', u'\''), c.expected == 1)
        << "plain recursion: '" << c.subject << "' against '" << c.pattern << "'";
  }
}

TEST(WildMatch, RepresentationsAndMovedFromStrings) {
  // Narrow and UTF-16 blocks of the same text answer alike; neither string changes.
  const VEKUnicodeString narrow("h\xC3\xA9llo w\xC3\xB6rld");
  const VEKUnicodeString wide = Wide(u"h\u00E9llo w\u00F6rld");
  const VEKUnicodeString pattern = Wide(u"h\u00E9*'o w'\u00F6*");
  EXPECT_EQ(narrow.WildMatch(pattern, kStar, kQuote), 1);
  EXPECT_EQ(wide.WildMatch(pattern, kStar, kQuote), 1);
  EXPECT_EQ(wide.WildMatch(VEKUnicodeString("h\xC3\xA9llo*"), kStar, kQuote), 1);
  EXPECT_EQ(wide.WildMatch(Wide(u"H\u00E9llo*"), kStar, kQuote), 0);
  EXPECT_TRUE(narrow == VEKUnicodeString("h\xC3\xA9llo w\xC3\xB6rld"));
  EXPECT_EQ(QEL::GetMainRepEncoding(pattern), QELStringMainRepUTF16);

  // A moved-from string answers like an empty one.
  struct Case {
    bool subjectMoved;
    const char* subject;
    bool patternMoved;
    const char* pattern;
    unsigned char expected;
  };
  const Case cases[] = {
      {true, "", true, "", 1},   {true, "", false, "", 1},   {false, "", true, "", 1},
      {true, "", false, "*", 1}, {true, "", false, "a", 0},  {false, "abc", true, "", 0},
      {true, "", false, "''", 0},
  };
  for (const Case& c : cases) {
    const VEKUnicodeString subject = c.subjectMoved ? MovedFrom<VEKUnicodeString>() : VEKUnicodeString(c.subject);
    const VEKUnicodeString pattern2 = c.patternMoved ? MovedFrom<VEKUnicodeString>() : VEKUnicodeString(c.pattern);
    EXPECT_EQ(subject.WildMatch(pattern2, kStar, kQuote), c.expected) << c.subject << " / " << c.pattern;
  }
}

TEST(WildMatch, OtherCharacterArguments) {
  struct Case {
    std::u16string subject;
    std::u16string pattern;
    char32_t star;
    char32_t quote;
    unsigned char expected;
  };
  const Case cases[] = {
      // the quote argument is the quote character throughout
      {u"a%b", u"a\"%\"b", U'%', U'"', 1},
      {u"a'b", u"a'*", U'*', U'"', 1},
      {u"a\"b", u"a\"\"b", U'*', U'"', 1},
      {u"a\"b*c", u"a\"b*c", U'*', U'"', 1},
      // U+0000 stands for nothing: no wildcard, or no quotes
      {u"", u"", 0, U'\'', 1},
      {u"abc", u"", 0, U'\'', 0},
      {u"abc", u"abc", 0, U'\'', 1},
      {u"a*c", u"a*c", 0, U'\'', 1},
      {u"abc", u"a*c", 0, U'\'', 0},
      {u"a'x'c", u"a'x'*", U'*', 0, 1},
      {u"axc", u"a'x'*", U'*', 0, 0},
      // characters above U+FFFF are whole surrogate pairs
      {u"abc", u"a\U0001F600c", U'\U0001F600', U'\'', 1},
      {u"a\U0001F600c", u"a'\U0001F600'c", U'\U0001F600', U'\'', 1},
      {u"abc", u"a'\U0001F600'c", U'\U0001F600', U'\'', 0},
      {u"a\U0001F600", u"*\U0001F600", U'*', U'\'', 1},
      {u"a*c", u"a\U0001F4AC*\U0001F4ACc", U'*', U'\U0001F4AC', 1},
      {u"a\U0001F4ACc", u"a\U0001F4AC\U0001F4ACc", U'*', U'\U0001F4AC', 1},
      // the same character for both: a wildcard first
      {u"abc", u"a'", U'\'', U'\'', 0},  // a lone quote after the text: literal
      {u"", u"''", U'\'', U'\'', 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wide(c.subject).WildMatch(Wide(c.pattern), VEKUnicodeChar::BuildFromChar32(c.star),
                                        VEKUnicodeChar::BuildFromChar32(c.quote)),
              c.expected)
        << "case " << (&c - cases);
  }
}

TEST(WildMatch, ManyWildcardsAndLongTextsStayCheap) {
  // The plain recursion takes exponential time on the first and nests once per subject unit.
  const VEKUnicodeString text(VEKUnicodeString("a"), 20000);
  std::string pattern;
  for (int k = 0; k < 40; ++k) pattern += "*a";
  EXPECT_EQ(text.WildMatch(VEKUnicodeString((pattern + "*b").c_str()), kStar, kQuote), 0);
  EXPECT_EQ(text.WildMatch(VEKUnicodeString((pattern + "*").c_str()), kStar, kQuote), 1);
  EXPECT_EQ(text.WildMatch(VEKUnicodeString("*"), kStar, kQuote), 1);
  EXPECT_EQ(text.WildMatch(VEKUnicodeString("*'a'"), kStar, kQuote), 1);
  EXPECT_EQ(text.WildMatch(text + "*", kStar, kQuote), 1);
  EXPECT_EQ(text.WildMatch(VEKUnicodeString("*''*"), kStar, kQuote), 0);

  // A pattern so long that the pairs of positions outgrow the dense table.
  const VEKUnicodeString shortText(VEKUnicodeString("a"), 200);
  EXPECT_EQ(shortText.WildMatch(VEKUnicodeString(VEKUnicodeString("*a"), 400000), kStar, kQuote), 0);
  const VEKUnicodeString fits =
      VEKUnicodeString(VEKUnicodeString("*a"), 100) + VEKUnicodeString(VEKUnicodeString("*"), 700000);
  EXPECT_EQ(shortText.WildMatch(fits, kStar, kQuote), 1);
}

TEST(WildMatch, MemoryStaysBoundedByThePatternPastAnyPairCount) {
  // 5,800 "*a" against 11,600 "a" and a "b": more pairs of positions (2^27 and more) than any
  // dense table of pairs should hold; the walk keeps O(pattern) and answers within a 32 MiB cap.
  const vek::test::ProbeResult r =
      vek::test::RunProbe("wildmatch_memory_probe", {"5800", "11600", "32"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("answer=0 peak=", 0), 0u) << r.out;
  EXPECT_LT(std::stoull(r.out.substr(r.out.find("peak=") + 5)), 4ull << 20) << r.out;
}

// ---- The plain recursion over sub-strings, for the differential test. ----

VEKUnicodeString One(char16_t c) { return VEKUnicodeString(VEKUnicodeChar::BuildFromChar32(c), 1); }
VEKUnicodeString From(const VEKUnicodeString& t, int i) { return t.SubString(i, t.GetLengthInChar() - i); }
bool Identical(const VEKUnicodeString& a, const VEKUnicodeString& b) { return a.Compare(b) == 2; }
int Find(const VEKUnicodeString& t, char16_t c, int start = 0) { return t.SearchSubString(One(c), start); }

VEKUnicodeString RemoveQuotes(const VEKUnicodeString& t, char16_t quote) {
  VEKUnicodeString r = t;
  int start = 0;
  for (;;) {
    const int i = Find(r, quote, start);
    if (i < 0) return r;
    const int j = Find(r, quote, i + 1);
    if (j < 0) return t;
    if (j == i + 1) {
      r.Remove(i, 1);
      start = j;
    } else {
      r.Remove(j, 1);
      r.Remove(i, 1);
    }
  }
}

int FirstUnquoted(const VEKUnicodeString& t, char16_t c, char16_t quote) {
  const int q = Find(t, quote);
  const int k = Find(t, c);
  if (q < 0 || k < 0 || k < q) return k;
  const VEKUnicodeString r = From(t, q + 1);
  const int close = Find(r, quote);
  if (close < 0) return -1;
  const int m = FirstUnquoted(From(r, close + 1), c, quote);
  return m < 0 ? -1 : m + q + close + 2;
}

bool Plain(const VEKUnicodeString& s, const VEKUnicodeString& p, char16_t star, char16_t quote) {
  const bool starFirst = !p.IsEmpty() && p[0].ConvertToChar32() == star;
  if (s.IsEmpty()) return starFirst ? Plain(s, From(p, 1), star, quote) : p.IsEmpty();
  if (starFirst) return Plain(s, From(p, 1), star, quote) || Plain(From(s, 1), p, star, quote);
  const int qpos = Find(p, quote);
  const int spos = Find(p, star);
  auto aroundStar = [&](int at) {
    if (!Identical(p.SubString(0, at), s.SubString(0, at))) return false;
    return Plain(From(s, at), From(p, at + 1), star, quote) || Plain(From(s, at + 1), From(p, at), star, quote);
  };
  if (qpos < 0) return spos < 0 ? Identical(s, p) : aroundStar(spos);
  const int u = FirstUnquoted(p, star, quote);
  if (u < 0) return Identical(s, RemoveQuotes(p, quote));
  if (u < qpos) return aroundStar(u);
  const int q2 = Find(p, quote, qpos + 1);
  if (q2 == qpos + 1) {
    if (!Identical(p.SubString(0, q2), s.SubString(0, q2))) return false;
    return Plain(From(s, q2), From(p, q2 + 1), star, quote);
  }
  if (!Identical(RemoveQuotes(p.SubString(0, q2 + 1), quote), s.SubString(0, q2 - 1))) return false;
  return Plain(From(s, q2 - 1), From(p, q2 + 1), star, quote);
}

TEST(WildMatch, AgreesWithThePlainRecursion) {
  struct Alphabet {
    const char* units;
    char16_t star;
    char16_t quote;
  };
  const Alphabet alphabets[] = {
      {"ab*'", u'*', u'\''},
      {"a*'", u'*', u'\''},
      {"aA*'\"", u'*', u'"'},
      {"ab'", u'\'', u'\''},
  };
  std::mt19937 random(20251226);
  auto draw = [&](const char* units, int maxLength) {
    const int n = int(std::char_traits<char>::length(units));
    std::string out(size_t(random() % unsigned(maxLength + 1)), ' ');
    for (char& c : out) c = units[random() % unsigned(n)];
    return out;
  };
  for (const Alphabet& a : alphabets) {
    int matches = 0;
    for (int round = 0; round < 6000; ++round) {
      const std::string pattern = draw(a.units, 9);
      // Subjects drawn freely rarely match, so half are the pattern with its quotes and
      // wildcards worked out by chance edits.
      std::string subject = draw(a.units, 8);
      if (round % 2 == 0) {
        subject.clear();
        for (char c : pattern)
          if (random() % 4 != 0) subject += c;
      }
      const VEKUnicodeString s(subject.c_str());
      const VEKUnicodeString p(pattern.c_str());
      const bool expected = Plain(s, p, a.star, a.quote);
      const unsigned char got =
          s.WildMatch(p, VEKUnicodeChar::BuildFromChar32(a.star), VEKUnicodeChar::BuildFromChar32(a.quote));
      ASSERT_EQ(got, expected ? 1 : 0) << "'" << subject << "' against '" << pattern << "'";
      matches += got;
    }
    // Both answers must be common, or the comparison proves little.
    EXPECT_GT(matches, 600) << a.units;
    EXPECT_LT(matches, 5400) << a.units;
  }
}

}  // namespace
