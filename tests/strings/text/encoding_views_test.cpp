// The encoding views of strings and narrow text, the small-buffer store, the character iterators
// and UTF-8 stream output, in the UTF-8 environment.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include <veksys/encodingviews.h>
#include <veksys/unicodestring.h>

#include "tests/strings/text/character_walk.h"

namespace {

using QEL::internal::OptimizedBuffer;
using QEL::UCS::internal::_GetStringAs;

// The unit count is passed along, so nothing depends on a terminator and unpaired surrogates can
// go in. The string comes out with UTF-16 as its main representation, which the tests below rely
// on to get a string without a narrow view.
VEKUnicodeString Wide(const std::u16string& units) {
  VEKUnicodeString s;
  s.BuildFromWChar(units.data(), units.size());
  return s;
}

// Tests the address against the bytes of the buffer object itself. Inline storage is part of the
// object, so a pointer into it passes, while a heap block lies elsewhere and fails.
template <class T, size_t N>
bool InBuffer(const void* p, const OptimizedBuffer<T, N>& buffer) {
  const char* c = static_cast<const char*>(p);
  const char* b = reinterpret_cast<const char*>(&buffer);
  return c >= b && c < b + sizeof buffer;
}

TEST(OptimizedBuffer, InlineUpToItsCountThenTheHeap) {
  OptimizedBuffer<char, 32> buffer;
  EXPECT_EQ(buffer.Reserve(0), nullptr);
  EXPECT_EQ(buffer.Data(), nullptr) << "a zero reserve changes nothing";
  // 32 elements is the largest count that still fits inline; 33 below is the first that has to go
  // to the heap.
  char* small = buffer.Reserve(32);
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_TRUE(InBuffer(small, buffer));
  EXPECT_EQ(buffer.Size(), 32u);
  char* big = buffer.Reserve(33);
  EXPECT_FALSE(buffer.IsInline());
  EXPECT_FALSE(InBuffer(big, buffer));
  // Filling the whole reservation makes a block shorter than the count it reports visible to a
  // memory checker.
  std::memset(big, 'x', 33);
  big = buffer.Reserve(4000);  // the heap block grows
  std::memset(big, 'y', 4000);
  EXPECT_EQ(buffer.Size(), 4000u);
  // A zero reserve returns null but keeps the current block, so the return value cannot stand in
  // for Data().
  EXPECT_EQ(buffer.Reserve(0), nullptr);
  EXPECT_EQ(buffer.Data(), big);
  EXPECT_EQ(buffer.Reserve(5), small) << "back to the inline storage, the heap block freed";
  EXPECT_EQ(buffer.Size(), 5u);

  // Sixteen 2-byte units or eight 4-byte code points both come to 32 inline bytes, and the
  // remaining 16 bytes are the buffer's own fields.
  static_assert(sizeof(OptimizedBuffer<unsigned short, 16>) == 32 + 16);
  static_assert(sizeof(OptimizedBuffer<unsigned int, 8>) == 32 + 16);
  using Huge = OptimizedBuffer<unsigned int, 8>;
  // At four bytes an element the byte count no longer fits in size_t. The call has to throw rather
  // than return a block of a wrapped size.
  EXPECT_THROW(Huge().Reserve(SIZE_MAX / 2), std::bad_alloc);
}

TEST(EncodingViews, Utf8ViewOfANarrowStringIsTheStringItself) {
  const VEKUnicodeString s("caf\xC3\xA9");
  OptimizedBuffer<char, 32> buffer;
  const char* text = nullptr;
  // The odd start value shows that the call really writes the length. It counts bytes, so the
  // two-byte last character makes it 5, not 4.
  unsigned int length = 99;
  _GetStringAs(text, length, s, buffer);
  EXPECT_EQ(text, s.ConvertToChar());
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(buffer.Data(), nullptr);

  // A UTF-16 string whose narrow view is built: the view, no copy.
  const VEKUnicodeString wide = Wide(u"\u4E2D");
  // ConvertToChar() builds the narrow view and keeps it in the string, so it must run before
  // _GetStringAs. Without it the text would be converted into the buffer and Data() would not be
  // null.
  const char* view = wide.ConvertToChar();
  _GetStringAs(text, length, wide, buffer);
  EXPECT_EQ(text, view);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer.Data(), nullptr);
}

