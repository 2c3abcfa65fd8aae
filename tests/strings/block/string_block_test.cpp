// The string block under VEKUnicodeString: sizes and growth, the static empty representation,
// recycling, second views, the cached hash and block appends.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <veksys/ucalgorithm.h>
#include <veksys/unicodestring.h>

#include "platform/system/heap.h"
#include "strings/block/string_access.h"
#include "strings/block/string_block.h"
#include "strings/block/string_pool.h"

namespace {

using vek::strings::Rep;
using vek::strings::RepOf;

Rep* BlockOf(const VEKUnicodeString& s) { return RepOf(QELStringRepAccess::Data(s)); }

VEKUnicodeString Narrow(size_t n) { return VEKUnicodeString(std::string(n, 'x').c_str()); }
VEKUnicodeString Wide(size_t n) { return VEKUnicodeString(VEKUnicodeChar('y'), n); }
// A UTF-16 string of ASCII text.
VEKUnicodeString WideText(const char* text) {
  VEKUnicodeString s;
  for (const char* p = text; *p != 0; ++p) s += VEKUnicodeChar(*p);
  return s;
}

bool PoolingAllowed() { return vek::strings::IsStringPoolAllowed(); }

TEST(StringBlock, CapacityFollowsTheRoundedBlockSize) {
  struct Case {
    bool wide;
    size_t length;
    uint32_t capacity;  // units, counting the NUL slot
    int poolClass;      // -1: too big for the pool
  };
  const Case cases[] = {
      {false, 1, 6, 3},    {false, 5, 6, 3},   {false, 6, 14, 4},    {false, 69, 70, 11},
      {false, 70, 78, -1}, {true, 1, 3, 3},    {true, 2, 3, 3},    {true, 3, 7, 4},      {true, 34, 35, 11},
      {true, 35, 39, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide ? "wide " : "narrow ") << c.length);
    QELStringPoolFlush();
    {
      VEKUnicodeString s = c.wide ? Wide(c.length) : Narrow(c.length);
      ASSERT_EQ(QEL::GetMainRepEncoding(s), c.wide ? QELStringMainRepUTF16 : QELStringMainRepNarrow);
      EXPECT_EQ(BlockOf(s)->length, int32_t(c.length));
      EXPECT_EQ(BlockOf(s)->capacity, c.capacity);
    }
    if (!PoolingAllowed()) continue;
    // The released block lands in its size class, or goes back to the heap.
    for (int k = 0; k < vek::strings::kPoolClassCount; ++k)
      EXPECT_EQ(vek::strings::PoolClassCountForTest(k), k == c.poolClass ? 1u : 0u) << "class " << k;
  }
}

TEST(StringBlock, RecycledBlockIsReusedOnTheSameThread) {
  if (!PoolingAllowed()) GTEST_SKIP() << "pooling is switched off in this process";
  QELStringPoolFlush();
  const void* first = nullptr;
  {
    VEKUnicodeString s = Narrow(69);
    first = BlockOf(s);
  }
  VEKUnicodeString again = Narrow(62);  // same 96-byte class
  EXPECT_EQ(static_cast<const void*>(BlockOf(again)), first);
  EXPECT_EQ(vek::strings::PoolClassCountForTest(11), 0u);
}

