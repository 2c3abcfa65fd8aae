// VEKString: the development-stage checks with their warnings (in probe processes), the XOR
// hash, comparisons, search, appends, the writable pointer and the UTF-8 store.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>

#include "strings/block/string_pool.h"
#include "tests/support/probe.h"
#include "veksys/narrowstring.h"
#include "veksys/unicodechar.h"
#include "veksys/unicodestring.h"

namespace {

// These strings are built at start-up in the order they are written. They must stay above
// kDataLossWarning, which is put together from kStars63.
const std::string kStars85(85, '*');
const std::string kStars63(63, '*');

// The code is the unsigned value of the refused byte, so 0xE9 is reported as 233. The text is the
// whole piece that was checked: for an append that is the appended text alone, not the receiver.
std::string ContentWarning(int code, const std::string& text) {
  return kStars85 + "\n* [VEKString][Warning] The code '" + std::to_string(code) +
         "' does not map to a printable US ASCII character. *\n* String: \"" + text +
         "\".\n* STACK TRACE:                                                                      *\n" + kStars85 +
         "\n";
}

// Belongs to the conversion from UTF-16, not to the character check, so it comes before any
// content warning for the narrowed bytes and is printed even when content warnings are suppressed.
const std::string kDataLossWarning = kStars63 +
                                     "\n* [VEKString] Risk of data corruption detected:               *\n"
                                     "* Non-ASCII Unicode data is being converted to MBCS (char *). *\n"
                                     "* STACK TRACE:                                                *\n" +
                                     kStars63 + "\n";

// "pc:0x", 16 upper-case hexadecimal digits, " in " and a symbol text.
bool IsFrameLine(const std::string& line) {
  // The fixed parts take 5 + 16 + 4 = 25 characters: the digits sit at 5 to 20 and " in " starts
  // at 21.
  if (line.size() < 25 || line.compare(0, 5, "pc:0x") != 0 || line.compare(21, 4, " in ") != 0) return false;
  for (size_t i = 5; i < 21; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i])) && (line[i] < 'A' || line[i] > 'F')) return false;
  return true;
}

