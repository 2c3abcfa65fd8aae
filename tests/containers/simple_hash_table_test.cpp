// VEKSysSimpleHashTable and QELSysHashMapString: bucket counts, growth and shrinking, packed slots,
// rebuilding, chain lookups and the string map.
#include <veksys/simplehashtable.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// Exercises a hash table that stores pointers to items owned by the caller: the items sit packed
// in numbered slots, and each bucket chains the slots that fall into it. This probe exposes the
// bucket count and the modulus rule, so growth and shrinking can be checked as exact numbers. The
// tests pick a hash that either folds ints onto few chains or spreads them, and compare by value
// so that two objects can be equal. ExpectHoldsExactlyOnce then checks the slots against the
// chains.
struct VEKSysSimpleHashTableProbe {
  static int Buckets(const VEKSysSimpleHashTable& t) { return t.m_buckets; }
  static int NiceModulo(int n) { return VEKSysSimpleHashTable::UpToNiceModulo(n); }
};

namespace {

using Probe = VEKSysSimpleHashTableProbe;

// Items are ints compared by value; the hash folds them onto few chains so that chains are long.
unsigned int FewChains(void* item) { return static_cast<unsigned int>(*static_cast<int*>(item) % 5); }
// With the value as its own hash, a chain can be worked out by hand: in 11 buckets, 14 lands in
// bucket 14 % 11 = 3.
unsigned int ByValue(void* item) { return static_cast<unsigned int>(*static_cast<int*>(item)); }
// Returns nonzero for equal items, the opposite of the strcmp convention.
int SameValue(void* a, void* b) { return *static_cast<int*>(a) == *static_cast<int*>(b) ? 1 : 0; }

// Every item of values exactly once in the slots, and each one found by Locate.
void ExpectHoldsExactlyOnce(const VEKSysSimpleHashTable& table, std::vector<int>& values) {
  // A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_EQ(table.Size(), static_cast<int>(values.size()));
  std::map<void*, int> seen;
  // Counting by address means an item held twice shows as 2, and a missing one as 0 through the
  // map's default.
  for (int i = 0; i < table.Size(); ++i) ++seen[table.Get(i)];
  for (int& v : values) {
    EXPECT_EQ(seen[&v], 1) << v;
    EXPECT_EQ(table.Locate(&v), &v) << v;
  }
}

}  // namespace

TEST(SimpleHashTable, BucketCountsAreNiceModuliOfAtLeastEleven) {
  // Hints below 11, negative ones included, are raised to 11; larger ones go up to the next nice
  // modulus, so 20 gives 23, while 41 is nice already and stays.
  struct Case {
    int hint, buckets;
  } cases[] = {{0, 11}, {1, 11}, {-7, 11}, {5, 11}, {12, 13}, {20, 23}, {32, 37}, {41, 41}, {100, 101}};
  for (const Case& c : cases) {
    VEKSysSimpleHashTable table(c.hint, ByValue, SameValue);
    EXPECT_EQ(Probe::Buckets(table), c.buckets) << c.hint;
  }
  EXPECT_EQ(Probe::Buckets(VEKSysSimpleHashTable()), 11);

  // A nice modulus need not be prime: 529 is 23 x 23 and is accepted, while 25 and 121 are passed
  // over on the way from 24 to 29 and from 120 to 127. The largest int must come back unchanged,
  // because a search stepping beyond it would overflow.
  struct Modulus {
    int n, nice;
  } moduli[] = {{1, 1}, {2, 2}, {3, 3}, {4, 5}, {8, 11}, {13, 13}, {14, 17}, {19, 19}, {22, 23},
                {24, 29}, {46, 47}, {120, 127}, {528, 529}, {2147483647, 2147483647}};
  for (const Modulus& m : moduli) EXPECT_EQ(Probe::NiceModulo(m.n), m.nice) << m.n;
}

TEST(SimpleHashTable, GrowsWhenFullAndKeepsInsertionOrder) {
  // Sized before the first insertion, because the table keeps the addresses of the elements and a
  // reallocation would leave them dangling.
  std::vector<int> values(30);
  VEKSysSimpleHashTable table(0, FewChains, SameValue);
  for (int i = 0; i < 30; ++i) {
    values[i] = i * 10;
    EXPECT_EQ(table.Insert(&values[i]), 1);
    // The table grows on the insertion that finds it full. Item 11 (i = 10) still fits into 11
    // buckets; item 12 doubles them to 22, rounded up to 23, and item 24 doubles 23 to 46, rounded
    // up to 47.
    const int expected = i < 11 ? 11 : (i < 23 ? 23 : 47);  // 22 and 46 are not nice
    EXPECT_EQ(Probe::Buckets(table), expected) << "after insertion " << i + 1;
  }
  for (int i = 0; i < 30; ++i) EXPECT_EQ(table.Get(i), &values[i]);
  EXPECT_EQ(table.Get(30), nullptr);
  EXPECT_EQ(table.Get(-1), nullptr);
  ExpectHoldsExactlyOnce(table, values);
}

