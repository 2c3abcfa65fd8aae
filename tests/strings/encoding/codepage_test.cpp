// QELSysCodePage: choice of the converter pair, round trips and "?" substitution of every
// supported page, character stepping, chunked conversion and the round-trip checks.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "veksys/codepage.h"

namespace {

using Units = std::vector<unsigned short>;

const char* const kLegacyPages[] = {"437",  "874",  "932",  "936",  "949",  "950",  "1250", "1251",
                                    "1252", "1253", "1254", "1255", "1256", "1257", "1258"};

Units Decode(const QELSysCodePage& cp, const std::string& bytes) {
  Units out(bytes.size() + 1, 0xEEEE);
  int produced = -1;
  cp.ConvertMBCSToUTF16(bytes.data(), static_cast<int>(bytes.size()), out.data(), &produced);
  EXPECT_EQ(out[size_t(produced)], 0);
  out.resize(size_t(produced));
  return out;
}

std::string Encode(const QELSysCodePage& cp, const Units& units) {
  std::string out(units.size() * size_t(cp.GetMultiByteCharMaxSize()) + 1, '\x7F');
  int produced = -1;
  cp.ConvertUTF16ToMBCS(units.data(), static_cast<int>(units.size()), out.data(), &produced);
  EXPECT_EQ(out[size_t(produced)], 0);
  out.resize(size_t(produced));
  return out;
}

TEST(CodePageChoice, NameSelectsPairAndSize) {
  struct Case {
    const char* name;
    const char* storedName;
    bool valid, utf8;
    int maxSize;
  } cases[] = {
      {"UTF-8", "UTF-8", true, true, 4},    {"65001", "65001", true, true, 4},
      {"1252", "1252", true, false, 5},     {"932", "932", true, false, 5},
      {"1252abc", "1252abc", true, false, 5}, {"utf-8", "Identity", false, false, 5},
      {"99999", "Identity", false, false, 5}, {"0", "Identity", false, false, 5},
      {"", "Identity", false, false, 5},    {nullptr, "Identity", false, false, 5},
  };
  for (const Case& c : cases) {
    const QELSysCodePage cp(c.name);
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_STREQ(cp.GetCodePageName(), c.storedName);
    EXPECT_EQ(cp.IsValid(), c.valid);
    EXPECT_EQ(cp.IsUTF8(), c.utf8);
    EXPECT_EQ(cp.GetMultiByteCharMaxSize(), c.maxSize);
  }
}

TEST(CodePageIdentity, WidensBytesAndDropsHighBytes) {
  const QELSysCodePage identity("none");
  EXPECT_EQ(Decode(identity, "a\x80\xFF"), (Units{'a', 0x80, 0xFF}));
  EXPECT_EQ(Encode(identity, Units{0x0141, 0x20AC, 'z'}), std::string("\x41\xAC" "z"));
}

// Every byte a single-byte page defines comes back as the same byte.
TEST(CodePageRoundTrip, DefinedBytesOfSingleBytePages) {
  for (const char* page : kLegacyPages) {
    const std::string name = page;
    if (name == "932" || name == "936" || name == "949" || name == "950") continue;
    const QELSysCodePage cp(page);
    SCOPED_TRACE(page);
    int defined = 0;
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const Units u = Decode(cp, byte);
      ASSERT_EQ(u.size(), 1u);
      if (u[0] == 0xFFFD) continue;
      ++defined;
      EXPECT_EQ(Encode(cp, u), byte) << "byte " << b;
      EXPECT_EQ(cp.CanConvertMBCSToUTF16(byte.data(), 1), 0) << "byte " << b;
    }
    EXPECT_GT(defined, 200);
  }
}

