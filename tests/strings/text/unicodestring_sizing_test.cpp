// VEKUnicodeString resizing and stripping, and the block control of all string classes:
// QEL::Isolate, QEL::Pack and the nine QEL::Move pairs.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include <veksys/narrowstring.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>

#include "tests/strings/text/string_edit_support.h"

namespace {

using edit_test::DataOf;
using edit_test::MovedFrom;
using edit_test::RefCount;
using edit_test::Units;
using edit_test::Wide;
using edit_test::WideAscii;

// Exercises how a VEKUnicodeString changes length and how string objects share, give up and hand
// over their blocks. Most checks come from tables run through one loop per test, and results are
// judged by content as well as by identity: equal data addresses mean the same block, and the
// reference count shows how many strings hold it. Where a new block is expected, the old one is
// still held by another string, so the two addresses cannot coincide. SharedFrom and CheckMove let
// one body serve the pairings of the three string classes.
VEKUnicodeChar Cp(unsigned int codePoint) { return VEKUnicodeChar::BuildFromUCChar32(codePoint); }

TEST(UnicodeStringSizing, ResizeFillsWithWholeCharacters) {
  struct Case {
    VEKUnicodeString start;
    // Counted in UTF-16 units and only an upper bound for the fill: n 5 with a two-unit character
    // takes two of them and ends at length 4, and "a" with n 4 has three free units, takes one
    // pair and ends at 3.
    int n;
    unsigned int fill;
    // Zero forbids cutting but not growing: "ab" with n 1 stays "ab", while an empty string with n
    // 4 is still filled.
    int truncate;
    const char16_t* expected;
  };
  const Case cases[] = {
      {VEKUnicodeString(), 5, 0x1F600, 1, u"\U0001F600\U0001F600"},  // a pair never crosses n
      {VEKUnicodeString(), 4, 0x1F600, 0, u"\U0001F600\U0001F600"},
      {VEKUnicodeString(), 1, 0x1F600, 1, u""},
      {Wide(u"a"), 3, 0x1F600, 1, u"a\U0001F600"},
      {Wide(u"a"), 4, 0x1F600, 1, u"a\U0001F600"},
      {Wide(u"\U0001F600x"), 1, ' ', 1, u"\xD83D"},  // cutting counts units
      {VEKUnicodeString("ab"), 1, 'c', 0, u"ab"},
      {VEKUnicodeString("ab"), 0, 'c', 0, u""},     // n < 1 empties whatever truncate says
      {VEKUnicodeString("ab"), -3, 'c', 1, u""},
      {VEKUnicodeString("ab"), 4, 0xE9, 1, u"ab\u00E9\u00E9"},
  };
  for (const Case& c : cases) {
    // The rows are const, so Resize works on a copy.
    VEKUnicodeString s(c.start);
    s.Resize(c.n, Cp(c.fill), c.truncate);
    EXPECT_EQ(Units(s), c.expected) << c.n << " " << c.fill;
  }
  VEKUnicodeString same("ab");
  same.Resize(2);
  EXPECT_EQ(QEL::GetMainRepEncoding(same), QELStringMainRepNarrow);  // n equal to the length: nothing
}

TEST(UnicodeStringSizing, ResizeGrowsAPrivateBlockInPlaceAndLeavesSharersAlone) {
  VEKUnicodeString s = WideAscii("ab");
  // Growing to 20 and cutting back to 2 leaves a block with spare room, so the growth to 10 below
  // can stay at the same address.
  s.Resize(20);
  s.Resize(2);
  const char* block = DataOf(s);
  s.Resize(10, Cp('x'), 1);
  EXPECT_EQ(DataOf(s), block);
  EXPECT_EQ(Units(s), u"abxxxxxxxx");

  // The copy shares the block, so the cut to 3 has to happen elsewhere; shortening in place would
  // change the copy too.
  const VEKUnicodeString copy(s);
  s.Resize(3);
  EXPECT_EQ(Units(s), u"abx");
  EXPECT_EQ(Units(copy), u"abxxxxxxxx");
}

TEST(UnicodeStringSizing, StripModesOnBothEncodings) {
  using M = VEKUnicodeString::VEKStripMode;
  struct Case {
    const char16_t* text;
    // An int, so that rows can hold values outside the named modes. 5 is binary 101: bit 0 strips
    // the front, bit 1 is clear and keeps the end, and only exactly 4 strips everywhere.
    int mode;
    unsigned int c;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"  ab  ", 3, ' ', u"ab"},
      {u"  ab  ", 1, ' ', u"ab  "},
      {u"  ab  ", 2, ' ', u"  ab"},
      {u"  ab  ", 0, ' ', u"  ab  "},
      {u"  ab  ", 4, ' ', u"ab"},
      {u"  a b  ", 5, ' ', u"a b  "},  // other values act by bits 0 and 1
      {u"   ", 3, ' ', u""},
      {u"   ", 2, ' ', u""},
      {u"", 3, ' ', u""},
      {u"banana", 4, 'a', u"bnn"},
      {u"banana", 3, 'a', u"banan"},
      {u"aaa", 4, 'a', u""},
      {u"\U0001F600a\U0001F600", 3, 0x1F600, u"a"},
      {u"\U0001F600a\U0001F600b", 4, 0x1F600, u"ab"},
      {u"\xD83D" u"a\xDE00", 3, 0x1F600, u"\xD83D" u"a\xDE00"},  // halves without partners are no pair
      {u"\xDE00\xDE00x", 1, 0xDE00, u"x"},
      {u"\u00E9x\u00E9", 3, 0xE9, u"x"},
  };
  for (const Case& c : cases) {
    const std::u16string text(c.text);
    bool ascii = true;
    for (char16_t u : text) ascii = ascii && u < 0x80;
    // Each unit is cut down to a char, which keeps the text only for ASCII. Other rows skip the
    // narrow run and use these bytes just in the failure message.
    std::string bytes(text.begin(), text.end());
    for (bool wide : {false, true}) {
      if (!wide && !ascii) continue;
      const VEKUnicodeString s = wide ? Wide(text) : VEKUnicodeString(bytes.c_str());
      const VEKUnicodeString stripped = s.Strip(static_cast<M>(c.mode), Cp(c.c));
      EXPECT_EQ(Units(stripped), c.expected) << bytes << " mode " << c.mode << (wide ? " wide" : "");
      EXPECT_EQ(Units(s), text);  // the string itself is never changed
    }
  }
  EXPECT_EQ(Units(VEKUnicodeString("  ab ").Strip(VEKUnicodeString::VEKStripBoth)), u"ab");
}

