// VEKString sub-strings, insertion, removal, replacement, resizing, stripping and line reading,
// all in bytes of the narrow form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <veksys/narrowstring.h>

#include "tests/strings/text/string_edit_support.h"

namespace {

using edit_test::DataOf;
using edit_test::MovedFrom;
using edit_test::RefCount;

// The length is given explicitly, so the comparison does not stop at a NUL inside the string.
std::string Text(const VEKString& s) { return std::string(s.ConvertToChar(), size_t(s.Length())); }

TEST(NarrowStringEdit, SubStringGivesTheWholeStringForABadRange) {
  const VEKString text("abc");
  struct Case {
    size_t start;
    size_t count;
    const char* expected;
    // Tells whether the result uses the same block as the source. A zero count or a bad range
    // returns the source itself, while the valid full range {0, 3} makes a new block. With start 1
    // and count size_t(-1) the sum would wrap to 0, and it must still count as out of range.
    bool shared;
  };
  const Case cases[] = {
      {1, 1, "b", false}, {0, 3, "abc", false}, {1, 0, "abc", true},           {2, 5, "abc", true},
      {3, 1, "abc", true}, {1, size_t(-1), "abc", true},                        // no overflow
  };
  for (const Case& c : cases) {
    const VEKString piece = text.SubString(c.start, c.count);
    EXPECT_EQ(Text(piece), c.expected) << c.start << " " << c.count;
    EXPECT_EQ(DataOf(piece) == DataOf(text), c.shared) << c.start << " " << c.count;
  }
}

TEST(NarrowStringEdit, RangeReplacementInBytes) {
  struct Case {
    const char* text;
    int index;
    int count;
    const char* with;
    // Sets the width of the inserted text: "XY" at 4 is padded with spaces to "XY  ", at 1 it is
    // cut to "X".
    int length;  // -1: the whole of with
    const char* expected;
  };
  // Index 3 with count 0 is the end of "abc" and accepted. Index 4, a negative count, or 2 + 2
  // past the end leave the string unchanged.
  const Case cases[] = {
      {"abc", 1, 1, "XY", -1, "aXYc"}, {"abc", 2, 0, "x", -1, "abxc"},  {"abc", 3, 0, "x", -1, "abcx"},
      {"abc", 0, 3, "", -1, ""},       {"abc", 4, 0, "x", -1, "abc"},       {"abc", 2, 2, "x", -1, "abc"},
      {"abc", 1, -1, "x", -1, "abc"},  {"", 0, 0, "x", -1, ""},             // an empty string stays empty
      {"abc", 1, 1, "XY", 4, "aXY  c"}, {"abc", 1, 1, "XY", 1, "aXc"},     {"abc", 1, 1, "XY", 0, "ac"},
  };
  for (const Case& c : cases) {
    VEKString s(c.text);
    if (c.length < 0)
      s.ReplaceSubString(c.index, c.count, VEKString(c.with));
    else
      s.ReplaceSubString(c.index, c.count, VEKString(c.with), c.length);
    EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.index << " " << c.count;
  }
  VEKString s("ab");
  s.Insert(2, VEKString("x"));
  EXPECT_EQ(Text(s), "abx");
  // From "abx" the insertion gives "<abx", Remove(1, 1) gives "<bx" and remove(2, 1) gives "<b".
  s.insert(0, VEKString("<"));
  s.Remove(1, 1);
  s.remove(2, 1);
  EXPECT_EQ(Text(s), "<b");
  VEKString empty;
  empty.Insert(0, VEKString("x"));
  EXPECT_EQ(Text(empty), "");
  VEKString padded("abc");
  padded.ReplaceSubString(0, 1, MovedFrom<VEKString>(), 2);  // a moved-from s is taken as empty
  EXPECT_EQ(Text(padded), "  bc");
}

TEST(NarrowStringEdit, FirstMatchReplacement) {
  VEKString s("abc");
  EXPECT_EQ(s.ReplaceSubString(VEKString(""), VEKString("x")), 0);  // an empty old is found at 0
  EXPECT_EQ(Text(s), "xabc");
  // The returned index is where the match began in the string before the replacement, 2 in "xabc".
  EXPECT_EQ(s.replace(VEKString("bc"), VEKString("-")), 2);
  EXPECT_EQ(Text(s), "xa-");
  EXPECT_EQ(s.ReplaceSubString(VEKString("q"), VEKString("-")), -1);
  s.replace(0, 1, VEKString("yy"));
  EXPECT_EQ(Text(s), "yya-");
  VEKString self("ab");
  // The argument is the string being edited, so its old bytes must last until the result is built:
  // "a" + "ab" + "b".
  self.ReplaceSubString(1, 0, self);
  EXPECT_EQ(Text(self), "aabb");
}

TEST(NarrowStringEdit, ReplacementNarrowsUtf16BlocksFirst) {
  VEKString s;
  // The copy keeps UTF-16 as its main representation, so the byte positions below only make sense
  // once the replacement has narrowed it.
  QEL::Copy(s, edit_test::WideAscii("abc"));
  s.ReplaceSubString(1, 1, VEKString("X"));
  EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepNarrow);
  EXPECT_EQ(Text(s), "aXc");
  VEKString moved = MovedFrom<VEKString>();
  EXPECT_TRUE(moved.IsEmpty());
  EXPECT_NE(DataOf(moved), nullptr);  // given the static empty representation
  EXPECT_FALSE(VEKString("a").IsEmpty());
}

