// The one UTF-8 decoding: every path that decodes UTF-8 (trusting, counted and chunked conversions, the
// UTF-8 converter and its steppers, the string block and its second view, the hashes) against a reference
// decoder of maximal subparts, on the sections of the well-known UTF-8 decoder stress test and on sweeps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/strings/encoding/ucalgorithm_buffers.h"
#include "veksys/codepage.h"
#include "veksys/encodingviews.h"
#include "veksys/ucalgorithm.h"
#include "veksys/unicodestring.h"

namespace uc = QELSysUCAlgorithm;
using namespace ucalgorithm_test;
using namespace std::string_literals;

namespace {

// Reference: the rows of Table 3-7 (Unicode chapter 3). At each position the longest prefix that matches a
// row is taken: a whole row is a character, a shorter prefix (at least one byte) a maximal subpart, U+FFFD.
struct Row {
  // The bounds are inclusive and belong to the byte at the same index. Entries from length on are
  // zero and are not compared.
  int length;
  unsigned char low[4], high[4];
};
// No lead byte is in two rows, and C0, C1 and F5 to FF are in none. The narrowed second bytes do
// the rest: E0 from A0 and F0 from 90 exclude overlong forms, ED up to 9F excludes surrogates, F4
// up to 8F excludes values above 10FFFF.
constexpr Row kWellFormed[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// The same text is kept as code points and as UTF-16 units, so that both kinds of conversion can
// be compared directly. Ill-formed parts are counted on their own because EF BF BD is a
// well-formed U+FFFD and cannot be told from a replacement in the output.
struct Reference {
  std::vector<unsigned int> codePoints;
  Units units;
  int illFormed = 0;  // maximal subparts replaced
};

// The decoder tries each row at each position and favours plainness over speed, so that it shares
// no shortcut with the code it judges. For E2 82 41 the row of E1 matches two bytes and then
// fails, which gives one U+FFFD and leaves 41 to be decoded as A.
Reference Decode(const std::string& text) {
  Reference r;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // A byte that starts no row still counts as one, so the loop moves on for every input.
    int best = 1;
    bool whole = false;
    for (const Row& row : kWellFormed) {
      int k = 0;
      while (k < row.length && i + k < n && s[i + k] >= row.low[k] && s[i + k] <= row.high[k]) ++k;
      // A whole row ends the search, as no other row accepts the same lead byte.
      if (k == row.length) {
        whole = true;
        best = k;
        break;
      }
      // A partial match keeps its length as the size of the maximal subpart. For ED A0 only ED
      // matches, so A0 is looked at again as a lead and is replaced on its own.
      best = std::max(best, k);
    }
    unsigned int cp = 0xFFFD;
    if (whole) {
      // Indexed by the length of the form: the mask removes the length bits of the lead byte.
      // Index 0 is not used, since best is at least 1.
      static const unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
      cp = s[i] & kLeadMask[best];
      // For E2 82 AC the value goes from 2 to 2 << 6 | 2 = 0x82 and then to 0x82 << 6 | 0x2C =
      // 0x20AC.
      for (int k = 1; k < best; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
    } else {
      ++r.illFormed;
    }
    r.codePoints.push_back(cp);
    if (cp > 0xFFFF) {
      // For U+1F600 the difference is 0xF600, whose upper bits give 0x3D and so D83D. The low ten
      // bits are 0x200 and give DE00; they can be taken from cp itself, because subtracting
      // 0x10000 does not change them.
      r.units.push_back(static_cast<unsigned short>(0xD800 + ((cp - 0x10000) >> 10)));
      r.units.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
    } else {
      r.units.push_back(static_cast<unsigned short>(cp));
    }
    // Only the matched bytes are consumed, so the byte that broke a sequence is decoded in its own
    // right.
    i += size_t(best);
  }
  return r;
}

int Replacements(const Units& units) { return int(std::count(units.begin(), units.end(), 0xFFFD)); }

bool HasLoneSurrogate(const Units& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const unsigned short u = units[i];
    // A high surrogate with a low one after it is a pair, and both are skipped. A high one at the
    // end of the text, or a low one without its high one, falls through to the next test.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The converter takes the source and the length by reference and must move both past what it has
// consumed; the loop keeps no position of its own. A converter that loses bytes at a chunk end
// therefore gives units that differ from the reference.
template <typename Convert>
Units Chunked(const std::string& text, unsigned int room, Convert convert) {
  ExactBytes in(text);
  const char* source = in.begin();
  size_t length = text.size();
  Units all;
  // One unit more than the converter is told about: it gets room, not the size of the buffer.
  Units chunk(room + 1);
  // Either sign of the end is accepted, a null source or no bytes left.
  while (source != nullptr && length > 0) {
    const size_t written = convert(source, length, chunk.data(), room);
    // An error or a call that writes nothing ends the loop, which would otherwise repeat without
    // end. The text collected so far is returned, and its missing rest shows up in the comparison.
    if (written == size_t(-1) || written == 0) break;
    all.insert(all.end(), chunk.begin(), chunk.begin() + written);
  }
  return all;
}

// Every decoding path of the library over text; each must give the reference's units.
std::vector<std::pair<std::string, Units>> EveryDecoding(const std::string& text) {
  std::vector<std::pair<std::string, Units>> out;
  out.emplace_back("utf8to16", Utf8To16(text));
  {
    ExactBytes in(text);
    // A code point takes at least one byte, replacements included, so the byte count is room
    // enough.
    std::vector<unsigned int> points(text.size() + 1);
    // The conversion returns the end of what it wrote, and the distance from the start is the
    // number of code points.
    points.resize(uc::unchecked::utf8to32(in.begin(), in.end(), points.data()) - points.data());
    // A code point above FFFF takes two units, hence twice the count.
    Units units(points.size() * 2 + 1);
    units.resize(uc::unchecked::utf32to16(points.data(), points.data() + points.size(), units.data()) - units.data());
    out.emplace_back("utf8to32", units);
  }
  // A room of 2 is the least that holds a surrogate pair. With 3 or 7 a pair can meet a single
  // free unit, and the converter has to leave the whole character to the next call.
  for (unsigned int room : {2u, 3u, 7u, 1000u}) {
    out.emplace_back("ConvertUTF8ToUCS2 room " + std::to_string(room),
                     Chunked(text, room, [](const char*& s, size_t& n, unsigned short* o, unsigned int r) {
                       return uc::ConvertUTF8ToUCS2(s, n, o, r);
                     }));
  }
  // 65001 is the number of the UTF-8 code page, so this goes through the code page converter
  // instead of the direct functions.
  const QELSysCodePage utf8("65001");
  {
    // UTF-16 needs no more units than UTF-8 has bytes: four bytes make two units, and a replaced
    // subpart of one to three bytes makes one.
    Units units(text.size() + 1);
    int produced = 0;
    utf8.ConvertMBCSToUTF16(text.data(), int(text.size()), units.data(), &produced);
    units.resize(size_t(produced));
    out.emplace_back("65001 one call", units);
  }
  // A room of 3 holds one pair and one more unit, so two pairs in a row cannot go into the same
  // chunk.
  out.emplace_back("65001 chunks of 3", Chunked(text, 3, [&](const char*& s, size_t& n, unsigned short* o, unsigned int r) {
                     return utf8.ConvertMBCSToUTF16(s, n, o, r);
                   }));
  {
    ExactBytes in(text);
    const char* cursor = in.begin();
    size_t remaining = text.size();
    Units units;
    while (remaining > 0) {
      unsigned short step[2];
      // Each call gives the units of one character, one or two, and moves cursor and remaining by
      // reference.
      const int n = utf8.GetNextMultiByteCharAsUTF16(step, cursor, remaining);
      // Without this a call that makes no progress would keep the loop running, since remaining
      // would not shrink.
      if (n <= 0) break;
      units.insert(units.end(), step, step + n);
    }
    out.emplace_back("GetNextMultiByteCharAsUTF16", units);
  }
  // Text with a NUL is left out, because this path finds its end by the terminator and would stop
  // early.
  if (text.find('\0') == std::string::npos) {
    // The unbounded stepping of the iterators, on the NUL-terminated text.
    Units units;
    for (const char* p = text.c_str(); *p != 0;) {
      unsigned short step[3];
      // The step gets no length and returns the bytes it consumed. For a sequence cut by the end
      // of the text it has to stop at the terminator, or p would pass the end.
      p += QEL::internal::_GetNextMbcs(step, p);
      // A zero unit marks the end of the step, so a single unit has to be followed by a zero; a
      // pair fills both places.
      for (int k = 0; k < 2 && step[k] != 0; ++k) units.push_back(step[k]);
    }
    out.emplace_back("_GetNextMbcs", units);
  }
  if (text.find('\0') == std::string::npos) {
    // The string block keeps the bytes (a string ends at a NUL); its second view decodes them.
    const VEKUnicodeString narrow(text.data(), text.size());
    const unsigned short* view = narrow.ConvertToUCChar();
    // The length has to be in UTF-16 units and not in bytes: C3 A9 is two bytes but one unit. The
    // units are copied while narrow is still alive.
    out.emplace_back("second view", Units(view, view + narrow.GetLengthInChar()));
    VEKUnicodeString built;
    built.BuildFromUTF8(text.data(), text.size());
    const unsigned short* units = built.ConvertToUCChar();
    out.emplace_back("BuildFromUTF8", Units(units, units + built.GetLengthInChar()));
  }
  return out;
}

// Beyond the units this compares the two things that string lookup relies on, equality and hash. A
// block of UTF-8 bytes and a block built from the reference's units must be equal and have the
// same hash, or one text could be found under one form and missed under the other.
void ExpectEveryPathDecodesLikeTheReference(const std::string& text, const std::string& name) {
  const Reference r = Decode(text);
  for (const auto& [path, units] : EveryDecoding(text)) EXPECT_EQ(units, r.units) << name << " by " << path;
  const ExactBytes in(text);
  EXPECT_EQ(uc::HashV3FromUTF8(in.begin(), text.size(), 7), uc::HashV3FromUCS2(r.units.data(), r.units.size(), 7))
      << name;
  // A string ends at its NUL, so for such a text the comparison below would see only the part
  // before it.
  if (text.find('\0') != std::string::npos) return;
  const VEKUnicodeString narrow(text.data(), text.size());
  VEKUnicodeString wide;
  wide.BuildFromUCChar(r.units.data(), int(r.units.size()));
  EXPECT_TRUE(narrow == wide) << name;
  EXPECT_EQ(narrow.ComputeHashKey(), wide.ComputeHashKey()) << name;
}

// Takes numbers, so bytes can be zero and need no hex escapes that might run into the next
// character.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Both ends are included and after follows each byte: the range F8 to FB with a blank gives 8
// bytes. The counter is an int, so a last value of FF would still end the loop.
std::string Range(int first, int last, const std::string& after = "") {
  std::string s;
  for (int b = first; b <= last; ++b) s += static_cast<char>(b) + after;
  return s;
}

}  // namespace

// The sections of Markus Kuhn's UTF-8 decoder stress test, each line framed by quotes as in the file, with
// the number of U+FFFD a maximal-subpart decoder writes for it.
TEST(Utf8StressTest, EveryLineDecodesLikeTheMaximalSubpartReference) {
  // The sections 3.3.1 to 3.3.10 joined. Their counts add up, 1 + 2 + 3 + 4 + 5 + 1 + 1 + 3 + 4 +
  // 5 = 29, because each part ends before the next lead byte and no subpart spans two of them.
  const std::string cut = Bytes({0xC0}) + Bytes({0xE0, 0x80}) + Bytes({0xF0, 0x80, 0x80}) +
                          Bytes({0xF8, 0x80, 0x80, 0x80}) + Bytes({0xFC, 0x80, 0x80, 0x80, 0x80}) + Bytes({0xDF}) +
                          Bytes({0xEF, 0xBF}) + Bytes({0xF7, 0xBF, 0xBF}) + Bytes({0xFB, 0xBF, 0xBF, 0xBF}) +
                          Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF});
  const struct Line {
    const char* name;
    std::string bytes;
    // Counted by hand and not computed. F7 BF BF BF gives 4 since F7 starts no valid form, while
    // the cut EF BF gives only 1 since both bytes are the start of a valid one.
    int replacements;
  } lines[] = {
      {"1 kosme", "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5", 0},
      {"2.1.1 U+0000", "\0"s, 0},
      {"2.1.2 U+0080", "\xC2\x80", 0},
      {"2.1.3 U+0800", "\xE0\xA0\x80", 0},
      {"2.1.4 U+10000", "\xF0\x90\x80\x80", 0},
      {"2.1.5 five bytes", "\xF8\x88\x80\x80\x80", 5},
      {"2.1.6 six bytes", "\xFC\x84\x80\x80\x80\x80", 6},
      {"2.2.1 U+007F", "\x7F", 0},
      {"2.2.2 U+07FF", "\xDF\xBF", 0},
      {"2.2.3 U+FFFF", "\xEF\xBF\xBF", 0},
      {"2.2.4 U+1FFFFF", "\xF7\xBF\xBF\xBF", 4},
      {"2.2.5 U+3FFFFFF", "\xFB\xBF\xBF\xBF\xBF", 5},
      {"2.2.6 U+7FFFFFFF", "\xFD\xBF\xBF\xBF\xBF\xBF", 6},
      {"2.3.1 U+D7FF", "\xED\x9F\xBF", 0},
      {"2.3.2 U+E000", "\xEE\x80\x80", 0},
      {"2.3.3 U+FFFD", "\xEF\xBF\xBD", 1},
      {"2.3.4 U+10FFFF", "\xF4\x8F\xBF\xBF", 0},
      {"2.3.5 U+110000", "\xF4\x90\x80\x80", 4},
      {"3.1.1 first continuation byte", "\x80", 1},
      {"3.1.2 last continuation byte", "\xBF", 1},
      {"3.1.3 2 continuation bytes", "\x80\xBF", 2},
      {"3.1.4 3 continuation bytes", "\x80\xBF\x80", 3},
      {"3.1.5 4 continuation bytes", "\x80\xBF\x80\xBF", 4},
      {"3.1.6 5 continuation bytes", "\x80\xBF\x80\xBF\x80", 5},
      {"3.1.7 6 continuation bytes", "\x80\xBF\x80\xBF\x80\xBF", 6},
      {"3.1.8 7 continuation bytes", "\x80\xBF\x80\xBF\x80\xBF\x80", 7},
      {"3.1.9 all 64 continuation bytes", Range(0x80, 0xBF), 64},
      {"3.2.1 2-byte leads, each followed by a blank", Range(0xC0, 0xDF, " "), 32},
      {"3.2.2 3-byte leads, each followed by a blank", Range(0xE0, 0xEF, " "), 16},
      {"3.2.3 4-byte leads, each followed by a blank", Range(0xF0, 0xF7, " "), 8},
      {"3.2.4 5-byte leads, each followed by a blank", Range(0xF8, 0xFB, " "), 4},
      {"3.2.5 6-byte leads, each followed by a blank", Range(0xFC, 0xFD, " "), 2},
      {"3.3.1 2-byte form, last byte missing (U+0000)", "\xC0", 1},
      {"3.3.2 3-byte form, last byte missing (U+0000)", "\xE0\x80", 2},
      {"3.3.3 4-byte form, last byte missing (U+0000)", "\xF0\x80\x80", 3},
      {"3.3.4 5-byte form, last byte missing (U+0000)", "\xF8\x80\x80\x80", 4},
      {"3.3.5 6-byte form, last byte missing (U+0000)", "\xFC\x80\x80\x80\x80", 5},
      {"3.3.6 2-byte form, last byte missing (U+07FF)", "\xDF", 1},
      {"3.3.7 3-byte form, last byte missing (U+FFFF)", "\xEF\xBF", 1},
      {"3.3.8 4-byte form, last byte missing", "\xF7\xBF\xBF", 3},
      {"3.3.9 5-byte form, last byte missing", "\xFB\xBF\xBF\xBF", 4},
      {"3.3.10 6-byte form, last byte missing", "\xFD\xBF\xBF\xBF\xBF", 5},
      {"3.4 concatenation of 3.3", cut, 29},
      {"3.5.1 fe", "\xFE", 1},
      {"3.5.2 ff", "\xFF", 1},
      {"3.5.3 fe fe ff ff", "\xFE\xFE\xFF\xFF", 4},
      {"4.1.1 overlong slash in 2", "\xC0\xAF", 2},
      {"4.1.2 overlong slash in 3", "\xE0\x80\xAF", 3},
      {"4.1.3 overlong slash in 4", "\xF0\x80\x80\xAF", 4},
      {"4.1.4 overlong slash in 5", "\xF8\x80\x80\x80\xAF", 5},
      {"4.1.5 overlong slash in 6", "\xFC\x80\x80\x80\x80\xAF", 6},
      {"4.2.1 largest overlong in 2", "\xC1\xBF", 2},
      {"4.2.2 largest overlong in 3", "\xE0\x9F\xBF", 3},
      {"4.2.3 largest overlong in 4", "\xF0\x8F\xBF\xBF", 4},
      {"4.2.4 largest overlong in 5", "\xF8\x87\xBF\xBF\xBF", 5},
      {"4.2.5 largest overlong in 6", "\xFC\x83\xBF\xBF\xBF\xBF", 6},
      {"4.3.1 overlong NUL in 2", "\xC0\x80", 2},
      {"4.3.2 overlong NUL in 3", "\xE0\x80\x80", 3},
      {"4.3.3 overlong NUL in 4", "\xF0\x80\x80\x80", 4},
      {"4.3.4 overlong NUL in 5", "\xF8\x80\x80\x80\x80", 5},
      {"4.3.5 overlong NUL in 6", "\xFC\x80\x80\x80\x80\x80", 6},
      {"5.1.1 U+D800", "\xED\xA0\x80", 3},
      {"5.1.2 U+DB7F", "\xED\xAD\xBF", 3},
      {"5.1.3 U+DB80", "\xED\xAE\x80", 3},
      {"5.1.4 U+DBFF", "\xED\xAF\xBF", 3},
      {"5.1.5 U+DC00", "\xED\xB0\x80", 3},
      {"5.1.6 U+DF80", "\xED\xBE\x80", 3},
      {"5.1.7 U+DFFF", "\xED\xBF\xBF", 3},
      {"5.2.1 U+D800 U+DC00", "\xED\xA0\x80\xED\xB0\x80", 6},
      {"5.2.2 U+D800 U+DFFF", "\xED\xA0\x80\xED\xBF\xBF", 6},
      {"5.2.3 U+DB7F U+DC00", "\xED\xAD\xBF\xED\xB0\x80", 6},
      {"5.2.4 U+DB7F U+DFFF", "\xED\xAD\xBF\xED\xBF\xBF", 6},
      {"5.2.5 U+DB80 U+DC00", "\xED\xAE\x80\xED\xB0\x80", 6},
      {"5.2.6 U+DB80 U+DFFF", "\xED\xAE\x80\xED\xBF\xBF", 6},
      {"5.2.7 U+DBFF U+DC00", "\xED\xAF\xBF\xED\xB0\x80", 6},
      {"5.2.8 U+DBFF U+DFFF", "\xED\xAF\xBF\xED\xBF\xBF", 6},
      {"5.3.1 U+FFFE", "\xEF\xBF\xBE", 0},
      {"5.3.2 U+FFFF", "\xEF\xBF\xBF", 0},
      {"5.3.3 U+FDD0", "\xEF\xB7\x90", 0},
      {"5.3.4 U+1FFFE", "\xF0\x9F\xBF\xBE", 0},
  };
  int total = 0;
  for (const Line& line : lines) {
    // As in the file: the bytes between quotes, a bar after them, and so once ahead of 4 more bytes too.
    for (const std::string& framed : {"\"" + line.bytes + "\"|", "\"" + line.bytes + "\"|    tail"}) {
      const Reference r = Decode(framed);
      // The reference is held to the hand-written count before the library is compared with it, so
      // a mistake in the reference is not taken for the right answer.
      EXPECT_EQ(Replacements(r.units), line.replacements) << line.name << " (reference)";
      EXPECT_FALSE(HasLoneSurrogate(r.units)) << line.name;
      for (const auto& [path, units] : EveryDecoding(framed)) {
        EXPECT_EQ(Replacements(units), line.replacements) << line.name << " by " << path;
        EXPECT_FALSE(HasLoneSurrogate(units)) << line.name << " by " << path;
        // The strict check: a path could have the right number of replacements and still put them
        // in the wrong place or lose a quote.
        EXPECT_EQ(units, r.units) << line.name << " by " << path;
      }
      ExpectEveryPathDecodesLikeTheReference(framed, line.name);
    }
    // Added once for each line and not once for each framing, since the joined text below holds
    // each line once.
    total += line.replacements;
  }
  // The whole test as one text: the same count, and no surrogate outside the well-formed pairs.
  std::string all;
  for (const Line& line : lines) all += "\"" + line.bytes + "\"|\n";
  const Units units = Utf8To16(all);
  EXPECT_EQ(Replacements(units), total);
  EXPECT_FALSE(HasLoneSurrogate(units));
  ExpectEveryPathDecodesLikeTheReference(all, "the whole test");
}

