// Tests of the UTF-8 checks (the validating decoding of one character, CharUTF8Len, IsUTF8) and of the
// V2 and V3 text hashes, also of narrow text in a code page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/strings/encoding/ucalgorithm_buffers.h"
#include "veksys/codepage.h"
#include "veksys/ucalgorithm.h"
#include "veksys/unicodechar.h"

using namespace std::string_literals;
namespace uc = QELSysUCAlgorithm;
using namespace ucalgorithm_test;

// A status tells why decoding stopped: a range that ends too early gives NoRoom, while a wrong
// byte where a continuation is due gives Incomplete. On each failure the cursor must stay where it
// was, so a caller can decide itself how many bytes to skip.
TEST(UTF8DecodeChar, ReportsEachStatusAndMovesOnlyOnSuccess) {
  struct Case {
    const char* name;
    // A std::string rather than a pointer, so that "\0"s is one byte of input and not an empty
    // text. Some literals are split in two because a hex escape takes in each hex digit that
    // follows: "\xE2A" would be read as one escape.
    std::string in;
    QELSysUTF8Status status;
    // For the euro sign, E2 gives 2, 82 gives 2 and AC gives 0x2C, so the value is 2 << 12 | 2 <<
    // 6 | 0x2C = 0x20AC.
    unsigned int codePoint;
    long advance;
  } cases[] = {
      {"empty range", "", QELSysUTF8_NoRoom, 0, 0},
      {"ascii", "A", QELSysUTF8_OK, 0x41, 1},
      {"NUL", "\0"s, QELSysUTF8_OK, 0, 1},
      {"euro", "\xE2\x82\xAC", QELSysUTF8_OK, 0x20AC, 3},
      {"last BMP", "\xEF\xBF\xBF", QELSysUTF8_OK, 0xFFFF, 3},
      {"last code point", "\xF4\x8F\xBF\xBF", QELSysUTF8_OK, 0x10FFFF, 4},
      {"cut by the end", "\xE2\x82", QELSysUTF8_NoRoom, 0, 0},
      {"continuation as lead", "\x80", QELSysUTF8_InvalidLead, 0, 0},
      {"F8 lead", "\xF8\x88\x80\x80\x80", QELSysUTF8_InvalidLead, 0, 0},
      {"FF lead", "\xFF", QELSysUTF8_InvalidLead, 0, 0},
      {"bad second byte", "\xE2" "A\xAC", QELSysUTF8_Incomplete, 0, 0},
      {"bad third byte", "\xE2\x82" "A", QELSysUTF8_Incomplete, 0, 0},
      {"overlong NUL", "\xC0\x80", QELSysUTF8_Overlong, 0, 0},
      {"overlong 7F", "\xC1\xBF", QELSysUTF8_Overlong, 0, 0},
      {"overlong in three", "\xE0\x9F\xBF", QELSysUTF8_Overlong, 0, 0},
      {"overlong in four", "\xF0\x8F\xBF\xBF", QELSysUTF8_Overlong, 0, 0},
      {"surrogate", "\xED\xA0\x80", QELSysUTF8_InvalidCodePoint, 0, 0},
      {"above 10FFFF", "\xF4\x90\x80\x80", QELSysUTF8_InvalidCodePoint, 0, 0},
  };
  for (const Case& c : cases) {
    const ExactBytes bytes(c.in);
    const char* cursor = bytes.begin();
    // Reset for each case, so the 0 expected after a failure shows that no partly decoded value is
    // left in the output.
    unsigned int codePoint = 0;
    EXPECT_EQ(QELSysUTF8DecodeChar(cursor, bytes.begin() + c.in.size(), codePoint), c.status) << c.name;
    EXPECT_EQ(codePoint, c.codePoint) << c.name;
    EXPECT_EQ(cursor - bytes.begin(), c.advance) << c.name;
  }
}

