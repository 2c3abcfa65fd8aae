// VEKSysTSUnicodeString: construction and placement, assignments, comparisons, the range and
// multi-argument appends, the binary dump, the hash and the bounded number conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "veksys/narrowstring.h"
#include "veksys/tsunicodestring.h"
#include "veksys/unicodestring.h"

namespace {

using TS = VEKSysTSUnicodeString;

// A null pointer becomes the marker text "<moved>", so the expectations below can tell a
// moved-from string from an empty one.
std::u16string Units(const TS& s) {
  const unsigned short* units = s.ConvertToUCChar();
  return units == nullptr ? u"<moved>" : std::u16string(reinterpret_cast<const char16_t*>(units), size_t(s.GetLengthInChar()));
}

// The encoding is asked of a VEKUnicodeString, so the text is first handed over with QEL::Copy.
// The answer stands for the original because that copy keeps the main representation.
QELStringMainRepEncoding EncodingOf(const TS& s) {
  VEKUnicodeString probe;
  QEL::Copy(probe, s);
  return QEL::GetMainRepEncoding(probe);
}

TEST(TSUnicodeString, RangeConstructor) {
  const TS narrow("abcd");
  const TS wide(u"abcd");
  struct Case {
    int start;
    int end;
    std::u16string want;
  } cases[] = {{1, 3, u"bc"}, {1, 5, u""}, {2, 2, u""}, {0, 4, u"abcd"}, {-1, 2, u""}, {3, 1, u""}};
  // Both sources must give the same text for a range, and a range outside 0 to 4 gives an empty
  // string instead of a clipped one. The encoding is checked just for non-empty parts, which come
  // out as UTF-16 even from the narrow source.
  for (const Case& c : cases) {
    for (const TS* source : {&narrow, &wide}) {
      const TS part(*source, c.start, c.end);
      EXPECT_EQ(Units(part), c.want) << c.start << ".." << c.end;
      if (!c.want.empty()) {
        EXPECT_EQ(EncodingOf(part), QELStringMainRepUTF16);
      }
    }
  }
  TS moved("x");
  TS keep(std::move(moved));
  EXPECT_EQ(Units(TS(moved, 0, 0)), u"");
}

TEST(TSUnicodeString, ConstructionAssignmentAndPlacement) {
  EXPECT_EQ(Units(TS(static_cast<const char*>(nullptr))), u"");
  EXPECT_EQ(Units(TS(static_cast<const char16_t*>(nullptr))), u"");
  const unsigned short units[] = {'h', 0xE9, 'y'};
  // The count limits what is read: the third unit, "y", is left out.
  EXPECT_EQ(Units(TS(units, 2)), u"h\u00E9");
  EXPECT_EQ(Units(TS(nullptr, 2)), u"");

  TS s(u"wide text");
  const unsigned short* before = s.ConvertToUCChar();
  s = u"short";  // unshared UTF-16 with room: in place
  EXPECT_EQ(Units(s), u"short");
  // The same pointer as before proves that the five units were written over the nine-unit text
  // without a new block.
  EXPECT_EQ(s.ConvertToUCChar(), before);
  s = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(s.GetLengthInChar(), 0);
  s = "narrow";
  EXPECT_EQ(EncodingOf(s), QELStringMainRepNarrow);
  s = static_cast<const char*>(nullptr);  // releases the block
  EXPECT_EQ(s.GetLengthInChar(), 0);

  TS moved("x");
  TS keep(std::move(moved));
  // Assigning text to a moved-from string has no effect in either encoding; it stays moved-from.
  moved = "ignored";
  moved = u"ignored";
  EXPECT_EQ(Units(moved), u"<moved>");

  // Raw bytes have no alignment of their own for TS, hence alignas. The object built in them is
  // not destroyed automatically, so the destructor is called by hand below; the heap object gets
  // the same from delete.
  alignas(TS) unsigned char storage[sizeof(TS)];
  TS* placed = new (storage) TS("placed");
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(storage));
  EXPECT_EQ(Units(*placed), u"placed");
  placed->~TS();
  TS* heap = new TS(u"heap");
  EXPECT_EQ(Units(*heap), u"heap");
  delete heap;
}

