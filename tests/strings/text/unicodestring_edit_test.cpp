// VEKUnicodeString sub-strings, insertion, removal, range and first-match replacement, and the
// replacement of every occurrence.
#include <gtest/gtest.h>

#include <string>

#include <veksys/unicodestring.h>

#include "tests/strings/text/string_edit_support.h"
#include "tests/support/probe.h"

namespace {

using edit_test::DataOf;
using edit_test::MovedFrom;
using edit_test::RefCount;
using edit_test::Units;
using edit_test::Wide;
using edit_test::WideAscii;

TEST(UnicodeStringEdit, SubStringTakesStartAndCount) {
  struct Case {
    const char* text;
    int start;
    int count;
    const char16_t* expected;
  };
  // A range that does not lie wholly inside the text gives an empty result, not the part that
  // exists: start 1 with count 5 ends at 6, beyond the length 3 of "abc", so nothing is returned.
  const Case cases[] = {
      {"abcdef", 1, 3, u"bcd"}, {"abcdef", 0, 6, u"abcdef"}, {"abc", 1, 5, u""},  // past the end
      {"abc", 1, 0, u""},       {"abc", -1, 2, u""},         {"abc", 3, 1, u""},
      {"", 0, 1, u""},          {"abc", 2, 1, u"c"},
  };
  for (const Case& c : cases) {
    const VEKUnicodeString piece = VEKUnicodeString(c.text).SubString(c.start, c.count);
    EXPECT_EQ(Units(piece), c.expected) << c.text << " " << c.start << " " << c.count;
    if (!piece.IsEmpty()) {
      EXPECT_EQ(QEL::GetMainRepEncoding(piece), QELStringMainRepUTF16);
    }
  }
  // Units, not characters: half of a pair can be taken.
  EXPECT_EQ(Units(Wide(u"a\U0001F600b").SubString(1, 1)), u"\xD83D");
  // The source has no block, but the result is a proper empty string that does, so callers can go
  // on editing it.
  const VEKUnicodeString fromMoved = MovedFrom<VEKUnicodeString>().SubString(0, 1);
  EXPECT_NE(DataOf(fromMoved), nullptr);
  EXPECT_TRUE(fromMoved.IsEmpty());
}

TEST(UnicodeStringEdit, InsertAndRemoveWithinTheText) {
  // One table serves both operations: the insert flag picks the call, and the columns the other
  // one needs stay 0 or empty.
  struct Case {
    const char* text;
    bool insert;  // else remove
    int index;
    int count;  // remove only
    const char* inserted;
    const char16_t* expected;
  };
  // Insertion accepts any index from 0 up to and including the length, so 3 appends to "abc" and 4
  // is refused. Removal does not shorten a range that is too long: index 3 with count 2 ends at 5,
  // past the length 4, and the text stays whole. Refused calls change nothing.
  const Case cases[] = {
      {"abc", true, 0, 0, "xy", u"xyabc"}, {"abc", true, 3, 0, "xy", u"abcxy"}, {"abc", true, 1, 0, "xy", u"axybc"},
      {"abc", true, 4, 0, "xy", u"abc"},   {"abc", true, -1, 0, "xy", u"abc"},  {"", true, 0, 0, "xy", u"xy"},
      {"abcd", false, 1, 2, "", u"ad"},    {"abcd", false, 0, 4, "", u""},      {"abcd", false, 3, 2, "", u"abcd"},
      {"abcd", false, 2, -1, "", u"abcd"}, {"abcd", false, -1, 1, "", u"abcd"}, {"abcd", false, 4, 0, "", u"abcd"},
  };
  for (const Case& c : cases) {
    VEKUnicodeString s(c.text);
    if (c.insert)
      s.Insert(c.index, VEKUnicodeString(c.inserted));
    else
      s.Remove(c.index, c.count);
    EXPECT_EQ(Units(s), c.expected) << c.text << " " << c.index;
  }
}

TEST(UnicodeStringEdit, InsertTurnsNarrowTextIntoUtf16) {
  VEKUnicodeString s("abc");
  ASSERT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepNarrow);
  // Even an empty insertion converts the string, so the encoding can change while the text does
  // not.
  s.Insert(0, VEKUnicodeString());
  EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepUTF16);
  EXPECT_EQ(Units(s), u"abc");

  VEKUnicodeString moved = MovedFrom<VEKUnicodeString>();
  // An insertion does not revive a moved-from target either.
  moved.Insert(0, VEKUnicodeString("x"));
  EXPECT_EQ(DataOf(moved), nullptr);
  VEKUnicodeString t("abc");
  t.Insert(1, MovedFrom<VEKUnicodeString>());
  EXPECT_EQ(QEL::GetMainRepEncoding(t), QELStringMainRepNarrow);  // a missing source changes nothing
}