// The result is a byte count, with two special values: 0 for a NUL and -1 for anything that is not
// one whole valid character. A caller that adds the result to a pointer has to handle both first.
TEST(CharUTF8Len, LengthOfOneFullyValidCharacter) {
  struct Case {
    const char* name;
    std::string in;
    // The limit is this count and not the size of the buffer: E4 B8 AD with a count of 2 is
    // refused although the third byte is there. A count of -1 means text that ends at its NUL.
    size_t n;
    int length;
  } cases[] = {
      {"three bytes", "\xE4\xB8\xAD", 3, 3},
      {"three bytes in two", "\xE4\xB8\xAD", 2, -1},
      {"overlong NUL", "\xC0\x80", 2, -1},
      {"NUL", "\0"s, 1, 0},
      {"zero bytes", "A", 0, -1},
      {"ascii", "Ab", 2, 1},
      {"pair", "\xF0\x9F\x98\x80", 4, 4},
      {"surrogate", "\xED\xA0\x80", 3, -1},
      {"above 10FFFF", "\xF4\x90\x80\x80", 4, -1},
      {"continuation", "\x80", 1, -1},
      {"up to the NUL", "\xC3\xA9\0"s, static_cast<size_t>(-1), 2},
      {"cut by the NUL", "\xE4\xB8\0\xAD"s, static_cast<size_t>(-1), -1},
  };
  for (const Case& c : cases) {
    const ExactBytes bytes(c.in);
    EXPECT_EQ(uc::CharUTF8Len(bytes.begin(), c.n), c.length) << c.name;
  }
  // A null pointer is refused even with a count above zero, so the count must not lead to a read.
  EXPECT_EQ(uc::CharUTF8Len(nullptr, 4), -1);
}

// Here 0 means valid and -1 invalid, so the result must not be used as a boolean. An embedded NUL
// is an ordinary character as long as a real count is given.
TEST(IsUTF8, AcceptsOnlyFullyValidRanges) {
  struct Case {
    const char* name;
    std::string in;
    int result;
  } cases[] = {
      {"empty", "", 0},
      {"mixed", "h\xC3\xA9llo \xE4\xB8\xAD \xF0\x9F\x98\x80", 0},
      {"embedded NUL", "a\0b"s, 0},
      {"invalid inside", "ab\xC0\x80" "cd", -1},
      {"surrogate inside", "a\xED\xA0\x80", -1},
      {"cut at the end", "abc\xE4\xB8", -1},
      {"lone continuation", "\x80", -1},
  };
  for (const Case& c : cases) {
    const ExactBytes bytes(c.in);
    const char* p = bytes.begin();
    EXPECT_EQ(uc::IsUTF8(p, c.in.size()), c.result) << c.name;
    // The pointer must be unchanged after valid and invalid input alike; the check reports no
    // position.
    EXPECT_EQ(p, bytes.begin()) << c.name;
  }
  // With a count of -1 the check ends at the NUL, so the stray 80 behind it does not make the text
  // invalid.
  const char* terminated = "h\xC3\xA9\0\x80";
  EXPECT_EQ(uc::IsUTF8(terminated, static_cast<size_t>(-1)), 0);
  const char* null = nullptr;
  // Null with a count is invalid, but null with a count of 0 is the empty range and therefore
  // valid.
  EXPECT_EQ(uc::IsUTF8(null, 3), -1);
  EXPECT_EQ(uc::IsUTF8(null, 0), 0);
}

TEST(HashV2, EmptyAndNonPositiveCountsHaveFixedValues) {
  const unsigned short unit = 'a';
  // As a 32-bit signed number the second count is -1 and the third is the lowest negative value.
  // Both must hash like the empty text instead of being used as a length.
  for (size_t n : {size_t{0}, static_cast<size_t>(-1), size_t{0x80000000}}) {
    // The two V2 forms differ on empty text: the narrow one gives 0, the UTF-16 one turns 0 into
    // 1. Their results for empty text are not interchangeable.
    EXPECT_EQ(uc::HashV2MBCS("a", n), 0u) << n;
    EXPECT_EQ(uc::HashV2UCS2(&unit, n), 1u) << n;
  }
  const unsigned short zero = 0;
  EXPECT_EQ(uc::HashV2UCS2(&zero, 1), 1u);  // a hash of 0 is reported as 1
}

TEST(Hashes, NullTextIsTheEmptyText) {
  // The typed pointer selects the unsigned short form, since the same function names take char16_t
  // text too.
  const unsigned short* noUnits = nullptr;
  EXPECT_EQ(uc::HashV2MBCS(nullptr, 5), 0u);
  EXPECT_EQ(uc::HashV2UCS2(noUnits, 5), 1u);
  // The V3 hashes start from the seed, so text without elements gives the seed back.
  EXPECT_EQ(uc::HashV3FromUCS2(noUnits, 5, 9), 9u);
  EXPECT_EQ(uc::HashV3FromUTF8(nullptr, 5, 9), 9u);
}