// Every character a page's bytes decode to survives encoding and decoding again (double-byte
// pages may have several byte forms of one character, so the check runs on the UTF-16 side).
TEST(CodePageRoundTrip, DefinedCharactersOfEveryPage) {
  for (const char* page : kLegacyPages) {
    const QELSysCodePage cp(page);
    SCOPED_TRACE(page);
    int defined = 0;
    for (int lead = 1; lead < 256; ++lead) {
      // A lead byte takes 80 as its trail in every double-byte page.
      const std::string probe = {static_cast<char>(lead), '\x80'};
      const char* cursor = probe.data();
      size_t remaining = probe.size();
      unsigned short unit[2];
      cp.GetNextMultiByteCharAsUTF16(unit, cursor, remaining);
      const bool isLead = remaining == 0;
      for (int trail = 0; trail < (isLead ? 256 : 1); ++trail) {
        std::string bytes(1, static_cast<char>(lead));
        if (trail != 0) bytes += static_cast<char>(trail);
        const Units u = Decode(cp, bytes);
        if (u.size() != 1 || u[0] == 0xFFFD) continue;
        ++defined;
        ASSERT_EQ(Decode(cp, Encode(cp, u)), u) << std::hex << lead << " " << trail;
        ASSERT_EQ(cp.CanConvertUTF16ToMBCS(u.data(), 1), 0) << std::hex << lead << " " << trail;
      }
    }
    EXPECT_GT(defined, 200);
  }
}

// The round-trip check agrees with an actual round trip for every BMP character; UTF-8 takes all.
TEST(CodePageRoundTrip, CheckAgreesWithConversion) {
  const QELSysCodePage utf8("UTF-8");
  for (const char* page : kLegacyPages) {
    const QELSysCodePage cp(page);
    SCOPED_TRACE(page);
    for (unsigned c = 1; c < 0x10000; ++c) {
      const Units u{static_cast<unsigned short>(c)};
      const bool survives = Decode(cp, Encode(cp, u)) == u;
      ASSERT_EQ(cp.CanConvertUTF16ToMBCS(u.data(), 1), survives ? 0 : -1) << "U+" << std::hex << c;
      if (c < 0xD800 || c >= 0xE000) {
        ASSERT_EQ(utf8.CanConvertUTF16ToMBCS(u.data(), 1), 0);
      }
    }
  }
}

TEST(CodePageSubstitution, LackingCharactersBecomeQuestionMarks) {
  struct Case {
    const char* page;
    Units text;
    const char* expected;
  } cases[] = {
      {"1252", {'a', 0x0416, 'b'}, "a?b"},     {"1251", {0x00E9, 0x0416}, "?\xC6"},
      {"437", {0x20AC, 0x00E9}, "?\x82"},      {"932", {0x00E9, 0x65E5}, "?\x93\xFA"},
      {"936", {0x0E01, 0x4E2D}, "?\xD6\xD0"},  {"1253", {0xD83D, 0xDE00}, "?"},
      {"1252", {0xD800, 'x'}, "?x"},
  };
  for (const Case& c : cases) {
    const QELSysCodePage cp(c.page);
    SCOPED_TRACE(c.page);
    EXPECT_EQ(Encode(cp, c.text), c.expected);
    EXPECT_EQ(cp.CanConvertUTF16ToMBCS(c.text.data(), static_cast<int>(c.text.size())), -1);
  }
}

TEST(CodePageSubstitution, UndefinedBytesFailTheCheck) {
  struct Case {
    const char* page;
    std::string bytes;
  } cases[] = {{"1253", "a\xD2"}, {"932", "\x81\x20"}, {"932", "\xFD"}, {"949", "\xC9"}, {"1255", "\xFF"}};
  for (const Case& c : cases) {
    const QELSysCodePage cp(c.page);
    SCOPED_TRACE(c.page);
    EXPECT_EQ(cp.CanConvertMBCSToUTF16(c.bytes.data(), c.bytes.size()), -1);
  }
  const QELSysCodePage cp("932");
  EXPECT_EQ(cp.CanConvertMBCSToUTF16(nullptr, 4), 0);
  EXPECT_EQ(cp.CanConvertMBCSToUTF16("\x93\xFA", 0), 0);
  EXPECT_EQ(cp.CanConvertMBCSToUTF16("a\x93\xFA" "b", 4), 0);
}