// The probe's output with its stack frames removed; every removed line must have the frame form.
std::string WithoutFrames(const std::string& out, int* frames) {
  std::istringstream lines(out);
  std::string line;
  std::string kept;
  *frames = 0;
  while (std::getline(lines, line)) {
    // The prefix alone marks a frame, so a malformed one fails the form check here instead of
    // turning up as a difference in the text.
    if (line.rfind("pc:", 0) == 0) {
      EXPECT_TRUE(IsFrameLine(line)) << line;
      // Callers only ask whether there were frames at all, because the depth of a stack is not
      // fixed.
      ++*frames;
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

struct MatrixCase {
  const char* name;
  const char* codePage;
  // Entries are NAME=value settings for the probe. The names in unset are removed from its
  // environment, so a value in the caller's shell cannot change the outcome.
  std::vector<std::string> env;
  std::vector<std::string> unset;
  std::string want;
  bool framesExpected;
};

// A refused constructor or assignment leaves an empty string, while a refused append leaves the
// receiver as it was: "ab" stays at length 2. Tab, line feed and carriage return pass in every
// row.
TEST(NarrowStringDevelopmentStage, WarningsAndRefusalsAcrossFlagCodePageAndSuppression) {
  // Everything accepted; U+00E9 narrows to one byte in 1252 and to two in UTF-8.
  const auto accepted = [](int narrowedLength) {
    return "== e9\n-> length 4\n== controls\n-> length 7\n== x01\n-> length 3\n== assign\n-> length 3\n"
           "== append\n-> length 3\n== utf16\n-> length " +
           std::to_string(narrowedLength) + "\n-> source keeps 2 units, UTF-16 1\n";
  };
  // The stage is on when its variable is absent and off for FALSE in capitals; lower-case false
  // keeps it on. The suppression variable counts by being present, even when empty, and silences
  // only the content warning: the text is still refused. The byte E9 is refused under 1252 but
  // accepted under UTF-8.
  const MatrixCase cases[] = {
      {"on, 1252", "1252", {}, {"VEKDevelopmentStage", "VEKStringWarningSuppress"},
       "flag 1\n== e9\n" + ContentWarning(233, "caf\xE9") + "-> length 0\n== controls\n-> length 7\n== x01\n" +
           ContentWarning(1, "x\x01y") + "-> length 0\n== assign\n" + ContentWarning(1, "x\x01y") +
           "-> length 0\n== append\n" + ContentWarning(1, "\x01") + "-> length 2\n== utf16\n" + kDataLossWarning +
           ContentWarning(233, "c\xE9") + "-> length 0\n-> source keeps 2 units, UTF-16 1\n",
       true},
      {"on, UTF-8", "utf8", {"VEKDevelopmentStage=TRUE"}, {"VEKStringWarningSuppress"},
       "flag 1\n== e9\n-> length 4\n== controls\n-> length 7\n== x01\n" + ContentWarning(1, "x\x01y") +
           "-> length 0\n== assign\n" + ContentWarning(1, "x\x01y") + "-> length 0\n== append\n" +
           ContentWarning(1, "\x01") + "-> length 2\n== utf16\n-> length 3\n-> source keeps 2 units, UTF-16 1\n",
       true},
      {"on, suppressed by an empty value, 1252", "1252", {"VEKStringWarningSuppress="}, {"VEKDevelopmentStage"},
       "flag 1\n== e9\n-> length 0\n== controls\n-> length 7\n== x01\n-> length 0\n== assign\n-> length 0\n"
       "== append\n-> length 2\n== utf16\n" +
           kDataLossWarning + "-> length 0\n-> source keeps 2 units, UTF-16 1\n",
       true},
      {"off, 1252", "1252", {"VEKDevelopmentStage=FALSE"}, {"VEKStringWarningSuppress"}, "flag 0\n" + accepted(2),
       false},
      {"off, UTF-8", "utf8", {"VEKDevelopmentStage=FALSE"}, {}, "flag 0\n" + accepted(3), false},
      {"lower-case false keeps it on", "utf8", {"VEKDevelopmentStage=false"}, {"VEKStringWarningSuppress"},
       "flag 1\n== e9\n-> length 4\n== controls\n-> length 7\n== x01\n" + ContentWarning(1, "x\x01y") +
           "-> length 0\n== assign\n" + ContentWarning(1, "x\x01y") + "-> length 0\n== append\n" +
           ContentWarning(1, "\x01") + "-> length 2\n== utf16\n-> length 3\n-> source keeps 2 units, UTF-16 1\n",
       true},
  };
  for (const MatrixCase& c : cases) {
    const vek::test::ProbeResult r = vek::test::RunProbe("narrow_string_probe", {c.codePage}, c.env, c.unset);
    // Stops at once when the probe fails, since its output would then say nothing about the
    // warnings.
    ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.out << r.err;
    int frames = 0;
    EXPECT_EQ(WithoutFrames(r.out, &frames), c.want) << c.name;
    EXPECT_EQ(frames > 0, c.framesExpected) << c.name;
  }
}

// In-process tests run with the development stage on, as the library starts by default.
class NarrowStringTest : public ::testing::Test {
 protected:
  // exchange() turns the stage on and returns the earlier value, which TearDown puts back so that
  // other tests see the flag as it was. Tests here that expect "\x01" to be refused depend on the
  // value 1.
  void SetUp() override { saved_ = vek::strings::DevelopmentStageFlag().exchange(1); }
  void TearDown() override { vek::strings::DevelopmentStageFlag().store(saved_); }
  int32_t saved_ = 0;
};

// The bytes are taken in groups of four, lowest byte first, and the groups are XORed. For "abcde"
// the 'e' (0x65) meets the 'a' (0x61) and leaves 0x04, giving 0x64636204. Two equal groups cancel,
// so "abcdabcd" hashes to 0 like the empty string.
TEST_F(NarrowStringTest, XorHashOfFourByteGroups) {
  struct Case {
    const char* text;
    unsigned int want;
  } cases[] = {{"", 0u}, {"a", 0x61u}, {"abc", 0x00636261u}, {"abcd", 0x64636261u}, {"abcde", 0x64636204u},
               {"abcdabcd", 0u}, {"\xC3\xA9", 0xA9C3u}};
  for (const Case& c : cases) {
    const VEKString s(c.text);
    EXPECT_EQ(s.ComputeHashKey(), c.want) << c.text;
    EXPECT_EQ(s.hash(), c.want) << c.text;
  }
}

// The result is not a plain yes or no: 1 means identical, 2 equal except for the case of ASCII
// letters, 0 different. "@" and "`", or "[" and "{", are 0x20 apart just as letters of two cases
// are, but must not match, and neither may the accented pair.
TEST_F(NarrowStringTest, CompareByCaseGivesOneForIdenticalAndTwoForCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {{"abc", "ABC", 2}, {"abc", "abc", 1}, {"abc", "abcd", 0}, {"", "", 1},  {"a1Z", "A1z", 2},
               {"@", "`", 0},     {"[", "{", 0},     {"a", "b", 0},       {"\xC3\xA9", "\xC3\x89", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(VEKString(c.a).CompareByCase(VEKString(c.b)), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(VEKString(c.a).equal(VEKString(c.b)), c.want) << c.a << " / " << c.b;
  }
}

TEST_F(NarrowStringTest, CompareOrdersUnsignedBytesAndTakesNullTextAsEmpty) {
  const VEKString empty;
  const VEKString abc("abc");
  // The cast selects the overload for narrow text, since a bare nullptr would not say which one is
  // meant. Null compares as "", so it equals the empty string and sorts before "abc".
  EXPECT_EQ(empty.Compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(abc.Compare(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(abc.Compare(VEKString("abd")), -1);
  EXPECT_EQ(abc.compare("abc"), 0);
  EXPECT_EQ(VEKString("\xC3\xA9").Compare("z"), 1);  // 0xC3 above 'z' when unsigned
  EXPECT_TRUE(abc < "abd");
  EXPECT_TRUE(abc == VEKString("abc"));
  EXPECT_TRUE(abc >= "ab");
  EXPECT_TRUE(abc != "ab");
}

// An empty search text is found at the start position itself, up to and including the length, 5;
// position 6 gives -1. A negative start is refused even though "ab" occurs at 0.
TEST_F(NarrowStringTest, FindPositionBounds) {
  const VEKString text("abcab");
  struct Case {
    const char* sub;
    int start;
    int want;
  } cases[] = {{"", 3, 3}, {"", 5, 5}, {"", 6, -1}, {"ab", 1, 3}, {"ab", 0, 0}, {"ab", -1, -1},
               {"abcabc", 0, -1}, {"b", 4, 4}, {"ab", 4, -1}, {"cab", 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(text.FindPosition(VEKString(c.sub), c.start), c.want) << c.sub << " @" << c.start;
    EXPECT_EQ(text.index(VEKString(c.sub), c.start), c.want);
  }
}

TEST_F(NarrowStringTest, ConstructorsByCountAndCharacter) {
  const VEKString ab("ab");
  // The count repeats the text: 0 gives an empty string, 1 only shares the block, and 3 builds a
  // new one.
  EXPECT_STREQ(VEKString(ab, 0).ConvertToChar(), "");
  const VEKString once(ab, 1);
  EXPECT_EQ(once.ConvertToChar(), ab.ConvertToChar());  // shares the block
  EXPECT_STREQ(VEKString(ab, 3).ConvertToChar(), "ababab");
  EXPECT_STREQ(VEKString(VEKChar('x'), 3).ConvertToChar(), "xxx");
  EXPECT_EQ(VEKString(VEKChar('x'), 0).Length(), 0);
  EXPECT_EQ(VEKString(static_cast<const char*>(nullptr)).Length(), 0);
  EXPECT_EQ(ab[1], VEKChar('b'));
  // An index at the length or below zero yields a NUL character rather than a read outside the
  // text.
  EXPECT_EQ(char(ab[2]), 0);
  EXPECT_EQ(char(ab[-1]), 0);
  const GUID& id = VEKString::ClassId();
  EXPECT_EQ(id.Data1 | id.Data2 | id.Data3 | id.Data4[0] | id.Data4[7], 0u);
}

TEST_F(NarrowStringTest, AppendsGrowExactlyAndHandleSelfAndSharing) {
  VEKString s("abc");
  // Source and receiver are the same block here, so the old characters must still be there while
  // the longer text is put together.
  s += s;
  EXPECT_STREQ(s.ConvertToChar(), "abcabc");
  s.Append(s);
  EXPECT_STREQ(s.ConvertToChar(), "abcabcabcabc");
  VEKString copy(s);
  copy += VEKChar('!');
  EXPECT_STREQ(copy.ConvertToChar(), "abcabcabcabc!");
  EXPECT_STREQ(s.ConvertToChar(), "abcabcabcabc");  // the shared block is not written

  // An empty receiver takes a share of the other block.
  VEKString empty;
  empty += s;
  EXPECT_EQ(empty.ConvertToChar(), s.ConvertToChar());
  VEKString unchanged("ab");
  // An empty string, a null pointer and an empty literal all leave the receiver's text as it is.
  unchanged += VEKString();
  unchanged += static_cast<const char*>(nullptr);
  unchanged += "";
  EXPECT_STREQ(unchanged.ConvertToChar(), "ab");
  EXPECT_STREQ((unchanged + "cd").ConvertToChar(), "abcd");
  // "ab" and not "abcd" is extended, which shows that the sum on the line before did not change
  // its left operand.
  EXPECT_STREQ((unchanged + VEKString("ef")).ConvertToChar(), "abef");
  EXPECT_STREQ(("x" + unchanged).ConvertToChar(), "xab");
  // With the development stage on, "\x01" is refused and becomes an empty string. Appending to
  // that takes a share of the right operand, hence the equal pointers.
  const VEKString refusedLeft = "\x01" + unchanged;
  EXPECT_EQ(refusedLeft.ConvertToChar(), unchanged.ConvertToChar());
}

TEST_F(NarrowStringTest, AppendsNumbersInDecimal) {
  VEKString s;
  s += -5;
  s += "|";
  // This value is above the range of a signed 32-bit int; formatted as one it would come out as
  // -294967296.
  s += 4000000000u;
  s += "|";
  s += -6L;
  s += "|";
  s += 7UL;
  s += "|";
  // The smallest value has no positive counterpart in its type, so printing it by negating the
  // signed number first would overflow. Together with the sign it takes 20 characters.
  s += static_cast<__int64>(LLONG_MIN);
  s += "|";
  s += static_cast<ULONGLONG>(ULLONG_MAX);
  EXPECT_STREQ(s.ConvertToChar(), "-5|4000000000|-6|7|-9223372036854775808|18446744073709551615");
}

TEST_F(NarrowStringTest, CastToCharPtrNeverHandsOutTheSharedEmptyBlock) {
  // Default-made strings use one common empty block. A writable pointer into it would let a write
  // through one string show up in the others, so the call must first give the string a block of
  // its own.
  VEKString a;
  VEKString b;
  char* p = a.CastToCharPtr();
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, b.ConvertToChar());
  EXPECT_EQ(p[0], 0);
  p[0] = 'Z';  // writes only a's private block
  EXPECT_STREQ(b.ConvertToChar(), "");
  EXPECT_STREQ(VEKString().ConvertToChar(), "");

  VEKString shared("abc");
  VEKString other(shared);
  // The block is shared with other at this point and is separated before the pointer is returned,
  // which is why the write reaches only one of the two.
  char* own = shared.CastToCharPtr();
  own[0] = 'X';
  EXPECT_STREQ(shared.ConvertToChar(), "Xbc");
  EXPECT_STREQ(other.ConvertToChar(), "abc");
  EXPECT_EQ(shared.getMBCSString(), own);  // now unshared: the same characters
  // The hash has to follow characters written through the raw pointer, so a value computed from
  // the earlier text would be wrong here.
  EXPECT_EQ(shared.ComputeHashKey(), VEKString("Xbc").ComputeHashKey());
}

TEST_F(NarrowStringTest, Utf8StoreIsUncheckedAndReportsEmptyText) {
  VEKString s("abc");
  char empty[] = "";
  char raw[] = "\x01\xC3\xA9";
  // A null argument on either side returns 0 and does nothing, so a zero result alone does not
  // prove that text was stored.
  EXPECT_EQ(VEKSysUTF8Str(nullptr, raw), 0);
  EXPECT_EQ(VEKSysUTF8Str(&s, nullptr), 0);
  EXPECT_STREQ(s.ConvertToChar(), "abc");
  // The failure code goes with a change: the string has been emptied, not left at "abc".
  EXPECT_EQ(VEKSysUTF8Str(&s, empty), E_FAIL);
  EXPECT_EQ(s.Length(), 0);
  // The byte 0x01 is stored as it is, although the constructor would refuse it while the
  // development stage is on.
  EXPECT_EQ(VEKSysUTF8Str(&s, raw), 0);
  EXPECT_STREQ(s.ConvertToChar(), raw);
}

TEST_F(NarrowStringTest, Utf16BlocksAreNarrowedOnTheNextOperation) {
  VEKUnicodeString wide;
  wide += VEKUnicodeChar::BuildFromUCChar32('h');
  wide += VEKUnicodeChar::BuildFromUCChar32('i');
  VEKString narrow;
  QEL::Copy(narrow, wide);
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepUTF16);
  // Length() looks like a plain query but narrows the block first, so the encoding differs before
  // and after it. The source string keeps its UTF-16 form.
  EXPECT_EQ(narrow.Length(), 2);
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepNarrow);
  EXPECT_EQ(QEL::GetMainRepEncoding(wide), QELStringMainRepUTF16);
  EXPECT_STREQ(narrow.ConvertToChar(), "hi");

  VEKString moved("x");
  VEKString target(std::move(moved));
  // Using a moved-from string is allowed: the first operation gives it the empty block, so the
  // length is 0 and the pointer is readable.
  EXPECT_EQ(moved.Length(), 0);  // a moved-from string gets the empty block
  EXPECT_STREQ(moved.ConvertToChar(), "");
  std::ostringstream out;
  out << target << VEKChar('!');
  EXPECT_EQ(out.str(), "x!");
}

}  // namespace