// A growing append within the pool's sizes takes the new block from the pool and gives the old one
// back to it, in either encoding; with a second view, or shared, it still makes the same text.
TEST(StringBlock, GrowingAppendTradesBlocksWithThePool) {
  if (!PoolingAllowed()) GTEST_SKIP() << "pooling is switched off in this process";
  struct Case {
    bool wide;
    size_t start, added;  // the start's block is class 3 (32 bytes), the grown one class 4 (40)
  };
  for (const Case c : {Case{false, 5, 8}, Case{true, 2, 4}}) {
    SCOPED_TRACE(c.wide ? "wide" : "narrow");
    for (const char* form : {"plain", "viewed", "shared"}) {
      SCOPED_TRACE(form);
      QELStringPoolFlush();
      const VEKUnicodeString piece = c.wide ? Wide(c.added) : Narrow(c.added);
      const void* recycled = nullptr;
      {
        VEKUnicodeString spare = c.wide ? Wide(c.start + c.added) : Narrow(c.start + c.added);
        recycled = BlockOf(spare);
      }
      ASSERT_EQ(vek::strings::PoolClassCountForTest(4), 1u);
      VEKUnicodeString s = c.wide ? Wide(c.start) : Narrow(c.start);
      ASSERT_EQ(vek::strings::PoolClassCountForTest(3), 0u);
      if (std::string(form) == "viewed") {
        if (c.wide)
          (void)static_cast<const char*>(s);
        else
          (void)static_cast<const unsigned short*>(s);
        ASSERT_NE(BlockOf(s)->secondView.load(), nullptr);
      }
      const VEKUnicodeString other = std::string(form) == "shared" ? s : VEKUnicodeString();
      s += piece;
      EXPECT_EQ(static_cast<const void*>(BlockOf(s)), recycled);
      EXPECT_EQ(BlockOf(s)->length, int(c.start + c.added));
      EXPECT_EQ(BlockOf(s)->secondView.load(), nullptr);
      EXPECT_EQ(vek::strings::PoolClassCountForTest(4), 0u);
      EXPECT_EQ(vek::strings::PoolClassCountForTest(3), std::string(form) == "shared" ? 0u : 1u);
      const std::u16string expected = std::u16string(c.start + c.added, c.wide ? u'y' : u'x');
      const unsigned short* units = s;
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units)), expected);
      if (std::string(form) == "shared") {
        EXPECT_EQ(BlockOf(other)->length, int(c.start));
        EXPECT_EQ(BlockOf(other)->refCount.load(), 1);
      }
    }
  }
}

TEST(StringBlock, ClassKeepsAtMost256Blocks) {
  if (!PoolingAllowed()) GTEST_SKIP() << "pooling is switched off in this process";
  QELStringPoolFlush();
  {
    std::vector<VEKUnicodeString> live;
    for (int i = 0; i < 257; ++i) live.push_back(Narrow(69));
  }
  EXPECT_EQ(vek::strings::PoolClassCountForTest(11), 256u);
  EXPECT_EQ(QELStringPoolFlush(), 1);
  EXPECT_EQ(vek::strings::PoolClassCountForTest(11), 0u);
}

TEST(StringBlock, EmptyStringsShareTheStaticRepresentation) {
  const VEKUnicodeString defaulted;
  const char* empty = QELStringRepAccess::Data(defaulted);
  const VEKUnicodeString built[] = {VEKUnicodeString(""), VEKUnicodeString(nullptr),
                                    VEKUnicodeString("abc", size_t(0)), VEKUnicodeString(VEKUnicodeChar(), 5),
                                    VEKUnicodeString(Narrow(3), 0), VEKUnicodeString("ab") + ""};
  for (const VEKUnicodeString& s : built) {
    if (s.IsEmpty()) {
      EXPECT_EQ(QELStringRepAccess::Data(s), empty);
    }
  }
  // Copies and releases never touch its count.
  {
    std::vector<VEKUnicodeString> copies(10, defaulted);
  }
  EXPECT_EQ(BlockOf(defaulted)->refCount.load(), 1);
  EXPECT_EQ(BlockOf(defaulted)->capacity, 0u);
  EXPECT_EQ(static_cast<const char*>(defaulted), std::string(""));
  EXPECT_EQ(static_cast<const unsigned short*>(defaulted)[0], 0);
}

TEST(StringBlock, TooLongRepetitionGivesTheEmptyString) {
  const VEKUnicodeString s(VEKUnicodeString("ab"), size_t(INT_MAX));
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(QELStringRepAccess::Data(s), QELStringRepAccess::Data(VEKUnicodeString()));
}

TEST(StringBlock, AppendGrowsByHalfTheCapacity) {
  struct Case {
    size_t start;
    size_t added;
    uint32_t capacity;
  };
  const Case cases[] = {
      {65, 4, 70},   // 69 fits: stays in place
      {69, 1, 110},  // 70 does not fit 70 (NUL slot): max(70, 105) -> 105 + 27 = 132 -> 136 bytes
      {5, 100, 110}, // needs 105: more than 1.5 x 6
  };
  for (const Case& c : cases) {
    VEKUnicodeString s = Narrow(c.start);
    const Rep* before = BlockOf(s);
    s += Narrow(c.added);
    EXPECT_EQ(s.GetLengthInChar(), int(c.start + c.added));
    EXPECT_EQ(BlockOf(s)->capacity, c.capacity) << c.start << "+" << c.added;
    if (c.capacity == 70) {
      EXPECT_EQ(BlockOf(s), before);
    }
  }
}