// Stepping takes a lead byte with its trail and a single byte alone.
TEST(CodePageStepping, DoubleBytePagesStepByLeadBytes) {
  struct Case {
    const char* page;
    Units text;  // alternately one-byte and two-byte characters
  } cases[] = {
      {"932", {'a', 0x65E5, 0xFF71, 0x672C, 'z'}},  // 0xFF71 is a single-byte katakana
      {"936", {'a', 0x4E2D, 'b', 0x6587, 'z'}},
      {"949", {'a', 0xD55C, 'b', 0xAE00, 'z'}},
      {"950", {'a', 0x4E2D, 'b', 0x6587, 'z'}},
  };
  for (const Case& c : cases) {
    const QELSysCodePage cp(c.page);
    SCOPED_TRACE(c.page);
    const std::string bytes = Encode(cp, c.text);
    ASSERT_EQ(bytes.size(), 7u);
    const char* cursor = bytes.data();
    size_t remaining = bytes.size();
    for (size_t i = 0; i < c.text.size(); ++i) {
      const char* before = cursor;
      unsigned short unit[2] = {0, 0};
      ASSERT_EQ(cp.GetNextMultiByteCharAsUTF16(unit, cursor, remaining), 1);
      EXPECT_EQ(unit[0], c.text[i]);
      EXPECT_EQ(cursor - before, i % 2 == 1 ? 2 : 1);
    }
    EXPECT_EQ(remaining, 0u);
    unsigned short unit[2];
    EXPECT_EQ(cp.GetNextMultiByteCharAsUTF16(unit, cursor, remaining), 0);

    // The unbounded form reads the text itself; the UTF-32 and UTF-8 forms follow the same steps.
    cursor = bytes.data();
    unsigned int codePoint = 0;
    char utf8[4];
    EXPECT_EQ(cp.GetNextMultiByteCharAsUTF16_unsafe(unit, cursor), 1);
    EXPECT_EQ(cp.GetNextMultiByteCharAsUTF32_unsafe(codePoint, cursor), 1);
    EXPECT_EQ(codePoint, c.text[1]);
    EXPECT_EQ(cp.GetNextMultiByteCharAsUTF8_unsafe(utf8, cursor), c.text[2] < 0x80 ? 1 : 3);
    EXPECT_EQ(cursor - bytes.data(), 4);
  }
}

TEST(CodePageStepping, CodePageEdges) {
  const QELSysCodePage cp("932");
  // A NUL is a character of one byte giving unit 0.
  const char nul[2] = {0, 'a'};
  const char* cursor = nul;
  size_t remaining = 2;
  unsigned short unit[2] = {9, 9};
  EXPECT_EQ(cp.GetNextMultiByteCharAsUTF16(unit, cursor, remaining), 1);
  EXPECT_EQ(unit[0], 0);
  EXPECT_EQ(remaining, 1u);
  // A lead byte cut by the count takes the one byte left.
  cursor = "\x93\xFA";
  remaining = 1;
  EXPECT_EQ(cp.GetNextMultiByteCharAsUTF16(unit, cursor, remaining), 1);
  EXPECT_EQ(remaining, 0u);
  // Unbounded, a lead byte before the terminator never takes the NUL.
  const char* text = "\x93";
  cursor = text;
  cp.GetNextMultiByteCharAsUTF16_unsafe(unit, cursor);
  EXPECT_EQ(cursor, text + 1);
}

