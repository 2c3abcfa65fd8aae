// VEKSysTSUnicodeString search, sub-ranges, insertion, range and first-match replacement,
// replacement of every occurrence and capacity, with their result codes.
#include <gtest/gtest.h>

#include <string>

#include <veksys/tsunicodestring.h>

#include "tests/strings/text/string_edit_support.h"

namespace {

using edit_test::DataOf;
using edit_test::MovedFrom;
using edit_test::RefCount;
using TS = VEKSysTSUnicodeString;

// A moved-from string has a null unit pointer and is shown as empty here, so a check that must
// tell the two apart compares DataOf with nullptr.
std::u16string Units(const TS& s) {
  const unsigned short* p = s.ConvertToUCChar();
  return p == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(p), size_t(s.GetLengthInChar()));
}

TS Wide(const char16_t* text) { return TS(text); }

bool IsWideBlock(const TS& s) { return vek::strings::IsWide(vek::strings::RepOf(DataOf(s))); }

TEST(TSUnicodeStringEdit, SearchesInBothDirections) {
  const TS text("abcabc");
  struct Case {
    const char* sub;
    int start;
    int forward;
    int backward;
  };
  const Case cases[] = {
      {"abc", 0, 0, 3}, {"abc", 1, 3, 0}, {"abc", 4, -1, -1}, {"c", 5, 5, -1},
      {"", 0, -1, -1},  {"abc", -1, -1, -1}, {"a", 6, -1, -1},
  };
  // The start of a backward search counts units left out at the end. For "abc" with start 1 the
  // searched part is "abcab", so the match at 3 no longer fits and the answer is 0; with start 4
  // just "ab" remains, giving -1.
  for (const Case& c : cases) {
    EXPECT_EQ(text.SearchSubString(TS(c.sub), c.start), c.forward) << c.sub << " " << c.start;
    EXPECT_EQ(text.SearchSubStringBackward(TS(c.sub), c.start), c.backward) << c.sub << " " << c.start;
  }
  // Without a start both searches behave as with start 0: the first "bc" is at 1, the last at 4.
  EXPECT_EQ(text.SearchSubString(TS("bc")), 1);
  EXPECT_EQ(text.SearchSubStringBackward(TS("bc")), 4);
  EXPECT_EQ(text.SearchSubString(MovedFrom<TS>()), -1);
  EXPECT_EQ(MovedFrom<TS>().SearchSubStringBackward(text), -1);
}

TEST(TSUnicodeStringEdit, IsSubStringAtAndSubStringTakeEndIndices) {
  const TS text("abcdef");
  EXPECT_TRUE(text.IsSubStringAt(1, TS("bc")));
  EXPECT_TRUE(text.IsSubStringAt(1, Wide(u"bc")));
  // 5 + 2 is 7, past the length 6, so the text is refused even though its first unit matches.
  EXPECT_FALSE(text.IsSubStringAt(5, TS("fg")));
  EXPECT_FALSE(text.IsSubStringAt(-3, TS()));
  EXPECT_TRUE(text.IsSubStringAt(6, MovedFrom<TS>()));  // a moved-from sub has length 0
  EXPECT_FALSE(MovedFrom<TS>().IsSubStringAt(0, TS()));

  struct Case {
    int first;
    int last;
    const char16_t* expected;
  };
  const Case cases[] = {{1, 3, u"bc"}, {0, 6, u"abcdef"}, {2, 2, u""}, {3, 2, u""}, {-1, 2, u""}, {4, 7, u""}};
  // The last index is exclusive, so 1 to 3 gives two units. A range that reaches outside the text
  // gives an empty string and is not clipped: 4 to 7 does not return "ef".
  for (const Case& c : cases) EXPECT_EQ(Units(text.SubString(c.first, c.last)), c.expected) << c.first << " " << c.last;
}

