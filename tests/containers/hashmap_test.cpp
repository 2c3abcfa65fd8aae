// The hash-map families: the three bucket hashes, Init sizing, growth, iteration order across
// rehashes, replacement in place, equality, removal, copies and the int-to-pointer deletions.
#include <gtest/gtest.h>
#include <veksys/hashmaps.h>

#include <algorithm>
#include <climits>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/containers/hashmap_values.h"

namespace {

using namespace hashmap_test;

TEST(HashMapHash, IntKeysWithSixteenBuckets) {
  const struct {
    int key;
    unsigned int bucket;
  } rows[] = {{0, 0}, {1, 11}, {2, 6}, {255, 5}, {256, 9}, {-1, 8}, {12345, 3}};
  const VEKSysTSHashMapOfIntToInt ints;
  const VEKSysTSHashMapOfIntToVoidPtr pointers;
  for (const auto& row : rows) {
    EXPECT_EQ(ints.Hash(row.key), row.bucket) << row.key;
    EXPECT_EQ(pointers.Hash(row.key), row.bucket) << row.key;
  }
}

TEST(HashMapHash, StringKeysWithSixteenBuckets) {
  const struct {
    const char16_t* text;
    unsigned int bucket;
  } rows[] = {{u"", 0}, {u"a", 3}, {u"abc", 2}, {u"\u00E9", 11}};
  const VEKSysTSHashMapOfUnicodeStringToInt byteHashed;
  const VEKSysTSMapOfUnicodeStringInt sameRule;
  const VEKSysTSMapOfUnicodeStringUnicodeString stringsByBytes;
  const VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString contentHashed;
  for (const auto& row : rows) {
    const VEKSysTSUnicodeString key(row.text);
    EXPECT_EQ(byteHashed.Hash(key), row.bucket);
    EXPECT_EQ(sameRule.Hash(key), row.bucket);
    EXPECT_EQ(stringsByBytes.Hash(key), row.bucket);
    EXPECT_EQ(contentHashed.Hash(key), key.HashFunc() % 16u);
  }
  VEKSysTSUnicodeString moved("xyz");
  VEKSysTSUnicodeString taker(std::move(moved));
  EXPECT_EQ(byteHashed.Hash(moved), 0u);  // NOLINT(bugprone-use-after-move): a moved-from key is valid
  EXPECT_EQ(contentHashed.Hash(moved), 0u);
}

// The byte hash as its definition reads: the fold of the UTF-16 bytes, one at a time.
unsigned int UnitsFold(const VEKSysTSUnicodeString& s) {
  unsigned int size = 0;
  const char* bytes = s.GetBinDump(size);
  unsigned int h = 0;
  for (unsigned int i = 0; i < size; ++i) h = h * 131u + static_cast<unsigned int>(static_cast<signed char>(bytes[i]));
  return h & 0x7FFFFFFFu;
}

// The byte hash of a narrow text is that of its UTF-16 bytes, whether or not it reads them
// through the UTF-16 view, and a UTF-16 copy of the same text hashes the same.
TEST(HashMapHash, ByteHashOfNarrowTextIsThatOfItsUnits) {
  const char* texts[] = {"",      "a",         "ab",     "abc",      "abcd",     "abcde", "key/12345/item",
                         "\x7F~", "caf\xE9",   "\xE9",   "ab\x80" "cd", "abcd\xFF", "\x01\x02\x03",
                         "\x01\x7F\x01\x7F\x01\x7F\x01\x7F", "abcdefg\x80" "hij", "\xE9" "bcdefghijklmnop",
                         "abcdefghijklmno\xFF" "q",
                         "A long narrow key that takes many steps of the fold, odd in length."};
  for (const char* text : texts) {
    const VEKSysTSUnicodeString narrow(text);
    const unsigned int expected = UnitsFold(narrow);
    EXPECT_EQ(vek::ByteHash::Of(narrow), expected) << text;
    VEKSysTSUnicodeString fresh(text);  // no UTF-16 view built yet
    EXPECT_EQ(vek::ByteHash::Of(fresh), expected) << text;
    const VEKSysTSUnicodeString wide(narrow.ConvertToUCChar(), narrow.GetLengthInChar());
    EXPECT_EQ(vek::ByteHash::Of(wide), expected) << text;
  }
}

// The narrow fold checks and folds eight characters a step: every length around the steps, with a
// character outside 1..127 at each position (first, inside, last, in the overlapping tail word).
TEST(HashMapHash, ByteHashOfNarrowTextAtEveryLengthAndPosition) {
  const char fill[] = "\x01~key/0123456789/item\x7F" "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const char odd[] = {'\x80', '\xFF', '\xE9'};
  for (int n = 0; n <= 40; ++n) {
    const std::string plain(fill, static_cast<size_t>(n));
    const VEKSysTSUnicodeString key(plain.c_str());
    ASSERT_EQ(key.GetLengthInChar(), n);
    EXPECT_EQ(vek::ByteHash::Of(key), UnitsFold(key)) << n;
    for (int at = 0; at < n; ++at) {
      std::string text = plain;
      text[static_cast<size_t>(at)] = odd[static_cast<size_t>(at + n) % 3];
      const VEKSysTSUnicodeString mixed(text.c_str());
      EXPECT_EQ(vek::ByteHash::Of(mixed), UnitsFold(mixed)) << n << " " << at;
    }
  }
  // A NUL unit inside the text, taken into a narrow string.
  const unsigned short units[] = {'a', 0, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  const VEKSysTSUnicodeString wide(units, 10);
  VEKSysTSUnicodeString narrow("xyz");
  narrow.Append(wide, 0, 10);
  EXPECT_EQ(vek::ByteHash::Of(narrow), UnitsFold(narrow));
  EXPECT_EQ(vek::ByteHash::Of(wide), UnitsFold(wide));
}

TEST(HashMapInit, SizingInSinglePrecision) {
  const struct {
    int size;
    float loadFactor;
    int buckets;
  } rows[] = {{12, 0.75f, 16}, {0, 0.75f, 16}, {1, 0.75f, 2},    {24, 0.75f, 32},  {100, 0.75f, 134}, {10, 1.0f, 10},
              {10, 0.5f, 20},  {12, 0.05f, 16}, {12, 200.0f, 16}, {12, 0.1f, 120}, {12, 100.0f, 1},   {-5, 0.75f, 16}};
  for (const auto& row : rows) {
    const VEKSysTSHashMapOfIntToInt made(row.size, row.loadFactor);
    EXPECT_EQ(TableLength<IntToInt>(made), row.buckets) << row.size << " " << row.loadFactor;
    EXPECT_TRUE(made.IsEmpty());
    VEKSysTSHashMapOfIntToInt cleared;
    cleared.Put(1, 1);
    cleared.Clear(row.size, row.loadFactor);
    EXPECT_EQ(TableLength<IntToInt>(cleared), row.buckets);
    EXPECT_EQ(cleared.GetLength(), 0);
  }
  EXPECT_EQ(VEKSysTSHashMapOfIntToInt().GetMinimumTableLength(13), 18);
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer aborts on a failed huge allocation
  EXPECT_THROW(VEKSysTSHashMapOfIntToInt(INT_MAX, 0.1f), std::bad_alloc);  // no int overflow
#endif
}

TEST(HashMapGrowth, DefaultMapDoublesAtTheStatedPuts) {
  VEKSysTSHashMapOfIntToInt m;
  std::vector<std::pair<int, int>> growths;  // (puts so far, buckets)
  int buckets = TableLength<IntToInt>(m);
  EXPECT_EQ(buckets, 16);
  for (int put = 1; put <= 800; ++put) {
    m.Put(put * 3, put);
    const int now = TableLength<IntToInt>(m, buckets);
    if (now != buckets) growths.emplace_back(put, now);
    buckets = now;
    if (put == 13) {
      EXPECT_EQ(m.GetLength(), 13);
    }
  }
  const std::vector<std::pair<int, int>> expected = {{13, 32},   {25, 64},   {49, 128},  {97, 256},
                                                     {193, 512}, {385, 1024}, {769, 2048}};
  EXPECT_EQ(growths, expected);
}

TEST(HashMapGrowth, ClearToOneBucketAtLoadHundred) {
  VEKSysTSHashMapOfIntToInt m;
  m.Clear(1, 100.0f);
  for (int k = 0; k < 100; ++k) m.Put(k, k);
  EXPECT_EQ(TableLength<IntToInt>(m), 1);
  m.Put(100, 100);
  EXPECT_EQ(TableLength<IntToInt>(m), 2);
  EXPECT_EQ(m.GetLength(), 101);
}

// The entries' addresses in put order (a node holds its entry, so their order is the nodes').
template <class Map, class Key>
std::vector<const int*> ValueAddresses(Map& m, const std::vector<Key>& keys) {
  std::vector<const int*> at;
  for (const Key& k : keys) at.push_back(m.GetAsPtr(k));
  return at;
}

// A large map, destroyed or cleared, leaves its nodes for the next map to take in put order; a
// small one leaves them in the chains' order. Either way the same nodes serve the next map, whose
// entries are all there.
TEST(HashMapNodes, TheNextMapTakesALargeMapsNodesInPutOrder) {
  const struct {
    int count;
    bool clear;
  } rows[] = {{255, false}, {256, false}, {256, true}, {5000, false}, {5000, true}};
  for (const auto& row : rows) {
    std::thread([row] {
      std::vector<VEKSysTSUnicodeString> first;
      std::vector<VEKSysTSUnicodeString> second;
      for (int i = 0; i < row.count; ++i) {
        first.emplace_back(("first/" + std::to_string(i)).c_str());
        second.emplace_back(("second/" + std::to_string(i * 31)).c_str());
      }
      auto* a = new VEKSysTSHashMapOfUnicodeStringToInt;
      for (int i = 0; i < row.count; ++i) a->Put(first[static_cast<size_t>(i)], i);
      std::vector<const int*> was = ValueAddresses(*a, first);
      if (row.clear) {
        a->Clear();
        EXPECT_EQ(a->GetLength(), 0);
        int v = 0;
        EXPECT_EQ(a->Get(first[0], v), E_FAIL);
      } else {
        delete a;
        a = nullptr;
      }
      VEKSysTSHashMapOfUnicodeStringToInt b;
      for (int i = 0; i < row.count; ++i) b.Put(second[static_cast<size_t>(i)], -i);
      delete a;
      const std::vector<const int*> now = ValueAddresses(b, second);
      for (int i = 0; i < row.count; ++i) ASSERT_EQ(*now[static_cast<size_t>(i)], -i);
      std::vector<const int*> sorted = now;
      std::sort(sorted.begin(), sorted.end());
      std::sort(was.begin(), was.end());
      EXPECT_EQ(sorted, was) << row.count;
      // Nodes carved on a fresh thread lie close together, well within what the order asks for.
      if (row.count >= 256) EXPECT_EQ(now, sorted) << row.count;
    }).join();
  }
}

// Nodes linked into a chain directly (which the count does not see) are freed too, once.
TEST(HashMapNodes, ALargeMapWithUncountedNodesFreesThemAll) {
  for (int extra : {1, 7}) {
    VEKSysTSHashMapOfIntToInt m;
    for (int i = 0; i < 300; ++i) m.Put(i, i);
    for (int i = 0; i < extra; ++i) m.GetLinkedMap(1000 + i).Put(1000 + i, i);
    EXPECT_EQ(m.GetLength(), 300);
    m.Clear();
    EXPECT_EQ(m.GetLength(), 0);
    int v = 0;
    EXPECT_EQ(m.Get(1000, v), E_FAIL);
    for (int i = 0; i < 300; ++i) m.Put(i, i);
    for (int i = 0; i < extra; ++i) m.GetLinkedMap(2000 + i).Put(2000 + i, i);
  }
}

template <class F>
class HashMaps : public ::testing::Test, public ValuesOf<typename F::Key, typename F::Val> {
 protected:
  using Map = typename F::Map;
  using K = typename F::Key;
  using V = typename F::Val;
  static Map With(std::initializer_list<int> keys, int size = 12) {
    Map m(size);
    for (int k : keys) m.Put(Of<K>(k), Of<V>(k * 10));
    return m;
  }
};
using Families = ::testing::Types<IntToInt, IntToPtr, StrToInt, MapStrInt, StrToStr, MapStrStr>;
TYPED_TEST_SUITE(HashMaps, Families);

// Iteration runs bucket by bucket, each chain in the order its keys came since the last
// rehash, and a rehash refills the chains in the previous iteration order.
TYPED_TEST(HashMaps, IterationFollowsBucketsThenChainsAcrossRehashes) {
  typename TestFixture::Map m;
  std::vector<int> order;
  auto byBucket = [&](int a, int b) { return m.Hash(this->Key(a)) < m.Hash(this->Key(b)); };
  for (int i = 0; i < 300; ++i) {
    const int k = (i * 37) % 211 - 50;  // revisits keys from i = 211 on
    if (std::find(order.begin(), order.end(), k) == order.end()) {
      order.push_back(k);
      std::stable_sort(order.begin(), order.end(), byBucket);  // before: the chains it came to
    }
    m.Put(this->Key(k), this->Val(i));
    std::stable_sort(order.begin(), order.end(), byBucket);  // after: a rehash relinks in order
    ASSERT_EQ(Keys(m), order) << i;
  }
  EXPECT_EQ(m.GetLength(), 211);
}

TYPED_TEST(HashMaps, PutOfAnExistingKeyReplacesInPlace) {
  auto m = this->With({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const std::vector<int> before = Keys(m);
  const int buckets = TableLength<TypeParam>(m);
  m.Put(this->Key(7), this->Val(99));
  EXPECT_EQ(Keys(m), before);
  EXPECT_EQ(m.GetLength(), 12);
  EXPECT_EQ(TableLength<TypeParam>(m), buckets);
  typename TestFixture::V out = this->Val(5);
  EXPECT_EQ(m.Get(this->Key(7), out), S_OK);
  EXPECT_EQ(Back(out), 99);
  EXPECT_EQ(Back(*m.GetAsPtr(this->Key(7))), 99);
  EXPECT_TRUE(m.Find(this->Key(7)));
}

TYPED_TEST(HashMaps, AbsentKeysFailAndChangeNothing) {
  auto m = this->With({1, 2});
  typename TestFixture::V out = this->Val(5);
  EXPECT_EQ(m.Get(this->Key(3), out), E_FAIL);
  EXPECT_EQ(Back(out), 5);
  EXPECT_EQ(m.GetAsPtr(this->Key(3)), nullptr);
  EXPECT_FALSE(m.Find(this->Key(3)));
  m.Remove(this->Key(3));
  EXPECT_EQ(m.GetLength(), 2);
  m.Remove(this->Key(1));
  EXPECT_EQ(Keys(m), std::vector<int>{2});
  EXPECT_EQ(m.GetLength(), 1);
}

TYPED_TEST(HashMaps, IteratorsAtTheEndsAndThroughTheEntries) {
  const typename TestFixture::Map empty;
  auto end = empty.cBegin();
  EXPECT_TRUE(end.IsEnd());
  EXPECT_EQ(end.Next(), E_FAIL);
  EXPECT_EQ(end.GetKeyAsPtr(), nullptr);
  typename TestFixture::K key = this->Key(8);
  EXPECT_EQ(end.GetKey(key), E_FAIL);
  EXPECT_EQ(typename TestFixture::Map::const_iterator().Next(), E_FAIL);

  auto m = this->With({4});
  auto it = m.Begin();
  EXPECT_FALSE(it.IsEnd());
  EXPECT_EQ(it.SetVal(this->Val(77)), S_OK);
  typename TestFixture::V value = this->Val(0);
  EXPECT_EQ(it.Get(key, value), S_OK);
  EXPECT_EQ(Back(key), 4);
  EXPECT_EQ(Back(value), 77);
  EXPECT_EQ(it.GetEntryAsPtr(), static_cast<const void*>(it.GetKeyAsPtr()));
  auto copy = it;
  EXPECT_TRUE(copy == it);
  EXPECT_EQ(it.Next(), S_OK);  // from the last entry to the end
  EXPECT_TRUE(it.IsEnd());
  EXPECT_TRUE(copy != it);
  EXPECT_EQ(it.SetVal(this->Val(1)), E_FAIL);
  EXPECT_EQ(it.GetValAsPtrGoToNext(), nullptr);
}

TYPED_TEST(HashMaps, CopiesAreDeepAndKeepTheOrder) {
  auto source = this->With({5, 1, 9, 30, 2});
  const typename TestFixture::Map copied(source);
  typename TestFixture::Map assigned;
  assigned = source;
  auto& self = assigned;
  assigned = self;
  const typename TestFixture::Map resized(source, 100);
  const typename TestFixture::Map relaid(source, 3, 0.5f);
  typename TestFixture::Map merged = this->With({1, 77});
  merged.Put(source);
  source.Put(this->Key(1), this->Val(1000));
  source.Remove(this->Key(9));
  for (const typename TestFixture::Map* m : {&copied, static_cast<const typename TestFixture::Map*>(&assigned)}) {
    EXPECT_EQ(Keys(*m), Keys(this->With({5, 1, 9, 30, 2})));
    EXPECT_EQ(Back(*m->GetAsPtr(this->Key(1))), 10);
  }
  EXPECT_EQ(resized.GetLength(), 5);
  EXPECT_EQ(TableLength<TypeParam>(resized), 134);
  EXPECT_EQ(relaid.GetLength(), 5);
  EXPECT_EQ(TableLength<TypeParam>(relaid), 6);
  EXPECT_EQ(merged.GetLength(), 6);
  EXPECT_EQ(Back(*merged.GetAsPtr(this->Key(9))), 90);
}

TYPED_TEST(HashMaps, EqualityIgnoresBucketsAndOrder) {
  if constexpr (TestFixture::kComparable) {
    const auto a = this->With({1, 2, 3, 40, 500});
    const auto b = this->With({500, 40, 3, 2, 1}, 300);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    auto c = b;
    c.Put(this->Key(3), this->Val(4));
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a != this->With({1, 2, 3, 40}));
    EXPECT_TRUE(this->With({}) == this->With({}, 1));
  }
}

TYPED_TEST(HashMaps, RemoveValuesTakesEveryMatch) {
  if constexpr (TestFixture::kComparable) {
    typename TestFixture::Map m;
    const int values[] = {7, 3, 7, 9, 7};
    for (int k = 0; k < 5; ++k) m.Put(this->Key(k), this->Val(values[k]));
    m.RemoveValues(this->Val(7));
    EXPECT_EQ(m.GetLength(), 2);
    EXPECT_EQ(Keys(m).size(), 2u);
    EXPECT_TRUE(m.Find(this->Key(1)) && m.Find(this->Key(3)));
    m.RemoveValues(this->Val(8));
    EXPECT_EQ(m.GetLength(), 2);
  }
}

TEST(HashMapOfPointers, DeletionsReleaseEachPointerOnce) {
  VEKSysTSHashMapOfIntToVoidPtr m;
  for (int k = 0; k < 40; ++k) m.Put(k, ::operator new(16));
  const int buckets = TableLength<IntToPtr>(m);
  m.Delete(5);
  m.Delete(5);
  EXPECT_EQ(m.GetLength(), 39);
  void* replaced = *m.GetAsPtr(3);
  m.Put(3, ::operator new(8));  // replaces: the caller owns the old pointer again
  ::operator delete(replaced);
  m.DeleteAll();
  EXPECT_EQ(m.GetLength(), 0);
  EXPECT_TRUE(m.cBegin().IsEnd());
  EXPECT_EQ(TableLength<IntToPtr>(m), buckets);
  m.Put(1, ::operator new(4));
  EXPECT_EQ(m.GetLength(), 1);
  m.DeleteAll();

  auto* owned = new VEKSysTSHashMapOfIntToVoidPtr;
  owned->Put(1, ::operator new(1));
  owned->Put(2, ::operator new(2));
  owned->DeleteAllAndThis();  // ASan reports a leak or a double release
}

TEST(HashMapFamilies, StayDistinctTypes) {
  static_assert(!std::is_convertible_v<VEKSysTSMapOfUnicodeStringInt, VEKSysTSHashMapOfUnicodeStringToInt>);
  static_assert(!std::is_convertible_v<VEKSysTSMapOfUnicodeStringUnicodeString,
                                       VEKSysTSHashMapOfVEKSysTSUnicodeStringToVEKSysTSUnicodeString>);
  static_assert(!std::is_same_v<VEKSysTSLinkedMapOfIntToInt, VEKSysTSHashMapOfIntToInt::LinkedMapOfKeyVal>);
}

}  // namespace
