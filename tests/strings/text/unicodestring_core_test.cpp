// VEKUnicodeString construction, assignment, moving, concatenation, character access, views,
// lengths, search and resize.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <veksys/unicodestring.h>

#include "strings/block/string_access.h"

namespace {

VEKUnicodeChar Cp(unsigned int codePoint) { return VEKUnicodeChar::BuildFromUCChar32(codePoint); }

// Builds the text one character at a time because appending a character turns a string into
// UTF-16, whereas the constructor taking text keeps it narrow. Empty text runs no append and
// returns a default string.
VEKUnicodeString WideText(const char* text) {
  VEKUnicodeString s;
  for (const char* p = text; *p != 0; ++p) s += VEKUnicodeChar(*p);
  return s;
}

// Copies the UTF-16 view into a vector so that whole texts, surrogates included, can be compared
// at once. A length of 0 yields an empty vector even when the view is a null pointer.
std::vector<unsigned short> Units(const VEKUnicodeString& s) {
  const unsigned short* p = s;
  return std::vector<unsigned short>(p, p + s.GetLengthInChar());
}

// The text goes to a local string that dies on return, so the caller receives a string whose block
// pointer is null. That state differs from an empty string, which several tests here rely on.
VEKUnicodeString MovedFrom() {
  VEKUnicodeString s("gone");
  VEKUnicodeString taker(std::move(s));
  return s;  // copies a moved-from string: a moved-from copy
}

TEST(UnicodeStringCore, NarrowConstructorsTakeBytesUpToTheLimit) {
  struct Case {
    VEKUnicodeString s;
    const char* expected;
  };
  // The count is an upper bound, and a zero byte in the text ends it earlier. A full size_t(-1)
  // means no limit, though its low 32 bits equal those of 0xFFFFFFFF, which yields an empty
  // string. Otherwise the low half counts: 0x100000002 becomes 2 and takes "ab".
  const Case cases[] = {
      {VEKUnicodeString("abc"), "abc"},
      {VEKUnicodeString("abc", size_t(10)), "abc"},
      {VEKUnicodeString("abcdef", size_t(3)), "abc"},
      {VEKUnicodeString("abcdef", size_t(-1)), "abcdef"},
      {VEKUnicodeString("ab\0cd", size_t(5)), "ab"},
      {VEKUnicodeString("abc", size_t(0)), ""},
      {VEKUnicodeString(nullptr, size_t(3)), ""},
      {VEKUnicodeString("abc", size_t(0x100000002ull)), "ab"},   // taken as a 32-bit count
      {VEKUnicodeString("abc", size_t(0xFFFFFFFFull)), ""},      // -1 as a 32-bit count
      {VEKUnicodeString(static_cast<const char*>(nullptr)), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(static_cast<const char*>(c.s)), c.expected);
    EXPECT_EQ(c.s.GetLengthInByte(), int(std::strlen(c.expected)));
    // The encoding is only checked for strings that hold text.
    if (!c.s.IsEmpty()) {
      EXPECT_EQ(QEL::GetMainRepEncoding(c.s), QELStringMainRepNarrow);
    }
  }
}

// The result takes over the encoding of its source. A count of 0, an empty source and a moved-from
// source all end in an empty string.
TEST(UnicodeStringCore, RepetitionKeepsTheMainRepresentation) {
  const VEKUnicodeString narrow(VEKUnicodeString("ab"), 3);
  EXPECT_EQ(narrow, "ababab");
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepNarrow);
  const VEKUnicodeString wide(WideText("xy"), 2);
  EXPECT_EQ(wide, "xyxy");
  EXPECT_EQ(QEL::GetMainRepEncoding(wide), QELStringMainRepUTF16);
  EXPECT_TRUE(VEKUnicodeString(VEKUnicodeString("ab"), 0).IsEmpty());
  EXPECT_TRUE(VEKUnicodeString(VEKUnicodeString(), 4).IsEmpty());
  EXPECT_TRUE(VEKUnicodeString(MovedFrom(), 4).IsEmpty());
}

TEST(UnicodeStringCore, CharacterRepetitionWritesUtf16) {
  struct Case {
    unsigned int codePoint;
    size_t count;
    std::vector<unsigned short> units;
  };
  // Code points above 0xFFFF fill two units per repetition, so 0x1F600 twice gives four. 0x10FFFF
  // is the upper end of the range: 0xFFFFF remains after subtracting 0x10000, giving 0x3FF for
  // both halves. Code point 0 produces no text, whatever the count.
  const Case cases[] = {
      {'x', 3, {'x', 'x', 'x'}},
      {0xE9, 1, {0xE9}},
      {0x1F600, 2, {0xD83D, 0xDE00, 0xD83D, 0xDE00}},
      {0x10FFFF, 1, {0xDBFF, 0xDFFF}},
      {'x', 0, {}},
      {0, 5, {}},
  };
  for (const Case& c : cases) {
    const VEKUnicodeString s(Cp(c.codePoint), c.count);
    EXPECT_EQ(Units(s), c.units) << std::hex << c.codePoint;
    if (!c.units.empty()) {
      EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepUTF16);
    }
  }
}

