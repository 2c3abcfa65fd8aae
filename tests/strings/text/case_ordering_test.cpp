// String ordering: SortCompare by raw units (mode 0) and by the locale's collation with width
// ignored (mode 1), QEL::StrCollate, the locale name behind them, and the full-width fold.
#include <gtest/gtest.h>

#include <string>

#include "strings/locale/collation.h"
#include "veksys/localenames.h"
#include "veksys/tsunicodestring.h"
#include "veksys/unicodechar.h"
#include "veksys/unicodestring.h"

namespace {

VEKUnicodeString Wide(const std::u16string& units) {
  VEKUnicodeString s;
  for (char16_t u : units) s += VEKUnicodeChar::BuildFromUCChar32(u);
  return s;
}

TEST(SortCompare, BothModesOnNarrowAndUtf16Pairs) {
  struct Case {
    VEKUnicodeString a;
    VEKUnicodeString b;
    int mode0;
    int mode1;
  } cases[] = {
      {"a", "B", 1, -1},                         // 0x61 above 0x42; the locale puts a before B
      {"ab", "abc", -1, -1},
      {"", "", 0, 0},
      {"a", "A", 1, -1},                         // lower case first in en-US
      {Wide(u"a"), "B", 1, -1},                  // mixed pair: UTF-16 units
      {Wide(u"\u00E9"), "\xC3\xA8", 1, -1},      // é against è: units, then acute before grave
      {Wide(u"\uFF21"), "A", 1, 0},              // full-width A equals A when width is ignored
      {Wide(u"x\u3000y"), "x y", 1, 0},          // ideographic space equals a blank
      {Wide(u"\uFF41"), "b", 1, -1},
      {Wide(std::u16string(u"a\0z", 3)), "a", 0, 1},  // mode 0 stops at the NUL; collation sees all units
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.SortCompare(c.b), c.mode0) << c.a.ConvertToChar() << " / " << c.b.ConvertToChar();
    EXPECT_EQ(c.a.SortCompare(c.b, 0), c.mode0) << c.a.ConvertToChar();
    EXPECT_EQ(c.a.SortCompare(c.b, 1), c.mode1) << c.a.ConvertToChar() << " / " << c.b.ConvertToChar();
  }
}

TEST(SortCompare, MovedFromStringsAndTheRelationalOperators) {
  VEKUnicodeString moved("x");
  VEKUnicodeString keep(std::move(moved));
  const VEKUnicodeString a("a");
  for (int mode : {0, 1}) {
    EXPECT_EQ(moved.SortCompare(a, mode), -1);
    EXPECT_EQ(moved.SortCompare(moved, mode), -1);
    EXPECT_EQ(a.SortCompare(moved, mode), 1);  // a moved-from other counts as empty
    EXPECT_EQ(VEKUnicodeString().SortCompare(moved, mode), 0);
  }
  // The relational operators stay on the raw order.
  EXPECT_TRUE(VEKUnicodeString("a") > VEKUnicodeString("B"));
  EXPECT_TRUE(VEKSysTSUnicodeString("a") > VEKSysTSUnicodeString("B"));
  EXPECT_TRUE(VEKSysTSUnicodeString("ab") < VEKSysTSUnicodeString("abc"));
}

TEST(StrCollate, FollowsTheCLibraryCollation) {
  VEKUnicodeString moved("x");
  VEKUnicodeString keep(std::move(moved));
  EXPECT_EQ(QEL::StrCollate(moved, VEKUnicodeString("a")), -1);
  EXPECT_LT(QEL::StrCollate(VEKUnicodeString("a"), VEKUnicodeString("b")), 0);
  EXPECT_GT(QEL::StrCollate(Wide(u"b"), VEKUnicodeString("a")), 0);
  EXPECT_EQ(QEL::StrCollate(Wide(u"\u00E9"), VEKUnicodeString("\xC3\xA9")), 0);
  EXPECT_GT(QEL::StrCollate(VEKUnicodeString("a"), moved), 0);
}

TEST(LocaleName, AnswersEnUsForTheCollationCategory) {
  char16_t buffer[85];
  EXPECT_EQ(std::u16string(QELGetNormalizedLocaleNameFromCLocale(1, buffer, 85)), u"en-US");
  EXPECT_EQ(QELGetNormalizedLocaleNameFromCLocale(1, buffer, 85), buffer);
  EXPECT_EQ(std::u16string(QELGetNormalizedLocaleNameFromCLocale(0, buffer, 85)), u"");
  EXPECT_EQ(std::u16string(QELGetNormalizedLocaleNameFromCLocale(1, buffer, 84)), u"");
  EXPECT_EQ(std::u16string(QELGetNormalizedLocaleNameFromCLocale(1, nullptr, 85)), u"");
}

TEST(FullWidthFold, MapsFullWidthFormsToHalfWidth) {
  struct Case {
    uint16_t unit;
    uint16_t want;
  } cases[] = {{0x3000, 0x20},   {0xFF01, 0x21},   {0xFF10, 0x30}, {0xFF21, 0x41}, {0xFF5E, 0x7E},
               {0xFF5F, 0x2985}, {0xFFE0, 0xA2},   {0xFFE5, 0xA5}, {0xFFE6, 0x20A9}, {0x41, 0x41},
               {0x3001, 0x3001}, {0xFF61, 0xFF61}, {0xFFE7, 0xFFE7}};
  for (const Case& c : cases) EXPECT_EQ(vek::strings::FoldFullWidth(c.unit), c.want) << std::hex << c.unit;
}

}  // namespace