// The cases that lost or smuggled text before: nothing after a cut sequence is swallowed.
TEST(Utf8Decoding, CutAndForbiddenFormsKeepTheTextAfterThem) {
  const struct {
    const char* name;
    std::string bytes;
    // Written by hand, so these cases hold even if the reference and the library shared a mistake.
    // FC before abcd gives one U+FFFD and all four letters: the lead does not claim the bytes that
    // its old six-byte form would have had.
    Units units;
  } cases[] = {
      {"cut two-byte form before a blank", "\xC1 x", {0xFFFD, 0x20, 0x78}},
      {"cut two-byte form before a quote", "\xDF\"x", {0xFFFD, 0x22, 0x78}},
      {"overlong slash", "a\xC0\xAF" "b", {0x61, 0xFFFD, 0xFFFD, 0x62}},
      {"overlong NUL", "a\xC0\x80" "b", {0x61, 0xFFFD, 0xFFFD, 0x62}},
      {"lone surrogate", "\xED\xB0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"above 10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"F8 lead", "\xF8\x88\x80\x80\x80" "z", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x7A}},
      {"FC lead", "\xFC" "abcd", {0xFFFD, 0x61, 0x62, 0x63, 0x64}},
      {"cut four-byte form before ASCII", "\xF0\x9F\x98" "abcd", {0xFFFD, 0x61, 0x62, 0x63, 0x64}},
  };
  for (const auto& c : cases) {
    // The library is compared with the hand-written units here and with the reference in the next
    // call, so all three have to agree.
    for (const auto& [path, units] : EveryDecoding(c.bytes)) EXPECT_EQ(units, c.units) << c.name << " by " << path;
    ExpectEveryPathDecodesLikeTheReference(c.bytes, c.name);
  }
}

