// Code-page conversions that lose nothing: chunked conversion of double-byte text equals the one-call
// conversion for every lead/trail pair, characters a page lacks become "?" (the default-ignorable ones
// too), and the control bytes of 437 and 932 map to themselves as on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veksys/codepage.h"
#include "veksys/ucalgorithm.h"

namespace {

using Units = std::vector<unsigned short>;

const char* const kLegacyPages[] = {"437",  "874",  "932",  "936",  "949",  "950",  "1250", "1251",
                                    "1252", "1253", "1254", "1255", "1256", "1257", "1258"};
const char* const kDoubleBytePages[] = {"932", "936", "949", "950"};

Units OneCall(const QELSysCodePage& cp, const std::string& bytes) {
  Units out(bytes.size() + 1, 0xEEEE);
  int produced = -1;
  cp.ConvertMBCSToUTF16(bytes.data(), static_cast<int>(bytes.size()), out.data(), &produced);
  out.resize(size_t(std::max(produced, 0)));
  return out;
}

// Converts in chunks of room units until the converter reports the end or a failure.
Units Chunked(const QELSysCodePage& cp, const std::string& bytes, size_t room, bool* complete = nullptr) {
  const char* source = bytes.data();
  size_t length = bytes.size();
  Units all;
  Units chunk(room + 1);
  while (source != nullptr) {
    const size_t written = cp.ConvertMBCSToUTF16(source, length, chunk.data(), room);
    if (written == size_t(-1)) break;
    all.insert(all.end(), chunk.begin(), chunk.begin() + std::min(written, room));
  }
  if (complete != nullptr) *complete = source == nullptr;
  return all;
}

std::string Encode(const QELSysCodePage& cp, const Units& units) {
  std::string out(units.size() * 2 + 1, '\x7F');
  int produced = -1;
  cp.ConvertUTF16ToMBCS(units.data(), static_cast<int>(units.size()), out.data(), &produced);
  out.resize(size_t(std::max(produced, 0)));
  return out;
}

}  // namespace

