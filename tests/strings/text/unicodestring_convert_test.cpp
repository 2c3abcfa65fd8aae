// VEKUnicodeString from and to UTF-8 and numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "veksys/codepage.h"
#include "veksys/ucalgorithm.h"
#include "veksys/unicodestring.h"

namespace {

// Converts in two calls: the first, with a null buffer, only asks for a size hint, and the second
// writes the bytes and reports their exact number. The hint may exceed the text, so it serves to
// size the buffer and the result is cut to n afterwards.
std::string ToUtf8(const VEKUnicodeString& s) {
  size_t hint = 99;
  s.ConvertToUTF8(nullptr, &hint);
  std::string out(hint, '\0');
  size_t n = 0;
  s.ConvertToUTF8(out.data(), &n);
  EXPECT_LE(n, hint);
  out.resize(n);
  return out;
}

TEST(UnicodeStringConvert, Utf8RoundTrips) {
  const char* const texts[] = {"plain ascii", "caf\xC3\xA9 na\xC3\xAFve", "\xE4\xB8\xAD\xE6\x96\x87",
                               "smile \xF0\x9F\x98\x80 end"};
  for (const char* text : texts) {
    VEKUnicodeString s;
    EXPECT_EQ(s.BuildFromUTF8(text, std::strlen(text)), 0);
    EXPECT_EQ(ToUtf8(s), text);
  }
  // A character beyond 0xFFFF takes two units: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
  // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  VEKUnicodeString pair;
  pair.BuildFromUTF8("\xF0\x9F\x98\x80", 4);
  EXPECT_EQ(pair.GetLengthInChar(), 2);
  const unsigned short* units = pair.ConvertToUCChar();
  EXPECT_EQ(units[0], 0xD83D);
  EXPECT_EQ(units[1], 0xDE00);
}

TEST(UnicodeStringConvert, InvalidUtf8FollowsTheConverter) {
  // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that 'z' cannot complete. The
  // size is taken minus one to drop the literal's terminator, which leaves 4 bytes.
  const char bad[] = "a\xFF\xC3z";
  const size_t n = sizeof bad - 1;
  VEKUnicodeString s;
  EXPECT_EQ(s.BuildFromUTF8(bad, n), 0);
  // The outcome depends on the encoding of the environment the test runs in, so each branch states
  // its own expectation.
  if (QELSysCodePage::GetEnvConverter().IsUTF8()) {
    EXPECT_EQ(ToUtf8(s), std::string(bad, n));  // kept as narrow text, unvalidated
  } else {
    std::vector<unsigned short> expected(n + 1);
    unsigned short* end = QELSysUCAlgorithm::unchecked::utf8to16(bad, bad + n, expected.data());
    ASSERT_EQ(s.GetLengthInChar(), end - expected.data());
    // memcmp counts bytes, hence two for each UTF-16 unit.
    EXPECT_EQ(std::memcmp(s.ConvertToUCChar(), expected.data(), 2 * size_t(end - expected.data())), 0);
  }
}

TEST(UnicodeStringConvert, NullOrEmptyInputEmpties) {
  // Starts with text, so that being empty afterwards proves the call cleared it.
  VEKUnicodeString s("keep");
  EXPECT_EQ(s.BuildFromUTF8(nullptr, 4), 0);
  EXPECT_TRUE(s.IsEmpty());
  s = "keep";
  EXPECT_EQ(s.BuildFromUTF8("x", 0), 0);
  EXPECT_TRUE(s.IsEmpty());
  VEKUnicodeString moved("text");
  VEKUnicodeString other(std::move(moved));
  EXPECT_EQ(moved.BuildFromUTF8("abc", 3), 0);  // moved-from: nothing to change, no crash
  size_t n = 7;
  moved.ConvertToUTF8(nullptr, &n);
  EXPECT_EQ(n, 0u);
}

TEST(UnicodeStringConvert, ConvertToUtf8SizeHintAndBuffer) {
  VEKUnicodeString s;
  s.BuildFromUTF8("abc\xE4\xB8\xAD", 6);  // 6 bytes
  size_t hint = 0;
  s.ConvertToUTF8(nullptr, &hint);
  EXPECT_EQ(hint, 7u);  // 8 * ceil(6 / 8) - 1
  char buffer[16];
  // The filler makes a stray write visible: byte 7 must still be '#' after 6 bytes have been
  // stored.
  std::memset(buffer, '#', sizeof buffer);
  size_t n = 0;
  s.ConvertToUTF8(buffer, &n);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(buffer, 7), "abc\xE4\xB8\xAD#");  // no terminator written
  s.ConvertToUTF8(buffer, nullptr);  // a null size is allowed
  VEKUnicodeString empty;
  empty.ConvertToUTF8(nullptr, &hint);
  EXPECT_EQ(hint, 0u);
  // For 8 bytes the rounding formula would give 8 * 1 - 1 = 7, one too few for the text, so the
  // hint is the count itself.
  VEKUnicodeString eight("abcdefgh");
  eight.ConvertToUTF8(nullptr, &hint);
  EXPECT_EQ(hint, 8u);  // never below the count
}