// The reservation is four bytes for each UTF-16 unit plus one for the NUL: 7 * 4 + 1 = 29 fits in
// 32, 8 * 4 + 1 = 33 does not. The unit count decides, not the bytes written, so four surrogate
// pairs go to the heap although their UTF-8 takes only 16 bytes.
TEST(EncodingViews, Utf8ViewOfUtf16StaysInlineUpToSevenUnits) {
  const struct {
    std::u16string units;
    uint64_t reserved;
    bool inlined;
    std::string utf8;
  } cases[] = {
      {u"abcdefg", 29, true, "abcdefg"},
      {u"abcdefgh", 33, false, "abcdefgh"},
      {u"\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D", 29, true,
       "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD"},
      {u"\U0001F600\U0001F600\U0001F600\U0001F600", 33, false,
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    const VEKUnicodeString s = Wide(c.units);
    OptimizedBuffer<char, 32> buffer;
    const char* text = nullptr;
    unsigned int length = 0;
    _GetStringAs(text, length, s, buffer);
    // Size() gives the reserved count, not the length of the text; the seven three-byte characters
    // reserve 29 but fill 21 and a NUL.
    EXPECT_EQ(buffer.Size(), c.reserved) << c.utf8;
    EXPECT_EQ(InBuffer(text, buffer), c.inlined) << c.utf8;
    EXPECT_EQ(text, buffer.Data());
    EXPECT_EQ(std::string(text), c.utf8);
    EXPECT_EQ(length, c.utf8.size());
    EXPECT_FALSE(QEL::internal::IsSecondViewAvailable(s)) << "the view is not built on the way";
  }
}

TEST(EncodingViews, Utf16AndUtf32Views) {
  // The literal is split because a hexadecimal escape takes every hex digit that follows, so
  // "\x80b" would be read as one escape. The text is 6 bytes, 4 UTF-16 units and 3 code points.
  const VEKUnicodeString narrow("a\xF0\x9F\x98\x80" "b");
  OptimizedBuffer<unsigned short, 16> units16;
  const unsigned short* units = nullptr;
  unsigned int length = 0;
  _GetStringAs(units, length, narrow, units16);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(units, narrow.ConvertToUCChar());
  EXPECT_EQ(units16.Data(), nullptr) << "the UTF-16 view never copies";

  // A narrow string without its UTF-16 view decodes its UTF-8 bytes.
  const VEKUnicodeString fresh("a\xF0\x9F\x98\x80" "b");
  // Eight elements fit inline. The reservation follows the source bytes, 6 + 1 = 7, so this case
  // stays inline though only four elements are written.
  OptimizedBuffer<unsigned int, 8> cps;
  const unsigned int* codePoints = nullptr;
  _GetStringAs(codePoints, length, fresh, cps);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(codePoints[0], 'a');
  EXPECT_EQ(codePoints[1], 0x1F600u) << "one element for the pair";
  EXPECT_EQ(codePoints[2], 'b');
  EXPECT_EQ(codePoints[3], 0u);
  EXPECT_EQ(cps.Size(), 7u) << "source bytes + 1";
  EXPECT_FALSE(QEL::internal::IsSecondViewAvailable(fresh));

  // The pair and six letters are 8 units, so 9 elements are reserved and the buffer used inline
  // above moves to the heap. The result is 7 code points with a zero after them.
  const VEKUnicodeString wide = Wide(u"\U0001F600xyzuvw");
  _GetStringAs(codePoints, length, wide, cps);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(codePoints[0], 0x1F600u);
  EXPECT_EQ(codePoints[7], 0u);
  EXPECT_EQ(cps.Size(), 9u) << "source units + 1";
  EXPECT_FALSE(cps.IsInline());
}

TEST(EncodingViews, EmptyAndMovedFromStringsGiveEmptyViews) {
  VEKUnicodeString source("x");
  VEKUnicodeString taken(std::move(source));
  for (VEKUnicodeString* s : {&source, &taken}) {
    // The first pass sees the moved-from string and the second a string emptied by Reset(); both
    // must give a non-null pointer to a terminator.
    if (s == &taken) taken.Reset();
    OptimizedBuffer<char, 32> b8;
    OptimizedBuffer<unsigned short, 16> b16;
    OptimizedBuffer<unsigned int, 8> b32;
    const char* text = nullptr;
    const unsigned short* units = nullptr;
    const unsigned int* cps = nullptr;
    // The length is set to 9 before each call, so a zero left by the previous call cannot pass for
    // a result.
    unsigned int length = 9;
    _GetStringAs(text, length, *s, b8);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(length, 0u);
    length = 9;
    _GetStringAs(units, length, *s, b16);
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(length, 0u);
    length = 9;
    _GetStringAs(cps, length, *s, b32);
    ASSERT_NE(cps, nullptr);
    EXPECT_EQ(cps[0], 0u);
    EXPECT_EQ(length, 0u);
  }
}

TEST(EncodingViews, NarrowTextViews) {
  const char text[] = "\xC3\xA9t\xF0\x9F\x98\x80";
  // The length goes in as the byte count of the text and comes out as the element count of the
  // view, so it has to be set again before each conversion. Here it is 2 + 1 + 4 = 7 bytes without
  // the NUL.
  size_t length = sizeof text - 1;
  OptimizedBuffer<char, 32> b8;
  EXPECT_EQ(_GetStringAs(text, length, b8), text) << "UTF-8 text is its own UTF-8 view";
  EXPECT_EQ(length, sizeof text - 1);

  length = sizeof text - 1;
  OptimizedBuffer<unsigned short, 16> b16;
  const unsigned short* units = _GetStringAs(text, length, b16);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(units[0], 0xE9);
  EXPECT_EQ(units[2], 0xD83D);
  EXPECT_EQ(units[4], 0);
  // One element is reserved for each source byte plus the terminator, 8 in all, while the four
  // units and their NUL use only five.
  EXPECT_EQ(b16.Size(), sizeof text);

  length = sizeof text - 1;
  OptimizedBuffer<unsigned int, 8> b32;
  const unsigned int* cps = _GetStringAs(text, length, b32);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(cps[2], 0x1F600u);
  EXPECT_EQ(cps[3], 0u);

  // Null text counts as empty whatever length comes with it: the view is terminated and the length
  // is reset to 0.
  length = 5;
  EXPECT_EQ(_GetStringAs(nullptr, length, b16)[0], 0);
  EXPECT_EQ(length, 0u);
}

TEST(EncodingViews, LazyViewsComputeOnceAndKeep) {
  const VEKUnicodeString wide = Wide(u"\u00E9t\u00E9 long enough for the heap");
  LazyCharView view(wide);
  const char* first = view.Get();
  EXPECT_STREQ(first, "\xC3\xA9t\xC3\xA9 long enough for the heap");
  // The second call must return the same pointer, so text obtained earlier from the view is still
  // the current one.
  EXPECT_EQ(view.Get(), first);
  EXPECT_EQ(view.GetLength(), std::strlen(first));

  LazyUCCharView units(wide);
  // UTF-16 is already the main representation, so the lazy view hands out the string's own units.
  // Its length counts units, 28 here, where the narrow view has 30 bytes.
  EXPECT_EQ(units.Get(), wide.ConvertToUCChar());
  EXPECT_EQ(units.GetLength(), 28u);

  const VEKUnicodeString narrow("plain");
  LazyCharView direct(narrow);
  EXPECT_EQ(direct.Get(), narrow.ConvertToChar());
}

// The iterators are untyped pointers with a type beside them. The caller must cast both to the
// reported unit before subtracting: four bytes for the narrow text, three 16-bit units for the
// wide one.
TEST(CharacterIterators, BeginAndEndFollowTheMainRepresentation) {
  const void* begin = nullptr;
  const void* end = nullptr;
  QEL::internal::SType type{};
  const VEKUnicodeString narrow("ab\xC3\xA9");
  QEL::internal::_GetIteratorBegin(narrow, begin, type);
  EXPECT_EQ(type, QEL::internal::STypeNarrow);
  EXPECT_EQ(begin, narrow.ConvertToChar());
  QEL::internal::_GetIteratorEnd(narrow, end, type);
  EXPECT_EQ(static_cast<const char*>(end) - static_cast<const char*>(begin), 4);

  const VEKUnicodeString wide = Wide(u"a\U0001F600");
  QEL::internal::_GetIteratorBegin(wide, begin, type);
  EXPECT_EQ(type, QEL::internal::STypeUTF16);
  QEL::internal::_GetIteratorEnd(wide, end, type);
  EXPECT_EQ(static_cast<const unsigned short*>(end) - static_cast<const unsigned short*>(begin), 3);

  // A moved-from string still gives a readable NUL as begin, equal to end, so a loop from begin to
  // end takes no step.
  VEKUnicodeString source("x");
  VEKUnicodeString taken(std::move(source));
  QEL::internal::_GetIteratorBegin(source, begin, type);
  QEL::internal::_GetIteratorEnd(source, end, type);
  EXPECT_EQ(type, QEL::internal::STypeNarrow);
  EXPECT_EQ(begin, end);
  EXPECT_EQ(*static_cast<const char*>(begin), 0);
}

// An unpaired surrogate is one step and keeps its value. Its UTF-8 form is the plain three-byte
// pattern, so 0xD83D becomes ED A0 BD and is not replaced by U+FFFD.
TEST(CharacterIterators, Utf16Steps) {
  const struct {
    std::u16string text;
    unsigned int codePoint;
    long long taken;
    std::string utf8;
  } cases[] = {
      {u"\u00E9x", 0xE9, 1, "\xC3\xA9"},
      {u"\U0001F600x", 0x1F600, 2, "\xF0\x9F\x98\x80"},
      {u"a", 'a', 1, "a"},
      {std::u16string(1, char16_t(0xD83D)), 0xD83D, 1, "\xED\xA0\xBD"},           // lone high before the NUL
      {std::u16string(u"\xD83D" u"A"), 0xD83D, 1, "\xED\xA0\xBD"},                // not followed by a low surrogate
      {std::u16string(1, char16_t(0xDE00)), 0xDE00, 1, "\xED\xB8\x80"},           // lone low
  };
  for (const auto& c : cases) {
    // c_str() guarantees a NUL unit after the text, which is what a high surrogate in last place
    // is checked against. The calls leave p where it is, so all three overloads read the same
    // character.
    const unsigned short* p = reinterpret_cast<const unsigned short*>(c.text.c_str());
    unsigned int codePoint = 0;
    EXPECT_EQ(QEL::internal::_GetNext(codePoint, p), c.taken);
    EXPECT_EQ(codePoint, c.codePoint);
    // Room for a surrogate pair and its NUL. The filler would show up in the comparison if the
    // terminator were not written straight after the last unit.
    unsigned short units[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    EXPECT_EQ(QEL::internal::_GetNext(units, p), c.taken);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(units)), c.text.substr(0, size_t(c.taken)));
    char bytes[5];
    // Four bytes is the longest UTF-8 sequence and the fifth is for the NUL; the '#' filler
    // reveals a missing terminator.
    std::memset(bytes, '#', sizeof bytes);
    EXPECT_EQ(QEL::internal::_GetNext(bytes, p), c.taken);
    EXPECT_EQ(std::string(bytes), c.utf8);
  }
}