TEST(UnicodeStringSizing, StripSharesOnlyWhereNothingIsTaken) {
  const VEKUnicodeString narrow("abc");
  const VEKUnicodeString wide = WideAscii("abc");
  // Character 0 is an exception to the rebuilding of narrow strings checked below: the same block
  // comes back.
  EXPECT_EQ(DataOf(narrow.Strip(VEKUnicodeString::VEKStripLeading, Cp(0))), DataOf(narrow));
  EXPECT_EQ(DataOf(narrow.Strip(VEKUnicodeString::VEKStripAll, Cp('x'))), DataOf(narrow));
  const VEKUnicodeString rebuilt = narrow.Strip(VEKUnicodeString::VEKStripBoth, Cp('x'));
  EXPECT_NE(DataOf(rebuilt), DataOf(narrow));  // narrow end strips always build a new block
  EXPECT_EQ(rebuilt, narrow);
  // UTF-16 text differs from narrow text here: an end strip that finds nothing to take shares the
  // block.
  EXPECT_EQ(DataOf(wide.Strip(VEKUnicodeString::VEKStripBoth, Cp('x'))), DataOf(wide));
  EXPECT_EQ(DataOf(wide.Strip(VEKUnicodeString::VEKStripAll, Cp('x'))), DataOf(wide));
  EXPECT_EQ(DataOf(MovedFrom<VEKUnicodeString>().Strip(VEKUnicodeString::VEKStripBoth)), nullptr);
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow.Strip(VEKUnicodeString::VEKStripBoth, Cp('a'))), QELStringMainRepNarrow);
}

TEST(StringBlockControl, IsolateGivesAPrivateCopy) {
  VEKUnicodeString s("abc");
  // The second holder brings the count to 2, so Isolate has something to separate; afterwards each
  // string holds its own block with count 1.
  const VEKUnicodeString before(s);
  const char* shared = DataOf(s);
  QEL::Isolate(s);
  EXPECT_NE(DataOf(s), shared);
  EXPECT_EQ(RefCount(s), 1);
  EXPECT_EQ(DataOf(before), shared);
  EXPECT_EQ(RefCount(before), 1);
  EXPECT_EQ(s, before);
  EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepNarrow);

  const char* own = DataOf(s);
  QEL::Isolate(s);  // unshared: stays
  EXPECT_EQ(DataOf(s), own);
  VEKUnicodeString empty;
  QEL::Isolate(empty);
  // The empty string stays on the static empty representation and gets no block of its own.
  EXPECT_EQ(DataOf(empty), DataOf(VEKUnicodeString()));
  VEKString narrow("xy");
  const VEKString narrowCopy(narrow);
  QEL::Isolate(narrow);
  EXPECT_EQ(RefCount(narrow), 1);
  EXPECT_EQ(std::string(narrow.ConvertToChar()), "xy");
  VEKUnicodeString moved = MovedFrom<VEKUnicodeString>();
  QEL::Isolate(moved);
  EXPECT_EQ(DataOf(moved), nullptr);
}

