// Whole-string case mapping of the three string classes: untouched shared blocks, private copies,
// in-place rewrites and growth of narrow UTF-8 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/probe.h"
#include "veksys/narrowstring.h"
#include "veksys/tsunicodestring.h"
#include "veksys/unicodechar.h"
#include "veksys/unicodestring.h"

namespace {

// Appends one UTF-16 unit at a time, so a surrogate pair such as U+10400 arrives as two separate
// halves, and a lone half can be put into a string too.
VEKUnicodeString Wide(const std::u16string& units) {
  VEKUnicodeString s;
  for (char16_t u : units) s += VEKUnicodeChar::BuildFromUCChar32(u);
  return s;
}

// Takes the length from the string and not from a terminator, so that text with a NUL inside, such
// as "AB\0C", is compared in full.
std::u16string UnitsOf(const VEKUnicodeString& s) {
  const unsigned short* units = s.ConvertToUCChar();
  return std::u16string(reinterpret_cast<const char16_t*>(units), size_t(s.GetLengthInChar()));
}

// Equal pointers show that both strings still use one block. The mapping therefore has to find out
// that nothing changes before it makes a private copy.
TEST(CaseMapping, AnUnchangedStringKeepsItsSharedBlock) {
  const VEKUnicodeString narrow("abc");
  VEKUnicodeString copy(narrow);
  copy.ToLower();
  EXPECT_EQ(copy.ConvertToChar(), narrow.ConvertToChar());  // still the same block

  const VEKUnicodeString wide = Wide(u"x\u00E9");
  VEKUnicodeString wideCopy(wide);
  wideCopy.ToLower();
  EXPECT_EQ(wideCopy.ConvertToUCChar(), wide.ConvertToUCChar());

  VEKString n("abc");
  VEKString nCopy(n);
  nCopy.toLower();
  EXPECT_EQ(nCopy.ConvertToChar(), n.ConvertToChar());
}

// The original is checked after each mapping, because writing into the shared block would change
// both strings at once.
TEST(CaseMapping, AChangedSharedBlockIsCopiedFirst) {
  const VEKUnicodeString narrow("abc");
  VEKUnicodeString upper(narrow);
  upper.ToUpper();
  EXPECT_STREQ(upper.ConvertToChar(), "ABC");
  EXPECT_STREQ(narrow.ConvertToChar(), "abc");

  const VEKUnicodeString wide = Wide(u"ab\u00E9");
  VEKUnicodeString wideUpper(wide);
  wideUpper.ToUpper();
  EXPECT_EQ(UnitsOf(wideUpper), u"AB\u00C9");
  EXPECT_EQ(UnitsOf(wide), u"ab\u00E9");

  const VEKString n("mixed Case");
  VEKString nUpper(n);
  nUpper.ToUpper();
  EXPECT_STREQ(nUpper.ConvertToChar(), "MIXED CASE");
  EXPECT_STREQ(n.ConvertToChar(), "mixed Case");
}

TEST(CaseMapping, Utf16MappingRewritesInPlaceOverTheWholeLength) {
  struct Case {
    std::u16string text;
    bool upper;
    std::u16string want;
  } cases[] = {
      {u"\u00C0B", false, u"\u00E0b"},
      {std::u16string(u"AB\0C", 4), false, std::u16string(u"ab\0c", 4)},
      {u"\U00010400x", false, u"\U00010428x"},  // Deseret capital to small: a pair to a pair
      {u"\u023A", false, u"\u2C65"},            // one unit each
      {u"\u00DF", true, u"\u00DF"},             // no single-character upper case
      {u"a\xD801", true, u"A\xD801"},           // a lone high surrogate at the end stands alone
  };
  for (const Case& c : cases) {
    VEKUnicodeString s = Wide(c.text);
    // Taken before the mapping, so the block is shared when the mapping starts and the old text
    // can be checked afterwards.
    VEKUnicodeString keep(s);
    if (c.upper)
      s.ToUpper();
    else
      s.ToLower();
    EXPECT_EQ(UnitsOf(s), c.want);
    // The text must stay in UTF-16 and not be turned into narrow form on the way.
    EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepUTF16);
    EXPECT_EQ(UnitsOf(keep), c.text);
  }
}

// U+023A takes two bytes in UTF-8 and its small letter U+2C65 three, so the third case grows from
// 5 to 7 bytes and a block of the old size is too small.
TEST(CaseMapping, NarrowUtf8TextGrowsWhenTheMappingIsLonger) {
  struct Case {
    const char* text;
    bool upper;
    const char* want;
  } cases[] = {
      {"\xC3\x80" "B", false, "\xC3\xA0" "b"},                                  // À B -> à b
      {"\xC8\xBA", false, "\xE2\xB1\xA5"},                                      // U+023A grows by one byte
      {"\xC8\xBA-\xC8\xBA", false, "\xE2\xB1\xA5-\xE2\xB1\xA5"},                // each adds one
      {"\xE2\xB1\xA5z", true, "\xC8\xBAZ"},                                     // and shrinks back
      {"A\xFF" "B", false, "a\xFF" "b"},                                        // an undecodable byte is kept
  };
  for (const Case& c : cases) {
    VEKUnicodeString s(c.text);
    const VEKUnicodeString keep(s);
    if (c.upper)
      s.ToUpper();
    else
      s.ToLower();
    EXPECT_STREQ(s.ConvertToChar(), c.want) << c.text;
    // The stored length has to follow the new text both ways: the fourth case goes from 4 bytes to
    // 3.
    EXPECT_EQ(s.GetLengthInByte(), static_cast<int>(std::string(c.want).size()));
    EXPECT_STREQ(keep.ConvertToChar(), c.text);

    // VEKString has to give the same results for the same table.
    VEKString n(c.text);
    if (c.upper)
      n.ToUpper();
    else
      n.ToLower();
    EXPECT_STREQ(n.ConvertToChar(), c.want) << c.text;
  }
}

TEST(CaseMapping, VEKStringNarrowsAUtf16BlockFirst) {
  VEKString n;
  // Copy gives the VEKString a UTF-16 text, a form that its own mapping does not keep.
  QEL::Copy(n, Wide(u"AbC"));
  n.ToLower();
  EXPECT_EQ(QEL::GetMainRepEncoding(n), QELStringMainRepNarrow);
  EXPECT_STREQ(n.ConvertToChar(), "abc");

  VEKSysTSUnicodeString ts(u"xY\u00E9");
  ts.ToUpper();
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ts.ConvertToUCChar())), u"XY\u00C9");

  VEKUnicodeString moved("a");
  VEKUnicodeString target(std::move(moved));
  // Nothing is checked on the moved-from string afterwards; the point is that the call returns.
  moved.ToUpper();  // accepted, nothing happens
  VEKUnicodeString empty;
  empty.ToLower();
  EXPECT_TRUE(empty.IsEmpty());
}

// The code page is switched for a whole process, so this runs in a probe of its own. The probe
// exits with 3 if the switch fails, but with 0 even after failed checks, so the output has to be
// compared as well.
TEST(CaseMapping, SingleByteCodePageMapsInPlace) {
  const vek::test::ProbeResult r = vek::test::RunProbe("case_mapping_probe", {"1252"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

}  // namespace