// Every input of 1 and 2 bytes, and every 3- and 4-byte input over bytes at each boundary of Table 3-7.
TEST(Utf8Decoding, SweepsAgreeWithTheReferenceAndTheValidator) {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(Bytes({a}));
    for (int b = 0; b < 256; ++b) inputs.push_back(Bytes({a, b}));
  }
  // Both sides of each limit are present: 8F and 90 separate the second bytes of F0 and F4, 9F and
  // A0 those of E0 and ED. With 30 values there are 27000 inputs of three bytes and 810000 of
  // four, where all four-byte inputs would be 2^32.
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                       0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFE, 0xFF};
  for (int a : edges)
    for (int b : edges)
      for (int c : edges) {
        inputs.push_back(Bytes({a, b, c}));
        for (int d : edges) inputs.push_back(Bytes({a, b, c, d}));
      }
  int failures = 0;
  for (const std::string& text : inputs) {
    const Reference r = Decode(text);
    const ExactBytes in(text);
    const Units units = Utf8To16(text);
    const char* p = in.begin();
    // The validator must accept exactly the texts in which the reference replaced nothing. The
    // test uses illFormed, as a U+FFFD among the units may also come from valid text.
    const bool wellFormed = uc::IsUTF8(p, text.size()) == 0;
    const bool agrees = units == r.units && wellFormed == (r.illFormed == 0) &&
                        uc::HashV3FromUTF8(in.begin(), text.size(), 0) ==
                            uc::HashV3FromUCS2(r.units.data(), r.units.size(), 0);
    // The counter goes up only when the input disagrees, and only the first ten are printed; the
    // rest still count for the final check.
    if (!agrees && ++failures <= 10) ADD_FAILURE() << "input " << testing::PrintToString(text);
  }
  EXPECT_EQ(failures, 0);
}

