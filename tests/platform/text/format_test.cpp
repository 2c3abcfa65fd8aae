// The Windows-dialect formatter: rendering, bounded output and scanning.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/format.h"

using vek::platform::Format;
using vek::platform::Scan;

namespace {

// Renders format strings through the platform formatter and scans text back with its counterpart,
// checking results against fixed strings or against glibc's snprintf and sscanf. Render and
// RenderWide collect variadic arguments, call the narrow or the wide va_list entry point and hand
// back a string that the table-driven tests compare. The bounded-output tests call Format
// directly, because they need to choose the buffer size themselves. The scanning tests prefill
// their targets with marker values, so a store that should not happen shows up as a changed
// marker.
std::string Render(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = vek::platform::FormatV(buffer, sizeof buffer, format, args);
  va_end(args);
  // The returned count must equal the length of the text, which holds as long as the output fits
  // the 256 bytes; a longer result would return its full length and fail here.
  EXPECT_EQ(n, n < 0 ? -1 : static_cast<int>(std::string(buffer).size())) << format;
  // An error becomes a visible word, so a table can expect it like any other text.
  return n < 0 ? "<error>" : std::string(buffer);
}

// The table builds its results while it is initialised, one Render call per row. Narrowing follows
// C: %hd of 70000 gives 70000 - 65536 = 4464, and %hhu of 257 gives 1. %p prints sixteen
// upper-case digits without a prefix, so the rows add "0x" in the format. Unknown or unfinished
// conversions, and a width of 100000, are errors.
TEST(FormatTest, RendersTheWindowsDialectAndTheCConversions) {
  // Four UTF-16 units, as the last character is a surrogate pair; in UTF-8 they become 1 + 2 + 4 =
  // 7 bytes.
  const char16_t utf16[] = u"h\u00E9\U0001F600";
  const wchar_t utf32[] = L"w\u00E9";
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Render("%I64d", -9223372036854775807LL - 1), "-9223372036854775808"},
      {Render("%I64u", 18446744073709551615ULL), "18446744073709551615"},
      {Render("%I64x|%I64X", 0xABCDEF0123ULL, 0xABCDEF0123ULL), "abcdef0123|ABCDEF0123"},
      {Render("%020I64d", -42LL), "-0000000000000000042"},
      {Render("%I32d %I32u", -1, 4000000000u), "-1 4000000000"},
      {Render("%Id %Iu", static_cast<ptrdiff_t>(-5), static_cast<size_t>(7)), "-5 7"},
      {Render("%S", utf16), "h\xC3\xA9\xF0\x9F\x98\x80"},
      {Render("%ws|%-4S|", u"ab", u"c"), "ab|c   |"},
      {Render("%.2S", u"abc"), "ab"},
      {Render("%ls", utf32), "w\xC3\xA9"},
      {Render("%C%wc", 0x00E9, 'x'), "\xC3\xA9x"},
      {Render("%S %s", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)), "(null) (null)"},
      {Render("0x%p", reinterpret_cast<void*>(0xABCDEF12ULL)), "0x00000000ABCDEF12"},
      {Render("0x%p", static_cast<void*>(nullptr)), "0x0000000000000000"},
      {Render("[%20p]", reinterpret_cast<void*>(0x1ULL)), "[    0000000000000001]"},
      {Render("%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42, 42), "42|   42|42   |00042|+42| 42"},
      {Render("%*d|%-*d|%.*d", 4, 7, 3, 7, 3, 7), "   7|7  |007"},
      {Render("%u %o %x %X %#x", 3000000000u, 8u, 255u, 255u, 255u), "3000000000 10 ff FF 0xff"},
      {Render("%ld %lu %lld", -5L, 5UL, -6LL), "-5 5 -6"},
      {Render("%hd %hhu", 70000, 257), "4464 1"},
      {Render("%zu %jd", size_t(9), intmax_t(-9)), "9 -9"},
      {Render("%c|%3c|%-3c|", 'a', 'b', 'c'), "a|  b|c  |"},
      {Render("%s|%6s|%-6s|%.2s", "abc", "abc", "abc", "abc"), "abc|   abc|abc   |ab"},
      {Render("%.3f %e %g %G", 3.14159, 1234.5, 0.0001, 1e20), "3.142 1.234500e+03 0.0001 1E+20"},
      {Render("%Lf", 1.5L), "1.500000"},
      {Render("100%% %d", 1), "100% 1"},
      {Render("plain"), "plain"},
      {Render("%q"), "<error>"},
      {Render("%"), "<error>"},
      {Render("%I64"), "<error>"},
      {Render("%100000d", 1), "<error>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, IntegerConversionsRenderAsGlibcDoes) {
  // Plain forms are rendered by the formatter itself, the others by glibc: both must agree with
  // snprintf for every value, width and alignment.
  const char* intFormats[] = {"%d", "%i", "%-7d", "%12d", "%u", "%x", "%X", "%o", "%-9x", "%3X", "%hd", "%hhx", "%.4d", "%-+6d"};
  // The values sit on edges: 9 and 10 change the digit count, 255 and 65535 fill one and two
  // bytes, and INT_MIN has no positive counterpart in an int.
  const int ints[] = {0, 1, -1, 9, 10, -10, 255, 65535, 1234567, INT_MAX, INT_MIN};
  for (const char* format : intFormats)
    for (const int value : ints) {
      // The longest result is 22 characters, either from the padded %-22lld or from the octal
      // digits of -1, so 64 bytes never cut the reference text.
      char want[64];
      std::snprintf(want, sizeof want, format, value);
      EXPECT_EQ(Render(format, value), want) << format << " " << value;
    }
  const char* longFormats[] = {"%lld", "%-22lld", "%llu", "%llx", "%21llX", "%llo", "%ld", "%lx"};
  // 4294967296 is 2^32, whose low half is 0, and the low half of -4294967297 reads as -1, so a
  // formatter that kept just 32 bits would print something plainly different.
  const long long longs[] = {0, -1, 4294967296LL, -4294967297LL, LLONG_MAX, LLONG_MIN};
  for (const char* format : longFormats)
    for (const long long value : longs) {
      char want[64];
      std::snprintf(want, sizeof want, format, value);
      EXPECT_EQ(Render(format, value), want) << format << " " << value;
    }
}

// The conversion adds nothing to the output and leaves its target alone, unlike standard printf,
// which would store 2 here.
TEST(FormatTest, PercentNStoresNothing) {
  int stored = 12345;
  EXPECT_EQ(Render("ab%ncd", &stored), "abcd");
  EXPECT_EQ(stored, 12345);
}

TEST(FormatTest, OutputIsBoundedAndTheFullLengthReturned) {
  // The return value is 10 for every size, as it counts the whole number and not what was stored.
  // Size 4 keeps three digits and the NUL, 11 is the exact fit, and 0 must not write even a NUL.
  struct Case {
    size_t size;
    const char* want;
  } cases[] = {{0, "untouched"}, {1, ""}, {4, "123"}, {11, "1234567890"}, {12, "1234567890"}};
  for (const Case& c : cases) {
    // The initial text makes the size 0 row meaningful: it has to survive the call.
    char buffer[16] = "untouched";
    EXPECT_EQ(Format(buffer, c.size, "%I64d", 1234567890LL), 10) << c.size;
    EXPECT_STREQ(buffer, c.want) << c.size;
  }
  // Wide conversions are cut at the buffer too.
  char small[6];
  // The full length is 8 letters, the bar and 16 pointer digits, 25 in all, while the six bytes
  // hold five letters and the NUL.
  EXPECT_EQ(Format(small, sizeof small, "%S|%p", u"abcdefgh", nullptr), 25);
  EXPECT_STREQ(small, "abcde");
  // A null buffer is accepted with size 0, which lets a caller measure a text before allocating
  // for it.
  EXPECT_EQ(Format(nullptr, 0, "%d", 12345), 5);
  char buffer[4] = "xyz";
  // A null format is an error, yet the buffer is still terminated, so the old "xyz" cannot be
  // mistaken for output.
  EXPECT_EQ(Format(buffer, sizeof buffer, nullptr), -1);
  EXPECT_STREQ(buffer, "");
}

TEST(FormatTest, ScansTheWindowsDialect) {
  long long big = 0;
  // The magnitude is one more than LLONG_MAX, so the sign has to be taken into account before the
  // range is judged.
  EXPECT_EQ(Scan("-9223372036854775808", "%I64d", &big), 1);
  EXPECT_EQ(big, LLONG_MIN);
  unsigned long long ubig = 0;
  EXPECT_EQ(Scan("18446744073709551615", "%I64u", &ubig), 1);
  EXPECT_EQ(ubig, ULLONG_MAX);
  // ubig still has all 64 bits set from the scan before, so reading 0xFF also shows that the upper
  // bytes are overwritten.
  EXPECT_EQ(Scan("ff", "%I64x", &ubig), 1);
  EXPECT_EQ(ubig, 0xFFu);

  int a = 0;
  int b = 0;
  char word[8] = {};
  // %d skips leading blanks by itself, the comma must match exactly, and the blank in the format
  // skips any run of blanks. %7s leaves the eighth byte of word for the NUL.
  EXPECT_EQ(Scan("  12,  34 rest", "%d,%d %7s", &a, &b, word), 3);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  EXPECT_STREQ(word, "rest");

  char16_t units[8] = {};
  int n = 0;
  // The result is 1 because %n is not counted as a conversion.
  EXPECT_EQ(Scan(" h\xC3\xA9\xF0\x9F\x98\x80 tail", "%S%n", units, &n), 1);
  EXPECT_EQ(std::u16string(units), u"h\u00E9\U0001F600");
  // %n counts bytes of the input, not units stored: 1 for the blank, 1 for h, 2 for the accented
  // letter and 4 for the pair.
  EXPECT_EQ(n, 8);
  // The third unit is a marker that shows whether anything is written past the two requested.
  char16_t two[3] = {u'x', u'x', u'x'};
  EXPECT_EQ(Scan("ab", "%2C", two), 1);
  EXPECT_EQ(two[0], u'a');
  EXPECT_EQ(two[1], u'b');
  EXPECT_EQ(two[2], u'x');  // %C adds no NUL

  double d = 0;
  EXPECT_EQ(Scan("2.5e1", "%lf", &d), 1);
  EXPECT_DOUBLE_EQ(d, 25.0);
  // The starred conversion reads the 7 but takes no argument and is not counted, so the one result
  // is the 8.
  EXPECT_EQ(Scan("7 8", "%*d %d", &a), 1);
  EXPECT_EQ(a, 8);
  char set[8] = {};
  // A closing bracket right after the caret belongs to the set, so the scan takes everything up to
  // the first bracket in the text.
  EXPECT_EQ(Scan("abc]def", "%7[^]]", set), 1);
  EXPECT_STREQ(set, "abc");
  EXPECT_EQ(Scan("12345", "%3d", &a), 1);
  EXPECT_EQ(a, 123);
}

TEST(FormatTest, ScanWidthsCountUtf16UnitsOfTheCallersBuffer) {
  // Each target is exactly the width plus the NUL, so a unit too many is an overflow under ASan.
  const char* smile = "\xF0\x9F\x98\x80";  // U+1F600, a pair
  // A character outside the basic plane costs two units of the width. With %3S on two such
  // characters the first fills two units and the second would need a fourth, so one pair is stored
  // and 4 bytes are consumed. With %1S nothing fits, and the conversion fails with 0.
  struct Case {
    const char* text;
    const char* format;
    int width;
    int want;
    std::u16string stored;
    int consumed;  // bytes read, through %n
  } cases[] = {
      {smile, "%1S%n", 1, 0, u"", 0},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "%3S%n", 3, 1, u"\U0001F600", 4},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "%4ws%n", 4, 1, u"\U0001F600\U0001F600", 8},
      {"a\xF0\x9F\x98\x80", "%2lS%n", 2, 1, u"a", 1},
      {"abc", "%2S%n", 2, 1, u"ab", 2},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> target(size_t(c.width) + 1, u'#');
    int consumed = -1;
    EXPECT_EQ(Scan(c.text, c.format, target.data(), &consumed), c.want) << c.format;
    // A failed row stores no result to compare; its stored and consumed fields are not looked at.
    if (c.want == 1) {
      EXPECT_EQ(std::u16string(target.data()), c.stored) << c.format;
      EXPECT_EQ(consumed, c.consumed) << c.format;
    }
  }
  // %NC stores width units and no NUL; a pair that does not fit stops it.
  std::vector<char16_t> one(1, u'#');
  // Without a width %C has room for one unit, and the pair needs two, so the conversion fails and
  // the marker stays.
  EXPECT_EQ(Scan(smile, "%C", one.data()), 0);
  EXPECT_EQ(one[0], u'#');
}