// The return value is the number of characters produced, sign included: "-42" gives 3. The type of
// the first argument selects the overload, and the format has to match it.
TEST(UnicodeStringConvert, BuildFromNumFormats) {
  VEKUnicodeString s;
  EXPECT_EQ(s.BuildFromNum(-42, "%d"), 3);
  EXPECT_STREQ(s.ConvertToChar(), "-42");
  EXPECT_EQ(s.BuildFromNum(4000000000u, "%u"), 10);
  EXPECT_STREQ(s.ConvertToChar(), "4000000000");
  EXPECT_EQ(s.BuildFromNum(static_cast<__int64>(-9000000000000000000LL), "%I64d"), 20);
  EXPECT_STREQ(s.ConvertToChar(), "-9000000000000000000");
  EXPECT_EQ(s.BuildFromNum(static_cast<unsigned long long>(18446744073709551615ULL), "%I64u"), 20);
  EXPECT_STREQ(s.ConvertToChar(), "18446744073709551615");
  EXPECT_EQ(s.BuildFromNum(static_cast<__int64>(0xABCDEF0123LL), "%I64x"), 10);
  EXPECT_STREQ(s.ConvertToChar(), "abcdef0123");
  EXPECT_EQ(s.BuildFromNum(3.14159, "%.3f"), 5);
  EXPECT_STREQ(s.ConvertToChar(), "3.142");
  // A result longer than the first formatting area still comes out whole.
  EXPECT_EQ(s.BuildFromNum(7, "%060d"), 60);
  EXPECT_EQ(std::string(s.ConvertToChar()), std::string(59, '0') + "7");
  // An empty result leaves the string as it was.
  EXPECT_EQ(s.BuildFromNum(1, ""), 0);
  // Still the 60 characters of the padded 7 from the call before.
  EXPECT_EQ(s.GetLengthInChar(), 60);
  VEKUnicodeString moved("x");
  VEKUnicodeString other(std::move(moved));
  EXPECT_EQ(moved.BuildFromNum(5, "%d"), 0);
}

// Results follow scanf: 1 for a converted value, 0 for text that does not match, which leaves the
// target alone, and -1 when the text ends before anything could be read.
TEST(UnicodeStringConvert, ConvertToNum) {
  int value = -1;
  EXPECT_EQ(VEKUnicodeString("42").ConvertToNum(&value, "%d"), 1);
  EXPECT_EQ(value, 42);
  value = -1;
  EXPECT_EQ(VEKUnicodeString("xyz").ConvertToNum(&value, "%d"), 0);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(VEKUnicodeString("").ConvertToNum(&value, "%d"), -1);
  __int64 big = 0;
  // The last digit matters: a detour through double would lose it, as doubles of this size lie
  // 1024 apart.
  EXPECT_EQ(VEKUnicodeString("-9000000000000000001").ConvertToNum(&big, "%I64d"), 1);
  EXPECT_EQ(big, -9000000000000000001LL);
  double d = 0;
  EXPECT_EQ(VEKUnicodeString("2.5").ConvertToNum(&d, "%lf"), 1);
  EXPECT_EQ(d, 2.5);
}

}  // namespace