// Pins down the null-block state: reading it acts like reading an empty string, except that the
// UTF-16 view is a null pointer, while edits leave it null until a string that has a block is
// assigned.
TEST(UnicodeStringCore, MovedFromStringHoldsNoBlockAndAcceptsEverything) {
  VEKUnicodeString source("text");
  VEKUnicodeString target(std::move(source));
  EXPECT_EQ(QELStringRepAccess::Data(source), nullptr);
  EXPECT_EQ(QEL::GetMainRepEncoding(source), QELStringMainRepNone);
  EXPECT_EQ(target, "text");

  EXPECT_EQ(std::string(static_cast<const char*>(source)), "");
  EXPECT_EQ(static_cast<const unsigned short*>(source), nullptr);
  EXPECT_EQ(source.GetLengthInChar(), 0);
  EXPECT_EQ(source.GetLengthInByte(), 0);
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(source.ComputeHashKey(), 0u);
  EXPECT_EQ(source.FindPosition(VEKUnicodeString("t")), -1);
  EXPECT_EQ(source[0].ConvertToUCChar32(), 0u);
  EXPECT_FALSE(QEL::internal::IsSecondViewAvailable(source));
  // In the ordering a moved-from string comes before everything with a block, the empty string
  // included, and equals only its own kind.
  EXPECT_TRUE(source < target);
  EXPECT_TRUE(source < VEKUnicodeString());
  EXPECT_FALSE(source >= target);
  EXPECT_FALSE(source == target);
  EXPECT_FALSE(target == source);
  EXPECT_TRUE(source == source);
  // Compare answers with a code, not a signed difference: 0 goes with "less" here and 2 with
  // "equal", so a test for zero does not find equal strings.
  EXPECT_EQ(source.Compare(target), 0);
  EXPECT_EQ(source.Compare(MovedFrom()), 2);

  // None of these four gives the string a block, not even the assignment of text. Code that wants
  // to reuse a moved-from string has to assign another VEKUnicodeString, as done with copy below.
  source += target;
  source += VEKUnicodeChar('x');
  source = "ignored";
  source.Resize(4);
  EXPECT_EQ(QELStringRepAccess::Data(source), nullptr);
  EXPECT_EQ(QELStringRepAccess::Data(source + target), nullptr);
  EXPECT_EQ(QELStringRepAccess::Data(source + "x"), nullptr);
  // On the right-hand side a moved-from string adds nothing, and the left operand keeps its text.
  target += source;
  EXPECT_EQ(target + source, "text");
  EXPECT_EQ("pre" + source, "pre");

  // Assignment from a moved-from string passes the null pointer on; a new value revives it.
  VEKUnicodeString copy("c");
  copy = source;
  EXPECT_EQ(QELStringRepAccess::Data(copy), nullptr);
  copy = VEKUnicodeString("back");
  EXPECT_EQ(copy, "back");
  source.Reset();
  EXPECT_EQ(QELStringRepAccess::Data(source), nullptr);
}

// Copy assignment lets both strings point at one block, so no text is duplicated. Move assignment
// exchanges the blocks: the source ends up with the target's former text, unlike move
// construction, which leaves it null.
TEST(UnicodeStringCore, AssignmentSharesAndMoveAssignmentSwaps) {
  VEKUnicodeString a("first");
  VEKUnicodeString b("second");
  a = b;
  EXPECT_EQ(QELStringRepAccess::Data(a), QELStringRepAccess::Data(b));
  a = a;
  EXPECT_EQ(a, "second");
  VEKUnicodeString c("third");
  // Remembers c's block so that it can be recognised in a after the swap.
  const char* before = QELStringRepAccess::Data(c);
  c = std::move(a);
  EXPECT_EQ(c, "second");
  EXPECT_EQ(QELStringRepAccess::Data(a), before);
  EXPECT_EQ(a, "third");
}