// A lead byte before a byte that cannot trail it (932: 81 20) is a character of its own, so each counted
// character is one unit and a chunk never overflows. (A NUL inside the text ends a chunked conversion.)
TEST(CodePageChunks, EqualTheOneCallConversionForEveryLeadTrailPair) {
  for (const char* page : kDoubleBytePages) {
    const QELSysCodePage cp(page);
    SCOPED_TRACE(page);
    int differences = 0;
    for (int lead = 0x80; lead < 0x100; ++lead) {
      for (int trail = 1; trail < 0x100; ++trail) {
        const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
        const std::string text = pair + "a" + pair + pair;
        const Units whole = OneCall(cp, text);
        for (size_t room : {1u, 2u, 5u}) {
          bool complete = false;
          if (Chunked(cp, text, room, &complete) != whole || !complete) {
            if (++differences <= 5) ADD_FAILURE() << std::hex << lead << " " << trail << " room " << room;
          }
        }
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

TEST(CodePageChunks, KanjiWithOneBadPairKeepEveryUnitAndHashAlike) {
  const QELSysCodePage cp("932");
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\x8A\xBF";  // U+6F22
  text.insert(300, "\x81\x20");
  const Units whole = OneCall(cp, text);
  ASSERT_EQ(whole.size(), 302u);
  EXPECT_EQ(whole[150], 0xFFFD);
  EXPECT_EQ(whole[151], 0x20);
  bool complete = false;
  EXPECT_EQ(Chunked(cp, text, 256, &complete), whole);
  EXPECT_TRUE(complete);
  const unsigned int hash = QELSysUCAlgorithm::HashV3FromMBCS(text.data(), text.size(), 0, &cp);
  EXPECT_EQ(hash, QELSysUCAlgorithm::HashV3FromUCS2(whole.data(), whole.size(), 0));
  EXPECT_NE(hash, 0u);
}

// ICU's own substitute callback drops default-ignorable characters a page lacks; each must still show.
TEST(CodePageSubstitution, NoCharacterVanishes) {
  std::vector<unsigned int> ignorable = {0x00AD, 0x034F, 0x061C, 0x115F, 0x180E, 0x3164, 0xFEFF, 0xFFA0,
                                         0xE0001, 0xE0020, 0xE0100, 0xE01EF};
  for (unsigned int c = 0x200B; c <= 0x200F; ++c) ignorable.push_back(c);
  for (unsigned int c = 0x202A; c <= 0x202E; ++c) ignorable.push_back(c);
  for (unsigned int c = 0x2060; c <= 0x206F; ++c) ignorable.push_back(c);
  for (unsigned int c = 0xFE00; c <= 0xFE0F; ++c) ignorable.push_back(c);
  for (const char* page : kLegacyPages) {
    const QELSysCodePage cp(page);
    SCOPED_TRACE(page);
    for (unsigned int c : ignorable) {
      Units units(2);
      units.resize(QELSysUCAlgorithm::unchecked::utf32to16(&c, &c + 1, units.data()) - units.data());
      const Units text = [&] {
        Units t = {'<'};
        t.insert(t.end(), units.begin(), units.end());
        t.push_back('>');
        return t;
      }();
      const std::string bytes = Encode(cp, text);
      // Either the page has the character (and it comes back) or it is "?".
      if (bytes == "<?>") continue;
      EXPECT_EQ(OneCall(cp, bytes), text) << std::hex << "U+" << c << " became " << testing::PrintToString(bytes);
    }
  }
  // One "?" per missing character, default-ignorable or not, and per lone surrogate.
  const QELSysCodePage latin("1252");
  EXPECT_EQ(Encode(latin, Units{'a', 0x200B, 0x4E2D, 0xFEFF, 0xD800, 'b'}), "a????b");
}

// Windows maps the control bytes 1A, 1C and 7F to themselves where ICU's 437 and 932 tables (IBM's)
// rotate them, and gives 437's E6 as U+00B5.
TEST(CodePageTables, ControlBytesAndMicroAsOnWindows) {
  const struct {
    const char* page;
    unsigned char byte;
    unsigned short unit;
  } entries[] = {
      {"437", 0x1A, 0x001A}, {"437", 0x1C, 0x001C}, {"437", 0x7F, 0x007F}, {"437", 0xE6, 0x00B5},
      {"932", 0x1A, 0x001A}, {"932", 0x1C, 0x001C}, {"932", 0x7F, 0x007F},
  };
  for (const auto& e : entries) {
    const QELSysCodePage cp(e.page);
    SCOPED_TRACE(std::string(e.page) + " byte " + std::to_string(e.byte));
    const std::string byte(1, static_cast<char>(e.byte));
    EXPECT_EQ(OneCall(cp, "x" + byte + "y"), (Units{'x', e.unit, 'y'}));
    EXPECT_EQ(Chunked(cp, "x" + byte + "y", 1), (Units{'x', e.unit, 'y'}));
    EXPECT_EQ(Encode(cp, Units{'x', e.unit, 'y'}), "x" + byte + "y");
    EXPECT_EQ(cp.CanConvertUTF16ToMBCS(&e.unit, 1), 0);
    EXPECT_EQ(cp.CanConvertMBCSToUTF16(byte.data(), 1), 0);
    const char* cursor = byte.data();
    size_t remaining = 1;
    unsigned short unit[2] = {};
    EXPECT_EQ(cp.GetNextMultiByteCharAsUTF16(unit, cursor, remaining), 1);
    EXPECT_EQ(unit[0], e.unit);
  }
  // Every page: each control byte is itself both ways.
  for (const char* page : kLegacyPages) {
    const QELSysCodePage cp(page);
    SCOPED_TRACE(page);
    for (int b = 1; b < 0x20; ++b) {
      const std::string byte(1, static_cast<char>(b));
      EXPECT_EQ(OneCall(cp, byte), (Units{static_cast<unsigned short>(b)})) << b;
      EXPECT_EQ(Encode(cp, Units{static_cast<unsigned short>(b)}), byte) << b;
    }
    EXPECT_EQ(OneCall(cp, "\x7F"), (Units{0x7F}));
    EXPECT_EQ(Encode(cp, Units{0x7F}), "\x7F");
  }
  // 932's trail bytes never decode to a control: 7F is not a trail byte, so 81 7F is two characters.
  const QELSysCodePage sjis("932");
  EXPECT_EQ(OneCall(sjis, "\x81\x7F"), (Units{0xFFFD, 0x7F}));
  // U+03BC, which ICU's 437 writes as E6, keeps that byte (Windows' best fit does the same).
  const QELSysCodePage dos("437");
  EXPECT_EQ(Encode(dos, Units{0x03BC}), "\xE6");
}