TEST(HashV2, SmallTextsHashEveryElement) {
  // 97 * 37 + 98 = 3687: the earlier element is multiplied by 37, then the next one is added.
  EXPECT_EQ(uc::HashV2MBCS("ab", 2), 97u * 37 + 98);
  const unsigned short ab[] = {'a', 'b'};
  EXPECT_EQ(uc::HashV2UCS2(ab, 2), 97u * 37 + 98);
  // Bytes of 80 and above are widened with their sign; bit 31 is cleared.
  EXPECT_EQ(uc::HashV2MBCS("\x80", 1), 0x7FFFFF80u);
  const char16_t wide[] = {u'a', u'b'};
  EXPECT_EQ(uc::HashV2UCS2(wide, 2), uc::HashV2UCS2(ab, 2));
}

TEST(HashV2, LongTextsAreSampled) {
  // Below 400 elements every element counts; from 400 on, every (n / 64)-th.
  for (size_t n : {size_t{399}, size_t{400}, size_t{1000}}) {
    std::string text(n, 'x');
    std::vector<unsigned short> units(n, 'x');
    const unsigned int bytesHash = uc::HashV2MBCS(text.data(), n);
    const unsigned int unitsHash = uc::HashV2UCS2(units.data(), n);
    // The steps are 1 for 399 elements, 400 / 64 = 6 for 400, and 1000 / 64 = 15 for 1000.
    const size_t step = n < 400 ? 1 : n / 64;
    // For 400 elements these are positions 1, 6 and 13, of which only 6 is a multiple of the step.
    // For 399 elements all of them count.
    for (size_t at : {size_t{1}, step, 2 * step + 1}) {
      // The letters x and y differ by 1 and powers of 37 are odd, so in a hash by 37 a counted
      // change flips the lowest bit; clearing bit 31 cannot hide it.
      text[at] = 'y';
      units[at] = 'y';
      const bool used = at % step == 0;
      EXPECT_EQ(uc::HashV2MBCS(text.data(), n) != bytesHash, used) << n << " at " << at;
      EXPECT_EQ(uc::HashV2UCS2(units.data(), n) != unitsHash, used) << n << " at " << at;
      // The change is undone so that the next position is compared with the same base hash.
      text[at] = 'x';
      units[at] = 'x';
    }
  }
}

TEST(HashV3FromUCS2, IsTheSeededPolynomialOverEveryUnit) {
  // Surrogates, a zero and units with the top bit set are plain numbers here: pairs are not
  // joined, a zero does not end the text and 0x8000 is not widened with a sign.
  const std::vector<unsigned short> units = {0xFFFF, 0xD83D, 0xDE00, 'a', 0, 0x8000, 'z', 0x4E2D, 7};
  for (unsigned int seed : {0u, 1u, 0xDEADBEEFu}) {
    for (size_t n = 0; n <= units.size(); ++n) {
      unsigned int h = seed;
      // Unsigned arithmetic wraps modulo 2^32, and unlike V2 the result keeps bit 31 and is not
      // changed when it is 0.
      for (size_t i = 0; i < n; ++i) h = h * 37u + units[i];
      EXPECT_EQ(uc::HashV3FromUCS2(units.data(), n, seed), h) << n;
      const std::u16string wide(units.begin(), units.begin() + n);
      EXPECT_EQ(uc::HashV3FromUCS2(wide.data(), n, seed), h) << n;
    }
  }
}

TEST(HashV3FromUTF8, EqualsTheHashOfTheSameTextInUtf16) {
  const std::string texts[] = {
      "", "plain ascii", "h\xC3\xA9llo", "\xE4\xB8\xAD\xE6\x96\x87", "smile \xF0\x9F\x98\x80!", "\xF4\x8F\xBF\xBF",
      "mixed \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 text with NUL \0 inside"s,
  };
  for (const std::string& text : texts) {
    const auto units = Utf8To16(text);
    const ExactBytes bytes(text);
    for (unsigned int seed : {0u, 12345u}) {
      // The bytes have to be hashed as UTF-16 units, so a four-byte character adds two steps to
      // the polynomial, one for each surrogate.
      EXPECT_EQ(uc::HashV3FromUTF8(bytes.begin(), text.size(), seed), uc::HashV3FromUCS2(units.data(), units.size(), seed))
          << text;
    }
  }
}