TEST(UnicodeStringEdit, EditingASharedOrSelfSourceKeepsBothTextsRight) {
  VEKUnicodeString s = WideAscii("abc");
  s.Resize(16);
  s.Resize(3);  // a private UTF-16 block with room: edits happen in place
  // The copy shares the block that has room to spare. Inserting in place would alter both strings,
  // so s has to part from it first.
  const VEKUnicodeString copy(s);
  // Source and target are one string, and the source must count as it was before the edit: "a" +
  // "abc" + "bc".
  s.Insert(1, s);
  EXPECT_EQ(Units(s), u"aabcbc");
  EXPECT_EQ(Units(copy), u"abc");

  VEKUnicodeString own = WideAscii("abcdef");
  own.Resize(32);
  own.Resize(6);
  // Takes out "bc" and puts the old text in its place: "a" + "abcdef" + "def". The 10 units fit
  // into the room made by Resize, so the source could be overwritten while still being read.
  own.ReplaceSubString(1, 2, own);  // the source is the block being rewritten
  EXPECT_EQ(Units(own), u"aabcdefdef");
  VEKUnicodeString narrow("xyz");
  // An index equal to the length with count 0 replaces nothing and thus appends.
  narrow.ReplaceSubString(3, 0, narrow);
  EXPECT_EQ(Units(narrow), u"xyzxyz");
}

TEST(UnicodeStringEdit, RangeReplacementPadsOrCutsToTheLength) {
  struct Case {
    const char* text;
    int index;
    int count;
    const char* with;
    int length;  // -1: the whole of with
    const char16_t* expected;
  };
  // Length sets how many units stand in for the range: 4 pads "XY" with two blanks, 1 keeps "X",
  // and 0 only removes. The range must lie inside the text, so index 2 with count 2 is refused, as
  // are a negative count and a length of -2.
  const Case cases[] = {
      {"abc", 1, 1, "XY", 4, u"aXY  c"}, {"abc", 1, 1, "XY", 1, u"aXc"},    {"abc", 1, 1, "XY", 0, u"ac"},
      {"abc", 1, 1, "XY", -1, u"aXYc"},  {"abc", 0, 3, "", -1, u""},        {"abc", 0, 0, "", 2, u"  abc"},
      {"abc", 2, 2, "XY", -1, u"abc"},   {"abc", 1, -1, "XY", -1, u"abc"},  {"abc", 1, 1, "XY", -2, u"abc"},
      {"abc", 3, 0, "XY", 3, u"abcXY "},
  };
  for (const Case& c : cases) {
    VEKUnicodeString s(c.text);
    // In the table -1 marks the overload without a length and is never passed on to the call.
    if (c.length == -1)
      s.ReplaceSubString(c.index, c.count, VEKUnicodeString(c.with));
    else
      s.ReplaceSubString(c.index, c.count, VEKUnicodeString(c.with), c.length);
    EXPECT_EQ(Units(s), c.expected) << c.text << " " << c.index << " " << c.count << " " << c.length;
  }
}

TEST(UnicodeStringEdit, FirstMatchReplacementReturnsItsPosition) {
  struct Case {
    const char* text;
    const char* old;
    const char* with;
    int position;
    const char16_t* expected;
  };
  // Only the first occurrence changes: "bc" at 1 is replaced while the one at 4 stays. The
  // returned position refers to the text before the edit, and -1 means that nothing was found and
  // the text was left alone.
  const Case cases[] = {
      {"abcabc", "bc", "XYZ", 1, u"aXYZabc"}, {"abc", "x", "y", -1, u"abc"}, {"abc", "", "y", -1, u"abc"},
      {"abc", "abc", "", 0, u""},             {"abc", "c", "cc", 2, u"abcc"},
  };
  for (const Case& c : cases) {
    VEKUnicodeString s(c.text);
    EXPECT_EQ(s.ReplaceSubString(VEKUnicodeString(c.old), VEKUnicodeString(c.with)), c.position) << c.text;
    EXPECT_EQ(Units(s), c.expected) << c.text;
  }
  VEKUnicodeString moved = MovedFrom<VEKUnicodeString>();
  EXPECT_EQ(moved.ReplaceSubString(VEKUnicodeString("a"), VEKUnicodeString("b")), -1);
}