// Pieces of every length from 1 to 40 appended until the text passes 4 KiB, in both encodings:
// each step keeps the text, and the capacity follows the growth rule whether the block stays,
// moves to a new block or grows on the heap.
TEST(StringBlock, AppendsOfEveryLengthKeepTheTextAndTheGrowthRule) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    VEKUnicodeString s;
    std::u16string expected;
    int step = 0;
    while (expected.size() * (wide ? 2 : 1) < 4200) {
      const size_t m = 1 + size_t(step) % 40;
      std::string piece;
      for (size_t i = 0; i < m; ++i) piece += char('a' + (step + i) % 26);
      const VEKUnicodeString add = wide ? WideText(piece.c_str()) : VEKUnicodeString(piece.c_str());
      const uint32_t capacity = BlockOf(s)->capacity;
      const int64_t needed = int64_t(expected.size() + m);
      s += add;
      expected.append(piece.begin(), piece.end());
      ASSERT_EQ(QEL::GetMainRepEncoding(s), wide ? QELStringMainRepUTF16 : QELStringMainRepNarrow);
      ASSERT_EQ(BlockOf(s)->length, int(expected.size())) << step;
      const int64_t units = needed + 1 > int64_t(capacity) ? std::max<int64_t>(needed, int64_t(capacity) * 3 / 2) : -1;
      if (units < 0) {
        ASSERT_EQ(BlockOf(s)->capacity, capacity) << step;
      } else {
        const size_t bytes = ((wide ? 2 * size_t(units) + 28 : size_t(units) + 27) + 7) & ~size_t{7};
        ASSERT_EQ(BlockOf(s)->capacity, uint32_t(wide ? (bytes - 26) / 2 : bytes - 26)) << step;
      }
      // The block's own units: building a second view would send the next append the general way.
      Rep* block = BlockOf(s);
      if (wide) {
        const char16_t* units16 = reinterpret_cast<const char16_t*>(vek::strings::WideChars(block));
        ASSERT_EQ(std::u16string(units16, size_t(block->length) + 1), expected + u'\0') << step;
      } else {
        const char* units8 = vek::strings::NarrowChars(block);
        ASSERT_EQ(std::string(units8, size_t(block->length) + 1),
                  std::string(expected.begin(), expected.end()) + '\0') << step;
      }
      ASSERT_EQ(BlockOf(s)->secondView.load(), nullptr);
      ++step;
    }
  }
}