TEST(UnicodeStringCore, TextAssignmentReusesAnOwnedNarrowBlock) {
  VEKUnicodeString s("a longer first text");
  // Keeping the pointer shows that a shorter text is written into the same block when s is its
  // sole owner.
  const char* block = QELStringRepAccess::Data(s);
  s = "short";
  EXPECT_EQ(QELStringRepAccess::Data(s), block);
  EXPECT_EQ(s, "short");
  // The source begins one byte into the block being overwritten, so "short" must become "hort"
  // without the copy destroying bytes it has yet to read.
  s = static_cast<const char*>(s) + 1;  // overlapping source
  EXPECT_EQ(s, "hort");
  // From here the block has two owners. Writing in place would change shared as well, so the next
  // assignment has to leave that block alone.
  const VEKUnicodeString shared = s;
  s = "new";
  EXPECT_EQ(shared, "hort");
  EXPECT_EQ(s, "new");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  VEKUnicodeString wide = WideText("wide");
  wide = "narrow";
  EXPECT_EQ(QEL::GetMainRepEncoding(wide), QELStringMainRepNarrow);
}

// The plus operators leave their operands as they were, which the check on a confirms, and a null
// text pointer counts as empty on either side.
TEST(UnicodeStringCore, ConcatenationMakesNewStrings) {
  const VEKUnicodeString a("ab");
  EXPECT_EQ(a + VEKUnicodeString("cd"), "abcd");
  EXPECT_EQ(a + "cd", "abcd");
  EXPECT_EQ("xy" + a, "xyab");
  EXPECT_EQ(static_cast<const char*>(nullptr) + a, "ab");
  EXPECT_EQ(a + static_cast<const char*>(nullptr), "ab");
  EXPECT_EQ(a, "ab");
  VEKUnicodeString built;
  // A thousand pieces of ten digits make 10000 units. The pair "90" only occurs where two pieces
  // meet: the piece starting at 9980 has its 9 at 9989, the first such place from 9985 on.
  for (int i = 0; i < 1000; ++i) built += "0123456789";
  EXPECT_EQ(built.GetLengthInChar(), 10000);
  EXPECT_EQ(built.FindPosition(VEKUnicodeString("90"), 9985), 9989);
}

// A single character append converts the narrow "a" to UTF-16, and the string stays in that
// encoding afterwards.
TEST(UnicodeStringCore, CharacterAppendBecomesUtf16) {
  VEKUnicodeString s("a");
  s += Cp(0x1F600);
  s += VEKUnicodeChar('b');
  EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepUTF16);
  EXPECT_EQ(Units(s), (std::vector<unsigned short>{'a', 0xD83D, 0xDE00, 'b'}));
}

TEST(UnicodeStringCore, IndexCombinesOnlyRealSurrogatePairs) {
  VEKUnicodeString s = WideText("a");
  s += Cp(0x1F600);
  s += VEKUnicodeChar('b');
  s += VEKUnicodeString(Cp(0xD83D), 1);  // a lone high surrogate, then a letter
  s += VEKUnicodeChar('c');
  // The units are a, D83D, DE00, b, D83D, c. Index 1 meets a full pair and returns the whole
  // character, while index 2 lands on its second half and returns just that. At index 4 the next
  // unit is a letter, so nothing is combined. From the length, 6, onwards the result is 0.
  const struct {
    size_t index;
    unsigned int codePoint;
  } cases[] = {{0, 'a'}, {1, 0x1F600}, {2, 0xDE00}, {3, 'b'}, {4, 0xD83D}, {5, 'c'}, {6, 0}, {100, 0}};
  for (const auto& c : cases) EXPECT_EQ(s[c.index].ConvertToUCChar32(), c.codePoint) << c.index;
  VEKUnicodeString endsHigh(Cp(0xD83D), 1);
  EXPECT_EQ(endsHigh[0].ConvertToUCChar32(), 0xD83Du);
  // The index counts UTF-16 units even for narrow text: byte 1 is 0xC3, but unit 1 is 0xE9.
  EXPECT_EQ(VEKUnicodeString("x\xC3\xA9")[1].ConvertToUCChar32(), 0xE9u);
}