TEST(UnicodeStringEdit, ReplaceAllWithoutOverlap) {
  struct Case {
    const char* text;
    const char* old;
    const char* with;
    const char16_t* expected;
  };
  // Replaced text is not searched again, and the length can grow with every match: "abcabc" has
  // two, each adding 3 - 1 units, so 6 become 10.
  const Case cases[] = {
      {"aaa", "aa", "b", u"ba"},          // the scan resumes behind a match
      {"aaaa", "aa", "b", u"bb"},
      {"aaa", "a", "", u""},              // a result of length 0 is the empty string
      {"abcabc", "b", "XYZ", u"aXYZcaXYZc"},
      {"abab", "ab", "ab", u"abab"},
      {"abc", "", "x", u"abc"},           // an empty old matches nothing
      {"ab", "abc", "x", u"ab"},          // shorter than old
      {"", "a", "x", u""},
      {"a.b.c", ".", "::", u"a::b::c"},
  };
  for (const Case& c : cases) {
    // Each row runs on a narrow and on a UTF-16 target while old and with stay narrow, since the
    // two cases can take different paths but must agree on the text.
    for (bool wide : {false, true}) {
      VEKUnicodeString s = wide ? WideAscii(c.text) : VEKUnicodeString(c.text);
      s.ReplaceAll(VEKUnicodeString(c.old), VEKUnicodeString(c.with));
      EXPECT_EQ(Units(s), c.expected) << c.text << " " << c.old << (wide ? " wide" : "");
    }
  }
}

// The result stays narrow only if the text, old and with are all narrow. One UTF-16 operand is
// enough to change it.
TEST(UnicodeStringEdit, ReplaceAllKeepsTheEncodingRulesAndSharing) {
  VEKUnicodeString narrow("a-b-c");
  narrow.ReplaceAll(VEKUnicodeString("-"), VEKUnicodeString("+"));
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepNarrow);  // three narrow strings
  EXPECT_EQ(std::string(narrow.ConvertToChar()), "a+b+c");

  VEKUnicodeString mixed("a-b");
  mixed.ReplaceAll(VEKUnicodeString("-"), Wide(u"\u00E9"));
  EXPECT_EQ(QEL::GetMainRepEncoding(mixed), QELStringMainRepUTF16);
  EXPECT_EQ(Units(mixed), u"a\u00E9b");

  // The search text is itself a surrogate pair and has to match as two units, so each replacement
  // makes the text one unit shorter.
  VEKUnicodeString pairs = Wide(u"x\U0001F600y\U0001F600");
  pairs.ReplaceAll(Wide(u"\U0001F600"), WideAscii("_"));
  EXPECT_EQ(Units(pairs), u"x_y_");

  VEKUnicodeString kept("abc");
  const VEKUnicodeString copy(kept);
  kept.ReplaceAll(VEKUnicodeString("z"), VEKUnicodeString("y"));
  EXPECT_EQ(DataOf(kept), DataOf(copy));  // no match: the block stays shared and untouched
  // The two references are kept and copy. A replacement without a match must not detach one from
  // the other.
  EXPECT_EQ(RefCount(copy), 2);

  // Each "b" is replaced with the original "abab", not with text that has already been changed: a
  // + abab + a + abab, 10 characters.
  VEKUnicodeString self("abab");
  self.ReplaceAll(VEKUnicodeString("b"), self);
  EXPECT_EQ(std::string(self.ConvertToChar()), "aababaabab");

  VEKUnicodeString toEmpty("a-b");
  toEmpty.ReplaceAll(VEKUnicodeString("-"), MovedFrom<VEKUnicodeString>());  // taken as empty
  EXPECT_EQ(std::string(toEmpty.ConvertToChar()), "ab");
  VEKUnicodeString moved = MovedFrom<VEKUnicodeString>();
  moved.ReplaceAll(VEKUnicodeString("a"), VEKUnicodeString("b"));
  EXPECT_EQ(DataOf(moved), nullptr);
}

// In a double-byte code page a byte can be the trail of a character: narrow text is then compared
// as UTF-16. Runs in a probe process, since the code page is process-wide.
TEST(UnicodeStringEdit, NarrowMatchesNeverStartInsideACharacter) {
  // 932 is a double-byte code page and 1252 a single-byte one, so the probe has to succeed both
  // with and without trail bytes.
  for (const char* page : {"932", "1252"}) {
    SCOPED_TRACE(page);
    const vek::test::ProbeResult r = vek::test::RunProbe("string_edit_dbcs_probe", {page});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The output is compared along with the exit code, so a probe that ends early without
    // reporting does not pass.
    EXPECT_EQ(r.out, "ok\n") << r.err;
  }
}

}  // namespace