// Strings built by short appends, in both encodings: a growth of a block past the pool stays in
// that block exactly when the heap's true size of the block holds the grown size (the growing
// append takes its heap blocks with room for the growth after), and the capacity, the text and
// where the block goes when released are what a new block would give.
TEST(StringBlock, GrowthPastThePoolStaysInTheBlockWhenItsTrueSizeHoldsIt) {
  struct Case {
    bool wide;
    size_t piece;  // units a step
  };
  const Case cases[] = {{false, 4}, {false, 1}, {false, 13}, {true, 4}, {true, 1}, {true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide ? "wide " : "narrow ") << c.piece);
    QELStringPoolFlush();
    const std::string text(c.piece, 'p');
    const VEKUnicodeString piece = c.wide ? WideText(text.c_str()) : VEKUnicodeString(text.c_str());
    const size_t width = c.wide ? 2 : 1;
    int stayed = 0, moved = 0;
    {
      VEKUnicodeString s;
      size_t length = 0;
      while ((length + c.piece) * width < 1000) {
        Rep* before = BlockOf(s);
        const uint32_t capacity = before->capacity;
        const size_t oldBytes = 26 + size_t(capacity) * width;
        const size_t usable = oldBytes > 96 ? vek::platform::HeapBlockUsableSize(before) : 0;
        s += piece;
        length += c.piece;
        Rep* after = BlockOf(s);
        ASSERT_EQ(after->length, int(length));
        if (length + 1 > capacity) {
          const size_t units = std::max<size_t>(length, size_t(capacity) * 3 / 2);
          const size_t bytes = ((units * width + 26 + width) + 7) & ~size_t{7};
          ASSERT_EQ(after->capacity, uint32_t((bytes - 26) / width)) << length;
          if (usable >= bytes) {
            ASSERT_EQ(after, before) << length;
            ++stayed;
          } else {
            ASSERT_NE(after, before) << length;
            if (bytes > 96) {
              ASSERT_GE(vek::platform::HeapBlockUsableSize(after), bytes) << length;
            }
            ++moved;
          }
        } else {
          ASSERT_EQ(after, before) << length;
        }
        const char* units = vek::strings::CharsOf(after);
        for (size_t i = 0; i <= length; ++i) {
          const unsigned unit = c.wide ? reinterpret_cast<const unsigned short*>(units)[i] : (unsigned char)units[i];
          ASSERT_EQ(unit, i < length ? unsigned('p') : 0u) << length << " at " << i;
        }
      }
      EXPECT_GT(stayed, 0);
      EXPECT_GT(moved, 0);
      uint32_t held[vek::strings::kPoolClassCount];
      for (int k = 0; k < vek::strings::kPoolClassCount; ++k) held[k] = vek::strings::PoolClassCountForTest(k);
      s = VEKUnicodeString();
      // Past the pool's sizes by its capacity, the block goes back to the heap.
      for (int k = 0; k < vek::strings::kPoolClassCount; ++k)
        EXPECT_EQ(vek::strings::PoolClassCountForTest(k), held[k]) << "class " << k;
    }
  }
}

// A block past the pool that could grow in place but is shared, has a second view or a clean
// hash: the sharer keeps its text, the view is dropped, the hash follows the new text.
TEST(StringBlock, GrowthPastThePoolKeepsSharersViewsAndHashesRight) {
  // 64 units by appends: capacity 94 in a 120-byte block taken with room for the next growth,
  // which asks 141 units, a 168-byte block.
  std::string start;
  while (start.size() < 64) start += "ab";
  const auto grown = [&] {
    VEKUnicodeString s;
    for (size_t i = 0; i < start.size(); i += 2) s += VEKUnicodeString("ab");
    return s;
  };
  const std::string added(40, 'c');
  const std::string expected = start + added;
  {
    VEKUnicodeString s = grown();
    ASSERT_EQ(BlockOf(s)->capacity, 94u);
    ASSERT_GE(vek::platform::HeapBlockUsableSize(BlockOf(s)), 168u) << "no room to grow in place";
    const VEKUnicodeString keep = s;
    const Rep* block = BlockOf(s);
    s += VEKUnicodeString(added.c_str());
    EXPECT_NE(BlockOf(s), block);
    EXPECT_EQ(BlockOf(s)->capacity, 142u);
    EXPECT_EQ(static_cast<const char*>(s), expected);
    EXPECT_EQ(static_cast<const char*>(keep), start);
    EXPECT_EQ(BlockOf(keep)->capacity, 94u);
    EXPECT_EQ(BlockOf(keep)->refCount.load(), 1);
  }
  {
    VEKUnicodeString s = grown();
    (void)static_cast<const unsigned short*>(s);
    ASSERT_NE(BlockOf(s)->secondView.load(), nullptr);
    s += VEKUnicodeString(added.c_str());
    EXPECT_EQ(BlockOf(s)->capacity, 142u);
    EXPECT_EQ(BlockOf(s)->secondView.load(), nullptr);
    const unsigned short* wide = s;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), std::u16string(expected.begin(), expected.end()));
  }
  {
    VEKUnicodeString s = grown();
    const unsigned int before = s.ComputeHashKey();
    const Rep* block = BlockOf(s);
    s += VEKUnicodeString(added.c_str());
    EXPECT_EQ(BlockOf(s), block);
    EXPECT_EQ(BlockOf(s)->capacity, 142u);
    EXPECT_NE(s.ComputeHashKey(), before);
    EXPECT_EQ(s.ComputeHashKey(), VEKUnicodeString(expected.c_str()).ComputeHashKey());
    EXPECT_EQ(static_cast<const char*>(s), expected);
  }
}