TEST(CharacterIterators, Utf8StepsStopAtTheNul) {
  // A maximal ill-formed subpart is one step and comes out as U+FFFD.
  const std::string kReplacement = "\xEF\xBF\xBD";
  // A cut sequence such as E4 B8 is a valid beginning, so both bytes go in one step. C0 can never
  // start a sequence, so C0 AF gives up only its first byte.
  const struct {
    std::string text;  // the NUL after it ends the text
    long long taken;
    std::string out;
  } cases[] = {
      {"a", 1, "a"},
      {"\xC3\xA9", 2, "\xC3\xA9"},
      {"\xE4\xB8\xAD", 3, "\xE4\xB8\xAD"},
      {"\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
      {"\x80z", 1, kReplacement},
      {"\xF8z", 1, kReplacement},
      {"\xC0\xAF", 1, kReplacement},
      {"\xE4\xB8", 2, kReplacement},  // cut by the NUL
      {"\xF0", 1, kReplacement},
      {"\xC3", 1, kReplacement},
      {std::string("\0", 1), 1, ""},
  };
  for (const auto& c : cases) {
    // The text sits at the very end of its allocation, so a read past the NUL is caught.
    const std::string copy = c.text + (c.text.empty() || c.text.back() != 0 ? std::string("\0", 1) : "");
    char* exact = new char[copy.size()];
    std::memcpy(exact, copy.data(), copy.size());
    char out[5];
    EXPECT_EQ(QEL::internal::_GetNext(out, exact), c.taken);
    EXPECT_EQ(std::string(out), c.out);
    delete[] exact;
  }
}

TEST(CharacterIterators, WalkingAStringEndsExactlyAtItsEnd) {
  // The cut sequence at the end of the narrow text is one step, as it is one U+FFFD.
  const struct {
    VEKUnicodeString s;
    // The first text steps over 'a', the two-byte character and the cut sequence. In the second,
    // C0 and 80 are separate steps between the letters. In the third, the pair is one step and the
    // lone surrogate another.
    int steps;
  } cases[] = {{VEKUnicodeString("a\xC3\xA9\xE4\xB8"), 3}, {VEKUnicodeString("a\xC0\x80z"), 4}, {Wide(u"x\U0001F600\xD83D"), 3}};
  for (const auto& c : cases) {
    const vek::test::CharacterWalk walk = vek::test::WalkCharacters(c.s);
    EXPECT_TRUE(walk.endedAtEnd);
    EXPECT_EQ(walk.steps, c.steps);
  }
}

// The return value is the number of bytes consumed, whatever the output type. It must not be 0
// even for bytes that do not convert, or a loop adding it to its pointer would never end.
TEST(CharacterIterators, MbcsStepsInUtf8AlwaysAdvance) {
  unsigned int cp = 0;
  EXPECT_EQ(QEL::internal::_GetNextMbcs(cp, "\xE4\xB8\xAD"), 3);
  EXPECT_EQ(cp, 0x4E2Du);
  char out[5];
  EXPECT_EQ(QEL::internal::_GetNextMbcs(out, "\xC3\xA9z"), 2);
  EXPECT_STREQ(out, "\xC3\xA9");
  unsigned short units[3];
  EXPECT_EQ(QEL::internal::_GetNextMbcs(units, "\xF0\x9F\x98\x80"), 4);
  EXPECT_EQ(units[0], 0xD83D);
  EXPECT_EQ(units[1], 0xDE00);
  EXPECT_EQ(units[2], 0);
  // Bytes the converter does not take still move the walk on by one.
  EXPECT_EQ(QEL::internal::_GetNextMbcs(cp, "\xFF"), 1);
  EXPECT_EQ(QEL::internal::_GetNextMbcs(cp, "\xE4\xB8"), 2);
  EXPECT_EQ(cp, 0xFFFDu);
  EXPECT_EQ(QEL::internal::_GetNextMbcs(out, "\x80"), 1);
  EXPECT_EQ(QEL::internal::_GetNextMbcs(units, "\xC3"), 1);
}

TEST(StreamInsertUTF8, CharactersAndStrings) {
  // The stream is never cleared, so each expectation covers everything written so far and also
  // shows that an insertion adds nothing extra.
  std::ostringstream out;
  QEL::UCS::internal::StreamInsertUTF8(out, VEKUnicodeChar::BuildFromUCChar32(0x4E2D));
  EXPECT_EQ(out.str(), "\xE4\xB8\xAD");
  QEL::UCS::internal::StreamInsertUTF8(out, VEKUnicodeChar::BuildFromUCChar32(0));
  EXPECT_EQ(out.str(), "\xE4\xB8\xAD") << "U+0000 writes nothing";
  QEL::UCS::internal::StreamInsertUTF8(out, VEKUnicodeChar::BuildFromUCChar32(0x1F600));
  QEL::UCS::internal::StreamInsertUTF8(out, Wide(u"-\u4E2D"));
  QEL::UCS::internal::StreamInsertUTF8(out, VEKUnicodeString("!"));
  EXPECT_EQ(out.str(), "\xE4\xB8\xAD\xF0\x9F\x98\x80-\xE4\xB8\xAD!");
}

}  // namespace

#include "tests/support/probe.h"

namespace {

TEST(EncodingViewsCodePages, ViewsAndStepsConvertThroughTheCodePage) {
  for (const char* page : {"1252", "932"}) {
    // Each page runs in a process of its own, so the code page chosen there does not reach the
    // UTF-8 tests in this program.
    const vek::test::ProbeResult r = vek::test::RunProbe("encoding_views_probe", {page});
    EXPECT_EQ(r.exitCode, 0) << page << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "ok\n") << page;
  }
}

}  // namespace
