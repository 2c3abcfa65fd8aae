// QELSysList and its pointer and string forms: ordering, duplicates, the cursor walk and removal.
#include <veksys/itemlist.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Type = QELSysList::QELSysListType;

// Ends at the first null that Next returns, so it suits the types whose cursor stops at the tail;
// with a wrapping type the walk would go round for ever.
std::vector<std::string> Forward(QELSysListStr& list) {
  std::vector<std::string> out;
  for (const char* s = list.First(); s; s = list.Next()) out.emplace_back(s);
  return out;
}

std::vector<std::string> Backward(QELSysListStr& list) {
  std::vector<std::string> out;
  for (auto* s = static_cast<const char*>(list.GetLast()); s; s = static_cast<const char*>(list.GetPrevious())) {
    out.emplace_back(s);
  }
  return out;
}

// Items are ints; the copy hook makes heap copies (none for the value 0: a null item) and counts
// every copy and release, so a lost or doubly released item shows.
class CountingList : public QELSysList {
 public:
  // The second argument true lets equal items in. The counter belongs to the test and has to
  // outlive the list, because the destructor still writes to it.
  explicit CountingList(Type type, int* live) : QELSysList(type, true), m_live(live) {}
  // The items have to go here, while the object is still a CountingList: once the base destructor
  // runs, virtual calls no longer reach ChildDeleteItem below, and the counter would miss those
  // releases.
  ~CountingList() override { removeall(); }

 protected:
  // A null result is stored as a null item and not counted, so the counter holds the number of
  // heap copies, which can be lower than Count.
  void* ChildCopyItem(const void* item) const override {
    const int v = *static_cast<const int*>(item);
    if (v == 0) return nullptr;
    ++*m_live;
    return new int(v);
  }
  // The test for null mirrors the copy hook: a null item never raised the counter, so it must not
  // lower it.
  void ChildDeleteItem(void* item) const override {
    if (item) --*m_live;
    delete static_cast<int*>(item);
  }
  // Positive when first is the smaller value, which gives ascending order in the sorted list: for
  // 3 and 5 the result is 2. Both pointers are dereferenced, so the list must step over null items
  // before it calls this.
  int ChildCompareItem(const void* first, const void* second) const override {
    return *static_cast<const int*>(second) - *static_cast<const int*>(first);
  }

 private:
  int* m_live;
};

}  // namespace

TEST(ItemListStr, RefusesAnEqualStringByDefaultAndKeepsItsOwnCopies) {
  QELSysListStr list;
  char pear[] = "pear";
  const char* stored = list.Add(pear);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, pear);
  EXPECT_STREQ(stored, "pear");
  pear[0] = 'b';  // the list's copy does not follow the caller's buffer
  EXPECT_STREQ(list.First(), "pear");
  // Equality goes by content: the refused string comes back as null and the count stays at 1. A
  // null string below is turned away the same way.
  EXPECT_EQ(list.Add("pear"), nullptr);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Add(nullptr), nullptr);
  EXPECT_EQ(list.Count(), 1u);
}

TEST(ItemListStr, SortedTypesAscendAndKeepEqualStringsInArrival) {
  QELSysListStr sorted(static_cast<Type>(3));
  for (const char* s : {"pear", "apple", "quince"}) ASSERT_NE(sorted.Add(s), nullptr);
  EXPECT_STREQ(sorted.First(), "apple");
  EXPECT_STREQ(sorted.Next(), "pear");
  EXPECT_STREQ(sorted.Next(), "quince");
  EXPECT_EQ(sorted.Next(), nullptr);
  EXPECT_EQ(Backward(sorted), (std::vector<std::string>{"quince", "pear", "apple"}));
  EXPECT_EQ(sorted.Add("pear"), nullptr);

  // With true as second argument equal strings are stored. Comparing the returned pointers, not
  // the text, shows that the earlier "b" stands before the later one.
  QELSysListStr withEqual(QELSysList::QELSysListSorted, true);
  const char* first = withEqual.Add("b");
  withEqual.Add("c");
  const char* second = withEqual.Add("b");
  withEqual.Add("a");
  EXPECT_EQ(Forward(withEqual), (std::vector<std::string>{"a", "b", "b", "c"}));
  withEqual.GetFirst();
  EXPECT_EQ(withEqual.GetNext(), first);
  EXPECT_EQ(withEqual.GetNext(), second);
}