TEST(SimpleHashTable, AnEqualItemIsNotInsertedTwice) {
  int stored = 7, twin = 7;
  VEKSysSimpleHashTable table(0, ByValue, SameValue);
  EXPECT_EQ(table.InsertAndReturn(&stored), &stored);
  EXPECT_EQ(table.Insert(&twin), 0);
  // The result is the item already held, so a caller can tell from the pointer whether its own
  // object went in.
  EXPECT_EQ(table.InsertAndReturn(&twin), &stored);
  EXPECT_EQ(table.Size(), 1);
  EXPECT_EQ(table.Locate(&twin), &stored);
  // The entry found begins with the item pointer, which is why it can be read through a void**.
  void* entry = table.LocateBucket(&twin);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*static_cast<void**>(entry), &stored);

  VEKSysSimpleHashTable pointers;  // the defaults: a set of distinct addresses
  EXPECT_EQ(pointers.Insert(&stored), 1);
  EXPECT_EQ(pointers.Insert(&twin), 1);
  EXPECT_EQ(pointers.Insert(&stored), 0);
  // The default hash drops the low three bits of the address, so two neighbouring ints can share a
  // hash. The default comparison must therefore keep them apart by address.
  EXPECT_EQ(VEKSimpleHashIt(&stored), static_cast<unsigned int>(reinterpret_cast<uintptr_t>(&stored) >> 3));
}

TEST(SimpleHashTable, RemovalMovesTheLastSlotIntoTheFreedOne) {
  int v[] = {1, 6, 11, 16};  // one chain under FewChains
  VEKSysSimpleHashTable table(0, FewChains, SameValue);
  for (int& x : v) table.Insert(&x);
  // probe equals v[0] by value but is a different object: Remove matches by value and returns the
  // stored address. The item of slot 3 then fills slot 0, which leaves the order v[3], v[1], v[2].
  int probe = 1;
  EXPECT_EQ(table.Remove(&probe), &v[0]);
  EXPECT_EQ(table.Get(0), &v[3]);
  EXPECT_EQ(table.Get(1), &v[1]);
  EXPECT_EQ(table.Get(2), &v[2]);
  EXPECT_EQ(table.Remove(&probe), nullptr);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(table.Locate(&v[i]), &v[i]);
  EXPECT_EQ(table.Remove(&v[2]), &v[2]);  // the last slot itself
  EXPECT_EQ(table.Remove(&v[3]), &v[3]);
  EXPECT_EQ(table.Remove(&v[1]), &v[1]);
  EXPECT_EQ(table.Size(), 0);
  EXPECT_EQ(table.Locate(&v[1]), nullptr);
  // An emptied table must take items again; a chain head still naming a freed slot would spoil
  // this.
  EXPECT_EQ(table.Insert(&v[0]), 1);
}

TEST(SimpleHashTable, ShrinksOnRemovalOnlyFromTwelveItemsAndBelowAThird) {
  std::vector<int> values(14);
  for (int i = 0; i < 14; ++i) values[i] = i;
  VEKSysSimpleHashTable table(41, ByValue, SameValue);
  for (int& v : values) table.Insert(&v);
  ASSERT_EQ(Probe::Buckets(table), 41);
  // 13 items remain, and 13 x 3 = 39 is below 41, so this removal shrinks the table.
  table.Remove(&values[13]);
  // Drops the removed value from the expected list; pop_back does not move the other elements, so
  // the stored addresses stay valid.
  values.pop_back();
  EXPECT_EQ(Probe::Buckets(table), 17);  // 13 x 1.1 = 14.3, and 17 is the nice modulus from 14
  ExpectHoldsExactlyOnce(table, values);

  VEKSysSimpleHashTable small(41, ByValue, SameValue);
  for (int i = 0; i < 12; ++i) small.Insert(&values[i]);
  small.Remove(&values[0]);
  // 11 x 3 = 33 is also below 41, so the ratio alone would shrink the table; the minimum of twelve
  // items prevents it.
  EXPECT_EQ(Probe::Buckets(small), 41);  // 11 items left: no shrinking
}