// A block and its second view compare equal and hash alike, whatever bytes the block holds.
TEST(Utf8Decoding, BlockAndItsViewHashAlikeForRandomBytes) {
  // The seed is fixed and the sequence of mt19937 is defined by the standard, so each run tests
  // the same texts and a failure can be repeated.
  std::mt19937 random(21);
  // Bytes drawn mostly from the lead and continuation ranges, so that most texts are ill-formed somewhere.
  const int pool[] = {0x41, 0x20, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = 1 + int(random() % 12);
    // One byte in three is any value from 1 to 255, the others come from the pool. Neither source
    // gives a zero, which would end the string early and leave the rest untested.
    for (int i = 0; i < length; ++i) text += static_cast<char>(random() % 3 == 0 ? 1 + random() % 255 : pool[random() % std::size(pool)]);
    const VEKUnicodeString narrow(text.data(), text.size());
    const unsigned short* view = narrow.ConvertToUCChar();
    VEKUnicodeString wide;
    // The wide string is built from the library's own view and not from the reference, so this
    // test is about agreement between the two forms, whatever the decoding gives.
    wide.BuildFromUCChar(view, narrow.GetLengthInChar());
    ASSERT_TRUE(narrow == wide) << testing::PrintToString(text);
    // A fresh string is hashed instead of narrow, whose second view was already asked for above.
    // The hash of a block that still holds only its bytes has to match too.
    ASSERT_EQ(VEKUnicodeString(text.data(), text.size()).ComputeHashKey(), wide.ComputeHashKey())
        << testing::PrintToString(text);
  }
  // The case that hashed apart: its last byte cannot start a character.
  const VEKUnicodeString abc("abc\x80");
  VEKUnicodeString wide;
  // The last byte of abc is a lone continuation and decodes to one U+FFFD, so four bytes stand
  // against four units.
  const unsigned short units[] = {'a', 'b', 'c', 0xFFFD};
  wide.BuildFromUCChar(units, 4);
  EXPECT_EQ(abc.ComputeHashKey(), wide.ComputeHashKey());
}