TEST(TSUnicodeString, EqualityAndCompareWithAndWithoutCase) {
  TS moved("x");
  TS keep(std::move(moved));
  // Equality looks at the object first: a moved-from string equals itself, but neither an empty
  // string nor another moved-from one.
  EXPECT_TRUE(moved == moved);
  EXPECT_FALSE(moved == TS(""));
  TS otherMoved("y");
  TS keepOther(std::move(otherMoved));
  EXPECT_FALSE(moved == otherMoved);  // two moved-from strings hold the same null block
  const TS sharing(keep);             // one block, two strings
  EXPECT_TRUE(sharing == keep);
  EXPECT_FALSE(sharing == keepOther);
  EXPECT_TRUE(moved != TS(""));
  EXPECT_TRUE(TS("abc") == TS(u"abc"));
  struct Case {
    TS a;
    TS b;
    int exact;
    int folded;
  } cases[] = {
      {"ABC", "abc", -1, 0},  {"abc", "abd", -1, -1}, {u"\u00C9T\u00C9", u"\u00E9t\u00E9", -1, 0},
      {"", "", 0, 0},         {"b", "", 1, 1},        {"a", "B", 1, -1},
      {u"[", u"{", -1, -1},   {std::move(moved), "", 0, 0},
  };
  // The second argument selects folding. "a" against "B" is 1 by value, 0x61 over 0x42, but -1
  // once both are folded. "[" and "{" differ by the same 0x20 as a letter pair yet stay unequal,
  // since they are not letters. Compare puts a moved-from string level with "", although == keeps
  // them apart.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Compare(c.b, 0), c.exact) << c.a.ConvertToChar() << " / " << c.b.ConvertToChar();
    EXPECT_EQ(c.a.Compare(c.b, 1), c.folded) << c.a.ConvertToChar() << " / " << c.b.ConvertToChar();
  }
}

TEST(TSUnicodeString, AppendOfTwoOrThreeKeepsTheReceiversRepresentation) {
  TS narrow("ab");
  narrow.Append(TS(u"c\u00E9"), TS("d"));
  EXPECT_EQ(EncodingOf(narrow), QELStringMainRepNarrow);
  // The literal is split before "d" because a hex escape would otherwise take that letter as a
  // further digit.
  EXPECT_STREQ(narrow.ConvertToChar(), "abc\xC3\xA9" "d");  // the UTF-16 argument's narrow view

  TS wide(u"\u4E2D");
  wide.Append(TS("x"), TS(u"\u00E9"), TS("yz"));
  EXPECT_EQ(EncodingOf(wide), QELStringMainRepUTF16);
  EXPECT_EQ(Units(wide), u"\u4E2Dx\u00E9yz");

  TS self("abc");
  // The arguments are the receiver itself, so its growth must not disturb what is still to be
  // copied: the result is three times the original text, not a text that doubles at each step.
  self.Append(self, self);
  EXPECT_EQ(Units(self), u"abcabcabc");
  TS selfThree(u"ab");
  // The first and the last argument both stand for the original "ab": "ab" + "ab" + "-" + "ab".
  selfThree.Append(selfThree, TS("-"), selfThree);
  EXPECT_EQ(Units(selfThree), u"abab-ab");
  TS shared("xy");
  TS other(shared);
  // Receiver and arguments share one block here. The append must leave that block alone, so the
  // other string still reads "xy".
  shared.Append(other, other);
  EXPECT_EQ(Units(shared), u"xyxyxy");
  EXPECT_EQ(Units(other), u"xy");

  TS unchanged("ab");
  TS moved("m");
  TS keep(std::move(moved));
  // Empty and moved-from arguments add nothing, and a moved-from receiver ignores the append
  // below.
  unchanged.Append(TS(), moved);
  EXPECT_EQ(Units(unchanged), u"ab");
  moved.Append(TS("a"), TS("b"));
  EXPECT_EQ(Units(moved), u"<moved>");
  TS empty;
  empty.Append(TS("p"), TS("q"));
  EXPECT_EQ(Units(empty), u"pq");
}