TEST(StringBlockControl, PackNarrowsAsciiUtf16Only) {
  struct Case {
    VEKUnicodeString s;
    // 1 where Pack changed the representation, 0 where it left the string as it was, whether
    // already narrow, not ASCII or moved-from.
    int expected;
    QELStringMainRepEncoding after;
  };
  VEKUnicodeString emptied = WideAscii("ab");
  emptied.Remove(0, 2);  // a private UTF-16 block of length 0
  Case cases[] = {
      {WideAscii("abc"), 1, QELStringMainRepNarrow},
      {Wide(u"ab\u00E9"), 0, QELStringMainRepUTF16},
      {VEKUnicodeString("abc"), 0, QELStringMainRepNarrow},
      {emptied, 1, QELStringMainRepNarrow},
      {MovedFrom<VEKUnicodeString>(), 0, QELStringMainRepNone},
  };
  for (Case& c : cases) {
    const std::u16string before = Units(c.s);
    EXPECT_EQ(QEL::Pack(c.s), c.expected);
    EXPECT_EQ(QEL::GetMainRepEncoding(c.s), c.after);
    EXPECT_EQ(Units(c.s), before);
  }
  // Index 3 is the row made from emptied; a row inserted before it has to move this index too.
  EXPECT_EQ(DataOf(cases[3].s), DataOf(VEKUnicodeString()));  // the static empty representation
  VEKString narrow;
  // Copy hands the UTF-16 block to the VEKString unconverted, which is why Pack still has work to
  // do and returns 1.
  QEL::Copy(narrow, WideAscii("hi"));
  EXPECT_EQ(QEL::Pack(narrow), 1);
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepNarrow);
}

// A string of class S sharing u's block.
template <class S>
S SharedFrom(const VEKUnicodeString& u) {
  // VEKUnicodeString shares through its copy constructor; the other two classes need QEL::Copy to
  // take the block.
  if constexpr (std::is_same_v<S, VEKUnicodeString>) {
    return u;
  } else {
    S s;
    QEL::Copy(s, u);
    return s;
  }
}

// Runs Move for one pair of classes: the target takes the source's block, the source is empty.
template <class T, class S>
void CheckMove() {
  T target = SharedFrom<T>(VEKUnicodeString("old"));
  // The temporary made by WideAscii dies at the end of this statement, leaving source as the sole
  // holder. The count of 1 expected after the move depends on that.
  S source = SharedFrom<S>(WideAscii("new"));
  const char* block = DataOf(source);
  QEL::Move(target, source);
  EXPECT_EQ(DataOf(target), block);
  EXPECT_EQ(RefCount(target), 1);  // handed over, not counted again
  EXPECT_NE(DataOf(source), nullptr);
  // The source ends on the static empty representation, not on null, so it is still an ordinary
  // empty string.
  EXPECT_EQ(DataOf(source), DataOf(VEKUnicodeString()));

  // A moved-from source has no block to give, so its null state passes to the target, which loses
  // the block it held.
  S gone = MovedFrom<S>();
  QEL::Move(target, gone);
  EXPECT_EQ(DataOf(target), nullptr);
  EXPECT_EQ(DataOf(gone), nullptr);
}

TEST(StringBlockControl, MoveHandsTheBlockOverForAllNinePairs) {
  CheckMove<VEKString, VEKString>();
  CheckMove<VEKString, VEKUnicodeString>();
  CheckMove<VEKString, VEKSysTSUnicodeString>();
  CheckMove<VEKUnicodeString, VEKString>();
  CheckMove<VEKUnicodeString, VEKUnicodeString>();
  CheckMove<VEKUnicodeString, VEKSysTSUnicodeString>();
  CheckMove<VEKSysTSUnicodeString, VEKString>();
  CheckMove<VEKSysTSUnicodeString, VEKUnicodeString>();
  CheckMove<VEKSysTSUnicodeString, VEKSysTSUnicodeString>();

  VEKUnicodeString a = WideAscii("abc");
  // Moving a string onto itself empties it but must not leave it null.
  QEL::Move(a, a);
  EXPECT_NE(DataOf(a), nullptr);
  EXPECT_TRUE(a.IsEmpty());
  VEKUnicodeString shared("xyz");
  VEKUnicodeString other(shared);
  // The count falls from 2 to 1: the self-move gives up exactly one reference, and the other
  // holder keeps its text.
  QEL::Move(shared, shared);
  EXPECT_TRUE(shared.IsEmpty());
  EXPECT_EQ(RefCount(other), 1);
  EXPECT_EQ(std::string(other.ConvertToChar()), "xyz");
}

TEST(StringBlockControl, VEKStringNarrowsAMovedInUtf16Block) {
  VEKString narrow("x");
  VEKUnicodeString wide = WideAscii("abc");
  QEL::Move(narrow, wide);
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepUTF16);  // nothing converted yet
  // Length is the call that converts the block, so the encoding has to be read once before it and
  // once after.
  EXPECT_EQ(narrow.Length(), 3);
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepNarrow);
}

}  // namespace
