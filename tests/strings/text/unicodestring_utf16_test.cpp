// VEKUnicodeString from and to UTF-16 units, wide text and BSTR, the size hints, QEL::VUSFrom and
// VEKConvertUcsToStr.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <veksys/bstr.h>
#include <veksys/unicodestring.h>

namespace {

// Checks text going into and out of VEKUnicodeString as UTF-16 units, wide text and BSTR, together
// with the status and sizes reported on the way. The writers are used in two steps: a call with a
// null buffer gives a size hint, and a call with a buffer gives the number of units written. Units
// reads a result back but shows a moved-from string as empty text, so tests of that state look at
// the data pointer itself. Memory handed out belongs to the caller: a BSTR goes back through
// SysFreeString, the text from VEKConvertUcsToStr through operator delete.
const unsigned short* U(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

std::u16string Units(const VEKUnicodeString& s) {
  const unsigned short* p = s;
  if (p == nullptr) return {};
  // The explicit length keeps NULs inside the text, so "x\0y" is compared in all three units.
  return std::u16string(reinterpret_cast<const char16_t*>(p), size_t(s.GetLengthInChar()));
}

VEKUnicodeString MovedFrom() {
  VEKUnicodeString s("gone");
  // The block goes to taken and is released with it on return; s is left with a null data pointer,
  // which the returned string keeps.
  VEKUnicodeString taken(std::move(s));
  return s;  // NOLINT: the moved-from object is the point
}

TEST(UnicodeStringUtf16, BuildersTakeUnitsUpToTheNulOrACount) {
  // Six units for five characters, since U+1F600 takes two. A count of 3 therefore ends just
  // before the pair.
  const char16_t text[] = u"a\u00E9\u4E2D\U0001F600z";
  VEKUnicodeString s;
  EXPECT_EQ(s.BuildFromUCChar(U(text)), 1);
  EXPECT_EQ(Units(s), text);
  EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepUTF16);
  EXPECT_EQ(s.BuildFromUCChar(U(text), 3), 1);
  EXPECT_EQ(Units(s), u"a\u00E9\u4E2D");
  EXPECT_EQ(s.BuildFromUTF16(U(text), 2), 1);
  EXPECT_EQ(Units(s), u"a\u00E9");
  EXPECT_EQ(s.BuildFromWChar(text), 1);
  EXPECT_EQ(Units(s), text);
  EXPECT_EQ(s.BuildFromWChar(text, 1), 1);
  EXPECT_EQ(Units(s), u"a");
  // A count of -1 cast to size_t means up to the NUL, the same as leaving the count out.
  EXPECT_EQ(s.BuildFromWChar(text, static_cast<size_t>(-1)), 1);
  EXPECT_EQ(Units(s), text);
  // A NUL inside a counted text is kept.
  EXPECT_EQ(s.BuildFromWChar(u"x\0y", 3), 1);
  EXPECT_EQ(Units(s), std::u16string(u"x\0y", 3));
}

TEST(UnicodeStringUtf16, EmptyResultsAndTheirStatus) {
  // Nothing to reuse: the static empty string and -1.
  VEKUnicodeString fresh;
  EXPECT_EQ(fresh.BuildFromUCChar(U(u"")), -1);
  EXPECT_TRUE(fresh.IsEmpty());
  EXPECT_EQ(fresh.BuildFromUCChar(nullptr), -1);
  EXPECT_EQ(fresh.BuildFromUCChar(U(u"abc"), 0), -1);
  EXPECT_EQ(fresh.BuildFromUCChar(nullptr, 5), -1);
  EXPECT_EQ(fresh.BuildFromWChar(nullptr), -1);
  EXPECT_EQ(fresh.BuildFromWChar(nullptr, 4), -1);

  // An unshared UTF-16 block is reused, also for no text.
  VEKUnicodeString wide;
  wide.BuildFromUCChar(U(u"abcd"));
  // A zero count gave -1 on the fresh string above and gives 1 here: the status depends on whether
  // the string has a block to reuse, not on the input alone.
  EXPECT_EQ(wide.BuildFromUCChar(U(u""), 0), 1);
  EXPECT_TRUE(wide.IsEmpty());

  // BuildFromUTF16 with no units always empties and reports -1.
  VEKUnicodeString s;
  s.BuildFromUCChar(U(u"abcd"));
  EXPECT_EQ(s.BuildFromUTF16(U(u"abcd"), 0), -1);
  EXPECT_TRUE(s.IsEmpty());
  // Filled again because the previous call emptied it; the null pointer has to be tried on a
  // string that holds text.
  s.BuildFromUCChar(U(u"abcd"));
  EXPECT_EQ(s.BuildFromUTF16(nullptr, 3), -1);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(UnicodeStringUtf16, BuildingReusesAnUnsharedBlockAndLeavesSharersAlone) {
  VEKUnicodeString s;
  s.BuildFromUCChar(U(u"abcdef"));
  const unsigned short* block = s;
  EXPECT_EQ(s.BuildFromUCChar(U(u"xyz")), 1);
  EXPECT_EQ(static_cast<const unsigned short*>(s), block);
  EXPECT_EQ(Units(s), u"xyz");

  // With a second holder the block can't be overwritten, so the next build has to leave it to the
  // sharer.
  const VEKUnicodeString sharer = s;
  EXPECT_EQ(s.BuildFromUCChar(U(u"12")), 1);
  EXPECT_EQ(Units(sharer), u"xyz");
  EXPECT_EQ(Units(s), u"12");

  // Units that lie in the string's own block.
  VEKUnicodeString self;
  self.BuildFromUCChar(U(u"hello"));
  // Source and destination overlap: "ell" sits at units 1 to 3 and moves to unit 0. Releasing or
  // clearing the block before copying would destroy the input.
  EXPECT_EQ(self.BuildFromUCChar(static_cast<const unsigned short*>(self) + 1, 3), 1);
  EXPECT_EQ(Units(self), u"ell");

  // A narrow block is replaced by a UTF-16 one, and the hash follows the new text.
  VEKUnicodeString narrow("abc");
  // Taken before the rebuild, so that a key left over from the old text would show up in the
  // comparison below.
  const unsigned int oldHash = narrow.ComputeHashKey();
  narrow.BuildFromUCChar(U(u"abd"));
  EXPECT_EQ(QEL::GetMainRepEncoding(narrow), QELStringMainRepUTF16);
  EXPECT_NE(narrow.ComputeHashKey(), oldHash);
  // Equal content gives an equal key in either encoding: this compares a UTF-16 string with a
  // narrow one.
  EXPECT_EQ(narrow.ComputeHashKey(), VEKUnicodeString("abd").ComputeHashKey());
}

TEST(UnicodeStringUtf16, MovedFromStringsAreLeftAsTheyAre) {
  // None of the five builders below revives a moved-from string; each returns -1 and the data
  // pointer is still null at the end.
  VEKUnicodeString s = MovedFrom();
  EXPECT_EQ(s.BuildFromUCChar(U(u"a")), -1);
  EXPECT_EQ(s.BuildFromUCChar(U(u"a"), 1), -1);
  EXPECT_EQ(s.BuildFromUTF16(U(u"a"), 1), -1);
  EXPECT_EQ(s.BuildFromWChar(u"a"), -1);
  BSTR b = SysAllocString(u"a");
  EXPECT_EQ(s.BuildFromBSTR(b), -1);
  SysFreeString(b);
  EXPECT_EQ(static_cast<const unsigned short*>(s), nullptr);

  size_t size = 99;
  s.ConvertToUTF16(nullptr, &size);
  EXPECT_EQ(size, 0u);
  // Room for the closing NUL alone.
  EXPECT_EQ(s.ConvertToWChar(nullptr), 1u);
  char16_t out[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(s.ConvertToWChar(out), 0u);
  EXPECT_EQ(out[0], 0);
  BSTR untouched = nullptr;
  s.ConvertToBSTR(&untouched);
  EXPECT_EQ(untouched, nullptr);
}

TEST(UnicodeStringUtf16, SizeHints) {
  const struct {
    size_t units;
    // Rounded up to a multiple of 4, less one, except that an exact multiple stays: 5 gives 7, but
    // 4 gives 4, as 3 would be too small.
    size_t utf16Hint;
    // The next multiple of 4 above the unit count, which leaves a place for the NUL: 3 gives 4, 4
    // gives 8.
    size_t wcharHint;
  } cases[] = {
      {0, 0, 4}, {1, 3, 4}, {3, 3, 4}, {4, 4, 8}, {5, 7, 8}, {7, 7, 8}, {8, 8, 12}, {9, 11, 12},
  };
  for (const auto& c : cases) {
    const std::u16string text(c.units, u'\u4E2D');
    VEKUnicodeString s;
    s.BuildFromWChar(text.c_str());
    size_t hint = 99;
    s.ConvertToUTF16(nullptr, &hint);
    EXPECT_EQ(hint, c.utf16Hint) << c.units;
    EXPECT_EQ(s.ConvertToWChar(nullptr), c.wcharHint) << c.units;
    // The hints are room enough.
    std::vector<unsigned short> buffer(hint + 1, 0xAAAA);
    size_t written = 0;
    s.ConvertToUTF16(buffer.data(), &written);
    EXPECT_EQ(written, c.units);
    EXPECT_EQ(buffer[c.units], 0xAAAA) << "no NUL is written";
    std::vector<char16_t> wide(c.wcharHint, u'x');
    EXPECT_EQ(s.ConvertToWChar(wide.data()), c.units);
    // Built up to the NUL, so this holds only if ConvertToWChar has written one, unlike
    // ConvertToUTF16.
    EXPECT_EQ(std::u16string(wide.data()), text);
  }
  // UTF-8 hints round up to the next multiple of 8, less one.
  const struct {
    const char* text;
    // Counted in bytes, not characters: three characters of 3 bytes make 9, giving 15 just as
    // "abcdefghi" does.
    size_t hint;
  } utf8[] = {{"", 0}, {"a", 7}, {"abcdefg", 7}, {"abcdefgh", 8}, {"abcdefghi", 15}, {"\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD", 15}};
  for (const auto& c : utf8) {
    VEKUnicodeString s;
    s.BuildFromUTF8(c.text, std::strlen(c.text));
    size_t hint = 99;
    s.ConvertToUTF8(nullptr, &hint);
    EXPECT_EQ(hint, c.hint) << c.text;
  }
}

TEST(UnicodeStringUtf16, WritersGiveTheUnitsOfEitherRepresentation) {
  VEKUnicodeString narrow("caf");
  unsigned short units[8] = {};
  size_t n = 0;
  narrow.ConvertToUTF16(units, &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(units), n), u"caf");
  narrow.ConvertToUTF16(units, nullptr);  // a null size reports nothing and does not fail

  VEKUnicodeString wide;
  wide.BuildFromWChar(u"\U0001F600!");
  char16_t out[8] = {};
  EXPECT_EQ(wide.ConvertToWChar(out), 3u);
  EXPECT_EQ(std::u16string(out), u"\U0001F600!");
}

TEST(UnicodeStringUtf16, BstrRoundTrip) {
  const char16_t text[] = u"b\u00E9\U0001F600";
  BSTR b = SysAllocString(text);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(SysStringByteLen(b), 8u);
  uint32_t prefix = 0;
  // The length lies in the four bytes in front of the pointer: 4 units of 2 bytes make 8, without
  // the closing NUL.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 8u) << "the prefix counts bytes";
  EXPECT_EQ(b[4], 0);

  VEKUnicodeString s;
  // Success is 0 here, while the unit builders above return 1.
  EXPECT_EQ(s.BuildFromBSTR(b), 0);
  EXPECT_EQ(Units(s), text);
  SysFreeString(b);

  BSTR out = nullptr;
  s.ConvertToBSTR(&out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(SysStringLen(out), 4u);
  EXPECT_EQ(std::u16string(out, SysStringLen(out)), text);
  SysFreeString(out);
  s.ConvertToBSTR(nullptr);  // refused, not written through

  // A BSTR counts its units, so a NUL inside it is kept.
  BSTR inner = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(s.BuildFromBSTR(inner), 0);
  EXPECT_EQ(Units(s), std::u16string(u"a\0b", 3));
  SysFreeString(inner);

  // An empty BSTR succeeds; a null one empties the string and fails.
  BSTR empty = SysAllocString(u"");
  VEKUnicodeString fresh;
  // Gives 0 even on a fresh string, where BuildFromUCChar reports -1 for empty text.
  EXPECT_EQ(fresh.BuildFromBSTR(empty), 0);
  SysFreeString(empty);
  VEKUnicodeString full("keep");
  BSTR none = nullptr;
  EXPECT_EQ(full.BuildFromBSTR(none), -1);
  EXPECT_TRUE(full.IsEmpty());

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // Without a source text the units are zeroed; two are counted and the third is the NUL.
  BSTR zeroed = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0] | zeroed[1] | zeroed[2], 0);
  SysFreeString(zeroed);
  // 0x80000000 units of 2 bytes are 2^32 bytes, one more than 32 bits can hold. The refusal has to
  // come before any copying, as the source has a single unit.
  EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr) << "the byte count must fit the prefix";
}