TEST(UnicodeStringCore, ViewsAndLengthsInEitherEncoding) {
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
  // \xAD escape.
  const VEKUnicodeString narrow("\xE4\xB8\xAD" "a");
  EXPECT_EQ(narrow.GetLengthInByte(), 4);
  EXPECT_EQ(narrow.GetLengthInChar(), 2);
  EXPECT_EQ(Units(narrow), (std::vector<unsigned short>{0x4E2D, 'a'}));
  EXPECT_EQ(static_cast<const unsigned short*>(narrow)[2], 0);

  // The pair and the letter make 3 units. The byte length is that of the narrow form, 4 + 1 = 5,
  // not the 6 bytes the units occupy.
  VEKUnicodeString wide(Cp(0x1F600), 1);
  wide += VEKUnicodeChar('z');
  EXPECT_EQ(wide.GetLengthInChar(), 3);
  EXPECT_EQ(wide.GetLengthInByte(), 5);
  EXPECT_EQ(std::string(wide.ConvertToChar()), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(wide.ConvertToUCChar(), static_cast<const unsigned short*>(wide));
  EXPECT_EQ(VEKUnicodeString().GetLengthInChar(), 0);
}

TEST(UnicodeStringCore, FindPositionSearchesUnits) {
  const VEKUnicodeString text("abcabc");
  // Start is the first unit a match may begin at. From 4 only "bc" is left, so "abc" is not found.
  // A start equal to the length, a negative one and an empty search text all give -1.
  const struct {
    const char* sub;
    int start;
    int expected;
  } cases[] = {{"abc", 0, 0}, {"abc", 1, 3}, {"abc", 4, -1}, {"c", 5, 5}, {"", 0, -1},
               {"abc", 6, -1}, {"abc", -1, -1}, {"abcabcd", 0, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(text.FindPosition(VEKUnicodeString(c.sub), c.start), c.expected) << c.sub << " " << c.start;
  // Searching backward, the start counts units left out at the end of the text. With 0 the match
  // at 3 is found. With 1 it would reach beyond the remaining five units, so the one at 0 is. With
  // 4 just two units remain, too few for a match.
  EXPECT_EQ(text.SearchSubString(VEKUnicodeString("abc"), 0, VEKUnicodeString::VEKSearchBackward), 3);
  EXPECT_EQ(text.SearchSubString(VEKUnicodeString("abc"), 1, VEKUnicodeString::VEKSearchBackward), 0);
  EXPECT_EQ(text.SearchSubString(VEKUnicodeString("abc"), 4, VEKUnicodeString::VEKSearchBackward), -1);
  EXPECT_EQ(WideText("xxabc").FindPosition(text), -1);
  EXPECT_EQ(WideText("xxabc").FindPosition(VEKUnicodeString("bc")), 3);
  EXPECT_EQ(text.FindPosition(MovedFrom()), -1);
}

TEST(UnicodeStringCore, ResizeFillsOrCuts) {
  const struct {
    const char* start;
    int n;
    unsigned int fill;
    int truncate;
    // The fill is added in whole characters, so a surrogate pair is never split. Growing "a" to 4
    // leaves room for three units: one pair fits, and the text stops at length 3. Growing it to 2
    // adds nothing. Truncate 0 blocks shortening, except that a size of 0 still empties the
    // string.
    std::vector<unsigned short> expected;
  } cases[] = {
      {"ab", 5, ' ', 1, {'a', 'b', ' ', ' ', ' '}},
      {"ab", 1, ' ', 1, {'a'}},
      {"ab", 1, ' ', 0, {'a', 'b'}},
      {"ab", 0, ' ', 0, {}},
      {"a", 3, 0x1F600, 1, {'a', 0xD83D, 0xDE00}},
      {"a", 4, 0x1F600, 1, {'a', 0xD83D, 0xDE00}},
      {"a", 2, 0x1F600, 1, {'a'}},
  };
  for (const auto& c : cases) {
    VEKUnicodeString s(c.start);
    s.Resize(c.n, Cp(c.fill), c.truncate);
    EXPECT_EQ(Units(s), c.expected) << c.start << " " << c.n;
  }
  VEKUnicodeString blank("x");
  // Without a fill argument blanks are added, and the narrow text becomes UTF-16.
  blank.Resize(3);
  EXPECT_EQ(blank, "x  ");
  EXPECT_EQ(QEL::GetMainRepEncoding(blank), QELStringMainRepUTF16);
}

// The caller gets a reference it can write to, but what it writes must not survive into the next
// call.
TEST(UnicodeStringCore, ClassIdIsAllZeroOnEveryCall) {
  GUID& id = VEKUnicodeString::ClassId();
  id.Data1 = 7;
  id.Data4[3] = 9;
  const GUID& again = VEKUnicodeString::ClassId();
  const GUID zero{};
  EXPECT_EQ(std::memcmp(&again, &zero, sizeof zero), 0);
}

TEST(UnicodeStringCore, CopySharesAcrossStringClasses) {
  // VEKString and VEKSysTSUnicodeString are one block pointer, like this stand-in.
  struct SameLayout {
    char* data;
  };
  SameLayout other{nullptr};
  const VEKUnicodeString source("shared");
  QEL::Copy(reinterpret_cast<VEKString&>(other), source);
  EXPECT_EQ(other.data, QELStringRepAccess::Data(source));
  EXPECT_EQ(QEL::GetMainRepEncoding(reinterpret_cast<VEKString&>(other)), QELStringMainRepNarrow);
  VEKUnicodeString back;
  QEL::Copy(back, reinterpret_cast<VEKString&>(other));
  EXPECT_EQ(back, "shared");
  // Hand the reference back: the stand-in has no destructor.
  VEKUnicodeString owner;
  QELStringRepAccess::Slot(owner) = other.data;
}

}  // namespace