TEST(TSUnicodeString, AppendOfARange) {
  TS empty;
  // An empty receiver takes the range as UTF-16 units, unlike a filled one, which keeps its own
  // representation. A range past the end leaves it empty.
  empty.Append(TS("abcd"), 1, 3);
  EXPECT_EQ(Units(empty), u"bc");
  EXPECT_EQ(EncodingOf(empty), QELStringMainRepUTF16);  // even from a narrow source
  TS bad;
  bad.Append(TS("abcd"), 1, 5);
  EXPECT_EQ(Units(bad), u"");

  struct Case {
    TS receiver;
    TS source;
    int start;
    int end;
    std::u16string want;
  } cases[] = {
      {"xy", "abcd", 1, 3, u"xybc"},   {"xy", "abcd", 2, 2, u"xy"},       {"xy", "abcd", -1, 2, u"xy"},
      {"xy", "abcd", 1, 5, u"xy"},     {u"xy", "ab\u00E9", 2, 3, u"xy\u00E9"}, {"xy", u"a\u00E9", 1, 3, u"xy\u00E9"},
  };
  // The receiver decides how positions are counted. In the last row it is narrow, so the source is
  // the bytes 61 C3 A9 and 1 to 3 covers both bytes of the second character; counted in units, 3
  // would be past the end. The UTF-16 receiver in the row before takes unit 2 to 3 instead.
  for (const Case& c : cases) {
    TS r(c.receiver);
    r.Append(c.source, c.start, c.end);
    EXPECT_EQ(Units(r), c.want) << c.start << ".." << c.end;
  }
  // Narrow receiver: the positions are bytes of the source's narrow form (é is two bytes).
  TS narrow("xy");
  // The range 1 to 2 cuts the two-byte character, so its lead byte alone is appended.
  narrow.Append(TS(u"a\u00E9"), 1, 2);
  EXPECT_STREQ(narrow.ConvertToChar(), "xy\xC3");

  TS self("abcd");
  // The source range is read from the receiver being extended and must still be the original "bc".
  self.Append(self, 1, 3);
  EXPECT_EQ(Units(self), u"abcdbc");
}

TEST(TSUnicodeString, BinDumpAndHash) {
  unsigned int size = 99;
  const TS abc("abc");
  const char* dump = abc.GetBinDump(size);
  // The dump is made of UTF-16 units even for narrow text: three units of two bytes, low byte
  // first.
  ASSERT_EQ(size, 6u);
  EXPECT_EQ(std::memcmp(dump, "a\0b\0c\0", 6), 0);
  TS moved("x");
  TS keep(std::move(moved));
  EXPECT_EQ(moved.GetBinDump(size), nullptr);
  EXPECT_EQ(size, 0u);

  // Each step multiplies by 37 and adds the next unit: 97 x 37 + 98 = 3687. The hash is the same
  // for narrow and UTF-16 text, so equal strings in different encodings agree.
  EXPECT_EQ(TS("ab").HashFunc(), 97u * 37u + 98u);
  EXPECT_EQ(TS(u"ab").HashFunc(), TS("ab").HashFunc());
  EXPECT_EQ(TS("ab").HashFunc(), VEKUnicodeString("ab").ComputeHashKey());
  unsigned int h = 0;
  // The unsigned arithmetic wraps for long text, and the top bit is then cleared, so the result
  // fits a non-negative int.
  for (char c : std::string("a longer text for the hash")) h = h * 37u + static_cast<unsigned char>(c);
  EXPECT_EQ(TS("a longer text for the hash").HashFunc(), h & 0x7FFFFFFFu);
  EXPECT_EQ(moved.HashFunc(), 0u);
}