TEST(SimpleHashTable, ReAllocateKeepsEveryItemOnceAndTheSlotOrder) {
  std::vector<int> values(40);
  VEKSysSimpleHashTable table(0, FewChains, SameValue);
  for (int i = 0; i < 40; ++i) {
    values[i] = i;
    table.Insert(&values[i]);
  }
  // The rows share one table and depend on their order, because a request of 0 or less doubles the
  // current count: 41 gives 82 and then 83, and 83 gives 166 and then 167. A positive request is
  // first raised to the 40 items, so 1 and 13 both end at 41. 200 reaches 211, since 209 is 11 x
  // 19.
  struct Case {
    int request, buckets;
  } cases[] = {{200, 211}, {1, 41}, {0, 83}, {-3, 167}, {40, 41}, {13, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_EQ(table.ReAllocate(c.request), 0);
    EXPECT_EQ(Probe::Buckets(table), c.buckets);  // never fewer buckets than items
    for (int i = 0; i < 40; ++i) EXPECT_EQ(table.Get(i), &values[i]);
    ExpectHoldsExactlyOnce(table, values);
  }
  int extra[] = {98, 99};  // 41 buckets: the first fills the table, the second grows it
  EXPECT_EQ(table.Insert(&extra[0]), 1);
  EXPECT_EQ(Probe::Buckets(table), 41);
  EXPECT_EQ(table.Insert(&extra[1]), 1);
  EXPECT_EQ(Probe::Buckets(table), 83);
}

TEST(SimpleHashTable, StaysConsistentUnderMixedInsertionsAndRemovals) {
  std::vector<int> pool(300);
  for (int i = 0; i < 300; ++i) pool[i] = i;
  VEKSysSimpleHashTable table(0, FewChains, SameValue);
  std::map<int, bool> model;
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  for (int step = 0; step < 5000; ++step) {
    int& v = pool[random() % pool.size()];
    if (random() % 3 != 0) {
      // model[v] creates a false entry for a value not seen before, so the first insertion expects
      // 1. The model is updated after the check, which needs the earlier state.
      EXPECT_EQ(table.Insert(&v), model[v] ? 0 : 1);
      model[v] = true;
    } else {
      EXPECT_EQ(table.Remove(&v), model[v] ? &v : nullptr);
      model[v] = false;
    }
  }
  std::vector<int> expected;
  for (auto& [v, in] : model) {
    if (in) expected.push_back(v);
  }
  std::map<int, int> seen;
  // Counted by value, unlike the address count in ExpectHoldsExactlyOnce; each pool value exists
  // once, so both identify an item.
  for (int i = 0; i < table.Size(); ++i) ++seen[*static_cast<int*>(table.Get(i))];
  EXPECT_EQ(static_cast<size_t>(table.Size()), expected.size());
  for (int v : expected) {
    EXPECT_EQ(seen[v], 1) << v;
    EXPECT_EQ(table.Locate(&pool[v]), &pool[v]);
  }
}

TEST(SimpleHashTable, KeepsItsLinksSoundWhenAStoredItemsHashChanged) {
  std::vector<int> values(20);
  VEKSysSimpleHashTable table(0, ByValue, SameValue);  // 23 buckets once it holds 20 items
  for (int i = 0; i < 20; ++i) {
    values[i] = i;
    table.Insert(&values[i]);
  }
  values[19] = 1000;  // the item of the last slot now hashes to another chain than its own
  int first = 0;
  // The removal has to relink the last slot's item. Its hash now points to bucket 1000 % 23 = 11
  // while it is linked in bucket 19, so the chain cannot be found from the hash.
  EXPECT_EQ(table.Remove(&first), &values[0]);
  EXPECT_EQ(table.Get(0), &values[19]);  // moved into the freed slot, and chain 19 must follow it
  int sameChain = 19 + 23;  // takes the freed last slot, on chain 19
  EXPECT_EQ(table.Insert(&sameChain), 1);
  int absent = 19 + 46;
  EXPECT_EQ(table.Locate(&absent), nullptr);  // a stale link would loop or find a freed slot
  EXPECT_EQ(table.Locate(&sameChain), &sameChain);
  // values[19] is left out: a lookup would search bucket 11 for it, but it still hangs on chain
  // 19.
  for (int i = 1; i < 19; ++i) EXPECT_EQ(table.Locate(&values[i]), &values[i]) << i;
  EXPECT_EQ(table.Size(), 20);
}

TEST(SimpleHashTable, NextWalksTheSlotsAndKeyLookupsWalkOneChain) {
  VEKSysSimpleHashTable table(0, ByValue, SameValue);
  EXPECT_EQ(table.Next(nullptr), nullptr);
  int v[] = {3, 14, 25, 5};  // 3, 14 and 25 share a chain of 11 buckets but not a hash
  for (int& x : v) table.Insert(&x);
  EXPECT_EQ(table.Next(nullptr), &v[0]);
  EXPECT_EQ(table.Next(&v[0]), &v[1]);
  EXPECT_EQ(table.Next(&v[3]), nullptr);
  // Next has to find the given item before it can step on, so an item that is not stored has no
  // successor.
  int absent = 4;
  EXPECT_EQ(table.Next(&absent), nullptr);
  // KeyLocate takes a hash and not an item. 14, 25 and 36 all fall into bucket 3, so the walk must
  // compare full hashes; 36 finds nothing although its chain has three items.
  EXPECT_EQ(table.KeyLocate(14), &v[1]);
  EXPECT_EQ(table.KeyLocate(25), &v[2]);
  EXPECT_EQ(table.KeyLocate(36), nullptr);

  VEKSysSimpleHashTable same(0, FewChains, SameValue);
  int w[] = {2, 7, 12, 4};  // 2, 7 and 12 hash alike
  for (int& x : w) same.Insert(&x);
  EXPECT_EQ(same.KeyLocate(2), &w[0]);
  EXPECT_EQ(same.NextWithKey(&w[0]), &w[1]);
  EXPECT_EQ(same.NextWithKey(&w[1]), &w[2]);
  EXPECT_EQ(same.NextWithKey(&w[2]), nullptr);
  EXPECT_EQ(same.NextWithKey(nullptr), nullptr);
  // 17 hashes to 2 like three stored items, but the walk starts from the item itself, which is not
  // in the table.
  int notStored = 17;
  EXPECT_EQ(same.NextWithKey(&notStored), nullptr);
}

TEST(SimpleHashTable, RemoveAllForgetsTheItemsAndKeepsTheBlock) {
  int v[] = {1, 2, 3};
  VEKSysSimpleHashTable table(0, ByValue, SameValue);
  for (int& x : v) table.Insert(&x);
  table.RemoveAll();
  EXPECT_EQ(table.Size(), 0);
  EXPECT_EQ(table.Locate(&v[0]), nullptr);
  EXPECT_EQ(table.Get(0), nullptr);
  // The items belong to the caller, and RemoveAll leaves them as they were.
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(table.Insert(&v[2]), 1);
  EXPECT_EQ(table.Get(0), &v[2]);
}

TEST(SimpleHashMapString, PutReplacesTheValueOfAnEqualKey) {
  QELSysHashMapString map;
  EXPECT_EQ(Probe::Buckets(map), 37);
  char key[] = "a";
  map.Put(key, "1");
  map.Put("a", "2");  // another buffer, the same key
  EXPECT_EQ(map.Size(), 1);
  EXPECT_STREQ(map.Get("a"), "2");
  EXPECT_EQ(map.Get("b"), nullptr);
  EXPECT_EQ(map.Get(nullptr), nullptr);
  map.Put(nullptr, "3");
  EXPECT_EQ(map.Size(), 1);
  // A null value is stored and counted, so Get cannot tell this entry from a missing key; Size
  // can.
  map.Put("empty", nullptr);
  EXPECT_EQ(map.Size(), 2);
  EXPECT_EQ(map.Get("empty"), nullptr);
}

TEST(SimpleHashMapString, HoldsManyKeysAcrossGrowth) {
  std::vector<std::string> keys, values;
  for (int i = 0; i < 200; ++i) {
    keys.push_back("sys.key." + std::to_string(i));
    values.push_back(std::to_string(i * i));
  }
  QELSysHashMapString map;
  // The pointers are taken only after both vectors are complete, because a growing vector moves
  // its strings and short ones carry their characters with them.
  for (int i = 0; i < 200; ++i) map.Put(keys[i].c_str(), values[i].c_str());
  EXPECT_EQ(map.Size(), 200);
  // This compares addresses, not text: the map returns the very pointer it was given, so the value
  // strings must outlive their use through it.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(map.Get(keys[i].c_str()), values[i].c_str());
  // The key is a temporary string with its own buffer, so the lookup has to go by content; the
  // value is 7 x 7.
  EXPECT_STREQ(map.Get(std::string("sys.key.7").c_str()), "49");
}