// Leading ASCII is hashed from the bytes a word at a time: every length of it, before text that the
// decoding takes over at each offset of a word, hashes as the same text in UTF-16 does.
TEST(HashV3FromUTF8, HashesLeadingAsciiOfEveryLengthAsItsUnits) {
  // The last two tails are ill-formed: a lone continuation gives U+FFFD, and the cut form gives x
  // and then one U+FFFD.
  const std::string tails[] = {"", "\xC3\xA9", "\xE4\xB8\xAD tail", "\xF0\x9F\x98\x80", "\x80", "x\xE4\xB8"};
  for (size_t n = 0; n <= 140; ++n) {
    std::string ascii;
    // The values run from 0x01 to 0x7F and skip NUL. As 29 and 127 share no factor, the first 127
    // bytes all differ, so bytes hashed in the wrong order or left out would show.
    for (size_t i = 0; i < n; ++i) ascii += static_cast<char>(0x01 + (i * 29) % 0x7F);
    for (const std::string& tail : tails) {
      const std::string text = ascii + tail;
      const auto units = Utf8To16(text);
      const ExactBytes bytes(text);
      EXPECT_EQ(uc::HashV3FromUTF8(bytes.begin(), text.size(), 77), uc::HashV3FromUCS2(units.data(), units.size(), 77))
          << n << " " << testing::PrintToString(tail);
    }
  }
}

TEST(HashV3FromUTF8, HashesTheReplacementsOfIllFormedBytes) {
  struct Case {
    const char* name;
    std::string in;
    // The units are written by hand, so this test does not depend on the UTF-16 conversion. A cut
    // but so far valid prefix such as F0 9F 98 gives one U+FFFD, while ED B0 80 gives three,
    // because B0 may not follow ED.
    std::vector<unsigned short> units;
  } cases[] = {
      {"lone continuation and overlong NUL", "\x80xy\xC0\x80", {0xFFFD, 'x', 'y', 0xFFFD, 0xFFFD}},
      {"trailing continuation", "abc\x80", {'a', 'b', 'c', 0xFFFD}},
      // Nothing is read past the end: the bytes sit at the end of their own allocation.
      {"sequence cut by the end", "ab\xE4\xB8", {'a', 'b', 0xFFFD}},
      {"cut four-byte form", "\xF0\x9F\x98", {0xFFFD}},
      {"surrogate", "\xED\xB0\x80z", {0xFFFD, 0xFFFD, 0xFFFD, 'z'}},
  };
  for (const Case& c : cases) {
    const ExactBytes bytes(c.in);
    EXPECT_EQ(uc::HashV3FromUTF8(bytes.begin(), c.in.size(), 3), uc::HashV3FromUCS2(c.units.data(), c.units.size(), 3))
        << c.name;
  }
}

TEST(HashV3FromMBCS, HashesTheUtf16UnitsOfNarrowTextChunkByChunk) {
  // Each repeat is 18 bytes and 11 units, so 167 repeats make 3006 bytes and 1837 units.
  // Characters of 2, 3 and 4 bytes recur throughout, and the hash must not depend on where a chunk
  // ends.
  std::string longText;
  while (longText.size() < 3000) longText += "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 ";
  const QELSysCodePage utf8("UTF-8");
  for (const std::string& text : {std::string("plain"), std::string("h\xC3\xA9llo"), longText}) {
    const unsigned int expected = uc::HashV3FromUTF8(text.data(), text.size(), 7);
    EXPECT_EQ(uc::HashV3FromMBCS(text.data(), text.size(), 7, &utf8), expected) << text.size();
    // The optimistic form may differ in how it works but not in its result, also for text beyond
    // ASCII.
    EXPECT_EQ(uc::HashV3FromMBCSOptimistic(text.data(), text.size(), 7, &utf8), expected) << text.size();
  }
  EXPECT_EQ(uc::HashV3FromMBCS(nullptr, 5, 42, &utf8), 42u);
  // With null text the seed comes back even though no code page is given.
  EXPECT_EQ(uc::HashV3FromMBCSOptimistic(nullptr, 5, 42, nullptr), 42u);
}
