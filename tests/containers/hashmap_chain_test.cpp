// The map chains of every kind and the bucket array: Put in place, CopyMap without the key
// check, lookups, RemoveValues, equality in any order, the iterators and the pointer deletions.
#include <gtest/gtest.h>
#include <veksys/hashmaps.h>

#include <vector>

#include "tests/containers/hashmap_values.h"

namespace {

using namespace hashmap_test;

// Checks the linked map chains that serve as hash buckets, for four key and value pairings, and
// the array that holds such chains. The typed tests build keys and values from small integers and
// turn them back, so one expected list of integer pairs fits every pairing. Entries are compared
// in chain order, which makes in-place replacement and appending visible. The last two tests use
// fixed types, for raw pointers released by the chain and for buckets copied, moved and removed
// inside the array.
template <class C, class K, class V>
struct ChainKind {
  using Chain = C;
  using Key = K;
  using Val = V;
};
using ChainKinds =
    ::testing::Types<ChainKind<VEKSysTSLinkedMapOfIntToInt, int, int>,
                     ChainKind<VEKSysTSHashMapOfIntToVoidPtr::LinkedMapOfKeyVal, int, void*>,
                     ChainKind<VEKSysTSHashMapOfUnicodeStringToInt::LinkedMapOfKeyVal, S, int>,
                     ChainKind<VEKSysTSMapOfUnicodeStringUnicodeString::LinkedMapOfKeyVal, S, S>>;

template <class P>
class MapChains : public ::testing::Test, public ValuesOf<typename P::Key, typename P::Val> {
 protected:
  using C = typename P::Chain;
  using K = typename P::Key;
  using V = typename P::Val;
  // Goes through Put, so a key repeated in the list would replace its value and not add an entry.
  static C With(std::initializer_list<std::pair<int, int>> entries) {
    C c;
    for (auto [k, v] : entries) c.Put(Of<K>(k), Of<V>(v));
    return c;
  }
  static std::vector<std::pair<int, int>> Entries(const C& c) {
    std::vector<std::pair<int, int>> entries;
    auto it = c.cBegin();
    while (const auto* entry = it.GetEntryAsPtrGoToNext()) entries.emplace_back(Back(entry->key), Back(entry->value));
    return entries;
  }
};
TYPED_TEST_SUITE(MapChains, ChainKinds);

TYPED_TEST(MapChains, PutReplacesInPlaceAndCopyMapAppendsBlindly) {
  auto c = this->With({{3, 30}, {1, 10}, {2, 20}});
  c.Put(this->Key(1), this->Val(11));
  EXPECT_EQ(this->Entries(c), (std::vector<std::pair<int, int>>{{3, 30}, {1, 11}, {2, 20}}));
  // Key 1 is now in the chain twice, with 11 ahead of 99, so the length is 3 + 2 = 5 and lookups
  // stop at the first match.
  c.CopyMap(this->With({{1, 99}, {4, 40}}));
  EXPECT_EQ(c.GetLength(), 5);
  typename TestFixture::V out = this->Val(0);
  EXPECT_EQ(c.Get(this->Key(1), out), S_OK);
  EXPECT_EQ(Back(out), 11);
  // Only the first match goes, which uncovers the later 99 and leaves four entries.
  c.Remove(this->Key(1));
  EXPECT_EQ(Back(*c.GetAsPtr(this->Key(1))), 99);
  // Copying a chain onto itself must stop at the entries it had at the start: 4 become 8.
  c.CopyMap(c);
  EXPECT_EQ(c.GetLength(), 8);
  // Put of a whole map does check keys: 7 is new and 3 is replaced, so the length grows by one
  // only.
  c.Put(this->With({{7, 70}, {3, 33}}));
  EXPECT_EQ(c.GetLength(), 9);
  EXPECT_EQ(Back(*c.GetAsPtr(this->Key(3))), 33);
}

TYPED_TEST(MapChains, AbsentKeysAndCopies) {
  auto c = this->With({{1, 10}});
  typename TestFixture::V out = this->Val(5);
  EXPECT_EQ(c.Get(this->Key(2), out), E_FAIL);
  EXPECT_EQ(Back(out), 5);
  EXPECT_EQ(c.GetAsPtr(this->Key(2)), nullptr);
  EXPECT_EQ(c.FindNode(this->Key(2)), nullptr);
  EXPECT_NE(c.FindNode(this->Key(1)), nullptr);
  EXPECT_FALSE(c.Find(this->Key(2)));
  const typename TestFixture::C copy(c, 5, 2.0f);
  typename TestFixture::C assigned = this->With({{8, 8}});
  assigned = c;
  // Clearing the source after both copies shows that they own their entries. The size and load
  // factor leave no trace in a chain's contents.
  c.Clear(3, 1.0f);
  c.ReHash(3, 1.0f);
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(this->Entries(copy), (std::vector<std::pair<int, int>>{{1, 10}}));
  EXPECT_EQ(this->Entries(assigned), this->Entries(copy));
}

TYPED_TEST(MapChains, RemoveValuesAndEqualityInAnyOrder) {
  if constexpr (TestFixture::kComparable) {
    // The value 7 sits at the head, in the middle and at the tail, so each kind of unlinking is
    // exercised in one pass.
    auto c = this->With({{1, 7}, {2, 3}, {3, 7}, {4, 9}, {5, 7}});
    c.RemoveValues(this->Val(7));
    EXPECT_EQ(this->Entries(c), (std::vector<std::pair<int, int>>{{2, 3}, {4, 9}}));
    EXPECT_TRUE(c == this->With({{4, 9}, {2, 3}}));
    EXPECT_TRUE(c != this->With({{4, 9}}));
    EXPECT_TRUE(c != this->With({{4, 9}, {2, 4}}));
  }
}

TYPED_TEST(MapChains, IteratorsAtTheEnd) {
  const typename TestFixture::C empty;
  auto it = empty.cBegin();
  EXPECT_TRUE(it.IsEnd());
  EXPECT_EQ(it.Next(), E_FAIL);
  EXPECT_EQ(it.GetValAsConstPtrGoToNext(), nullptr);
  auto c = this->With({{1, 10}, {2, 20}});
  auto walk = c.Begin();
  EXPECT_EQ(walk.SetVal(this->Val(15)), S_OK);
  // Returns the current value and then steps, so the key read next belongs to the second entry.
  EXPECT_EQ(Back(*walk.GetValAsPtrGoToNext()), 15);
  typename TestFixture::K key = this->Key(0);
  EXPECT_EQ(walk.GetKey(key), S_OK);
  EXPECT_EQ(Back(key), 2);
  // Stepping off the last entry still succeeds; Next fails only when the iterator is already at
  // the end.
  EXPECT_EQ(walk.Next(), S_OK);
  EXPECT_TRUE(walk.IsEnd());
  EXPECT_EQ(walk.SetVal(this->Val(1)), E_FAIL);
  EXPECT_EQ(walk.GetKey(key), E_FAIL);
  EXPECT_TRUE(walk == typename TestFixture::C::iterator(c, nullptr));
}

TEST(MapChainOfPointers, DeletionsReleaseEachPointerOnce) {
  VEKSysTSHashMapOfIntToVoidPtr::LinkedMapOfKeyVal c;
  for (int k = 0; k < 5; ++k) c.Put(k, ::operator new(8));
  c.Delete(2);
  // The key is gone after the first call, so the second finds nothing and releases nothing.
  c.Delete(2);
  EXPECT_EQ(c.GetLength(), 4);
  c.DeleteAll();
  EXPECT_TRUE(c.IsEmpty());
  c.Put(9, ::operator new(8));
  c.DeleteAll();
  auto* owned = new VEKSysTSHashMapOfIntToVoidPtr::LinkedMapOfKeyVal;
  owned->Put(1, ::operator new(8));
  // Releases the pointers and the chain object itself, so the chain must come from new and must
  // not be used afterwards.
  owned->DeleteAllAndThis();
}

TEST(BucketArray, ChainsMoveAsBytesAndCopyDeep) {
  using Chain = VEKSysTSHashMapOfUnicodeStringToInt::LinkedMapOfKeyVal;
  VEKSysTSHashMapOfUnicodeStringToInt::ArrayListOfLinkedMapOfKeyVal buckets;
  for (int b = 0; b < 3; ++b) {
    Chain chain;
    for (int k = 0; k < 3; ++k) chain.Put(Of<S>(b * 10 + k), k);
    // The local chain dies at the end of each round, so the array must keep entries of its own.
    buckets.PutBack(chain);
  }
  // Later buckets move down one place: index 0 now holds keys 10 to 12 and index 1 holds 20 to 22.
  EXPECT_EQ(buckets.Remove(0), S_OK);
  EXPECT_EQ(buckets.Remove(5), E_FAIL);
  ASSERT_EQ(buckets.GetLength(), 2);
  for (int b = 0; b < 2; ++b) {
    const Chain* chain = buckets.GetAsPtr(b);
    auto it = chain->cBegin();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Back(*it.GetKeyAsPtrGoToNext()), (b + 1) * 10 + k);
    EXPECT_TRUE(it.IsEnd());
  }
  Chain taken;
  EXPECT_EQ(buckets.Get(1, taken), S_OK);
  // Emptying the bucket in the array must not reach the chain fetched from it.
  buckets.pT(1)->Clear(0, 0);
  EXPECT_EQ(taken.GetLength(), 3);
  // Taken before Set, so its first bucket keeps keys 10 to 12 while the original's becomes 20 to
  // 22. Both have length 3, so only the comparisons tell them apart.
  auto copy = buckets;
  EXPECT_EQ(buckets.Set(0, taken), S_OK);
  EXPECT_EQ(copy.GetAsPtr(0)->GetLength(), 3);
  EXPECT_TRUE(*copy.GetAsPtr(0) != taken);
  EXPECT_TRUE(*buckets.GetAsPtr(0) == taken);
  Chain popped;
  // The last bucket was already cleared when the array was copied, so an empty chain comes out.
  EXPECT_EQ(copy.PopBack(popped), S_OK);
  EXPECT_TRUE(popped.IsEmpty());
}

}  // namespace