TEST(FormatTest, NarrowTextConversionsStoreAndPrintBytes) {
  // Three bytes of text and the NUL fill this exactly.
  std::vector<char> word(4, '#');
  // With the h modifier the width counts bytes and nothing is decoded, so the cut falls inside the
  // two-byte letter and keeps its first byte.
  EXPECT_EQ(Scan("ab\xC3\xA9 x", "%3hS", word.data()), 1);
  EXPECT_STREQ(word.data(), "ab\xC3");
  std::vector<char> bytes(2, '#');
  EXPECT_EQ(Scan("\xC3\xA9", "%2hC", bytes.data()), 1);
  EXPECT_EQ(bytes[0], '\xC3');
  EXPECT_EQ(bytes[1], '\xA9');
  // %hC writes 0xE9 as that single byte, whereas %C in the first test turns the same value into
  // two bytes of UTF-8.
  EXPECT_EQ(Render("%hC|%hS|%hc", 0xE9, "n\xC3\xA9", 'x'), "\xE9|n\xC3\xA9|x");
}

// Long widths on a text longer than each: the count read, the result and the bytes stored are
// glibc's, except that a width past INT_MAX, which glibc reads as no width, ends the scan.
TEST(FormatTest, ScanReadsLongWidthsWhole) {
  // One character longer than the largest width that is accepted, so it is the width and not the
  // end of the text that stops each read.
  const std::string text(1'000'001, 'a');
  const char* conversions[] = {"%Nc", "%Ns", "%N[a]", "%*Nc"};
  const char* widths[] = {"65535", "65536", "65537", "1000000", "2147483648", "99999999999999999999"};
  // The buffers hold the whole text, a NUL and one spare byte, whichever width is used.
  std::vector<char> ours(text.size() + 2), theirs(text.size() + 2);
  for (const char* conversion : conversions) {
    for (const char* width : widths) {
      std::string format = conversion;
      // N marks where the width goes: "%N[a]" with 65536 becomes "%65536[a]%n".
      format.replace(format.find('N'), 1, width);
      format += "%n";
      const bool suppressed = format[1] == '*';
      // 2147483648 is INT_MAX + 1, the smallest width that no longer fits.
      const bool fitsInt = std::strtoull(width, nullptr, 10) <= INT_MAX;  // saturates past 64 bits
      // Both buffers start out identical, so comparing them whole also catches a stray byte after
      // the text.
      std::fill(ours.begin(), ours.end(), '#');
      std::fill(theirs.begin(), theirs.end(), '#');
      int ourCount = -1, theirCount = -1;
      // A suppressed conversion takes no target, so the count must be the first argument; passing
      // the buffer as well would make %n write into it.
      const int ourResult = suppressed ? Scan(text.c_str(), format.c_str(), &ourCount)
                                       : Scan(text.c_str(), format.c_str(), ours.data(), &ourCount);
      if (!fitsInt) {
        EXPECT_EQ(ourResult, 0) << format;
        // The scan ended at the width and never reached %n, so the count keeps its initial value.
        EXPECT_EQ(ourCount, -1) << format;
        EXPECT_EQ(ours[0], '#') << format;
        continue;
      }
      const int theirResult = suppressed ? std::sscanf(text.c_str(), format.c_str(), &theirCount)
                                         : std::sscanf(text.c_str(), format.c_str(), theirs.data(), &theirCount);
      EXPECT_EQ(ourResult, theirResult) << format;
      EXPECT_EQ(ourCount, theirCount) << format;
      EXPECT_EQ(ourCount, std::stoi(width)) << format;
      EXPECT_TRUE(ours == theirs) << format << ": the bytes stored differ";
    }
  }
  // The printer reads them whole too: a text precision of a million keeps a million.
  EXPECT_EQ(Format(nullptr, 0, "%.1000000s", text.c_str()), 1'000'000);
  // A precision past INT_MAX does not cut the text, so the length is the full 1,000,001.
  EXPECT_EQ(Format(nullptr, 0, "%.2147483648s", text.c_str()), 1'000'001);
  EXPECT_EQ(Format(nullptr, 0, "%1000000d", 1), -1);
  EXPECT_EQ(Format(nullptr, 0, "%99999999999999999999d", 1), -1);
}