TEST(NarrowStringEdit, ResizeInBytes) {
  struct Case {
    const char* text;
    int n;
    char fill;
    // With 0 a smaller n leaves the text alone; with 1 it cuts. A negative n then cuts to nothing.
    int truncate;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", 2, 'x', 0, "abc"}, {"abc", 5, 'x', 0, "abcxx"}, {"abc", 2, 'x', 1, "ab"}, {"abc", 0, 'x', 1, ""},
      {"abc", -1, 'x', 1, ""},   {"abc", 3, 'x', 0, "abc"},   {"", 2, '-', 0, "--"},
  };
  for (const Case& c : cases) {
    VEKString s(c.text);
    s.Resize(c.n, VEKChar(c.fill), c.truncate);
    EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.n;
  }
  VEKString same("abc");
  const VEKString copy(same);
  same.Resize(3, VEKChar('x'), 1);
  EXPECT_NE(DataOf(same), DataOf(copy));  // n equal to the length still takes a new block
  // The resized string gave up its share of the old block, leaving the copy as sole owner.
  EXPECT_EQ(RefCount(copy), 1);
  VEKString aliases("ab");
  // By default the fill is a space and cutting is allowed, as the next Resize shows; pad with a
  // last argument of 0 only fills.
  aliases.Resize(4);
  EXPECT_EQ(Text(aliases), "ab  ");
  aliases.Resize(1, VEKChar('z'));
  EXPECT_EQ(Text(aliases), "a");
  aliases.pad(3, '.', 0);
  EXPECT_EQ(Text(aliases), "a..");
}

TEST(NarrowStringEdit, StripModes) {
  struct Case {
    const char* text;
    // 1 strips the leading run, 2 the trailing run, 3 both, 4 every occurrence, and 0 nothing.
    int mode;
    char c;
    const char* expected;
  };
  const Case cases[] = {
      {"  ab  ", 3, ' ', "ab"},   {"  ab  ", 1, ' ', "ab  "}, {"  ab  ", 2, ' ', "  ab"}, {"  ab  ", 0, ' ', "  ab  "},
      {"banana", 4, 'a', "bnn"}, {"aaa", 4, 'a', ""},         {"   ", 3, ' ', ""},       {"", 3, ' ', ""},
  };
  for (const Case& c : cases) {
    const VEKString s(c.text);
    const VEKString stripped = s.Strip(static_cast<VEKString::VEKStripMode>(c.mode), VEKChar(c.c));
    EXPECT_EQ(Text(stripped), c.expected) << c.text << " " << c.mode;
    EXPECT_EQ(Text(s), c.text);
  }
  const VEKString kept("abc");
  EXPECT_NE(DataOf(kept.Strip(VEKString::VEKStripAll, VEKChar('x'))), DataOf(kept));  // always a new block
  // Without arguments only leading spaces go; the lower-case form also strips just the front.
  EXPECT_EQ(Text(VEKString("  x ").Strip()), "x ");
  EXPECT_EQ(Text(VEKString("  x ").Strip(VEKString::VEKStripBoth)), "x");
  EXPECT_EQ(Text(VEKString("--x-").strip('-')), "x-");
}

TEST(NarrowStringEdit, ReadLineReadsWholeLinesInChunks) {
  std::istringstream in("  hello\nworld");
  VEKString line("old");
  // A second argument of 1 skips leading white space and 0 keeps it, as "  tail" below shows. The
  // line feed is consumed but not stored.
  line.ReadLine(in, 1);
  EXPECT_EQ(Text(line), "hello");
  EXPECT_TRUE(in.good());
  line.ReadLine(in, 0);
  EXPECT_EQ(Text(line), "world");  // the end of the stream without a line feed
  // The stream fails although "world" was read, so a caller that tests the stream before using the
  // line would lose the last one.
  EXPECT_TRUE(in.fail());

  const std::string longLine(200, 'x');
  std::istringstream big(longLine + "\n\n  tail");
  line.ReadLine(big, 0);
  EXPECT_EQ(Text(line), longLine);
  line.ReadLine(big, 0);
  EXPECT_EQ(Text(line), "");  // an empty line
  // The stream stays good after an empty line, which tells it apart from the end of the input.
  EXPECT_TRUE(big.good());
  line.ReadLine(big, 0);
  EXPECT_EQ(Text(line), "  tail");

  std::istringstream blank("   ");
  line.ReadLine(blank, 1);
  EXPECT_EQ(Text(line), "");
  EXPECT_TRUE(blank.fail());

  std::istringstream throwing("abc");
  // Reaching the end without a line feed sets failbit, which this mask turns into an exception;
  // ReadLine has to keep it from the caller and still deliver the text.
  throwing.exceptions(std::ios::failbit | std::ios::badbit);
  line.ReadLine(throwing, 0);  // never throws
  EXPECT_EQ(Text(line), "abc");
}

}  // namespace
