// QELSysPathImpl: classification, validation, canonical texts, UTF-8 builds, comparisons and the
// text forms.
#include <gtest/gtest.h>

#include <veksys/path.h>

#include <string>

#include "tests/files/path_test_support.h"

namespace {

using vek::test::TextOf;
using vek::test::Utf8;
using vek::test::Vus;

// Rows that fail leave the text empty, since it is compared only after a successful build.
struct BuildCase {
  std::u16string input;
  HRESULT hr;
  // Every failing row expects 1, the mask of an unclassified path.
  uint32_t mask;           // after the build
  std::u16string text;     // expected text on success
  int prefix;              // expected prefix length, -1: not checked
};

// The rows show what the kind of path decides. Drive and UNC paths get the extended prefix and
// have their dots resolved; relative paths and logical names only have their separators unified.
// The way a text is written matters too: "//srv/share" gets the same mask as "dir/sub" and no
// prefix, while "\\\\srv\\share\\x" becomes a UNC path.
TEST(PathBuild, ClassifiesValidatesAndCanonicalises) {
  const BuildCase cases[] = {
      {u"C:/dir//f.txt", S_OK, 0x10A, u"\\\\?\\C:\\dir\\f.txt", 6},
      {u"\\\\srv\\share\\x", S_OK, 0x112, u"\\\\?\\UNC\\srv\\share\\x", 8},
      {u"\\\\?\\UNC\\srv\\s", S_OK, 0x112, u"\\\\?\\UNC\\srv\\s", 8},
      {u"//srv/share", S_OK, 0x104, u"\\\\srv\\share", 0},
      {u"dir/sub", S_OK, 0x104, u"dir\\sub", 0},
      {u"http://h/a/", S_OK, 32, u"http://h/a", 7},
      {u"https://h/a", S_OK, 64, u"https://h/a", 8},
      {u"http://h/a?b", S_OK, 32, u"http://h/a?b", 7},
      {u"\u0001\u0002\\logical/x\\", S_OK, 0x180, u"\u0001\u0002\\logical\\x", 3},
      {u"C:", E_FAIL, 1, u"", -1},
      {u"C:\\", S_OK, 0x10A, u"\\\\?\\C:\\", 6},
      {u"C:\\dir\\", S_OK, 0x10A, u"\\\\?\\C:\\dir", 6},
      {u"C:\\dir", S_OK, 0x10A, u"\\\\?\\C:\\dir", 6},
      {u"\\\\?\\C:\\x", S_OK, 0x10A, u"\\\\?\\C:\\x", 6},
      {u"a\\b", E_FAIL, 1, u"", -1},
      {u"ab\\b", S_OK, 0x104, u"ab\\b", 0},
      {u"a", S_OK, 0x104, u"a", 0},
      {u"\\server", S_OK, 0x104, u"\\server", 0},
      {u"\\\\?\\UNC\\C:\\x", E_FAIL, 1, u"", -1},
      {u"\\\\?\\X", E_FAIL, 1, u"", -1},
      {u"\\\\", E_FAIL, 1, u"", -1},
      {u"\\\\\\", E_INVALIDARG, 1, u"", -1},  // no server name
      {u"\\\\.\\..", S_OK, 0x112, u"\\\\?\\UNC\\.", 8},  // the server is kept as given
      {u"http://", E_FAIL, 1, u"", -1},
      {u"C:\\a?b", E_FAIL, 1, u"", -1},
      {u"C:\\a*b", E_FAIL, 1, u"", -1},
      {u"C:\\a\u0007", E_FAIL, 1, u"", -1},
      {u"http://h/~x", E_FAIL, 1, u"", -1},
      {u"", E_FAIL, 1, u"", -1},
      // Dot components resolve; ".." stops at the drive root.
      {u"C:\\a\\.\\b\\..\\c", S_OK, 0x10A, u"\\\\?\\C:\\a\\c", 6},
      {u"C:\\..\\..\\x", S_OK, 0x10A, u"\\\\?\\C:\\x", 6},
      {u"C:\\a\\..", S_OK, 0x10A, u"\\\\?\\C:\\", 6},
      // A second trailing separator survives the build's cut, not the canonical form.
      {u"C:\\dir\\\\", S_OK, 0x10A, u"\\\\?\\C:\\dir", 6},
      // On a UNC path ".." never climbs above the share, nor out of the server.
      {u"\\\\srv\\share\\..\\x", S_OK, 0x112, u"\\\\?\\UNC\\srv\\share\\x", 8},
      {u"\\\\srv\\share\\a\\..\\..\\..\\y", S_OK, 0x112, u"\\\\?\\UNC\\srv\\share\\y", 8},
      {u"\\\\srv\\..\\x", S_OK, 0x112, u"\\\\?\\UNC\\srv\\x", 8},
      {u"\\\\?\\UNC\\srv\\share\\..\\..", S_OK, 0x112, u"\\\\?\\UNC\\srv\\share", 8},
      // Relative paths and logical names keep their dots.
      {u"a/../b", S_OK, 0x104, u"a\\..\\b", 0},
  };
  for (const BuildCase& c : cases) {
    // A new object for each row keeps the mask of one build from passing for the result of the
    // next.
    QELSysPathImpl p;
    EXPECT_EQ(p.BuildFromWCHAR(c.input.c_str()), c.hr) << Utf8(c.input);
    EXPECT_EQ(p.getTypeMask(), c.mask) << Utf8(c.input);
    if (c.hr == S_OK) {
      EXPECT_EQ(TextOf(p), c.text) << Utf8(c.input);
      EXPECT_EQ(p.getLength(), c.text.size()) << Utf8(c.input);
      // The same through the other two builds.
      QELSysPathImpl fromString;
      EXPECT_EQ(fromString.BuildFromString(Vus(c.input)), S_OK) << Utf8(c.input);
      EXPECT_EQ(TextOf(fromString), c.text);
    }
  }
  QELSysPathImpl p;
  ASSERT_EQ(p.BuildFromWCHAR(u"C:/dir//f.txt"), S_OK);
  // The length includes the prefix but no terminator: 4 for "\\\\?\\" and 12 for "C:\\dir\\f.txt".
  EXPECT_EQ(p.getLength(), 16);
  ASSERT_EQ(p.BuildFromWCHAR(u"C:\\"), S_OK);
  EXPECT_EQ(p.getLength(), 7);
  // A null text fails like a bad one and also wipes the type left by the "C:\\" build before it.
  EXPECT_EQ(p.BuildFromWCHAR(nullptr), E_FAIL);
  EXPECT_EQ(p.getTypeMask(), 1u);
  EXPECT_EQ(p.GetTypeFromMask(), QELSysPathTypeUnclassified);
}

TEST(PathBuild, RebuildingACanonicalTextKeepsIt) {
  // Canonical text has to be a fixed point, because callers can feed getText back into a build.
  // The drive and UNC inputs come back with their prefix already on, which must not be added
  // twice, and the relative ones must keep their dots both times.
  for (const char16_t* input : {u"C:/a/./b/../c//d", u"\\\\srv\\s\\..\\..\\x\\", u"C:x\\..", u"dir//sub"}) {
    QELSysPathImpl first, second;
    ASSERT_EQ(first.BuildFromWCHAR(input), S_OK) << Utf8(input);
    ASSERT_EQ(second.BuildFromWCHAR(first.getText()), S_OK) << Utf8(TextOf(first));
    EXPECT_EQ(TextOf(second), TextOf(first));
    EXPECT_EQ(second.getTypeMask(), first.getTypeMask());
  }
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

TEST(PathBuild, MeasuresComponentsOnlyInLongTexts) {
  // 256 is one more than a component may have when a separator follows it; the rows with 255 and
  // 256 units before "\\x" mark the border.
  const std::u16string longPart = Repeat(u'm', 256);
  const std::u16string filler = Repeat(u'f', 40);
  // "C:\\", 200 units and a separator make 204, so the two long drive rows come to exactly 32767
  // units, which passes, and 32768, which fails. URLs may go beyond that but not without limit:
  // about 40000 units pass and about 70000 fail.
  struct Case {
    std::u16string input;
    HRESULT hr;
  } const cases[] = {
      // 300 units with a 256-unit middle component: refused; the same as the last one: fine.
      {u"C:\\" + filler + u"\\" + longPart, S_OK},
      {u"C:\\" + longPart + u"\\" + filler, E_FAIL},
      // 255 units in all pass whatever their components.
      {u"C:\\" + Repeat(u'k', 252), S_OK},
      {u"C:\\" + Repeat(u'k', 255) + u"\\x", S_OK},
      {u"C:\\" + Repeat(u'k', 256) + u"\\x", E_FAIL},
      // '/' separates as '\\' does, so the canonical text of a build always builds again.
      {u"C:/" + Repeat(u'k', 256) + u"//x", E_FAIL},
      // The limit of a build, URLs exempt.
      {u"C:\\" + Repeat(u'k', 200) + std::u16string(u"\\") + Repeat(u'q', 32767 - 204), S_OK},
      {u"C:\\" + Repeat(u'k', 200) + std::u16string(u"\\") + Repeat(u'q', 32768 - 204), E_FAIL},
      {u"http://h/" + Repeat(u'q', 40000), S_OK},
      {u"http://h/" + Repeat(u'q', 70000), E_FAIL},
  };
  for (const Case& c : cases) {
    QELSysPathImpl p;
    // The size identifies the row; the text itself could fill the log with tens of thousands of
    // units.
    EXPECT_EQ(p.BuildFromWCHAR(c.input.c_str()), c.hr) << c.input.size();
  }
}

TEST(PathBuild, LongTailsAreCollapsedButKeepTheirDots) {
  // With 270 units of body the part after the drive is past the length up to which dots are
  // resolved. Doubled separators are still merged, so "a//." turns into "a\\." and the ".." stays.
  const std::u16string body = Repeat(u'd', 270);
  QELSysPathImpl p;
  ASSERT_EQ(p.BuildFromWCHAR((u"C:\\a//.\\..\\" + body).c_str()), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\a\\.\\..\\" + body);
  // A tail just below 260 units resolves.
  const std::u16string shortBody = Repeat(u'd', 240);
  // Here the tail is 5 + 240 = 245 units, so "a\\.." cancels out and only the body is left.
  ASSERT_EQ(p.BuildFromWCHAR((u"C:\\a\\..\\" + shortBody).c_str()), S_OK);
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\" + shortBody);
}

TEST(PathBuild, Utf8BuildsReportTheirFailures) {
  QELSysPathImpl p;
  EXPECT_EQ(p.BuildFromUTF8("C:/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80"), S_OK);
  // The four-byte sequence becomes a surrogate pair, two units in the path text.
  EXPECT_EQ(TextOf(p), u"\\\\?\\C:\\d\u00E9j\u00E0\\\U0001F600");
  EXPECT_EQ(p.BuildFromUTF8(nullptr), E_FAIL);
  EXPECT_EQ(p.getTypeMask(), 1u);
  // An empty text and a null one are told apart here, E_INVALIDARG against E_FAIL, whereas the
  // wide build answers E_FAIL to both.
  EXPECT_EQ(p.BuildFromUTF8(""), E_INVALIDARG);
  // 0xC3 opens a two-byte sequence and the text ends before its second byte.
  EXPECT_EQ(p.BuildFromUTF8("C:\\\xC3"), E_INVALIDARG);
  EXPECT_EQ(p.BuildFromUTF8("C:\\\xED\xA0\x80"), E_INVALIDARG);  // an encoded surrogate
  // This is valid UTF-8, so the conversion succeeds and the failure comes from the path rules, as
  // in the wide build.
  EXPECT_EQ(p.BuildFromUTF8("C:"), E_FAIL);
  EXPECT_EQ(p.getTypeMask(), 1u);
}

TEST(PathBuild, AFailedBuildInvalidatesAndDropsThePreviousPath) {
  QELSysPathImpl p;
  ASSERT_EQ(p.BuildFromWCHAR(u"C:\\ok"), S_OK);
  // The object does not fall back to "C:\\ok": after a refused build the earlier path is gone.
  EXPECT_EQ(p.BuildFromWCHAR(u"C:\\bad|name"), E_FAIL);
  EXPECT_FALSE(p.IsValid());
  EXPECT_EQ(p.getTypeMask(), 1u);
  // Invalidating an object that is already invalid changes nothing.
  p.SetInvalid();
  EXPECT_EQ(p.getTypeMask(), 1u);
}

TEST(PathCompare, IgnoresCaseAndBuildsTextOperands) {
  QELSysPathImpl upper, lower, none;
  ASSERT_EQ(upper.BuildFromWCHAR(u"C:\\X"), S_OK);
  ASSERT_EQ(lower.BuildFromWCHAR(u"c:\\x"), S_OK);
  EXPECT_TRUE(upper == lower);
  EXPECT_FALSE(upper != lower);
  // The text operand is built like a path first, so forward slashes, a trailing separator and a
  // missing prefix make no difference.
  EXPECT_TRUE(upper == u"c:/x/");
  EXPECT_TRUE(upper == "C:\\x");
  EXPECT_TRUE(upper == Vus(u"\\\\?\\c:\\X"));
  EXPECT_FALSE(upper == u"C:\\Y");
  // Empty and failing operands.
  EXPECT_FALSE(upper == u"");
  // An empty character text fails to build and so equals nothing, not even a path that is itself
  // empty. An empty string object does equal such a path, as the checks below show.
  EXPECT_FALSE(none == u"");
  EXPECT_FALSE(none == "");
  EXPECT_FALSE(upper == VEKUnicodeString());
  EXPECT_TRUE(none == VEKUnicodeString());
  EXPECT_TRUE(none == Vus(u""));
  EXPECT_TRUE(none == QELSysPathImpl());
  EXPECT_FALSE(none == upper);
  // Non-ASCII letters fold only as the current C locale says ("C": not at all).
  QELSysPathImpl accented;
  ASSERT_EQ(accented.BuildFromWCHAR(u"C:\\\u00C9"), S_OK);
  EXPECT_FALSE(accented == u"C:\\\u00E9");
  // The drive letter still folds and the accented letter matches itself, so the inequality above
  // comes from the accent's case alone.
  EXPECT_TRUE(accented == u"c:\\\u00C9");
}

TEST(PathText, FormsWithAndWithoutTheExtendedPrefix) {
  struct Case {
    const char16_t* input;
    const char16_t* plain;
  } const cases[] = {
      {u"\\\\?\\UNC\\srv\\s", u"\\\\srv\\s"},
      {u"C:\\x", u"C:\\x"},
      {u"rel\\x", u"rel\\x"},
      {u"http://h/x", u"http://h/x"},
  };
  for (const Case& c : cases) {
    QELSysPath p;
    ASSERT_EQ(p.Set(c.input), S_OK);
    // Set stores the drive and UNC rows with their extended prefix, and this form takes it off
    // again; "\\\\?\\UNC\\srv\\s" goes back to "\\\\srv\\s". Texts without a prefix pass through
    // unchanged.
    EXPECT_EQ(TextOf(QELSysPathImpl::ToString_NoExtendedLengthPrefix(p)), c.plain) << Utf8(c.input);
  }
  QELSysPathImpl none;
  // A path without text fails and must not touch the caller's string.
  VEKUnicodeString out = Vus(u"kept");
  EXPECT_EQ(none.getAsString(out), E_FAIL);
  EXPECT_EQ(TextOf(out), u"kept");
  // target takes the implementation away, and asking the emptied path for its text gives an empty
  // string.
  QELSysPath moved, target(std::move(moved));
  EXPECT_EQ(TextOf(QELSysPathImpl::ToString_NoExtendedLengthPrefix(moved)), u"");
}

TEST(PathCopy, CopiesShareNothingButTheText) {
  QELSysPathImpl a;
  ASSERT_EQ(a.BuildFromWCHAR(u"C:\\a"), S_OK);
  QELSysPathImpl b(a);
  EXPECT_EQ(TextOf(b), u"\\\\?\\C:\\a");
  // Different pointers mean that each object has its own buffer, so the append to b below cannot
  // reach a.
  EXPECT_NE(b.getText(), a.getText());
  EXPECT_EQ(b.getTypeMask(), a.getTypeMask());
  ASSERT_EQ(b.append(u"b"), S_OK);
  EXPECT_EQ(TextOf(a), u"\\\\?\\C:\\a");
  // Assigning an empty path drops the old text and resets the type as well.
  b = QELSysPathImpl();
  EXPECT_EQ(b.getText(), nullptr);
  EXPECT_EQ(b.getTypeMask(), 1u);
  // An assignment that released its own text before copying would lose the path here.
  a = a;
  EXPECT_EQ(TextOf(a), u"\\\\?\\C:\\a");
}

}  // namespace