TEST(UnicodeStringUtf16, VusFromEveryUnitType) {
  // Starts at a value that is not the expected one, so the 0 must have been written by the call.
  long status = 7;
  EXPECT_EQ(Units(QEL::VUSFrom(U(u"abc"), 2, &status)), u"ab");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Units(QEL::VUSFrom(u"\u4E2Dx", static_cast<size_t>(-1), nullptr)), u"\u4E2Dx");
  // Linux wide text is UTF-32: a code point above U+FFFF becomes a pair.
  status = 7;
  EXPECT_EQ(Units(QEL::VUSFrom(L"a\U0001F600b", static_cast<size_t>(-1), &status)), u"a\U0001F600b");
  EXPECT_EQ(status, 0);
  // The count is in wchar_t elements, not UTF-16 units: two elements become three units.
  EXPECT_EQ(Units(QEL::VUSFrom(L"a\U0001F600b", 2, nullptr)), u"a\U0001F600");
  // The cast chooses the overload; a null text gives an empty string even with a count of 5.
  EXPECT_TRUE(QEL::VUSFrom(static_cast<const wchar_t*>(nullptr), 5, nullptr).IsEmpty());
  EXPECT_TRUE(QEL::VUSFrom(static_cast<const char16_t*>(nullptr), static_cast<size_t>(-1), nullptr).IsEmpty());
  EXPECT_TRUE(QEL::VUSFrom(U(u"abc"), 0, nullptr).IsEmpty());
}

TEST(UnicodeStringUtf16, ConvertUcsToStrRoomForTheLongestCharacters) {
  // Every unit takes 3 UTF-8 bytes: twice the unit count would not hold them.
  const std::u16string text(40, u'\u4E2D');
  char* out = nullptr;
  // A count of 0 means up to the NUL. The result needs 40 * 3 = 120 bytes plus the NUL, where
  // twice the unit count would give 80.
  ASSERT_EQ(VEKConvertUcsToStr(U(text.c_str()), &out, 0), S_OK);
  ASSERT_NE(out, nullptr);
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "\xE4\xB8\xAD";
  EXPECT_EQ(std::string(out), expected);
  ::operator delete(out);

  ASSERT_EQ(VEKConvertUcsToStr(U(u"abcdef"), &out, 3), S_OK);
  EXPECT_STREQ(out, "abc");
  ::operator delete(out);

  // A null text still yields an allocated empty string, which has to be released like the others.
  ASSERT_EQ(VEKConvertUcsToStr(nullptr, &out, 0), S_OK);
  EXPECT_STREQ(out, "");
  ::operator delete(out);
  EXPECT_EQ(VEKConvertUcsToStr(U(u"a"), nullptr, 1), E_FAIL);
}

}  // namespace