// AddPtr stores the caller's pointer itself and returns it. Unlike the string list, the pointer
// list takes duplicates by default, so cell 3 appears twice; passing false makes it refuse them.
TEST(ItemListPtr, SortedTypeHoldsDescendingAddressesAndPlainTypeArrivalOrder) {
  int cell[4];
  QELSysListPtr sorted(QELSysList::QELSysListSorted);
  QELSysListPtr plain;
  for (int i : {1, 3, 0, 2, 3}) {
    sorted.AddPtr(&cell[i]);
    EXPECT_EQ(plain.AddPtr(&cell[i]), &cell[i]);
  }
  std::vector<void*> order;
  for (void* p = sorted.GetFirst(); p; p = sorted.GetNext()) order.push_back(p);
  EXPECT_EQ(order, (std::vector<void*>{&cell[3], &cell[3], &cell[2], &cell[1], &cell[0]}));
  order.clear();
  for (void* p = plain.GetFirst(); p; p = plain.GetNext()) order.push_back(p);
  EXPECT_EQ(order, (std::vector<void*>{&cell[1], &cell[3], &cell[0], &cell[2], &cell[3]}));
  QELSysListPtr unique(QELSysList::QELSysListUnsorted, false);
  EXPECT_NE(unique.AddPtr(&cell[0]), nullptr);
  EXPECT_EQ(unique.AddPtr(&cell[0]), nullptr);
}

// Types 4 and 5 wrap in both directions. The values 0 and 9 are expected to behave like the
// stopping types.
TEST(ItemListStr, WrappingTypesGoRoundAndOthersStopAtTheEnds) {
  struct Case {
    int type;
    bool wraps;
  } cases[] = {{1, false}, {2, false}, {3, false}, {4, true}, {5, true}, {0, false}, {9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    QELSysListStr list(static_cast<Type>(c.type));
    for (const char* s : {"a", "b", "c"}) list.Add(s);
    EXPECT_STREQ(list.First(), "a");
    list.Next();
    EXPECT_STREQ(list.Next(), "c");
    const char* afterTail = list.Next();
    if (c.wraps) {
      EXPECT_STREQ(afterTail, "a");
    } else {
      EXPECT_EQ(afterTail, nullptr);
      EXPECT_EQ(list.Next(), nullptr);  // a lost cursor stays lost
    }
    // Puts the cursor back on the head, since the steps above left it lost or wrapped, so that the
    // next call steps back from "a".
    list.First();
    const auto* beforeHead = static_cast<const char*>(list.GetPrevious());
    if (c.wraps) {
      EXPECT_STREQ(beforeHead, "c");
    } else {
      EXPECT_EQ(beforeHead, nullptr);
    }
    // For a wrapping type GetLast is expected to give the head, not the last item. Code that needs
    // the last item of such a list has to use Tail, which gives "c" in either case.
    EXPECT_STREQ(static_cast<const char*>(list.GetLast()), c.wraps ? "a" : "c");
    EXPECT_STREQ(static_cast<const char*>(list.Head()), "a");
    EXPECT_STREQ(static_cast<const char*>(list.Tail()), "c");
  }
}

TEST(ItemListStr, AddLeavesTheCursorWhereItsWalkStopped) {
  QELSysListStr list;  // type 2, duplicates refused
  for (const char* s : {"a", "b", "c"}) list.Add(s);
  list.First();
  list.Add("b");  // refused: the cursor stays on the stored "b"
  EXPECT_STREQ(list.Next(), "c");
  list.First();
  list.Add("d");  // appended: the cursor is put back on "a"
  EXPECT_STREQ(list.Next(), "b");
  list.First();
  EXPECT_STREQ(static_cast<const char*>(list.Tail()), "d");  // Head and Tail leave the cursor alone
  EXPECT_STREQ(list.Next(), "b");

  QELSysListStr sorted(QELSysList::QELSysListSortedAscending);
  for (const char* s : {"a", "c", "e"}) sorted.Add(s);
  sorted.Add("d");  // inserted before "e", where the walk stopped
  // The cursor still stands on "e", so one step back reaches the new node and shows that it is
  // linked in from behind as well.
  EXPECT_STREQ(static_cast<const char*>(sorted.GetPrevious()), "d");
  sorted.Add("f");  // appended: no cursor
  EXPECT_EQ(sorted.Next(), nullptr);
}

TEST(ItemListStr, RemoveTakesTheFirstEqualItemOrTheIndexedNode) {
  QELSysListStr list(QELSysList::QELSysListCircular);
  for (const char* s : {"a", "b", "c"}) list.Add(s);
  list.Remove("z");
  // The explicit uint64_t selects removal by index; a bare 0 would convert to a pointer just as
  // well. Index 5 lies past the three nodes, so nothing is removed.
  list.Remove(uint64_t{5});
  list.Remove(static_cast<const void*>(nullptr));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_STREQ(list.First(), "a");
  EXPECT_STREQ(list.Next(), "b");
  EXPECT_STREQ(list.Next(), "c");
  list.Remove(uint64_t{0});
  EXPECT_STREQ(static_cast<const char*>(list.Head()), "b");
  list.Add("d");
  list.Remove("c");  // a middle node: both directions stay linked
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_STREQ(list.First(), "b");
  EXPECT_STREQ(list.Next(), "d");
  // The list now holds "b" and "d"; stepping on from the tail must lead back to the new head, not
  // to the removed "a".
  EXPECT_STREQ(list.Next(), "b");
  list.Remove(uint64_t{1});  // the tail
  EXPECT_STREQ(static_cast<const char*>(list.Tail()), "b");
  list.Remove("b");  // the only node
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Next(), nullptr);
  // An emptied list must be usable again: the first item added becomes both head and tail.
  EXPECT_NE(list.Add("e"), nullptr);
  EXPECT_STREQ(static_cast<const char*>(list.Head()), "e");
  EXPECT_STREQ(static_cast<const char*>(list.Tail()), "e");
}