// A NUL inside counted text is a character of its own: one unit 0, one byte, and the step goes on.
TEST(CodePageStepping, CountedTextStepsOverANul) {
  for (const char* page : {"1252", "932"}) {
    SCOPED_TRACE(page);
    const QELSysCodePage cp(page);
    const std::string text("a\0b", 3);
    const char* cursor = text.data();
    size_t remaining = text.size();
    for (unsigned short expected : {u'a', u'\0', u'b'}) {
      const char* const before = cursor;
      unsigned short unit[2] = {0xEEEE, 0xEEEE};
      ASSERT_EQ(cp.GetNextMultiByteCharAsUTF16(unit, cursor, remaining), 1);
      EXPECT_EQ(unit[0], expected);
      EXPECT_EQ(cursor, before + 1);
    }
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(cursor, text.data() + 3);
  }
}

TEST(CodePageStepping, Utf8Steps) {
  const QELSysCodePage cp("UTF-8");
  struct Case {
    std::string bytes;
    int units;
    unsigned short first, second;
    ptrdiff_t moved;
  } cases[] = {
      {"\xF0\x9F\x98\x80", 2, 0xD83D, 0xDE00, 4},
      {"\xC3", 1, 0xFFFD, 0, 1},             // cut two-byte sequence at the end
      {"\x80" "abcd", 1, 0xFFFD, 0, 1},      // a lone continuation byte, 4 or more bytes left
      {"\xC3\xA9", 1, 0xE9, 0, 2},
      {"\xE2\x82", 1, 0xFFFD, 0, 2},        // the maximal subpart of a cut sequence is one character
      {"\xE2\x82" "abcd", 1, 0xFFFD, 0, 2},
      {"\xC0\xAF" "abcd", 1, 0xFFFD, 0, 1},  // overlong "/" is two characters
      {"\xED\xA0\x80" "abcd", 1, 0xFFFD, 0, 1},  // no surrogate comes out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const char* cursor = c.bytes.data();
    size_t remaining = c.bytes.size();
    unsigned short units[2] = {0, 0};
    EXPECT_EQ(cp.GetNextMultiByteCharAsUTF16(units, cursor, remaining), c.units);
    EXPECT_EQ(units[0], c.first);
    if (c.units == 2) {
      EXPECT_EQ(units[1], c.second);
    }
    EXPECT_EQ(cursor - c.bytes.data(), c.moved);
    EXPECT_EQ(remaining, c.bytes.size() - size_t(c.moved));
  }
  const std::string smile = "\xF0\x9F\x98\x80";
  const char* cursor = smile.data();
  size_t remaining = smile.size();
  unsigned int codePoint = 0;
  EXPECT_EQ(cp.GetNextMultiByteCharAsUTF32(codePoint, cursor, remaining), 1);
  EXPECT_EQ(codePoint, 0x1F600u);
  cursor = smile.data();
  remaining = smile.size();
  char bytes[4] = {};
  EXPECT_EQ(cp.GetNextMultiByteCharAsUTF8(bytes, cursor, remaining), 4);
  EXPECT_EQ(std::string(bytes, 4), smile);
  // An ill-formed subpart comes out as U+FFFD in UTF-8 too.
  const std::string cutThenA = "\xE2\x82" "A";
  cursor = cutThenA.data();
  remaining = cutThenA.size();
  EXPECT_EQ(cp.GetNextMultiByteCharAsUTF8(bytes, cursor, remaining), 3);
  EXPECT_EQ(std::string(bytes, 3), "\xEF\xBF\xBD");
  EXPECT_EQ(remaining, 1u);
  // Unbounded, a sequence cut by the terminator ends at the NUL instead of reading past it.
  const char* cut = "\xE3";
  cursor = cut;
  unsigned short units[2];
  cp.GetNextMultiByteCharAsUTF16_unsafe(units, cursor);
  EXPECT_EQ(cursor, cut + 1);
  EXPECT_EQ(units[0], 0xFFFD);
}