// A block whose second view was built takes an append in place: the view is dropped with the old
// text and built again from the new one.
TEST(StringBlock, AppendInPlaceDropsTheSecondView) {
  VEKUnicodeString s("abc");
  s += VEKUnicodeString("d");  // room for later appends
  const unsigned short* before = s;
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(before)), u"abcd");
  ASSERT_NE(BlockOf(s)->secondView.load(), nullptr);
  const Rep* block = BlockOf(s);
  s += VEKUnicodeString("e");
  EXPECT_EQ(BlockOf(s), block);
  const unsigned short* after = s;
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(after)), u"abcde");
  EXPECT_EQ(static_cast<const char*>(s), std::string("abcde"));

  VEKUnicodeString w = WideText("xy");
  w += WideText("z");
  EXPECT_EQ(static_cast<const char*>(w), std::string("xyz"));
  ASSERT_NE(BlockOf(w)->secondView.load(), nullptr);
  w += WideText("w");
  EXPECT_EQ(static_cast<const char*>(w), std::string("xyzw"));
}

TEST(StringBlock, SharedDestinationIsCopiedExactly) {
  VEKUnicodeString a = Narrow(69);
  a += "x";
  ASSERT_EQ(BlockOf(a)->capacity, 110u);
  const VEKUnicodeString keep = a;
  a += VEKUnicodeString("y");
  // A shared block that still has room is left for a new block of the needed length only.
  EXPECT_EQ(BlockOf(a)->capacity, 78u);
  EXPECT_EQ(keep.GetLengthInChar(), 70);
  EXPECT_EQ(BlockOf(keep)->refCount.load(), 1);
}

TEST(StringBlock, AppendToSelfDoubles) {
  VEKUnicodeString narrow("abc");
  narrow += narrow;
  EXPECT_EQ(narrow, "abcabc");

  VEKUnicodeString wide = WideText("xy");
  wide += wide;
  wide.Append(wide);
  EXPECT_EQ(wide, "xyxyxyxy");

  VEKUnicodeString shared("q");
  const VEKUnicodeString other = shared;
  shared += shared;
  EXPECT_EQ(shared, "qq");
  EXPECT_EQ(other, "q");
}

TEST(StringBlock, CopyOnWriteLeavesOtherSharerUntouched) {
  VEKUnicodeString a("hello");
  VEKUnicodeString b = a;
  EXPECT_EQ(QELStringRepAccess::Data(a), QELStringRepAccess::Data(b));
  EXPECT_EQ(BlockOf(a)->refCount.load(), 2);
  b += "!";
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(b, "hello!");
  EXPECT_NE(QELStringRepAccess::Data(a), QELStringRepAccess::Data(b));
  EXPECT_EQ(BlockOf(a)->refCount.load(), 1);

  VEKUnicodeString c = a;
  c = "bye";
  EXPECT_EQ(a, "hello");
  VEKUnicodeString d = a;
  d.Resize(2);
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(d, "he");
}

TEST(StringBlock, NarrowPlusUtf16BecomesUtf16) {
  struct Case {
    VEKUnicodeString right;
    int length;
  };
  const Case cases[] = {{VEKUnicodeString(VEKUnicodeChar::BuildFromUCChar32(0xE9), 1), 2},
                        {WideText("b"), 2},
                        {VEKUnicodeString(VEKUnicodeChar::BuildFromUCChar32(0x1F600), 1), 3}};
  for (const Case& c : cases) {
    VEKUnicodeString s("a");
    s += c.right;
    EXPECT_EQ(QEL::GetMainRepEncoding(s), QELStringMainRepUTF16);
    EXPECT_EQ(s.GetLengthInChar(), c.length);
    EXPECT_EQ(s[0].ConvertToUCChar32(), uint32_t('a'));
    EXPECT_EQ(s[1], c.right[0]);
  }
  // Empty parts change nothing, whatever their encoding.
  VEKUnicodeString n("a");
  n += VEKUnicodeString();
  n += WideText("");
  EXPECT_EQ(QEL::GetMainRepEncoding(n), QELStringMainRepNarrow);
}