// The expectations see just counts and null results; a copy that was not freed would show up only
// under a leak checker.
TEST(ItemListStr, EraseAndResetFreeEveryCopy) {
  QELSysListStr list(QELSysList::QELSysListUnsorted, true);
  for (int i = 0; i < 100; ++i) list.Add("same");
  list.Erase();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.First(), nullptr);
  list.Add("again");
  list.Reset();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_NE(list.Add("after"), nullptr);  // the destructor frees this one
}

TEST(ItemListHooks, EveryStoredItemIsReleasedOnceAndNullItemsArePassedOver) {
  int live = 0;
  {
    // The list lives in an inner scope so that its destructor has run before the final check that
    // the counter is back at 0.
    CountingList list(QELSysList::QELSysListSorted, &live);
    const int values[] = {5, 0, 3, 8, 3};
    for (const int& v : values) list.Add(&v);
    EXPECT_EQ(list.Count(), 5u);
    // Five nodes but four heap copies, because the value 0 is stored as a null item.
    EXPECT_EQ(live, 4);
    std::vector<int> seen;
    void* p = list.GetFirst();
    // Counts the steps instead of stopping at null, since a null item in the middle of the walk
    // would look like its end. It is recorded as 0.
    for (uint64_t i = 0; i < list.Count(); ++i, p = list.GetNext()) seen.push_back(p ? *static_cast<int*>(p) : 0);
    // The null item went in before 5; later sorted insertions walk past it.
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 3, 5, 8}));
    const int eight = 8;
    list.Remove(&eight);
    const int five = 5;
    // Removing 8 and 5 leaves the null item and the two 3s: three nodes, two live copies.
    list.Remove(&five);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(live, 2);
    const int missing = 7;
    list.Remove(&missing);  // the walk reaches the null node and the tail without removing them
    EXPECT_EQ(list.Count(), 3u);
  }
  EXPECT_EQ(live, 0);
}

// The argument is matched by value through ChildCompareItem, as its address is the caller's and
// not the stored copy's. Removing 6 from null, 4, 6 leaves two nodes and one live copy.
TEST(ItemListHooks, RemoveFindsAnItemStoredBehindANullItem) {
  int live = 0;
  CountingList list(QELSysList::QELSysListUnsorted, &live);
  const int values[] = {0, 4, 6};
  for (const int& v : values) list.Add(&v);
  list.Remove(&values[2]);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(*static_cast<int*>(list.Tail()), 4);
  // Head returns the item, not the node, so null here does not mean that the list is empty; Count
  // tells the two apart.
  EXPECT_EQ(list.Head(), nullptr);
}
