// VEKUnicodeChar, the character type of VEKUnicodeString: decoding narrow text, the narrow form,
// case mapping, classification and the collation operators.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <sstream>

#include <veksys/narrowstring.h>
#include <veksys/unicodechar.h>

namespace {

TEST(UnicodeStringChar, BuildFromCharDecodesOneUtf8Character) {
  const struct {
    const char* text;
    size_t length;
    unsigned int codePoint;
    const char* narrow;
    int result;
  } cases[] = {
      {"A", 1, 'A', "A", 0},
      {"\xE2\x82\xAC" "x", SIZE_MAX, 0x20AC, "\xE2\x82\xAC", 0},
      {"\xE2\x82\xAC", 2, '?', "?", 1},           // cut by the length
      {"\xC0\x80", SIZE_MAX, '?', "?", 1},        // overlong NUL
      {"\xED\xA0\x80", SIZE_MAX, '?', "?", 1},    // surrogate
      {"\xF4\x90\x80\x80", SIZE_MAX, '?', "?", 1},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", 4, 0x1F600, "\xF0\x9F\x98\x80", 0},
      {"\xE9", 1, '?', "?", 1},                   // a lone lead byte
      {"\xC3", SIZE_MAX, '?', "?", 1},            // lead byte then the NUL: stops there
      {"?", SIZE_MAX, '?', "?", 1},
      {"", 1, 0, "", 0},
      {"x", 0, '?', "?", 1},
      {nullptr, 5, '?', "?", 1},
  };
  // The length is an upper limit in bytes, and a terminating NUL ends the read sooner. Text that
  // cannot be decoded gives "?" and result 1, but so does a genuine "?", so 1 alone does not prove
  // bad input. An empty text with length 1 decodes to code point 0 with result 0.
  for (const auto& c : cases) {
    VEKUnicodeChar ch;
    EXPECT_EQ(ch.BuildFromChar(c.text, c.length), c.result) << std::hex << c.codePoint;
    EXPECT_EQ(ch.ConvertToUCChar32(), c.codePoint);
    EXPECT_EQ(std::string(ch.ConvertToChar()), c.narrow);
  }
}

TEST(UnicodeStringChar, ByteConstructionAndNarrowForm) {
  const VEKUnicodeChar a('A');
  EXPECT_EQ(a.ConvertToUCChar32(), 65u);
  EXPECT_EQ(static_cast<char>(a), 'A');
  // One byte of 0xE9 is the start of a longer UTF-8 sequence and not a character, so it becomes
  // "?".
  EXPECT_EQ(VEKUnicodeChar('\xE9').ConvertToUCChar32(), unsigned('?'));
  EXPECT_EQ(std::string(VEKUnicodeChar().ConvertToChar()), "");

  const VEKUnicodeChar smile = VEKUnicodeChar::BuildFromChar32(U'\U0001F600');
  // The two-byte form keeps the low 16 bits, 0x1F600 to 0xF600; it does not produce a surrogate
  // pair.
  EXPECT_EQ(smile.ConvertToUC2Bytes(), 0xF600);
  EXPECT_EQ(smile.ConvertToChar32(), U'\U0001F600');
  EXPECT_EQ(std::string(smile.ConvertToChar()), "\xF0\x9F\x98\x80");
  VEKUnicodeChar unit;
  unit.BuildFromUC2Bytes(0x4E2D);
  EXPECT_EQ(std::string(unit.ConvertToChar()), "\xE4\xB8\xAD");
  VEKUnicodeChar assigned;
  assigned = "\xC3\xA9tat";
  // Assigning a text takes its first character, here the two bytes C3 A9, and leaves the rest.
  EXPECT_EQ(assigned.ConvertToUCChar32(), 0xE9u);
  assigned = 'z';
  EXPECT_EQ(std::string(assigned.ConvertToChar()), "z");
}

TEST(UnicodeStringChar, CaseMappingKeepsTheNarrowFormInStep) {
  const struct {
    unsigned int from;
    bool upper;
    unsigned int to;
  } cases[] = {
      {'i', true, 'I'}, {'A', false, 'a'}, {'1', true, '1'}, {0xC9, false, 0xE9},
      {0xE9, true, 0xC9}, {0x23A, false, 0x2C65}, {0x1F600, false, 0x1F600}, {0x3A3, false, 0x3C3},
  };
  for (const auto& c : cases) {
    VEKUnicodeChar ch = VEKUnicodeChar::BuildFromUCChar32(c.from);
    // With the narrow form already built, a case change that did not refresh it would show the old
    // bytes below. U+023A to U+2C65 is the hard row, as the form grows from two bytes to three.
    ch.ConvertToChar();  // fill the cache first
    if (c.upper) {
      ch.ToUpper();
    } else {
      ch.ToLower();
    }
    EXPECT_EQ(ch.ConvertToUCChar32(), c.to) << std::hex << c.from;
    // The reference is a character built directly from the target code point, which has no earlier
    // narrow form to carry over.
    EXPECT_EQ(std::string(ch.ConvertToChar()), std::string(VEKUnicodeChar::BuildFromUCChar32(c.to).ConvertToChar()));
  }
}

// Code points above U+FFFF get the class of whatever character shares their low 16 bits, so the
// answers are meaningful for the Basic Multilingual Plane.
TEST(UnicodeStringChar, ClassificationUsesTheLow16Bits) {
  EXPECT_TRUE(VEKUnicodeChar('a').IsAlpha());
  EXPECT_TRUE(VEKUnicodeChar('7').IsDigit());
  EXPECT_TRUE(VEKUnicodeChar(' ').IsSpace());
  EXPECT_TRUE(VEKUnicodeChar('F').IsXDigit());
  EXPECT_TRUE(VEKUnicodeChar::BuildFromUCChar32(0xE9).IsLower());
  EXPECT_TRUE(VEKUnicodeChar::BuildFromUCChar32(0xC9).IsUpper());
  EXPECT_TRUE(VEKUnicodeChar::BuildFromUCChar32(0x4E2D).IsAlpha());
  // 0x10041 classifies as 0x0041.
  EXPECT_TRUE(VEKUnicodeChar::BuildFromUCChar32(0x10041).IsUpper());
  EXPECT_FALSE(VEKUnicodeChar('!').IsAlnum());
  EXPECT_TRUE(VEKUnicodeChar('!').IsPunct());
}

TEST(UnicodeStringChar, EqualityByCodePointOrderByCollation) {
  const VEKUnicodeChar a('a');
  const VEKUnicodeChar b('b');
  EXPECT_TRUE(a == VEKUnicodeChar('a'));
  EXPECT_TRUE(a != b);
  // The order comes from collation, so the test stays with two plain letters instead of relying on
  // how a locale ranks others.
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(b >= a);
  EXPECT_TRUE(a <= a);
  EXPECT_FALSE(a < a);
}

TEST(NarrowChar, ComparesAsSignedChars) {
  const VEKChar high('\xE9');
  const VEKChar a('A');
  // 0xE9 as a signed char is -23 and sorts below "A", 65; as an unsigned byte it would be 233 and
  // sort above.
  EXPECT_TRUE(high < a);
  EXPECT_TRUE(high <= a);
  EXPECT_FALSE(high > a);
  EXPECT_FALSE(high >= a);
  EXPECT_TRUE(a == VEKChar('A'));
  EXPECT_TRUE(a != high);
  EXPECT_EQ(char(VEKChar()), 0);
  VEKChar copy(a);
  copy = 'z';
  EXPECT_EQ(char(copy), 'z');
  std::ostringstream out;
  // Both characters go out as their raw bytes, the non-ASCII one without conversion.
  out << copy << high;
  EXPECT_EQ(out.str(), "z\xE9");
}

}  // namespace
