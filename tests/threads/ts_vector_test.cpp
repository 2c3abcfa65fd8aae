// QELSysTSVector on one thread: chunk growth, slot reuse, lookups, removals, walks, copies.
#include <veksys/tsvector.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/probe.h"

namespace {

using Iterator = QELSysTSVector::QELSysTSVectorIterator;

void* E(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

int Never(void*, void*) { return 0; }

// The capacity, as Locate reports it after scanning every slot without a match.
int Capacity(QELSysTSVector& v) {
  int scanned = 0;
  EXPECT_EQ(v.Locate(E(0), &scanned, &Never), nullptr);
  return scanned;
}

// Elements at the given indexes of a vector of chunk size 10, placed with TryInsertAt.
std::unique_ptr<QELSysTSVector> WithElementsAt(std::initializer_list<int> indexes, int capacity) {
  auto v = std::make_unique<QELSysTSVector>(10);
  v->Reallocate(capacity);
  for (int i : indexes) {
    void* occupant = nullptr;
    EXPECT_EQ(v->TryInsertAt(i, E(i), occupant), 1);
  }
  return v;
}

struct Seen {
  void* element;
  int position;
  bool operator==(const Seen& o) const { return element == o.element && position == o.position; }
};

std::vector<Seen> Walk(QELSysTSVector& v) {
  std::vector<Seen> seen;
  for (Iterator it = v.begin(); it != v.end(); ++it) {
    void* element = *it;
    if (it == v.end()) break;  // the walk ran out while skipping empty slots
    seen.push_back({element, it.GetPosition()});
  }
  return seen;
}

TEST(TSVector, ChunkSizesAndGrowth) {
  struct Case {
    int argument;
    int chunk;
  } cases[] = {{10, 10}, {0, 10}, {-4, 10}, {1, 1}, {3, 3}};
  for (const Case& c : cases) {
    QELSysTSVector v(c.argument);
    EXPECT_EQ(Capacity(v), c.chunk) << c.argument;
    for (int i = 0; i <= c.chunk; ++i) EXPECT_EQ(v.Insert(E(i)), i) << c.argument;
    EXPECT_EQ(v.Size(), static_cast<uint64_t>(c.chunk + 1));
    EXPECT_EQ(Capacity(v), 2 * c.chunk) << c.argument;
  }
  QELSysTSVector standard;
  EXPECT_EQ(Capacity(standard), 1000);
}

TEST(TSVector, InsertTakesTheFirstEmptySlot) {
  QELSysTSVector v(10);
  EXPECT_EQ(v.Insert(nullptr), 0);
  EXPECT_EQ(v.Size(), 0u);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(v.Insert(E(i)), i);
  EXPECT_EQ(v.Remove(E(3)), E(3));
  EXPECT_EQ(v.RemoveAt(17), E(17));
  EXPECT_EQ(v.RemoveAt(10), E(10));
  EXPECT_EQ(v.Insert(E(100)), 3);
  EXPECT_EQ(v.Insert(E(101)), 10);
  EXPECT_EQ(v.Insert(E(102)), 17);
  EXPECT_EQ(v.Insert(E(103)), 25);
  v.Clear();
  EXPECT_EQ(v.Insert(E(104)), 0);
}

TEST(TSVector, IndexesOutsideTheSlots) {
  QELSysTSVector v(10);
  v.Insert(E(0));
  v.Reallocate(20);
  struct Case {
    int index;
    void* element;  // GetElementAt
    int tryInsert;  // TryInsertAt of a new element
  } cases[] = {{-1, nullptr, -1}, {0, E(0), 0}, {19, nullptr, 1}, {20, nullptr, -1}, {21, nullptr, -1},
               {INT32_MAX, nullptr, -1}, {INT32_MIN, nullptr, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(v.GetElementAt(c.index), c.element) << c.index;
    void* occupant = nullptr;
    EXPECT_EQ(v.TryInsertAt(c.index, E(50), occupant), c.tryInsert) << c.index;
    EXPECT_EQ(occupant, c.tryInsert == 0 ? E(0) : nullptr) << c.index;
    EXPECT_EQ(v.RemoveAt(c.index < 0 || c.index >= 20 ? c.index : 25), nullptr) << c.index;
  }
  EXPECT_EQ(v.Size(), 2u);  // E(0) and E(50) at 19
  EXPECT_EQ(v.GetElementAt(19), E(50));
  void* occupant = nullptr;
  EXPECT_EQ(v.TryInsertAt(5, nullptr, occupant), -1);
}

TEST(TSVector, ReallocateAppendsWholeChunks) {
  struct Case {
    int wanted;
    int capacity;
  } cases[] = {{25, 30}, {5, 30}, {30, 30}, {31, 40}, {-7, 40}, {41, 50}};
  QELSysTSVector v(10);
  for (const Case& c : cases) {
    v.Reallocate(c.wanted);
    EXPECT_EQ(Capacity(v), c.capacity) << c.wanted;
  }
  // The new slots are empty and usable.
  void* occupant = nullptr;
  EXPECT_EQ(v.TryInsertAt(49, E(49), occupant), 1);
  EXPECT_EQ(v.Insert(E(1)), 0);
}

TEST(TSVector, DuplicateCopiesIntoOneChunk) {
  auto v = WithElementsAt({0, 12, 29}, 30);
  QELSysTSVector* raw = nullptr;
  v->Duplicate(raw);
  ASSERT_NE(raw, nullptr);
  std::unique_ptr<QELSysTSVector> copy(raw);
  EXPECT_EQ(copy->Size(), 3u);
  EXPECT_EQ(Capacity(*copy), 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(copy->GetElementAt(i), v->GetElementAt(i)) << i;
  EXPECT_EQ(Walk(*copy), Walk(*v));
  // One chunk of 30: growing adds 30 more.
  copy->Reallocate(31);
  EXPECT_EQ(Capacity(*copy), 60);
  // The copy is its own.
  EXPECT_EQ(copy->RemoveAt(12), E(12));
  EXPECT_EQ(v->GetElementAt(12), E(12));
}

TEST(TSVector, WalksYieldOccupiedSlotsInOrder) {
  struct Case {
    std::vector<int> indexes;
    int capacity;
  } cases[] = {{{0, 3, 12}, 20}, {{5}, 10}, {{9, 10}, 20}, {{29}, 30}, {{}, 10}, {{}, 30}};
  for (const Case& c : cases) {
    QELSysTSVector v(10);
    v.Reallocate(c.capacity);
    std::vector<Seen> expected;
    for (int i : c.indexes) {
      void* occupant;
      v.TryInsertAt(i, E(i), occupant);
      expected.push_back({E(i), i});
    }
    EXPECT_EQ(Walk(v), expected) << c.indexes.size();
  }
}

TEST(TSVector, IteratorEdges) {
  QELSysTSVector empty(10);
  Iterator it = empty.begin();
  EXPECT_NE(it, empty.end());
  EXPECT_EQ(*it, nullptr);
  EXPECT_EQ(it, empty.end());
  EXPECT_EQ(it.next(), nullptr);  // ended: nothing changes
  EXPECT_EQ(it, empty.end());

  auto v = WithElementsAt({0, 3, 12}, 20);
  Iterator walk;
  EXPECT_EQ(*walk, nullptr);  // no chunk yet
  walk = v->begin();
  EXPECT_EQ(walk.next(), E(3));
  EXPECT_EQ(walk.next(), E(12));
  // At the end of the last chunk next returns the element it was on; the position stays.
  EXPECT_EQ(walk.next(), E(12));
  EXPECT_EQ(walk, v->end());
  EXPECT_EQ(walk.GetPosition(), 12);
  // Postfix advances the iterator itself, as prefix does.
  Iterator post = v->begin();
  post++;
  EXPECT_EQ(post.GetPosition(), 3);
  // A copy of end() is not at the end (the copy's end flag starts at 0) until its first step.
  Iterator endCopy(v->end());
  EXPECT_NE(endCopy, v->end());
  EXPECT_EQ(*endCopy, nullptr);
  EXPECT_EQ(endCopy, v->end());
  Iterator assigned;
  assigned = v->end();
  EXPECT_EQ(assigned, v->end());
  // begin() is the vector's own object: advancing it moves every later walk's start.
  ++v->begin();
  Iterator later = v->begin();
  EXPECT_EQ(*later, E(3));
}

TEST(TSVector, LocateFindsFromAStart) {
  auto v = WithElementsAt({0, 3, 12}, 20);
  auto any = [](void*, void* element) { return element != nullptr ? 1 : 0; };
  struct Case {
    const char* what;
    void* key;
    int start;  // -100: no index pointer
    int (*compare)(void*, void*);
    void* found;
    int index;  // afterwards
  } cases[] = {
      {"identity", E(12), 0, nullptr, E(12), 12},
      {"identity from after it", E(3), 4, nullptr, nullptr, 20},
      {"null key: the first empty slot", nullptr, 0, nullptr, nullptr, 1},
      {"null key from 3", nullptr, 3, nullptr, nullptr, 4},
      {"comparison skips empty slots", E(0), 1, any, E(3), 3},
      {"comparison without a match counts the slots scanned", E(0), 13, &Never, nullptr, 20},
      {"start at the capacity: untouched", E(0), 20, nullptr, nullptr, 20},
      {"start past the capacity: untouched", E(0), 99, nullptr, nullptr, 99},
      {"negative start scans from 0 and counts from it", E(3), -2, nullptr, E(3), 1},
      {"no index pointer", E(12), -100, nullptr, E(12), -100},
  };
  for (const Case& c : cases) {
    int index = c.start;
    EXPECT_EQ(v->Locate(c.key, c.start == -100 ? nullptr : &index, c.compare), c.found) << c.what;
    EXPECT_EQ(index, c.index) << c.what;
  }
}

int g_compareCalls = 0;
int MatchesEmpty(void* element, void*) {
  ++g_compareCalls;
  return element == nullptr ? 1 : 0;
}
void* Half(void* p) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / 2); }
// 1 for the key itself, 2 for twice the key's address: not a match.
int SameOrTwice(void* element, void* key) {
  if (element == key) return 1;
  return element != nullptr && element == reinterpret_cast<void*>(2 * reinterpret_cast<uintptr_t>(key)) ? 2 : 0;
}

TEST(TSVector, RemoveCountsTheSlotsItVisits) {
  auto v = WithElementsAt({0, 3, 12}, 20);
  int counter = 0;
  EXPECT_EQ(v->Remove(E(3), &counter), E(3));
  EXPECT_EQ(counter, 4);  // index + 1: passing it back goes on after the slot
  EXPECT_EQ(v->Remove(E(0), &counter), nullptr);
  EXPECT_EQ(counter, 20);
  EXPECT_EQ(v->Size(), 2u);
  EXPECT_EQ(v->Remove(nullptr), nullptr);  // a null key never matches by identity
  EXPECT_EQ(v->Remove(E(77)), nullptr);
  counter = 25;
  EXPECT_EQ(v->Remove(E(12), &counter), nullptr);  // a start with no slot
  EXPECT_EQ(counter, 25);
  // Only exactly 1 from the comparison is a match.
  EXPECT_EQ(v->Remove(Half(E(0)), nullptr, &SameOrTwice), nullptr);
  EXPECT_EQ(v->Remove(E(12), nullptr, &SameOrTwice), E(12));
  // The comparison sees empty slots too; one that accepts an empty slot removes nothing.
  g_compareCalls = 0;
  EXPECT_EQ(v->Remove(E(50), nullptr, &MatchesEmpty), nullptr);
  EXPECT_EQ(g_compareCalls, 2);  // slot 0 (occupied), slot 1 (empty: a match)
  EXPECT_EQ(v->Size(), 1u);
  EXPECT_EQ(v->GetElementAt(0), E(0));
}

TEST(TSVector, RemoveAtEmptiesOneNamedSlot) {
  auto always = [](void*, void*) { return 1; };
  struct Case {
    const char* what;
    void* expected;
    int (*compare)(void*, void*);
    void* removed;
  } cases[] = {
      {"expected element", E(3), nullptr, E(3)},
      {"stale expected element", E(4), nullptr, nullptr},
      {"comparison accepts", E(99), always, E(3)},
      {"comparison refuses", E(3), &Never, nullptr},
      {"comparison returns 2", Half(E(3)), &SameOrTwice, nullptr},
      {"unconditional", nullptr, nullptr, E(3)},
      {"unconditional, comparison ignored", nullptr, &Never, E(3)},
  };
  for (const Case& c : cases) {
    auto v = WithElementsAt({3}, 10);
    EXPECT_EQ(v->RemoveAt(3, c.expected, c.compare), c.removed) << c.what;
    EXPECT_EQ(v->GetElementAt(3), c.removed == nullptr ? E(3) : nullptr) << c.what;
    EXPECT_EQ(v->Size(), c.removed == nullptr ? 1u : 0u) << c.what;
    // The same rule through an iterator on the slot: what stayed stays again.
    Iterator it = v->begin();
    if (*it != nullptr) {
      EXPECT_EQ(v->RemoveAt(it, c.expected, c.compare), nullptr) << c.what;
    }
  }
  // Unconditional removal of an empty slot leaves the count alone.
  auto v = WithElementsAt({3}, 10);
  EXPECT_EQ(v->RemoveAt(4), nullptr);
  EXPECT_EQ(v->Size(), 1u);
  // Through an iterator, and at the end.
  Iterator it = v->begin();
  EXPECT_EQ(*it, E(3));
  EXPECT_EQ(v->RemoveAt(it), E(3));
  EXPECT_EQ(v->Size(), 0u);
  it.next();
  EXPECT_EQ(it, v->end());
  EXPECT_EQ(v->RemoveAt(it), nullptr);
  EXPECT_EQ(v->Insert(E(8)), 0);
}

TEST(TSVector, ClearEmptiesAndKeepsTheChunks) {
  QELSysTSVector v(10);
  for (int i = 0; i < 25; ++i) v.Insert(E(i));
  v.Clear();
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(Capacity(v), 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(v.GetElementAt(i), nullptr) << i;
  EXPECT_TRUE(Walk(v).empty());
}

TEST(TSVector, WithoutMemoryNothingIsStoredAndNothingBreaks) {
  auto r = vek::test::RunProbe("ts_vector_alloc_probe");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