TEST(FormatTest, ScanResultsFollowSscanf) {
  int a = -7;
  // An input that ends before the first conversion gives -1, while a mismatch gives 0. "5" with
  // two conversions keeps the one that succeeded, and "5x" against "%dy" still counts the number
  // read before the literal failed.
  struct Case {
    const char* text;
    const char* format;
    int want;
  } cases[] = {
      {"xyz", "%d", 0},   {"", "%d", -1},        {"   ", "%d", -1}, {"5", "%d%d", 1},
      {"5x", "%dy", 1},   {"a", "b%d", 0},       {"", "", 0},      {"%5", "%%%d", 1},
      {"1", "%I64", 0},   {"9", "%q", 0},
  };
  for (const Case& c : cases) {
    // The I64 row gets a 64-bit target, as an int would be too small for that size.
    long long wide = 0;
    const bool isWide = std::string(c.format).find("I64") != std::string::npos;
    // The second &a serves the "%d%d" row; rows with fewer conversions ignore it, as variadic
    // arguments may go unread.
    EXPECT_EQ(isWide ? Scan(c.text, c.format, &wide) : Scan(c.text, c.format, &a, &a), c.want)
        << c.text << " / " << c.format;
  }
  EXPECT_EQ(Scan(nullptr, "%d", &a), -1);
  EXPECT_EQ(Scan("1", nullptr), -1);
}

}  // namespace