// Ten characters through a destination of 4 units come in chunks of 4, 4 and 2.
TEST(CodePageChunked, ConvertsPieceByPiece) {
  const Units text = {'a', 0x65E5, 'b', 0x672C, 'c', 0x8A9E, 'd', 'e', 0x5B57, 'f'};
  for (const char* page : {"932", "1252", "UTF-8"}) {
    const QELSysCodePage cp(page);
    SCOPED_TRACE(page);
    Units source = text;
    if (std::string(page) == "1252")
      for (unsigned short& u : source) u = u > 0x7F ? 0xE9 : u;
    const std::string bytes = Encode(cp, source);
    const char* cursor = bytes.data();
    size_t length = bytes.size();
    Units collected;
    for (size_t expected : {4u, 4u, 2u}) {
      unsigned short chunk[5] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
      ASSERT_EQ(cp.ConvertMBCSToUTF16(cursor, length, chunk, 4), expected);
      collected.insert(collected.end(), chunk, chunk + expected);
      EXPECT_EQ(chunk[4], 0xEEEE) << "nothing is written past the capacity";
    }
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(collected, source);
  }
}

TEST(CodePageChunked, WarnsAboutCutCharactersAndInnerNuls) {
  const QELSysCodePage cp("932");
  // The length cuts the second double-byte character in two.
  const char text[] = "a\x93\xFA\x96\x7B";
  const char* cursor = text;
  size_t length = 4;
  unsigned short chunk[8];
  testing::internal::CaptureStderr();
  const size_t produced = cp.ConvertMBCSToUTF16(cursor, length, chunk, 8);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("WARNING: QELSysCodePage::_CPtoUC2 read out of bounds... The input string must be invalid "
                      "(at least in this code page) or corrupted! ",
                      0),
            0u)
      << err;
  EXPECT_EQ(produced, 3u);
  EXPECT_EQ(chunk[1], 0x65E5);
  EXPECT_EQ(cursor, nullptr);

  const char inner[] = "ab\0cd";
  cursor = inner;
  length = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(cp.ConvertMBCSToUTF16(cursor, length, chunk, 8), 2u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: QELSysCodePage::_CPtoUC2 SrcSize parameter is invalid (a null character has been encountered "
            "in between the string).\n");
  EXPECT_EQ(cursor, inner + 2);
  EXPECT_EQ(length, 3u);
  // Stopped on the NUL, the next call converts nothing and reports the failure.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cp.ConvertMBCSToUTF16(cursor, length, chunk, 8), static_cast<size_t>(-1));
  testing::internal::GetCapturedStdout();

  unsigned short one[1] = {7};
  const char* none = nullptr;
  length = 3;
  EXPECT_EQ(cp.ConvertMBCSToUTF16(none, length, one, 1), static_cast<size_t>(-1));
  EXPECT_EQ(one[0], 0);
}

TEST(CodePageConversion, NulTerminatedCodePageSourceCountsTheTerminator) {
  const QELSysCodePage cp("1252");
  unsigned short out[8];
  int produced = 0;
  cp.ConvertMBCSToUTF16("ab\xE9", -1, out, &produced);
  EXPECT_EQ(produced, 4);
  EXPECT_EQ(out[2], 0xE9);
  EXPECT_EQ(out[3], 0);
}

// One converter serves several threads at once (ICU converters themselves are per thread).
TEST(CodePageConversion, OneConverterServesManyThreads) {
  const QELSysCodePage cp("932");
  const Units text = {'a', 0x65E5, 0x672C, 0x8A9E, 0xFF71, 'z'};
  const std::string bytes = Encode(cp, text);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        unsigned short out[16];
        int produced = 0;
        cp.ConvertMBCSToUTF16(bytes.data(), static_cast<int>(bytes.size()), out, &produced);
        char back[16];
        int narrowed = 0;
        cp.ConvertUTF16ToMBCS(out, produced, back, &narrowed);
        if (Units(out, out + produced) != text || std::string(back, size_t(narrowed)) != bytes) ++mismatches[size_t(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
