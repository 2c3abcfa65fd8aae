// VEKUnicodeString comparisons: equality across encodings and with narrow text, the raw order
// of the relational operators, Compare's three answers and the two comparison functions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <veksys/unicodestring.h>

namespace {

VEKUnicodeChar Cp(unsigned int codePoint) { return VEKUnicodeChar::BuildFromUCChar32(codePoint); }

// The same text as a UTF-16 block (decoded from UTF-8 through a narrow string's view).
VEKUnicodeString AsWide(const char* utf8) {
  // The narrow string is decoded through its unit view and appended unit by unit, so a character
  // such as U+1F600 arrives as D83D and then DE00. Empty input appends nothing and gives a
  // default-constructed string.
  const VEKUnicodeString narrow(utf8);
  VEKUnicodeString wide;
  for (int i = 0; i < narrow.GetLengthInChar(); ++i)
    wide += VEKUnicodeString(Cp(static_cast<const unsigned short*>(narrow)[i]), 1);
  return wide;
}

VEKUnicodeString MovedFrom() {
  VEKUnicodeString s("x");
  // The block goes to the second string, so the one returned is in the moved-from state, which
  // several comparisons below treat differently from an empty string.
  VEKUnicodeString taker(std::move(s));
  return s;
}

TEST(UnicodeStringCompare, EqualityAcrossEncodings) {
  const VEKUnicodeString narrow("abc");
  const VEKUnicodeString wide = AsWide("abc");
  // Without this check the test could pass while comparing two narrow blocks.
  ASSERT_EQ(QEL::GetMainRepEncoding(wide), QELStringMainRepUTF16);
  EXPECT_TRUE(narrow == wide);
  EXPECT_TRUE(wide == narrow);
  EXPECT_TRUE(narrow == "abc");
  EXPECT_TRUE(wide == "abc");
  EXPECT_TRUE(AsWide("caf\xC3\xA9") == VEKUnicodeString("caf\xC3\xA9"));
  EXPECT_TRUE(narrow != VEKUnicodeString("abd"));
  EXPECT_TRUE(narrow != AsWide("ab"));
  // The two characters share the lead byte C3, so the difference lies in the last byte alone.
  EXPECT_FALSE(VEKUnicodeString("a\xC3\xA9") == VEKUnicodeString("a\xC3\xA8"));
}

TEST(UnicodeStringCompare, EqualityWithNarrowText) {
  const struct {
    VEKUnicodeString s;
    const char* text;
    bool equal;
  } cases[] = {
      {VEKUnicodeString("abc"), "abc", true},
      {VEKUnicodeString("abc"), "abd", false},
      {VEKUnicodeString("abc"), "ab", false},
      {AsWide("abc"), "abc", true},
      {AsWide("abc"), "abcd", false},
      {AsWide("abcd"), "abc", false},
      {AsWide("ab\xC3\xA9z"), "ab\xC3\xA9z", true},   // goes on in the narrow view
      {AsWide("ab\xC3\xA9z"), "ab\xC3\xA9y", false},
      {AsWide("ab\xC3\xA9"), "ab\xC3\xA9z", false},
      {AsWide("abc"), "ab\xC3\xA9", false},
      {AsWide("\xE4\xB8\xAD"), "\xE4\xB8\xAD", true},
      {VEKUnicodeString(""), "", true},
      {VEKUnicodeString(""), nullptr, true},
      {VEKUnicodeString("a"), nullptr, false},
      {MovedFrom(), nullptr, true},
      {MovedFrom(), "", true},
      {MovedFrom(), "a", false},
  };
  // A null text counts as empty, and so does a moved-from string: both are equal to each other and
  // to "".
  for (const auto& c : cases) {
    EXPECT_EQ(c.s == c.text, c.equal) << (c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(c.s != c.text, !c.equal);
  }
  // ASCII text is compared against the units themselves, without a narrow view.
  const VEKUnicodeString wide = AsWide("abc\xC3\xA9");
  // "abd" differs at the third unit and "ab" ends there, so both are settled before the non-ASCII
  // unit is reached. The view check must come before the last comparison, which needs the narrow
  // form and leaves it cached.
  EXPECT_TRUE(wide != "abd");
  EXPECT_TRUE(wide != "ab");
  EXPECT_FALSE(QEL::internal::IsSecondViewAvailable(wide));
  EXPECT_TRUE(wide == "abc\xC3\xA9");
  EXPECT_TRUE(QEL::internal::IsSecondViewAvailable(wide));
}

TEST(UnicodeStringCompare, CompareTellsIdenticalFromCaseOnly) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"Abc", "aBC", 1},   {"abc", "abc", 2},  {"abc", "abd", 0},   {"", "", 2},
      {"", "a", 0},        {"ab", "abc", 0},   {"abc", "ab", 0},    {"A1", "a1", 1},
      {"[", "{", 0},       // not letters: 0x5B and 0x7B differ only by bit 5
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 1},   // É/é through the locale
      {"\xC3\xA9", "\xC3\xA8", 0},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 2},
  };
  // 2 means identical, 1 equal apart from case, 0 different. The pairs run in both encodings and
  // mixed, since bytes and units must lead to the same answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(VEKUnicodeString(c.a).Compare(VEKUnicodeString(c.b)), c.expected) << "narrow";
    EXPECT_EQ(AsWide(c.a).Compare(AsWide(c.b)), c.expected) << "wide";
    EXPECT_EQ(VEKUnicodeString(c.a).Compare(AsWide(c.b)), c.expected) << "mixed";
  }
  const VEKUnicodeString s("same");
  const VEKUnicodeString copy = s;
  EXPECT_EQ(s.Compare(copy), 2);
  // A moved-from string differs from real text, while two moved-from ones count as identical.
  EXPECT_EQ(s.Compare(MovedFrom()), 0);
  EXPECT_EQ(MovedFrom().Compare(MovedFrom()), 2);
}

