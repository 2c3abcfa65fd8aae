// VEKToken: both separator modes, the default separators, Reset and copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <veksys/token.h>

#include "tests/strings/text/string_edit_support.h"

namespace {

using edit_test::MovedFrom;
using edit_test::Units;

// The tokens of a run to the end, each with the found flag it came with.
std::vector<std::u16string> Tokens(VEKToken& token, const VEKUnicodeString& separators, bool defaults = false) {
  std::vector<std::u16string> out;
  // The bound of 100 calls turns a token run that does not end into the "no end" failure below,
  // instead of a hanging test.
  for (int guard = 0; guard < 100; ++guard) {
    // 7 is neither of the two expected answers, so a call that leaves the flag unwritten fails the
    // check for 1 below.
    unsigned char found = 7;
    const VEKUnicodeString t = defaults ? token.GetNextToken(&found) : token.GetNextToken(separators, &found);
    // The flag ends the run, not the empty token: with one-separator mode "a,,b" yields an empty
    // token whose flag is 1, and stopping there would lose "b".
    if (found == 0) {
      EXPECT_TRUE(t.IsEmpty());
      return out;
    }
    EXPECT_EQ(found, 1);
    out.push_back(Units(t));
  }
  ADD_FAILURE() << "no end";
  return out;
}

TEST(Token, BothSeparatorModes) {
  struct Case {
    const char* text;
    const char* separators;
    unsigned char oneSeparator;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {"a,,b", ",", 1, {u"a", u"", u"b"}},
      {"a,", ",", 1, {u"a", u""}},
      {",a", ",", 1, {u"a"}},
      {",,a", ",", 1, {u"", u"a"}},
      {"a,,b", ",", 0, {u"a", u"b"}},
      {",,,", ",", 0, {}},
      {",,,", ",", 1, {u"", u"", u""}},  // the last one after the final separator
      {"a;b,c", ",;", 0, {u"a", u"b", u"c"}},
      {"a b,c", "", 0, {u"a b,c"}},  // no separators: the rest is one token
      {"", ",", 0, {}},
      {"", ",", 1, {}},
  };
  // With oneSeparator 1 the results fit a call that steps over at most one separator at the cursor
  // and then reads up to the next. For ",,a" the first call skips a comma and reads "" before the
  // second comma; the next skips that comma and reads "a". With 0, whole runs of separators are
  // skipped.
  for (const Case& c : cases) {
    VEKToken token(VEKUnicodeString(c.text), c.oneSeparator);
    EXPECT_EQ(Tokens(token, VEKUnicodeString(c.separators)), c.expected) << c.text << " " << int(c.oneSeparator);
  }
}

TEST(Token, DefaultSeparatorsAreSpaceTabAndLineFeed) {
  VEKToken token(VEKUnicodeString("  a \t b\n\rc "), 0);
  // The true argument selects the overload without separators, so the empty string passed here is
  // not used. A carriage return is no default separator and stays in the third token.
  EXPECT_EQ(Tokens(token, VEKUnicodeString(), true), (std::vector<std::u16string>{u"a", u"b", u"\rc"}));
  VEKToken spaced(VEKUnicodeString("  a  b "), 0);
  EXPECT_EQ(Tokens(spaced, VEKUnicodeString(), true), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(Token, ResetAndCopiesKeepTheirOwnCursor) {
  VEKToken token(VEKUnicodeString("x y z"), 0);
  unsigned char found = 0;
  EXPECT_EQ(Units(token.GetNextToken(&found)), u"x");
  // The copy is taken after "x", so both cursors then give "y" independently; assigning it back
  // later makes the next token "z".
  VEKToken copy(token);
  EXPECT_EQ(Units(copy.GetNextToken(&found)), u"y");
  EXPECT_EQ(Units(token.GetNextToken(&found)), u"y");
  EXPECT_EQ(Tokens(token, VEKUnicodeString(), true), (std::vector<std::u16string>{u"z"}));
  token.Reset();
  EXPECT_EQ(Tokens(token, VEKUnicodeString(), true), (std::vector<std::u16string>{u"x", u"y", u"z"}));
  token = copy;
  EXPECT_EQ(Units(token.GetNextToken(nullptr)), u"z");  // a null found pointer is allowed
  EXPECT_TRUE(token.GetNextToken(nullptr).IsEmpty());
}

TEST(Token, UnitsOfUtf16TextAndSeparators) {
  VEKUnicodeString text = edit_test::Wide(u"a\u00E9b\U0001F600c");
  VEKToken token(text, 0);
  // The second separator is a surrogate pair, D83D DE00. Both of its units count as separators,
  // and in this mode the two in a row leave no empty token between "b" and "c".
  EXPECT_EQ(Tokens(token, edit_test::Wide(u"\u00E9\U0001F600")), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  VEKToken none(MovedFrom<VEKUnicodeString>(), 0);
  unsigned char found = 1;
  EXPECT_TRUE(none.GetNextToken(&found).IsEmpty());
  EXPECT_EQ(found, 0);
  VEKToken rest(VEKUnicodeString("ab"), 0);
  // Moved-from separators act like the empty list: the whole rest is one token.
  EXPECT_EQ(Units(rest.GetNextToken(MovedFrom<VEKUnicodeString>(), &found)), u"ab");
}

}  // namespace