// Within longer text the conversions and the hash take ASCII a word or a block at a time and check each
// form with one table test: every short form at every position among Latin, CJK and ASCII neighbours
// decodes as the reference does, by the trusting, counted and chunked conversions and the hash.
TEST(Utf8Decoding, FormsInsideLongTextAgreeWithTheReference) {
  // It has characters of every length from 1 to 4 bytes, among them ED 95 9C and E0 A4 B9, whose
  // leads allow only a narrowed range of second bytes. The literal is split before "ber" because b
  // is a hex digit.
  const std::string mixed = "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
                            "text \xC3\xBC" "ber \xF0\x9F\x98\x80 \xED\x95\x9C\xE0\xA4\xB9 status report ";
  std::vector<std::string> forms;
  for (int a = 0x80; a < 256; ++a) forms.push_back(Bytes({a}));
  const int edges[] = {0x20, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                       0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  const int leads[] = {0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF3, 0xF4};
  // With 8 leads these 11 values make 968 forms of three bytes and 10648 of four. With the 128
  // single bytes and 625 pairs that is 12369 forms, each tried for 48 values of cut.
  const int following[] = {0x20, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xF0};
  for (int a : edges)
    for (int b : edges) forms.push_back(Bytes({a, b}));
  for (int a : leads)
    for (int b : following)
      for (int c : following) {
        forms.push_back(Bytes({a, b, c}));
        for (int d : following) forms.push_back(Bytes({a, b, c, d}));
      }
  int failures = 0;
  for (size_t cut = 0; cut < 48; ++cut) {
    // The text before the form ends at a character boundary, so that the form meets each kind of step.
    size_t prefixEnd = cut;
    while (prefixEnd < mixed.size() && (static_cast<unsigned char>(mixed[prefixEnd]) & 0xC0u) == 0x80u) ++prefixEnd;
    // A cut of 4 falls on the A9 of the first accented letter and is moved on to 5, so the form
    // starts right after a whole character.
    const std::string before = mixed.substr(0, prefixEnd);
    for (const std::string& form : forms) {
      // The form occurs twice, after a short start and after the whole mixed text. The last piece
      // uses cut as it is and may end inside a character: with 4 it ends in a lone C3, cut by the
      // end of the text. With a cut of 0 the form itself is last.
      const std::string text = before + form + mixed + form + mixed.substr(0, cut);
      const Reference r = Decode(text);
      const ExactBytes in(text);
      std::vector<unsigned int> points(text.size() + 1);
      points.resize(uc::unchecked::utf8to32(in.begin(), in.end(), points.data()) - points.data());
      // Code points and units are both compared, because the UTF-32 and UTF-16 conversions are
      // separate calls and one could be wrong alone.
      bool agrees = Utf8To16(text) == r.units && points == r.codePoints &&
                    uc::HashV3FromUTF8(in.begin(), text.size(), 5) == uc::HashV3FromUCS2(r.units.data(), r.units.size(), 5);
      // These texts stay below 200 bytes, so 1000 units hold a whole one, while 3 and 17 end
      // chunks at many places inside it. After a first disagreement the remaining rooms are
      // skipped.
      for (unsigned int room : {3u, 17u, 1000u}) {
        agrees = agrees && Chunked(text, room, [](const char*& s, size_t& n, unsigned short* o, unsigned int c) {
                             return uc::ConvertUTF8ToUCS2(s, n, o, c);
                           }) == r.units;
      }
      if (!agrees && ++failures <= 10) ADD_FAILURE() << "form " << testing::PrintToString(form) << " after " << cut;
    }
  }
  EXPECT_EQ(failures, 0);
}
