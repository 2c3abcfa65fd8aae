// VEKUnicodeString substring search in both directions and the test for a substring at a position.
#include <gtest/gtest.h>

#include <veksys/unicodestring.h>

#include "tests/strings/text/string_edit_support.h"

namespace {

using edit_test::MovedFrom;
using edit_test::Wide;
using edit_test::WideAscii;
constexpr auto kForward = VEKUnicodeString::VEKSearchForward;
constexpr auto kBackward = VEKUnicodeString::VEKSearchBackward;

TEST(UnicodeStringSearch, StartRulesOfBothDirections) {
  struct Case {
    const char* text;
    const char* sub;
    int start;
    VEKUnicodeString::VEKSearchMode mode;
    int expected;
  };
  const Case cases[] = {
      {"abcabc", "abc", 0, kForward, 0},
      {"abcabc", "abc", 1, kForward, 3},
      {"abcabc", "abc", 4, kForward, -1},  // start > L - M
      {"abcabc", "c", 5, kForward, 5},
      {"abcabc", "c", 6, kForward, -1},  // start equal to the length
      {"abcabc", "", 0, kForward, -1},   // an empty sub is never found
      {"abcabc", "abc", -1, kForward, -1},
      {"ab", "abc", 0, kForward, -1},
      {"abcabc", "abc", 0, kBackward, 3},  // the rightmost ending at or before L - start
      {"abcabc", "abc", 1, kBackward, 0},
      {"abcabc", "abc", 3, kBackward, 0},
      {"abcabc", "abc", 4, kBackward, -1},  // p = L - M - start < 0
      {"abcabc", "a", 5, kBackward, 0},
      {"abcabc", "a", 6, kBackward, -1},
      {"abcabc", "", 0, kBackward, -1},
      {"", "a", 0, kBackward, -1},
      {"abcabc", "abc", 0, static_cast<VEKUnicodeString::VEKSearchMode>(3), 3},  // any other mode is backward
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      const VEKUnicodeString text = wide ? WideAscii(c.text) : VEKUnicodeString(c.text);
      EXPECT_EQ(text.SearchSubString(VEKUnicodeString(c.sub), c.start, c.mode), c.expected)
          << c.text << " / " << c.sub << " start " << c.start << " mode " << c.mode << (wide ? " wide" : "");
    }
  }
}

TEST(UnicodeStringSearch, CountsUtf16UnitsAndComparesRawUnits) {
  const VEKUnicodeString text = Wide(u"x\U0001F600yY\u00E9");
  EXPECT_EQ(text.SearchSubString(Wide(u"y"), 0, kForward), 3);
  EXPECT_EQ(text.SearchSubString(Wide(u"\xDE00"), 0, kForward), 2);  // the low half of the pair
  EXPECT_EQ(text.SearchSubString(Wide(u"Y"), 0, kForward), 4);       // case-sensitive
  EXPECT_EQ(text.SearchSubString(Wide(u"\u00E9"), 0, kBackward), 5);
  EXPECT_EQ(text.SearchSubString(MovedFrom<VEKUnicodeString>(), 0, kForward), -1);
  EXPECT_EQ(MovedFrom<VEKUnicodeString>().SearchSubString(Wide(u"y"), 0, kForward), -1);
}

TEST(UnicodeStringSearch, IsSubStringAtComparesTheSubStringOfThatRange) {
  const VEKUnicodeString text("abcdef");
  const VEKUnicodeString empty;
  struct Case {
    int index;
    VEKUnicodeString sub;
    bool expected;
  };
  const Case cases[] = {
      {2, VEKUnicodeString("cd"), true},
      {2, Wide(u"cd"), true},  // content equality across encodings
      {3, VEKUnicodeString("cd"), false},
      {5, VEKUnicodeString("fg"), false},  // the range passes the end: an empty sub-string
      {-3, empty, true},                   // a bad range gives the empty string, which is sub
      {9, VEKUnicodeString(), true},
      {0, MovedFrom<VEKUnicodeString>(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(QEL::IsSubStringAt(text, c.index, c.sub) != 0, c.expected) << c.index;
}

}  // namespace