TEST(TSUnicodeString, NumbersAreFormattedBoundedAndScanned) {
  TS s("old");
  EXPECT_EQ(s.BuildFromNum(5, "%d"), S_OK);
  EXPECT_STREQ(s.ConvertToChar(), "5");
  EXPECT_EQ(s.BuildFromNum(-12, "[%6d]"), S_OK);
  EXPECT_STREQ(s.ConvertToChar(), "[   -12]");
  EXPECT_EQ(s.BuildFromNum(7, "%080d"), S_OK);  // 80 characters do not fit: cut at 47
  EXPECT_EQ(s.GetLengthInByte(), 47);
  // The kept characters are the leading zeros; the 7 at the end of the 80 is cut off, and the call
  // still reports S_OK.
  EXPECT_EQ(std::string(s.ConvertToChar()), std::string(47, '0'));
  EXPECT_EQ(s.BuildFromNum(1, ""), E_FAIL);
  EXPECT_EQ(s.GetLengthInByte(), 47);  // unchanged
  EXPECT_EQ(s.BuildFromNum(1, nullptr), E_FAIL);

  int value = -1;
  // Text without a number and empty text are both reported as E_FAIL; leading space before a
  // number is accepted.
  EXPECT_EQ(TS("xyz").ConvertToNum(value, "%d"), E_FAIL);
  EXPECT_EQ(TS("").ConvertToNum(value, "%d"), E_FAIL);
  EXPECT_EQ(TS(" 42").ConvertToNum(value, "%d"), S_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(TS(u"ff").ConvertToNum(value, "%x"), S_OK);
  EXPECT_EQ(value, 255);
  TS moved("1");
  TS keep(std::move(moved));
  EXPECT_EQ(moved.ConvertToNum(value, "%d"), E_FAIL);
  // Formatting into a moved-from string reports S_OK although nothing is stored: the string stays
  // moved-from.
  EXPECT_EQ(moved.BuildFromNum(3, "%d"), S_OK);
  EXPECT_EQ(Units(moved), u"<moved>");
}

TEST(TSUnicodeString, Builders) {
  TS s("x");
  const unsigned short units[] = {'a', 0xD83D, 0xDE00};
  // The length counts units, so the surrogate pair D83D DE00 takes two of the three.
  s.BuildFromUCChar(units, 3);
  EXPECT_EQ(Units(s), u"a\U0001F600");
  s.BuildFromUCChar(nullptr, 3);
  EXPECT_EQ(s.GetLengthInChar(), 0);
  EXPECT_EQ(s.BuildFromUTF8("h\xC3\xA9", 3), 0);
  EXPECT_EQ(Units(s), u"h\u00E9");
  // Null input is not an error here: the call returns 0 and empties the string.
  EXPECT_EQ(s.BuildFromUTF8(nullptr, 3), 0);
  EXPECT_EQ(s.GetLengthInChar(), 0);
  TS one("a");
  one.Append(TS(u"\u00E9"));
  EXPECT_EQ(Units(one), u"a\u00E9");
  // The byte length is that of the narrow form: one byte for "a" and two for U+00E9, against two
  // UTF-16 units.
  EXPECT_EQ(one.GetLengthInByte(), 3);
}

TEST(TSUnicodeString, WritesUTF8WithSizeHint) {
  const TS s(u"h\u00E9\U0001F600");
  size_t hint = 0;
  // With a null buffer the call reports just the size hint. The second call writes the text and
  // sets the size to the bytes written: 1 + 2 + 4 = 7.
  s.ConvertToUTF8(nullptr, &hint);
  EXPECT_EQ(hint, 7u);  // 8 x ceil(7 / 8) - 1
  char buffer[16] = {};
  size_t size = 0;
  s.ConvertToUTF8(buffer, &size);
  EXPECT_EQ(std::string(buffer, size), "h\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