TEST(TSUnicodeStringEdit, InsertForms) {
  struct Case {
    TS text;
    int index;
    const char* s;
    int from;
    int to;  // from < 0 with to < 0: the two-argument form
    HRESULT result;
    const char16_t* expected;
  };
  const Case cases[] = {
      {TS("abc"), 1, "XY", -1, -1, S_OK, u"aXYbc"},
      {TS("abc"), 3, "XY", -1, -1, S_OK, u"abcXY"},
      {TS("abc"), 4, "XY", -1, -1, E_FAIL, u"abc"},
      {TS("abc"), 1, "XYZ", 1, 3, S_OK, u"aYZbc"},
      {TS("abc"), 1, "XYZ", 2, 2, E_FAIL, u"abc"},  // an empty range is refused
      {TS("abc"), 1, "XYZ", 2, 4, E_FAIL, u"abc"},
      {TS("abc"), -1, "XYZ", 0, 1, E_FAIL, u"abc"},
      {TS("abc"), 3, "XYZ", 0, 1, S_OK, u"abcX"},  // at the end: appended
      {TS(), 0, "XYZ", 0, 2, S_OK, u"XY"},
  };
  // Besides the result code, the text is compared after each insertion, so a refused call must
  // also leave "abc" unchanged. The source range is half open: "XYZ" from 1 to 3 inserts "YZ",
  // while 2 to 4 runs past its length 3.
  for (const Case& c : cases) {
    TS s(c.text);
    const HRESULT hr = c.from < 0 && c.to < 0 ? s.Insert(c.index, TS(c.s)) : s.Insert(c.index, TS(c.s), c.from, c.to);
    EXPECT_EQ(hr, c.result) << c.index << " " << c.from << " " << c.to;
    EXPECT_EQ(Units(s), c.expected) << c.index << " " << c.from << " " << c.to;
  }
  TS moved = MovedFrom<TS>();
  EXPECT_EQ(moved.Insert(0, TS("x")), E_FAIL);
  TS text("ab");
  // The receiver is valid here; the moved-from source with its empty range is what gets refused.
  EXPECT_EQ(text.Insert(0, MovedFrom<TS>(), 0, 0), E_FAIL);
}

TEST(TSUnicodeStringEdit, InsertBeyondTheUtf16LengthOfNarrowTextFails) {
  // Two characters in four bytes: index 3 is inside the bytes but past the UTF-16 length.
  TS text("\xC3\xA9\xC3\xA9");
  // Guards the premise: the four bytes must decode as two UTF-8 characters, or index 3 below would
  // not separate a byte limit of 4 from a unit limit of 2.
  ASSERT_EQ(text.GetLengthInChar(), 2);
  EXPECT_EQ(text.Insert(3, TS("x"), 0, 1), E_FAIL);
  EXPECT_EQ(Units(text), u"\u00E9\u00E9");
  // Index 1 counts UTF-16 units, so "x" lands between the two characters and not between the two
  // bytes of the first. The edit leaves the string with a UTF-16 block.
  EXPECT_EQ(text.Insert(1, TS("x"), 0, 1), S_OK);
  EXPECT_EQ(Units(text), u"\u00E9x\u00E9");
  EXPECT_TRUE(IsWideBlock(text));
}

