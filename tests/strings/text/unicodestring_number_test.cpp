// VEKUnicodeString numbers of every type: formatting, scanning and their round trips, in the
// Windows format dialect.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

#include <veksys/unicodestring.h>

namespace {

// One value with its format and the exact text expected. The same format must suit both printing
// and scanning, because RoundTrip uses it for both.
template <class T>
struct Sample {
  T value;
  const char* format;
  const char* text;
};

// Formats value, checks the text and the count, then scans it back with the same format.
template <class T>
void RoundTrip(const Sample<T>& c) {
  // The expected count is the length of the sample text, so each row needs no separate number.
  VEKUnicodeString s;
  EXPECT_EQ(s.BuildFromNum(c.value, c.format), static_cast<int>(std::string(c.text).size())) << c.text;
  EXPECT_STREQ(s.ConvertToChar(), c.text);
  // Starts at zero. For a sample whose value is 0 the comparison alone would prove nothing, and
  // the count of 1 shows that a value was read.
  T back{};
  EXPECT_EQ(s.ConvertToNum(&back, c.format), 1) << c.text;
  EXPECT_EQ(back, c.value) << c.text;
}

TEST(UnicodeStringNumber, RoundTripsForEveryType) {
  for (const auto& c : {Sample<int>{INT_MIN, "%d", "-2147483648"}, Sample<int>{42, "%d", "42"},
                        Sample<int>{255, "%x", "ff"}})
    RoundTrip(c);
  for (const auto& c : {Sample<unsigned int>{UINT_MAX, "%u", "4294967295"}, Sample<unsigned int>{10, "%o", "12"}})
    RoundTrip(c);
  // The second sample does not fit into 32 bits, so it would come back changed if "%d" were
  // applied as written. The limits assume a 64-bit long.
  for (const auto& c : {Sample<long>{LONG_MIN, "%ld", "-9223372036854775808"},
                        Sample<long>{-5000000000L, "%d", "-5000000000"}})  // "%d" is taken as "%ld"
    RoundTrip(c);
  for (const auto& c : {Sample<unsigned long>{ULONG_MAX, "%lu", "18446744073709551615"},
                        Sample<unsigned long>{6000000000UL, "%u", "6000000000"}})  // "%u" as "%lu"
    RoundTrip(c);
  for (const auto& c : {Sample<__int64>{LLONG_MIN, "%I64d", "-9223372036854775808"},
                        Sample<__int64>{LLONG_MAX, "%lld", "9223372036854775807"},
                        Sample<__int64>{0xABCDEF0123LL, "%I64x", "abcdef0123"}})
    RoundTrip(c);
  for (const auto& c : {Sample<ULONGLONG>{ULLONG_MAX, "%I64u", "18446744073709551615"},
                        Sample<ULONGLONG>{0, "%I64u", "0"}})
    RoundTrip(c);
  // These fractions are sums of powers of two and survive the decimal text exactly, which is why
  // the values can be compared for equality.
  for (const auto& c : {Sample<double>{2.5, "%lf", "2.500000"}, Sample<double>{-0.125, "%lg", "-0.125"}})
    RoundTrip(c);
  for (const auto& c : {Sample<long double>{1.5L, "%Lf", "1.500000"}, Sample<long double>{-3.25L, "%Lg", "-3.25"}})
    RoundTrip(c);
}

// The literal suffixes select the overload: none for int or double, L for long or long double, UL
// for unsigned long.
TEST(UnicodeStringNumber, ConvertNumToStringIsBuildFromNum) {
  VEKUnicodeString s;
  EXPECT_EQ(s.ConvertNumToString(-7, "%d"), 2);
  EXPECT_STREQ(s.ConvertToChar(), "-7");
  EXPECT_EQ(s.ConvertNumToString(-8000000000L, "%d"), 11);
  EXPECT_STREQ(s.ConvertToChar(), "-8000000000");
  EXPECT_EQ(s.ConvertNumToString(9000000000UL, "%u"), 10);
  EXPECT_STREQ(s.ConvertToChar(), "9000000000");
  EXPECT_EQ(s.ConvertNumToString(0.5, "%.2f"), 4);
  EXPECT_STREQ(s.ConvertToChar(), "0.50");
  // 0.25 lies exactly between 0.2 and 0.3, and the tie goes to the even digit.
  EXPECT_EQ(s.ConvertNumToString(0.25L, "%.1Lf"), 3);
  EXPECT_STREQ(s.ConvertToChar(), "0.2");
}

TEST(UnicodeStringNumber, LongResultsGoToTheHeap) {
  VEKUnicodeString s;
  // The width forces 50 characters out of a one-digit number, which is more than the first buffer
  // for integers holds.
  EXPECT_EQ(s.BuildFromNum(5L, "%050ld"), 50);
  EXPECT_EQ(std::string(s.ConvertToChar()), std::string(49, '0') + "5");
  EXPECT_EQ(s.BuildFromNum(7UL, "%045lu"), 45);
  EXPECT_EQ(s.GetLengthInByte(), 45);
  // Floating-point results have a 400-byte first buffer.
  EXPECT_EQ(s.BuildFromNum(1.0L, "%0450.1Lf"), 450);
  EXPECT_EQ(s.GetLengthInByte(), 450);
  // 1 followed by 300 digits makes 301 characters, below the 400 of the first buffer. All digits
  // are written out, so scanning them returns the identical value.
  EXPECT_EQ(s.BuildFromNum(1e300L, "%.0Lf"), 301);
  long double back = 0;
  EXPECT_EQ(s.ConvertToNum(&back, "%Lf"), 1);
  EXPECT_EQ(back, 1e300L);
}

TEST(UnicodeStringNumber, ScanningResults) {
  // Starts with a value of its own, to show that a failed scan does not touch the target.
  long l = 3;
  EXPECT_EQ(VEKUnicodeString("x").ConvertToNum(&l, "%d"), 0);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(VEKUnicodeString("").ConvertToNum(&l, "%d"), -1);
  unsigned long ul = 0;
  // Leading blanks are skipped and reading stops behind the digits, so the remaining text does not
  // count as an error.
  EXPECT_EQ(VEKUnicodeString(" 12 rest").ConvertToNum(&ul, "%u"), 1);
  EXPECT_EQ(ul, 12UL);
  // A null target or a null format is answered with 0 instead of being handed to the scan.
  EXPECT_EQ(VEKUnicodeString("1").ConvertToNum(static_cast<long*>(nullptr), "%d"), 0);
  long double ld = 0;
  EXPECT_EQ(VEKUnicodeString("1").ConvertToNum(&ld, nullptr), 0);
  // A UTF-16 string is scanned through its narrow view.
  VEKUnicodeString wide;
  wide.BuildFromWChar(u"-77");
  EXPECT_EQ(wide.ConvertToNum(&l, "%d"), 1);
  EXPECT_EQ(l, -77);
  // An empty result leaves the string as it was.
  VEKUnicodeString kept("kept");
  EXPECT_EQ(kept.BuildFromNum(1L, ""), 0);
  EXPECT_STREQ(kept.ConvertToChar(), "kept");
}

}  // namespace