namespace {

// The buffer has one unit beyond the size passed on, so data() points at a real unit even for size
// 0. In that case no NUL is expected, and the buffer is returned as it stands instead of being
// read up to one.
std::u16string RenderWide(size_t size, int* result, const char16_t* format, ...) {
  std::u16string buffer(size + 1, u'#');
  va_list args;
  va_start(args, format);
  *result = vek::platform::FormatWideV(buffer.data(), size, format, args);
  va_end(args);
  return size == 0 ? buffer : std::u16string(buffer.c_str());
}

// In the wide formatter %s takes UTF-16 and %S narrow UTF-8, the reverse of the narrow one, while
// h and w fix the kind whatever the case. The first two rows build a format string out of pieces:
// "%s.%", 0, 3, d and "%s" join to "%s.%03d%s", and percent signs inside arguments are copied, not
// interpreted.
TEST(FormatWideTest, TakesUtf16ForLowerCaseAndNarrowForUpperCase) {
  int n = 0;
  struct Case {
    std::u16string got;
    std::u16string want;
  } cases[] = {
      {RenderWide(64, &n, u"%s0%dd%s", u"%s.%", 3, u"%s"), u"%s.%03d%s"},
      {RenderWide(64, &n, u"%s0%dd%s", u"%s.%", 0, u"%s"), u"%s.%00d%s"},
      {RenderWide(64, &n, u"[%s|%S|%hs|%ws]", u"h\u00E9\U0001F600", "n\xC3\xA9", "h", u"w"),
       u"[h\u00E9\U0001F600|n\u00E9|h|w]"},
      {RenderWide(64, &n, u"%c%C%hc%lc", u'\u00E9', 'a', 'b', L'\u00FC'), u"\u00E9ab\u00FC"},
      // Widths and precisions count UTF-16 units; a pair is never split by a precision.
      {RenderWide(64, &n, u"%4s|%-3s|%.1s|%.2s", u"\u00E9", u"a", u"\U0001F600x", u"\U0001F600x"),
       u"   \u00E9|a  ||\U0001F600"},
      {RenderWide(64, &n, u"%I64u %03d %x", 18446744073709551615ULL, 7, 255), u"18446744073709551615 007 ff"},
      // A lone surrogate of the text comes back as it was; a byte that is no UTF-8 becomes U+FFFD.
      {RenderWide(64, &n, u"%s%S", u"\xD800", "\xFF"), u"\xD800\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatWideTest, BoundsTheOutputInUnitsAndCountsTheWhole) {
  int n = 0;
  // Four units hold three letters and the NUL; the count still covers all six.
  EXPECT_EQ(RenderWide(4, &n, u"%s", u"abcdef"), u"abc");
  EXPECT_EQ(n, 6);
  // The cut drops the first half of a pair rather than leave it alone.
  EXPECT_EQ(RenderWide(3, &n, u"a%s", u"\U0001F600"), u"a");
  // The whole text is the letter and both halves of the pair, although just one unit was kept.
  EXPECT_EQ(n, 3);
  RenderWide(0, &n, u"%d", 12345);
  EXPECT_EQ(n, 5);
  // Text before the unknown conversion stays in the buffer, so a caller has to look at the result
  // to notice the error.
  EXPECT_EQ(RenderWide(16, &n, u"ok %y"), u"ok ");
  EXPECT_EQ(n, -1);
  char16_t buffer[4] = u"xyz";
  EXPECT_EQ(vek::platform::FormatWide(buffer, 4, nullptr), -1);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
