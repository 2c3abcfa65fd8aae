// Tests of the UTF conversions: the trusting family, the counted family with its 64-bit forms and the
// legacy UCS-2 converter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/strings/encoding/ucalgorithm_buffers.h"
#include "veksys/ucalgorithm.h"

using namespace std::string_literals;
namespace uc = QELSysUCAlgorithm;
using namespace ucalgorithm_test;

namespace {

// Three bytes per unit are enough: a lone unit takes at most three, and a surrogate pair spends
// two units on four bytes. The converter gets a bare pointer and no capacity, so this sizing is
// what keeps it inside the string; the returned end pointer then gives the real length.
std::string Utf16To8(const Units& units) {
  ExactUnits in(units);
  std::string out(units.size() * 3 + 1, '\xEE');
  out.resize(uc::unchecked::utf16to8(in.begin(), in.end(), out.data()) - out.data());
  return out;
}

// Exactly 40 characters. Cases below count on that length, such as a room of 20 units leaving 20
// bytes unread.
const std::string kAscii40 = "The quick brown fox jumps over a lazy do";

// Widens char by char, so it holds only for ASCII: where char is signed, a byte such as C3 would
// become FFC3.
Units AsciiUnits(const std::string& s) { return Units(s.begin(), s.end()); }

// The first argument is taken by value and grown, so the callers' vectors stay as they are.
Units Concat(Units a, const Units& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// An ill-formed sequence gives one U+FFFD for the longest prefix that could still have begun a
// valid character, and decoding resumes at the byte that broke it. F0 9F 98 before x is such a
// prefix and gives one replacement; C0 can begin nothing, so C0 80 gives two. ED A0 80 gives
// three, because after ED a following byte of A0 would already mean a surrogate.
TEST(UncheckedUtf8To16, DecodesWellFormedTextAndEachMaximalSubpartAsOneReplacement) {
  // Each ill-formed case ahead (4 or more bytes left) and at the end (the bounds-tested tail) decodes alike.
  struct Case {
    const char* name;
    std::string in;
    Units out;
  } cases[] = {
      {"ascii", "abc", {0x61, 0x62, 0x63}},
      {"two bytes", "\xC3\xA9", {0xE9}},
      {"three bytes", "\xE4\xB8\xAD", {0x4E2D}},
      {"four bytes as a pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"max code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"overlong NUL ahead", "\xC0\x80xy", {0xFFFD, 0xFFFD, 0x78, 0x79}},
      {"overlong NUL at the end", "\xC0\x80", {0xFFFD, 0xFFFD}},
      {"overlong slash", "\xC0\xAFxyz", {0xFFFD, 0xFFFD, 0x78, 0x79, 0x7A}},
      {"overlong slash in three", "\xE0\x80\xAFxyz", {0xFFFD, 0xFFFD, 0xFFFD, 0x78, 0x79, 0x7A}},
      {"lone continuation ahead", "\x80" "abc", {0xFFFD, 0x61, 0x62, 0x63}},
      {"lone continuation at the end", "ab\x80", {0x61, 0x62, 0xFFFD}},
      {"F8 ahead", "\xF8xyz", {0xFFFD, 0x78, 0x79, 0x7A}},
      {"F8 at the end", "\xF8", {0xFFFD}},
      {"five-byte form", "\xF8\x88\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"cut lead keeps the ASCII after it", "\xE4" "ABC", {0xFFFD, 0x41, 0x42, 0x43}},
      {"bad following byte at the end", "\xE4" "A", {0xFFFD, 0x41}},
      {"cut two-byte form keeps the blank", "\xC1 xyz", {0xFFFD, 0x20, 0x78, 0x79, 0x7A}},
      {"cut two-byte form keeps the quote", "\xDF\"xyz", {0xFFFD, 0x22, 0x78, 0x79, 0x7A}},
      {"sequence cut by the end", "a\xE4\xB8", {0x61, 0xFFFD}},
      {"cut four-byte form ahead", "\xF0\x9F\x98xyz", {0xFFFD, 0x78, 0x79, 0x7A}},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"surrogate pair in UTF-8", "\xED\xA0\xBD\xED\xB8\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"above 10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"embedded NUL", "a\0b"s, {0x61, 0, 0x62}},
      {"empty", "", {}},
      {"vector run then accent", kAscii40 + "\xC3\xA9", Concat(AsciiUnits(kAscii40), {0xE9})},
      {"accent inside a run", kAscii40.substr(0, 10) + "\xE4\xB8\xAD" + kAscii40,
       Concat(Concat(AsciiUnits(kAscii40.substr(0, 10)), {0x4E2D}), AsciiUnits(kAscii40))},
      {"cut lead inside a run", kAscii40.substr(0, 10) + "\xE4" + kAscii40,
       Concat(Concat(AsciiUnits(kAscii40.substr(0, 10)), {0xFFFD}), AsciiUnits(kAscii40))},
  };
  // The helper offers one output unit per input byte, which always suffices: a four-byte form
  // gives two units and a replacement uses up at least one byte.
  for (const Case& c : cases) EXPECT_EQ(Utf8To16(c.in), c.out) << c.name;
}

// The first and last code point of each UTF-8 length, through every encoder and decoder, alone and after
// an ASCII run (the vector path hands over to the scalar one).
TEST(UtfLengthBoundaries, EachLengthStartsWhereTheShorterOneEnds) {
  const struct {
    unsigned int codePoint;
    std::string utf8;
  } cases[] = {
      {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
  };
  // Each code point is run twice, bare and behind 40 ASCII characters, so that it meets the
  // decoder both at the very start and after a long run.
  for (const auto& c : cases) {
    for (const std::string& before : {std::string(), kAscii40}) {
      SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.codePoint << " after " << before.size());
      Units units = AsciiUnits(before);
      if (c.codePoint > 0xFFFF) {
        // The offset above 10000 is split into two ten-bit halves. U+10000 has offset 0 and gives
        // D800 DC00.
        units.push_back(static_cast<unsigned short>(0xD800 + ((c.codePoint - 0x10000) >> 10)));
        // The low half needs no subtraction, as the ten low bits of 10000 are zero.
        units.push_back(static_cast<unsigned short>(0xDC00 + (c.codePoint & 0x3FF)));
      } else {
        units.push_back(static_cast<unsigned short>(c.codePoint));
      }
      const std::string utf8 = before + c.utf8;
      EXPECT_EQ(Utf16To8(units), utf8);
      // Four bytes hold the longest form. Only the single code point is encoded here, without the
      // ASCII run, hence the comparison with c.utf8.
      std::string fromPoint(4, '\0');
      fromPoint.resize(uc::unchecked::utf32to8(&c.codePoint, &c.codePoint + 1, fromPoint.data()) - fromPoint.data());
      EXPECT_EQ(fromPoint, c.utf8);
      // Counted: measured, then written with the room of the longest form to spare.
      const unsigned short* source = units.data();
      int count = static_cast<int>(units.size());
      EXPECT_EQ(uc::ConvertUTF16ToUTF8(source, count, nullptr, 0), utf8.size());
      // Measuring uses up its arguments, leaving a null source and a zero count, so both are set
      // again before the writing call.
      source = units.data();
      count = static_cast<int>(units.size());
      // The spare room matters: the counted converter stops early near the end of its room, as
      // when ten ASCII units given 10 bytes yield only 8. With exactly the measured size the text
      // could come out short.
      std::string counted(utf8.size() + 4, '\0');
      counted.resize(uc::ConvertUTF16ToUTF8(source, count, counted.data(), unsigned(counted.size())));
      EXPECT_EQ(counted, utf8);
      // A null source is the sign that everything was converted; after a partial conversion it
      // points at the first unit left.
      EXPECT_EQ(source, nullptr);
      // And back.
      EXPECT_EQ(Utf8To16(utf8), units);
      unsigned int decoded[2] = {};
      ExactBytes in(c.utf8);
      EXPECT_EQ(uc::unchecked::utf8to32(in.begin(), in.end(), decoded) - decoded, 1);
      EXPECT_EQ(decoded[0], c.codePoint);
    }
  }
}

TEST(UncheckedUtf8To16, Char16FormMatchesUnsignedShortForm) {
  const std::string text = kAscii40 + "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" + kAscii40;
  // One unit per byte is again the upper bound, and the resize cuts the string back to what was
  // written.
  std::u16string out(text.size(), u'\0');
  out.resize(uc::unchecked::utf8to16(text.data(), text.data() + text.size(), out.data()) - out.data());
  EXPECT_EQ(Units(out.begin(), out.end()), Utf8To16(text));
}

// A high surrogate joins the next unit only if that unit is a low one. Otherwise it is encoded by
// itself in three bytes, not replaced: D800 becomes ED A0 80. In D800 D83D DE00 the first unit
// stands alone and the pair after it stays whole.
TEST(UncheckedUtf16To8, PairsHighSurrogatesOnlyWithLowOnes) {
  struct Case {
    const char* name;
    Units in;
    std::string out;
  } cases[] = {
      {"ascii", {0x41}, "A"},
      {"two bytes", {0xE9}, "\xC3\xA9"},
      {"three bytes", {0x4E2D}, "\xE4\xB8\xAD"},
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone high at the end", {0xD800}, "\xED\xA0\x80"},
      {"high before a non-surrogate", {0xD800, 0x41}, "\xED\xA0\x80" "A"},
      {"high before a high", {0xD800, 0xD83D, 0xDE00}, "\xED\xA0\x80\xF0\x9F\x98\x80"},
      {"lone low", {0xDC00, 0x41}, "\xED\xB0\x80" "A"},
      {"FFFF", {0xFFFF}, "\xEF\xBF\xBF"},
      {"NUL", {0}, "\0"s},
      {"vector run then accent", Concat(AsciiUnits(kAscii40), {0xE9}), kAscii40 + "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16To8(c.in), c.out) << c.name;
}

TEST(UncheckedUtf32, ConvertsCodePointsWithoutRangeChecks) {
  const std::vector<unsigned int> points = {0x41, 0xE9, 0x4E2D, 0x1F600, 0x10FFFF};
  // Two units per point is the worst case, reached above FFFF. Here three points take one unit
  // each and two take a pair, seven in all.
  Units units(points.size() * 2);
  units.resize(uc::unchecked::utf32to16(points.data(), points.data() + points.size(), units.data()) - units.data());
  EXPECT_EQ(units, (Units{0x41, 0xE9, 0x4E2D, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));

  std::string bytes(points.size() * 4, '\0');
  bytes.resize(uc::unchecked::utf32to8(points.data(), points.data() + points.size(), bytes.data()) - bytes.data());
  EXPECT_EQ(bytes, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");

  // Decoding never gives more points than there are units, so the unit count is a sufficient size.
  std::vector<unsigned int> back(units.size());
  back.resize(uc::unchecked::utf16to32(units.data(), units.data() + units.size(), back.data()) - back.data());
  EXPECT_EQ(back, points);
  back.assign(bytes.size(), 0);
  back.resize(uc::unchecked::utf8to32(bytes.data(), bytes.data() + bytes.size(), back.data()) - back.data());
  EXPECT_EQ(back, points);

  // Beyond 10FFFF the arithmetic is kept as it is: 110000 gives DC00 DC00.
  const unsigned int beyond = 0x110000;
  // The offset is 100000; shifted right by ten it is 400, which carries D800 up to DC00. Its ten
  // low bits are zero, so the second unit is DC00 as well.
  unsigned short pair[2];
  EXPECT_EQ(uc::unchecked::utf32to16(&beyond, &beyond + 1, pair), pair + 2);
  EXPECT_EQ(pair[0], 0xDC00);
  EXPECT_EQ(pair[1], 0xDC00);
}

TEST(UncheckedRoundTrip, ValidTextSurvivesEveryDirection) {
  // The fixed seed repeats the same texts on every run with a given standard library. The
  // distribution's algorithm is left to the library, so another one may draw other points.
  std::mt19937 random(1234);
  // The top is lowered by 800, the number of surrogates, because the loop moves every draw from
  // D800 up by that amount: D800 becomes E000 and the largest draw lands on 10FFFF.
  std::uniform_int_distribution<unsigned int> pick(0, 0x10FFFF - 0x800);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned int> points;
    // Gives 1 to 40 points, so no round is empty.
    for (int i = 0; i < 1 + round % 40; ++i) {
      unsigned int cp = pick(random);
      if (cp >= 0xD800) cp += 0x800;  // skip the surrogates
      // Masking comes after the shift, and its result below 80 can never be a surrogate. It may be
      // 0, so a NUL can occur inside the text and must pass like any other character.
      if (i % 3 == 0) cp &= 0x7F;      // and keep ASCII runs
      points.push_back(cp);
    }
    std::string bytes(points.size() * 4, '\0');
    bytes.resize(uc::unchecked::utf32to8(points.data(), points.data() + points.size(), bytes.data()) - bytes.data());
    const Units units = Utf8To16(bytes);
    // Both directions must return the input exactly, which holds only because no surrogate was
    // drawn: one encoded in UTF-8 would come back as replacements.
    EXPECT_EQ(Utf16To8(units), bytes);
    std::vector<unsigned int> back(units.size());
    back.resize(uc::unchecked::utf16to32(units.data(), units.data() + units.size(), back.data()) - back.data());
    EXPECT_EQ(back, points);
  }
}

namespace {

// Text of the given mix of forms: ASCII, 2-byte, 3-byte, pairs and lone surrogates, the last two rare
// or absent, so that runs of 8 units of every mix of the first three occur.
Units MixedUnits(std::mt19937& random, size_t n, int surrogatePercent) {
  Units units;
  while (units.size() < n) {
    const unsigned r = random() % 100;
    // With 3 percent, draws 0, 1 and 2 come here: the even ones add a full pair and 1 adds a lone
    // high surrogate. With 0 the branch is never taken and the text is well-formed.
    if (r < static_cast<unsigned>(surrogatePercent)) {
      units.push_back(static_cast<unsigned short>(0xD800 + random() % 0x400));
      if (r % 2 == 0) units.push_back(static_cast<unsigned short>(0xDC00 + random() % 0x400));
    } else if (r < 45) {
      units.push_back(static_cast<unsigned short>(random() % 0x80));
    } else if (r < 70) {
      // Covers 80 to 7FF, the whole two-byte range.
      units.push_back(static_cast<unsigned short>(0x80 + random() % 0x780));
    } else {
      // Draws 800 to F7FF. Values from D800 on then move up by 800, so the results are 800 to D7FF
      // and E000 to FFFF.
      unsigned u = 0x800 + random() % (0x10000 - 0x1000);
      if (u >= 0xD800) u += 0x800;  // past the surrogates
      units.push_back(static_cast<unsigned short>(u));
    }
  }
  // A pair added last can overshoot by one unit. The cut then leaves a lone high surrogate at the
  // end, one more case for the surrogate rounds.
  units.resize(n);
  return units;
}

// The same text through code points, one character at a time.
std::string OneByOne(const Units& units) {
  // Serves as the expected value for the block conversions, so it goes by way of UTF-32 and not
  // through utf16to8. Lone surrogates have to pass through both steps as plain code points, since
  // utf16to8 encodes them in three bytes too.
  std::vector<unsigned int> points(units.size());
  points.resize(uc::unchecked::utf16to32(units.data(), units.data() + units.size(), points.data()) - points.data());
  std::string bytes(points.size() * 4, '\0');
  bytes.resize(uc::unchecked::utf32to8(points.data(), points.data() + points.size(), bytes.data()) - bytes.data());
  return bytes;
}

}  // namespace

// The block conversions store whole blocks: into a buffer of exactly the text's size nothing may land past
// the end (the sanitizers see it), and a counted conversion keeps off its guard byte at every capacity.
TEST(UtfBlocks, EveryMixOfFormsMatchesTheOneByOneCoding) {
  std::mt19937 random(99);
  for (int round = 0; round < 400; ++round) {
    // Lengths 0 to 99 come round four times, each time with new text because the generator runs
    // on. That places the end of the text at every offset within a block.
    const size_t n = static_cast<size_t>(round % 100);
    const Units units = MixedUnits(random, n, round % 4 == 0 ? 3 : 0);
    const std::string expected = OneByOne(units);
    ExactUnits in(units);
    std::unique_ptr<char[]> exact(new char[expected.size() + 1]);
    char* end = uc::unchecked::utf16to8(in.begin(), in.end(), exact.get());
    ASSERT_EQ(std::string(exact.get(), end), expected) << "round " << round;
    // Rounds that may hold surrogates are left out: a lone one is written as three bytes which the
    // decoder turns into three U+FFFD.
    if (round % 4 != 0) EXPECT_EQ(Utf8To16(expected), units) << "round " << round;  // well-formed: back again

    // The first room is always enough: before the last character, even a one-byte one, at least
    // four bytes are still free, so the early stop cannot strike. Half the size forces a stop
    // inside longer texts, and 30 and 31 move the stop by one byte.
    for (unsigned int capacity : {static_cast<unsigned int>(expected.size() + 3),
                                  static_cast<unsigned int>(expected.size() / 2), 30u, 31u}) {
      const unsigned short* source = in.begin();
      int count = static_cast<int>(n);
      std::string out(capacity + 1, '\xEE');
      const unsigned int written = uc::ConvertUTF16ToUTF8(source, count, out.data(), capacity);
      ASSERT_LE(written, capacity);
      EXPECT_EQ(out[capacity], '\xEE') << "round " << round << " capacity " << capacity;
      // The converter lowers count to the units left over, so the difference is the prefix it
      // took. Encoding that prefix separately must give the same bytes, which also shows that no
      // pair is split: a prefix ending in half a pair would encode to three bytes for the lone
      // half.
      const size_t consumed = n - static_cast<size_t>(count);
      EXPECT_EQ(out.substr(0, written), OneByOne(Units(units.begin(), units.begin() + consumed)))
          << "round " << round << " capacity " << capacity;
      if (capacity >= expected.size() + 3) EXPECT_EQ(count, 0) << "round " << round;
    }
  }
}

namespace {

// abc U+4E2D
const Units kAbcCjk = {0x61, 0x62, 0x63, 0x4E2D};
// The parentheses matter: with braces this would be two units, 10 and 61, instead of ten times 61.
const Units kTenA = Units(10, 0x61);
const Units kSmiley = {0xD83D, 0xDE00};

}  // namespace

// While four or more bytes are free any character fits. Once fewer are free, at most one more
// character is written, if it fits, and the conversion stops. Ten units into 10 bytes: the seventh
// leaves 3 free, the eighth is still written, and two units remain. For abc and U+4E2D in 6 bytes,
// the 3 bytes left after c take the last character exactly.
TEST(ConvertUTF16ToUTF8, StopsCleanlyAtTheEndOfTheRoom) {
  struct Case {
    const char* name;
    Units in;
    unsigned int capacity;
    std::string out;
    int remaining;  // units left; 0 means source became null
  } cases[] = {
      {"CJK does not fit in 5", kAbcCjk, 5, "abc", 1},
      {"all fits in 6", kAbcCjk, 6, "abc\xE4\xB8\xAD", 0},
      {"capacity below 4 takes one character", kAbcCjk, 3, "a", 3},
      {"capacity 0", kAbcCjk, 0, "", 4},
      {"stops after the first character within 4 bytes of the end", kTenA, 10, "aaaaaaaa", 2},
      {"pair fits exactly", kSmiley, 4, "\xF0\x9F\x98\x80", 0},
      {"pair does not fit", kSmiley, 3, "", 2},
      {"lone high then ASCII", {0xD800, 0x41}, 16, "\xED\xA0\x80" "A", 0},
      {"long ASCII", AsciiUnits(kAscii40), 64, kAscii40, 0},
      {"long ASCII cut by the room", AsciiUnits(kAscii40), 20, kAscii40.substr(0, 18), 22},
  };
  for (const Case& c : cases) {
    ExactUnits in(c.in);
    const unsigned short* source = in.begin();
    int count = static_cast<int>(c.in.size());
    std::string out(c.capacity + 1, '\xEE');  // one guard byte past the room
    const unsigned int written = uc::ConvertUTF16ToUTF8(source, count, out.data(), c.capacity);
    EXPECT_EQ(out[c.capacity], '\xEE') << c.name;
    EXPECT_EQ(out.substr(0, written), c.out) << c.name;
    EXPECT_EQ(count, c.remaining) << c.name;
    // Unfinished, the source must point exactly at the first unit not taken, so that a caller can
    // go on from there with the remaining count.
    EXPECT_EQ(source, c.remaining ? in.end() - c.remaining : nullptr) << c.name;
  }
}

TEST(ConvertUTF16ToUTF8, NullOutputMeasuresTheWholeSource) {
  const Units text = {0x61, 0x4E2D, 0xD83D, 0xDE00, 0xD800, 0xE9};
  const unsigned short* source = text.data();
  int count = static_cast<int>(text.size());
  // The terms follow the characters: 61, 4E2D, the pair, the lone D800 (E9 after it is no low
  // surrogate) and E9, 13 bytes in all. The capacity of 0 does not limit a measuring call.
  EXPECT_EQ(uc::ConvertUTF16ToUTF8(source, count, nullptr, 0), 1u + 3 + 4 + 3 + 2);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(count, 0);
}

// Unlike the other direction, this one fills the room to the last unit: abcd into 3 units gives
// three, not fewer. A pair is written whole or not at all, and its four bytes then stay in the
// remaining count.
TEST(ConvertUTF8ToUTF16, StopsCleanlyAtTheEndOfTheRoom) {
  struct Case {
    const char* name;
    std::string in;
    unsigned int capacity;
    Units out;
    int remaining;
  } cases[] = {
      {"last unit fills the room", "abcd", 3, {0x61, 0x62, 0x63}, 1},
      {"pair does not fit in 1", "\xF0\x9F\x98\x80", 1, {}, 4},
      {"pair fits in 2", "\xF0\x9F\x98\x80", 2, {0xD83D, 0xDE00}, 0},
      {"pair does not fit after a", "a\xF0\x9F\x98\x80", 2, {0x61}, 4},
      {"capacity 0", "abc", 0, {}, 3},
      {"overlong NUL ahead", "\xC0\x80xy", 8, {0xFFFD, 0xFFFD, 0x78, 0x79}, 0},
      {"overlong NUL at the end", "\xC0\x80", 8, {0xFFFD, 0xFFFD}, 0},
      {"cut tail is one U+FFFD", "ab\xE4\xB8", 8, {0x61, 0x62, 0xFFFD}, 0},
      {"replacement fills the room", "a\xC1 b", 2, {0x61, 0xFFFD}, 2},
      {"lone continuation at the end", "ab\x80", 8, {0x61, 0x62, 0xFFFD}, 0},
      {"long ASCII cut by the room", kAscii40, 20, AsciiUnits(kAscii40.substr(0, 20)), 20},
      {"mixed", "h\xC3\xA9llo \xE4\xB8\xAD", 16, {0x68, 0xE9, 0x6C, 0x6C, 0x6F, 0x20, 0x4E2D}, 0},
  };
  for (const Case& c : cases) {
    ExactBytes in(c.in);
    const char* source = in.begin();
    int count = static_cast<int>(c.in.size());
    Units out(c.capacity + 1, 0xEEEE);  // one guard unit past the room
    const unsigned int written = uc::ConvertUTF8ToUTF16(source, count, out.data(), c.capacity);
    EXPECT_EQ(out[c.capacity], 0xEEEE) << c.name;
    EXPECT_EQ(Units(out.begin(), out.begin() + written), c.out) << c.name;
    EXPECT_EQ(count, c.remaining) << c.name;
    EXPECT_EQ(source, c.remaining ? in.end() - c.remaining : nullptr) << c.name;

    // Measuring counts the units the whole source gives, replacements included.
    source = in.begin();
    count = static_cast<int>(c.in.size());
    const unsigned int needed = uc::ConvertUTF8ToUTF16(source, count, nullptr, 0);
    Units all(c.in.size() + 1);
    source = in.begin();
    count = static_cast<int>(c.in.size());
    // The second run writes into a room that no input can exceed, so its count is the full length
    // the measuring call must have predicted.
    EXPECT_EQ(needed, uc::ConvertUTF8ToUTF16(source, count, all.data(), static_cast<unsigned int>(all.size())))
        << c.name;
  }
}

TEST(ConvertUTF8ToUTF16, NullOutputCountsAndConsumes) {
  const char* source = "\x61\xE4\xB8\xAD";
  int count = 4;
  EXPECT_EQ(uc::ConvertUTF8ToUTF16(source, count, nullptr, 0), 2u);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(count, 0);
}

// A null source with a nonzero count and a negative count are both refused with all bits set, a
// value distinct from the 0 of an empty source. The checks after the negative count show that the
// byte source and the count are left unchanged.
TEST(CountedConversions, RejectBadArguments) {
  unsigned short units[4];
  char bytes[4];
  const unsigned short* nullUnits = nullptr;
  const char* nullBytes = nullptr;
  int count = 2;
  EXPECT_EQ(uc::ConvertUTF16ToUTF8(nullUnits, count, bytes, 4), 0xFFFFFFFFu);
  EXPECT_EQ(uc::ConvertUTF8ToUTF16(nullBytes, count, units, 4), 0xFFFFFFFFu);
  const unsigned short* someUnits = units;
  const char* someBytes = "ab";
  count = -1;
  EXPECT_EQ(uc::ConvertUTF16ToUTF8(someUnits, count, bytes, 4), 0xFFFFFFFFu);
  EXPECT_EQ(uc::ConvertUTF8ToUTF16(someBytes, count, units, 4), 0xFFFFFFFFu);
  EXPECT_EQ(someBytes, std::string("ab"));
  EXPECT_EQ(count, -1);

  size_t wideCount = 2;
  // The error must be all ones in the full width of size_t; a 32-bit FFFFFFFF widened without its
  // sign would be a large ordinary count where size_t has 64 bits.
  EXPECT_EQ(uc::ConvertUCS2ToUTF8(nullUnits, wideCount, bytes, 4), static_cast<size_t>(-1));
  EXPECT_EQ(uc::ConvertUTF8ToUCS2(nullBytes, wideCount, units, 4), static_cast<size_t>(-1));
}

// A count of 0 is no error: nothing is written, and the source becomes null just as after a
// complete conversion.
TEST(CountedConversions, EmptySourceIsConsumedAtOnce) {
  const char* bytes = "x";
  int count = 0;
  unsigned short units[2];
  EXPECT_EQ(uc::ConvertUTF8ToUTF16(bytes, count, units, 2), 0u);
  EXPECT_EQ(bytes, nullptr);
}

TEST(WideCountedConversions, TakeUpToTheNulAndSignExtendTheRemainder) {
  const unsigned short text16[] = {0x61, 0x62, 0x63, 0x4E2D, 0};
  const unsigned short* source16 = text16;
  // A count of all ones means up to the terminator, which is neither converted nor counted: 3
  // bytes for abc and 3 for U+4E2D make 6.
  size_t count = static_cast<size_t>(-1);
  char bytes[16];
  EXPECT_EQ(uc::ConvertUCS2ToUTF8(source16, count, bytes, sizeof bytes), 6u);
  EXPECT_EQ(std::string(bytes, 6), "abc\xE4\xB8\xAD");
  EXPECT_EQ(source16, nullptr);
  EXPECT_EQ(count, 0u);

  const char* text8 = "h\xC3\xA9llo\0tail";
  const char* source8 = text8;
  count = static_cast<size_t>(-1);
  unsigned short units[16];
  // Five units: the accent's two bytes make one, and the text after the NUL is not touched.
  EXPECT_EQ(uc::ConvertUTF8ToUCS2(source8, count, units, 16), 5u);
  EXPECT_EQ(Units(units, units + 5), (Units{0x68, 0xE9, 0x6C, 0x6C, 0x6F}));

  // Partly converted: the rest comes back as a 64-bit count.
  source16 = text16;
  count = 4;
  // After abc two bytes of the five are free, too few for U+4E2D, so one unit remains and the
  // source points at it.
  EXPECT_EQ(uc::ConvertUCS2ToUTF8(source16, count, bytes, 5), 3u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(source16, text16 + 3);
}

// This converter is laxer than the others: it takes a sequence's length from its lead byte and
// does not test the bytes that follow. C3 41 gives 81, that is C0 from the lead plus 41 less the
// 80 a following byte carries. A value above FFFF becomes a single question mark, even from a
// five-byte form. Only a sequence cut by the end is an error, -2.
TEST(ConvertUTF8ToUCS2Legacy, DecodesWithTheReferenceTables) {
  struct Case {
    const char* name;
    std::string in;
    int result;
    Units out;
  } cases[] = {
      {"ascii", "abc", 0, {0x61, 0x62, 0x63}},
      {"two bytes", "\xC3\xA9", 0, {0xE9}},
      {"three bytes", "\xE4\xB8\xAD", 0, {0x4E2D}},
      {"above FFFF becomes ?", "\xF0\x9F\x98\x80", 0, {0x3F}},
      {"five-byte form above FFFF", "\xF8\x88\x80\x80\x80", 0, {0x3F}},
      {"overlong NUL", "\xC0\x80", 0, {0}},
      {"surrogate value passes", "\xED\xA0\x80", 0, {0xD800}},
      {"following bytes untested", "\xC3" "A", 0, {0x81}},
      {"cut sequence", "\xE4\xB8", -2, {}},
      {"cut after text", "a\xE4\xB8", -2, {0x61}},
      {"empty", "", 0, {}},
  };
  for (const Case& c : cases) {
    ExactBytes in(c.in);
    // At least one unit is allocated, since an empty vector may hand out a null pointer and null
    // output is an error case of its own.
    Units out(c.in.size() ? c.in.size() : 1, 0xEEEE);
    int produced = -99;
    EXPECT_EQ(uc::ConvertUTF8ToUCS2Legacy(in.begin(), c.in.size(), out.data(), &produced), c.result) << c.name;
    // Stops the test here if the count was not set or is negative, because the next line uses it
    // as an iterator offset. After -2 it still counts the units written before the cut.
    ASSERT_GE(produced, 0) << c.name;
    EXPECT_EQ(Units(out.begin(), out.begin() + produced), c.out) << c.name;
  }
}

TEST(ConvertUTF8ToUCS2Legacy, NullOutputAndNulTerminatedSource) {
  unsigned short out[8];
  int produced = -99;
  EXPECT_EQ(uc::ConvertUTF8ToUCS2Legacy("abc", 3, nullptr, &produced), -1);
  // The count keeps its starting value, so a refused call does not write it.
  EXPECT_EQ(produced, -99);
  // The length of all ones reads up to the NUL: two units, with the terminator not counted and the
  // text behind it ignored.
  EXPECT_EQ(uc::ConvertUTF8ToUCS2Legacy("h\xC3\xA9\0junk", static_cast<size_t>(-1), out, &produced), 0);
  EXPECT_EQ(Units(out, out + produced), (Units{0x68, 0xE9}));
}