TEST(TSUnicodeStringEdit, ReplaceRangeAndFirstMatch) {
  struct Case {
    int first;
    int last;
    const char* s;
    HRESULT result;
    const char16_t* expected;
  };
  const Case cases[] = {
      {1, 2, "XY", S_OK, u"aXYc"}, {0, 3, "", S_OK, u""},        {1, 1, "Z", S_OK, u"aZbc"},
      {2, 1, "Z", E_FAIL, u"abc"}, {-1, 1, "Z", E_FAIL, u"abc"}, {2, 4, "Z", E_FAIL, u"abc"},
  };
  // An empty range is accepted here and works as an insertion: replacing 1 to 1 with "Z" gives
  // "aZbc". Reversed, negative or overlong ranges fail and leave the text as it was.
  for (const Case& c : cases) {
    TS s("abc");
    EXPECT_EQ(s.ReplaceRange(c.first, c.last, TS(c.s)), c.result) << c.first << " " << c.last;
    EXPECT_EQ(Units(s), c.expected) << c.first << " " << c.last;
  }
  TS s("abc");
  EXPECT_EQ(s.ReplaceRange(0, 1, MovedFrom<TS>()), E_FAIL);
  // The answer is the index of the replaced match, not a count. It also shows that the refused
  // call above kept "abc", since "b" is still found at 1.
  EXPECT_EQ(s.ReplaceSubString(TS("b"), TS("XY"), 0), 1);
  EXPECT_EQ(Units(s), u"aXYc");
  TS again("abab");
  // Searching from 1 passes over the "ab" at 0, so the one at 2 is replaced and the first stays.
  EXPECT_EQ(again.ReplaceSubString(TS("ab"), TS("-"), 1), 2);
  EXPECT_EQ(Units(again), u"ab-");
  EXPECT_EQ(again.ReplaceSubString(TS("zz"), TS("-")), -1);
  EXPECT_EQ(again.ReplaceSubString(MovedFrom<TS>(), TS("-")), -1);
}

TEST(TSUnicodeStringEdit, ReplaceAllInUtf16Units) {
  struct Case {
    const char* text;
    const char* old;
    const char* with;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", u"ba"}, {"aaa", "a", "", u""}, {"abc", "", "x", u"abc"}, {"a-b-c", "-", "+", u"a+b+c"},
  };
  // Matches are taken from the left and do not overlap: in "aaa" the first two units become "b"
  // and the single "a" left over is copied, giving "ba" and not "ab". An empty old text matches
  // nowhere.
  for (const Case& c : cases) {
    TS s(c.text);
    s.ReplaceAll(TS(c.old), TS(c.with));
    EXPECT_EQ(Units(s), c.expected) << c.text;
  }
  TS narrow("a-b");
  narrow.ReplaceAll(TS("-"), TS("+"));
  EXPECT_TRUE(IsWideBlock(narrow));  // always the UTF-16 path
  TS shared("abc");
  const TS copy(shared);
  // Without a match the string keeps the very block it shares with the copy, which the equal data
  // pointers prove.
  shared.ReplaceAll(TS("x"), TS("y"));
  EXPECT_EQ(DataOf(shared), DataOf(copy));
  TS dropped("a-b");
  // A moved-from replacement counts as empty text, so the matches are simply removed.
  dropped.ReplaceAll(TS("-"), MovedFrom<TS>());
  EXPECT_EQ(Units(dropped), u"ab");
}

TEST(TSUnicodeStringEdit, SetCapacityKeepsTheMainRepresentation) {
  TS narrow("abc");
  narrow.SetCapacity(40);
  EXPECT_FALSE(IsWideBlock(narrow));
  // Asking for 40 must give a block capacity of at least 41, one more than requested.
  EXPECT_GE(vek::strings::RepOf(DataOf(narrow))->capacity, 41u);
  const char* block = DataOf(narrow);
  narrow.SetCapacity(10);  // an unshared block with room stays
  EXPECT_EQ(DataOf(narrow), block);
  EXPECT_EQ(Units(narrow), u"abc");

  TS wide(u"xyz");
  const TS copy(wide);
  wide.SetCapacity(3);  // shared: a private block
  EXPECT_NE(DataOf(wide), DataOf(copy));
  EXPECT_TRUE(IsWideBlock(wide));
  // The copy is the sole owner again, so the resized string gave up its share of the old block.
  EXPECT_EQ(RefCount(copy), 1);
  EXPECT_EQ(Units(wide), u"xyz");

  wide.SetCapacity(0);
  // Capacity 0 drops the text and leaves the string on the same data as a default-constructed one,
  // so "xyz" is lost.
  EXPECT_EQ(DataOf(wide), DataOf(TS()));
  TS moved = MovedFrom<TS>();
  // Setting a capacity does not revive a moved-from string; its data pointer stays null.
  moved.SetCapacity(5);
  EXPECT_EQ(DataOf(moved), nullptr);
}

}  // namespace