TEST(UnicodeStringCompare, CaseCompareStopsAtTheEndOfCutText) {
  // A narrow text ending inside a multi-byte character is read as '?', never past its end.
  const VEKUnicodeString cut("ab\xE4\xB8", size_t(4));
  EXPECT_EQ(cut.Compare(VEKUnicodeString("ab\xE4\xB8")), 2);
  EXPECT_EQ(cut.Compare(VEKUnicodeString("AB??")), 1);
}

TEST(UnicodeStringCompare, OrderIsByRawUnits) {
  const struct {
    VEKUnicodeString a;
    VEKUnicodeString b;
    int expected;
  } cases[] = {
      {VEKUnicodeString("a"), VEKUnicodeString("B"), 1},
      {VEKUnicodeString("ab"), VEKUnicodeString("abc"), -1},
      {VEKUnicodeString(""), VEKUnicodeString(""), 0},
      {VEKUnicodeString("abc"), VEKUnicodeString("abc"), 0},
      {VEKUnicodeString("\xC3\xA9"), VEKUnicodeString("z"), 1},
      // UTF-16 units: U+FF21 sorts after U+1F600's high surrogate D83D.
      {AsWide("\xEF\xBC\xA1"), AsWide("\xF0\x9F\x98\x80"), 1},
      // Bytes: EF after F0 is not true in UTF-8 order.
      {VEKUnicodeString("\xEF\xBC\xA1"), VEKUnicodeString("\xF0\x9F\x98\x80"), -1},
      {VEKUnicodeString("abc"), AsWide("abd"), -1},
      {VEKUnicodeString("a"), MovedFrom(), 1},
      {VEKUnicodeString(""), MovedFrom(), 0},
      {MovedFrom(), VEKUnicodeString(""), -1},
  };
  // Comparison is by value, so "a" (0x61) comes after "B" (0x42). A moved-from right side ranks
  // like an empty string, giving 0 against "", while a moved-from left side gives -1 even there.
  // The four operators must follow the sign of SortCompare.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const char*>(c.a) << " / " << static_cast<const char*>(c.b));
    EXPECT_EQ(c.a.SortCompare(c.b), c.expected);
    EXPECT_EQ(c.a < c.b, c.expected < 0);
    EXPECT_EQ(c.a <= c.b, c.expected <= 0);
    EXPECT_EQ(c.a > c.b, c.expected > 0);
    EXPECT_EQ(c.a >= c.b, c.expected >= 0);
  }
}