TEST(StringBlock, HashIsOneForEitherEncodingAndFollowsChanges) {
  const VEKUnicodeString narrow("abc");
  const VEKUnicodeString wide = WideText("abc");
  ASSERT_EQ(QEL::GetMainRepEncoding(wide), QELStringMainRepUTF16);
  const unsigned short units[] = {'a', 'b', 'c'};
  const unsigned int expected = QELSysUCAlgorithm::HashV3FromUCS2(units, 3, 0) & 0x7FFFFFFFu;
  EXPECT_EQ(narrow.ComputeHashKey(), expected);
  EXPECT_EQ(wide.ComputeHashKey(), expected);
  EXPECT_EQ(narrow.ComputeHashKey(), expected);  // cached

  const VEKUnicodeString nonAscii("\xC3\xA9t\xC3\xA9");
  VEKUnicodeString nonAsciiWide;
  nonAsciiWide += VEKUnicodeChar::BuildFromUCChar32(0xE9);
  nonAsciiWide += VEKUnicodeChar('t');
  nonAsciiWide += VEKUnicodeChar::BuildFromUCChar32(0xE9);
  EXPECT_EQ(nonAscii.ComputeHashKey(), nonAsciiWide.ComputeHashKey());

  VEKUnicodeString changing("abc");
  EXPECT_EQ(changing.ComputeHashKey(), expected);
  changing += "d";
  EXPECT_EQ(changing.ComputeHashKey(), VEKUnicodeString("abcd").ComputeHashKey());
  changing = "abc";
  EXPECT_EQ(changing.ComputeHashKey(), expected);
  EXPECT_EQ(VEKUnicodeString().ComputeHashKey(), 0u);
  // A long text keeps the hash within 31 bits.
  EXPECT_EQ(Narrow(1000).ComputeHashKey() & 0x80000000u, 0u);
}

TEST(StringBlock, ViewIsBuiltOnceAndDroppedOnChange) {
  VEKUnicodeString s("caf\xC3\xA9");
  EXPECT_FALSE(QEL::internal::IsSecondViewAvailable(s));
  const unsigned short* units = s;
  ASSERT_NE(units, nullptr);
  EXPECT_TRUE(QEL::internal::IsSecondViewAvailable(s));
  EXPECT_EQ(units, static_cast<const unsigned short*>(s));
  const unsigned short expected[] = {'c', 'a', 'f', 0xE9, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(units[i], expected[i]) << i;
  s += "!";
  EXPECT_FALSE(QEL::internal::IsSecondViewAvailable(s));
  EXPECT_EQ(s.GetLengthInChar(), 5);

  const VEKUnicodeString wide(VEKUnicodeChar::BuildFromUCChar32(0x4E2D), 2);
  EXPECT_EQ(std::string(static_cast<const char*>(wide)), "\xE4\xB8\xAD\xE4\xB8\xAD");
  EXPECT_EQ(wide.GetLengthInByte(), 6);
}

TEST(StringBlock, TwoThreadsBuildingOneViewGetTheInstalledOne) {
  for (int round = 0; round < 200; ++round) {
    const VEKUnicodeString source(("r\xC3\xA9sum\xC3\xA9 " + std::to_string(round)).c_str());
    VEKUnicodeString copies[2] = {source, source};
    const unsigned short* seen[2] = {nullptr, nullptr};
    std::latch start(2);
    auto build = [&](int i) {
      start.arrive_and_wait();
      seen[i] = copies[i];
    };
    std::thread t0(build, 0);
    std::thread t1(build, 1);
    t0.join();
    t1.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], static_cast<const unsigned short*>(source));
    EXPECT_EQ(seen[0][1], 0xE9);
  }
}

TEST(StringBlock, SharedBlocksChangeSafelyOnTwoThreads) {
  const VEKUnicodeString source("shared text");
  std::latch start(2);
  std::atomic<bool> ok{true};
  auto work = [&](const char* suffix) {
    VEKUnicodeString mine = source;
    start.arrive_and_wait();
    for (int i = 0; i < 1000; ++i) {
      VEKUnicodeString copy = mine;
      copy += suffix;
      if (copy.GetLengthInChar() != 12 || mine != "shared text") ok = false;
    }
  };
  std::thread a(work, "a");
  std::thread b(work, "b");
  a.join();
  b.join();
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(BlockOf(source)->refCount.load(), 1);
}

}  // namespace