TEST(UnicodeStringCompare, ComparisonFunctions) {
  VEKUnicodeString a("apple");
  VEKUnicodeString b("banana");
  VEKUnicodeString wideApple = AsWide("apple");
  VEKUnicodeString shared = a;
  VEKUnicodeString gone = MovedFrom();
  VEKUnicodeString gone2 = MovedFrom();
  EXPECT_EQ(QELSysCompareUnicodeStrings(a, a), 0);
  EXPECT_EQ(QELSysCompareUnicodeStrings(a, shared), 0);
  // The answer depends on the text and not on the encoding or on sharing a block.
  EXPECT_EQ(QELSysCompareUnicodeStrings(a, wideApple), 0);
  EXPECT_EQ(QELSysCompareUnicodeStrings(a, b), -1);
  EXPECT_EQ(QELSysCompareUnicodeStrings(b, a), 1);
  EXPECT_EQ(QELSysCompareUnicodeStrings(gone, a), -1);
  EXPECT_EQ(QELSysCompareUnicodeStrings(a, gone), 1);
  // Two moved-from strings are equal for this function, while SortCompare answers -1 for such a
  // pair.
  EXPECT_EQ(QELSysCompareUnicodeStrings(gone, gone2), 0);
  EXPECT_EQ(QELSysCmpUnicodeStrings(nullptr, nullptr), 0);
  EXPECT_EQ(QELSysCmpUnicodeStrings(&a, nullptr), 1);
  // A single null pointer gives 1 on either side, so the result says that the two differ and not
  // which is lower.
  EXPECT_EQ(QELSysCmpUnicodeStrings(nullptr, &a), 1);
  EXPECT_EQ(QELSysCmpUnicodeStrings(&b, &a), 1);
}

}  // namespace

namespace {
TEST(UnicodeStringCompare, WideOrderFindsTheFirstDifferenceAtEveryPosition) {
  // Twenty units span two eight-unit blocks and a tail: a difference, or an end, in each place.
  const std::string base = "abcdefghijklmnopqrst";
  for (size_t at = 0; at < base.size(); ++at) {
    SCOPED_TRACE(at);
    // The replacement is three bytes but one UTF-16 unit, so the text stays twenty units long and
    // differs at this position alone. At the last position the final substring is empty, which is
    // allowed.
    std::string high = base.substr(0, at) + "\xEF\xBC\xA1" + base.substr(at + 1);  // U+FF21 above every letter
    std::string low = base;
    low[at] = 'A';
    const VEKUnicodeString a = AsWide(base.c_str()), h = AsWide(high.c_str()), l = AsWide(low.c_str());
    // For position 0 this is the empty string, so an end before the first unit is covered too.
    const VEKUnicodeString shorter = AsWide(base.substr(0, at).c_str());
    EXPECT_EQ(a.SortCompare(h), -1);
    EXPECT_EQ(h.SortCompare(a), 1);
    EXPECT_EQ(a.SortCompare(l), 1);
    EXPECT_EQ(l.SortCompare(a), -1);
    EXPECT_EQ(shorter.SortCompare(a), -1);
    EXPECT_EQ(a.SortCompare(shorter), 1);
    EXPECT_EQ(a.SortCompare(AsWide(base.c_str())), 0);
  }
}
}  // namespace

namespace {
// The raw order of two unit texts: unsigned units up to the first difference or NUL.
int UnitOrder(const std::u16string& a, const std::u16string& b) {
  // A position past the end reads as 0, as a terminator would, so the loop stops at the latest
  // when both texts have run out. An embedded NUL ends it as well: "ab", NUL, "x" and "ab", NUL,
  // "y" compare as 0.
  for (size_t i = 0;; ++i) {
    const unsigned x = i < a.size() ? a[i] : 0;
    const unsigned y = i < b.size() ? b[i] : 0;
    if (x != y || x == 0) return x < y ? -1 : x > y ? 1 : 0;
  }
}

VEKUnicodeString Utf16Block(const std::u16string& units) {
  VEKUnicodeString s;
  // Empty input leaves the default-constructed string, whose encoding is therefore not checked in
  // the test below.
  if (!units.empty()) s.BuildFromWChar(units.data(), units.size());
  return s;
}

TEST(UnicodeStringCompare, WideOrderMatchesTheUnitOrderAcrossBlockBoundaries) {
  // Texts of 0 to 40 units: equal, one longer by a unit, or changed at one position to a lower
  // or higher unit, a surrogate (below U+E000-U+FFFF as units), U+FFFF or an embedded NUL.
  const char16_t changes[] = {u'A', u'z', char16_t(0xD800), char16_t(0xDFFF), char16_t(0xE000), char16_t(0xFFFF), 0};
  struct Case {
    std::u16string a, b;
  };
  std::vector<Case> cases;
  for (size_t n = 0; n <= 40; ++n) {
    std::u16string base;
    // The letters repeat after 26 units. Where a changed unit equals the one already there, such
    // as "z" at position 25, the pair is simply equal; the expected value is computed, so no
    // special case is needed.
    for (size_t i = 0; i < n; ++i) base += char16_t(u'a' + i % 26);
    cases.push_back({base, base});
    cases.push_back({base, base + u'q'});
    cases.push_back({base, base + char16_t(0xDC00)});
    for (size_t at = 0; at < n; ++at) {
      for (char16_t c : changes) {
        std::u16string changed = base;
        changed[at] = c;
        cases.push_back({base, changed});
        // Both end at the same embedded NUL, and differ only after it.
        if (c == 0) {
          std::u16string other = changed;
          // When the NUL is the last unit there is nothing behind it to change, and the pair is
          // equal throughout.
          if (at + 1 < n) other[at + 1] = u'Z';
          cases.push_back({changed, other});
        }
      }
    }
  }
  // By units the high surrogate D83D is below FF21, although its code point is higher. In the next
  // pair the low surrogates DE00 and DE01 decide, before the extra unit counts.
  cases.push_back({u"\xD83D\xDE00", u"\xFF21"});
  cases.push_back({u"\xD83D\xDE00x", u"\xD83D\xDE01"});

  for (const Case& c : cases) {
    const VEKUnicodeString a = Utf16Block(c.a), b = Utf16Block(c.b);
    if (!c.a.empty()) {
      ASSERT_EQ(QEL::GetMainRepEncoding(a), QELStringMainRepUTF16);
      // The full length shows that an embedded NUL and the units behind it are really stored, so
      // ending at the NUL is the work of the comparison and not of a shortened text.
      ASSERT_EQ(size_t(a.GetLengthInChar()), c.a.size());
    }
    // The second turn swaps the operands, with the expected order computed again for the swapped
    // pair.
    for (int turn = 0; turn < 2; ++turn) {
      const VEKUnicodeString& x = turn == 0 ? a : b;
      const VEKUnicodeString& y = turn == 0 ? b : a;
      const int expected = turn == 0 ? UnitOrder(c.a, c.b) : UnitOrder(c.b, c.a);
      SCOPED_TRACE(testing::Message() << "a size " << c.a.size() << ", b size " << c.b.size() << ", turn " << turn);
      EXPECT_EQ(x.SortCompare(y), expected);
      // An explicit 0 as second argument must behave like the call without it.
      EXPECT_EQ(x.SortCompare(y, 0), expected);
      EXPECT_EQ(x < y, expected < 0);
      EXPECT_EQ(x <= y, expected <= 0);
      EXPECT_EQ(x > y, expected > 0);
      EXPECT_EQ(x >= y, expected >= 0);
    }
  }
}

TEST(UnicodeStringCompare, WideOrderAgainstNarrowEmptyAndMovedFromStrings) {
  const VEKUnicodeString wide = Utf16Block(u"abc"), narrow("abd"), empty, gone = MovedFrom();
  EXPECT_EQ(wide.SortCompare(narrow), -1);
  EXPECT_EQ(narrow.SortCompare(wide), 1);
  EXPECT_TRUE(wide < narrow);
  EXPECT_EQ(wide.SortCompare(empty), 1);
  EXPECT_EQ(empty.SortCompare(wide), -1);
  EXPECT_EQ(empty.SortCompare(VEKUnicodeString()), 0);
  EXPECT_EQ(gone.SortCompare(wide), -1);
  // A moved-from left side gives -1 even against itself, so it is also less than itself. On the
  // right it ranks below "abc", like an empty string.
  EXPECT_EQ(gone.SortCompare(gone), -1);
  EXPECT_TRUE(gone < gone);
  EXPECT_EQ(wide.SortCompare(gone), 1);
  EXPECT_FALSE(wide < gone);
}
}  // namespace
