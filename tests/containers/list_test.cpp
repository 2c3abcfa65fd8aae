// The list template over every list family: positional insertion and its refusals, node
// ranges, PutFront order, iterator walks and their ends, removal through iterators, copies.
#include <gtest/gtest.h>
#include <veksys/lists.h>

#include <type_traits>
#include <vector>

#include "tests/containers/container_values.h"

namespace {

using container_test::KeyOf;
using container_test::Keys;
using container_test::Make;

// The element type is taken from what GetAsPtr points at, so a further family needs no type table
// here, just an entry in ListFamilies and an element type that Make and KeyOf can handle.
template <class L>
class Lists : public ::testing::Test {
 protected:
  using T = std::remove_cvref_t<decltype(*std::declval<L&>().GetAsPtr(0))>;
  static T At(int i) { return Make<T>(i); }
  // Built with PutBack, so the list holds the numbers in the order given, and Keys reads the same
  // numbers back.
  static L Of(std::initializer_list<int> values) {
    L l;
    for (int i : values) l.PutBack(At(i));
    return l;
  }
};
using ListFamilies = ::testing::Types<VEKSysTSListOfInt, VEKSysTSLinkedListOfInt, VEKSysTSListOfUnicodeString,
                                      VEKSysTSListOfVectorOfBYTE>;
TYPED_TEST_SUITE(Lists, ListFamilies);

// Each row applies one insertion and checks both the result and the contents; a refused one must
// leave the target as it was. Ranges exclude their end: from {7, 8, 9}, 1 to 3 gives 8 and 9, 2 to
// 2 is empty and 1 to 4 runs past the source. A list inserted into itself contributes its contents
// from before the call, so {1, 2} at 1 becomes {1, 1, 2, 2}.
TYPED_TEST(Lists, InsertionsRefuseMissingNodesAndBadRanges) {
  using T = typename TestFixture::T;
  TypeParam source = this->Of({7, 8, 9});
  const T buffer[2] = {this->At(5), this->At(6)};
  struct Row {
    const char* name;
    std::initializer_list<int> start;
    // A plain function pointer, so the lambdas cannot capture; the source and the buffer reach
    // them as arguments.
    HRESULT (*call)(TypeParam&, const TypeParam&, const T*);
    HRESULT expected;
    std::vector<int> after;
  } rows[] = {
      {"empty, at 0", {}, [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(0, b[0]); }, S_OK, {5}},
      {"empty, at 1", {}, [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(1, b[0]); }, E_FAIL, {}},
      {"before 1",
       {1, 2},
       [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(1, b[0]); },
       S_OK,
       {1, 5, 2}},
      {"negative", {1}, [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(-1, b[0]); }, E_FAIL, {1}},
      {"buffer", {1}, [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(0, b, 2); }, S_OK, {5, 6, 1}},
      {"empty buffer", {1}, [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(0, b, 0); }, E_FAIL, {1}},
      {"null buffer",
       {1},
       [](TypeParam& t, const TypeParam&, const T*) { return t.Insert(0, nullptr, 1); },
       E_FAIL,
       {1}},
      {"list", {1}, [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(1, s); }, S_OK, {1, 7, 8, 9}},
      {"range",
       {1, 2},
       [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(1, s, 1, 3); },
       S_OK,
       {1, 8, 9, 2}},
      {"empty range",
       {1},
       [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(0, s, 2, 2); },
       E_FAIL,
       {1}},
      {"range past source",
       {1},
       [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(0, s, 1, 4); },
       E_FAIL,
       {1}},
      {"itself", {1, 2}, [](TypeParam& t, const TypeParam&, const T*) { return t.Insert(1, t); }, S_OK, {1, 1, 2, 2}},
      {"its own range",
       {1, 2, 3},
       [](TypeParam& t, const TypeParam&, const T*) { return t.Insert(1, t, 0, 3); },
       S_OK,
       {1, 1, 2, 3, 2, 3}},
  };
  for (const Row& row : rows) {
    TypeParam target = this->Of(row.start);
    EXPECT_EQ(row.call(target, source, buffer), row.expected) << row.name;
    EXPECT_EQ(Keys(target), row.after) << row.name;
  }
}

TYPED_TEST(Lists, NodeOperationsCopyBeforeTheGivenNode) {
  TypeParam list = this->Of({1, 2});
  TypeParam source = this->Of({7, 8, 9});
  // Inserting before this node must leave the pointer valid, as the three calls below all use it.
  auto* second = list.GetNode(1);
  list.InsertElementBeforeNode(*second, this->At(5));
  list.InsertListBeforeNode(*second, source);
  // The end node is excluded, so this copies just the 8. The list grows from {1, 2} to {1, 5, 2},
  // then {1, 5, 7, 8, 9, 2}, then gains the 8 before the 2.
  list.InsertNodeRangeBeforeNode(*second, source.GetNode(1), source.GetNode(2));
  EXPECT_EQ(Keys(list), (std::vector<int>{1, 5, 7, 8, 9, 8, 2}));
  // A null end node means up to and including the tail, here 8 and 9.
  list.PutBackNodeRange(source.GetNode(1), nullptr);
  list.PutBackNodeRange(list.GetNode(0), list.GetNode(1));  // from itself
  EXPECT_EQ(Keys(list), (std::vector<int>{1, 5, 7, 8, 9, 8, 2, 8, 9, 1}));
}

TYPED_TEST(Lists, PutFrontOfAListKeepsItsOrder) {
  TypeParam list = this->Of({9});
  list.PutFront(this->Of({1, 2, 3}));
  EXPECT_EQ(Keys(list), (std::vector<int>{1, 2, 3, 9}));
  list.PutFront(this->At(0));
  list.PutBack(this->Of({4}));
  // The list grows while it is its own source, yet its six elements must be copied once and in
  // order.
  list.PutFront(list);
  EXPECT_EQ(Keys(list), (std::vector<int>{0, 1, 2, 3, 9, 4, 0, 1, 2, 3, 9, 4}));
}

TYPED_TEST(Lists, FindGetAndSetNeedAValidPosition) {
  TypeParam list = this->Of({4, 5, 4});
  EXPECT_EQ(list.Find(this->At(4), 1), 2);
  // Position 3 equals the length, so no node is left to search; a negative start also gives -1 and
  // does not count from the back.
  EXPECT_EQ(list.Find(this->At(4), 3), -1);
  EXPECT_EQ(list.Find(this->At(4), -1), -1);
  EXPECT_EQ(list.Find(this->At(6), 0), -1);
  typename TestFixture::T out = this->At(1);
  // The refused Get must leave out at 1, because Set stores that value at index 1 below and the
  // last Get has to read 1 back.
  EXPECT_EQ(list.Get(3, out), E_FAIL);
  EXPECT_EQ(list.Set(-1, out), E_FAIL);
  EXPECT_EQ(list.Set(1, out), S_OK);
  EXPECT_EQ(list.Get(1, out), S_OK);
  EXPECT_EQ(KeyOf(out), 1);
  EXPECT_EQ(list.GetAsPtr(3), nullptr);
  EXPECT_EQ(list.SetCapacity(10), E_FAIL);
}

TYPED_TEST(Lists, RemovalsRefuseBadPositionsAndEmptyRanges) {
  TypeParam list = this->Of({1, 2, 3, 4});
  EXPECT_EQ(list.RemoveRange(1, 1), E_FAIL);
  // The end may equal the length but not exceed it: 5 is too far for four elements, while 1 to 3
  // removes the 2 and the 3.
  EXPECT_EQ(list.RemoveRange(2, 5), E_FAIL);
  EXPECT_EQ(list.Remove(4), E_FAIL);
  EXPECT_EQ(list.RemoveRange(1, 3), S_OK);
  EXPECT_EQ(Keys(list), (std::vector<int>{1, 4}));
  typename TestFixture::T out{};
  EXPECT_EQ(list.PopBack(out), S_OK);
  EXPECT_EQ(KeyOf(out), 4);
  EXPECT_EQ(list.PopFront(out), S_OK);
  EXPECT_EQ(KeyOf(out), 1);
  EXPECT_EQ(list.PopFront(out), E_FAIL);
  EXPECT_EQ(list.PopBack(out), E_FAIL);
  TypeParam all = this->Of({1, 2, 3});
  EXPECT_EQ(all.RemoveRange(0, all.GetLength()), S_OK);
  EXPECT_TRUE(all.IsEmpty());
}

TYPED_TEST(Lists, IteratorsWalkOffAndBackOntoTheList) {
  TypeParam list = this->Of({1, 2, 3});
  auto it = list.Begin();
  // Stepping back from the first node is allowed once and leaves the iterator at index -1. It
  // still belongs to the list, so Next brings it back to index 0, while a second Prev fails.
  EXPECT_EQ(it.Prev(), S_OK);
  EXPECT_TRUE(it.IsEnd());
  EXPECT_EQ(it.GetIndex(), -1);
  EXPECT_EQ(it.Prev(), E_FAIL);
  EXPECT_EQ(it.Next(), S_OK);
  EXPECT_EQ(it.GetIndex(), 0);
  EXPECT_EQ(KeyOf(*it.GetAsPtr()), 1);
  std::vector<int> seen;
  while (auto* value = it.GetAsPtrGoToNext()) seen.push_back(KeyOf(*value));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  // The walk ends one past the last node, at the index equal to the length. From there Prev
  // returns to the last node.
  EXPECT_EQ(it.GetIndex(), 3);
  EXPECT_EQ(it.Next(), E_FAIL);
  EXPECT_EQ(it.Prev(), S_OK);
  EXPECT_TRUE(it.IsLast());
  auto back = list.cLast();
  seen.clear();
  while (auto* value = back.GetAsConstPtrGoToPrev()) seen.push_back(KeyOf(*value));
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  typename TestFixture::T out{};
  EXPECT_EQ(back.Get(out), E_FAIL);

  TypeParam empty;
  auto none = empty.Begin();
  // An empty list gives -2, not the -1 of an iterator that stepped off the front, and nothing can
  // be inserted through such an iterator.
  EXPECT_EQ(none.GetIndex(), -2);
  EXPECT_EQ(none.Next(), E_FAIL);
  EXPECT_EQ(none.Insert(this->At(1)), E_FAIL);
  typename TypeParam::iterator detached;
  EXPECT_EQ(detached.Next(), E_FAIL);
  EXPECT_EQ(detached.RemoveGoToNext(), E_FAIL);
}

TYPED_TEST(Lists, RemoveGoToNextEmptiesTheListAtIndexZero) {
  TypeParam list = this->Of({1, 2, 3, 4});
  auto it = list.Begin();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(it.RemoveGoToNext(), S_OK);
    // The following node moves into the removed one's place, so the index stays 0, even after the
    // last removal, when no node is left.
    EXPECT_EQ(it.GetIndex(), 0);
  }
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(it.RemoveGoToNext(), E_FAIL);
  TypeParam other = this->Of({1, 2, 3});
  auto last = other.Last();
  EXPECT_EQ(last.RemoveGoToPrev(), S_OK);
  // Removing the 3 at index 2 moves the iterator to the node before it, so the index drops by one.
  EXPECT_EQ(last.GetIndex(), 1);
  EXPECT_EQ(KeyOf(*last.GetAsPtr()), 2);
}

// The iterator stays on its node while the index follows the insertions before it: the 2 moves
// from index 1 to 2 when 5 goes in, then to 4 after 6 and 7. Past the end Insert appends, and the
// index moves from 5 to 6, the new count; Set fails there for want of a node.
TYPED_TEST(Lists, IteratorInsertKeepsItsNodeAndAppendsPastTheEnd) {
  TypeParam list = this->Of({1, 2});
  auto it = list.Begin();
  it.Next();
  EXPECT_EQ(it.Insert(this->At(5)), S_OK);
  EXPECT_EQ(it.GetIndex(), 2);
  EXPECT_EQ(KeyOf(*it.GetAsPtr()), 2);
  EXPECT_EQ(it.Insert(this->Of({6, 7})), S_OK);
  EXPECT_EQ(it.GetIndex(), 4);
  it.Next();  // past the end: index 5 = count
  EXPECT_EQ(it.Insert(this->At(9)), S_OK);
  EXPECT_EQ(it.GetIndex(), 6);
  EXPECT_EQ(Keys(list), (std::vector<int>{1, 5, 6, 7, 2, 9}));
  EXPECT_EQ(it.Set(this->At(1)), E_FAIL);
}

TYPED_TEST(Lists, IteratorsCompareContainerAndIndexOnly) {
  TypeParam list = this->Of({1, 2});
  auto before = list.cBegin();
  list.PutFront(this->At(0));
  // Both iterators have index 0 in the same list and so compare equal, although one stands on the
  // node of 1 and the other on that of 0. Equality therefore does not prove that two iterators
  // reach the same element.
  EXPECT_TRUE(before == list.cBegin());
  EXPECT_EQ(KeyOf(*before.GetAsConstPtr()), 1);  // still the old first node
  TypeParam other = this->Of({1, 2});
  EXPECT_TRUE(before != other.cBegin());
}

TYPED_TEST(Lists, CopiesAndAssignmentOwnTheirNodes) {
  TypeParam source = this->Of({1, 2, 3});
  TypeParam copy(source);
  EXPECT_TRUE(copy == source);
  EXPECT_NE(copy.GetAsPtr(0), source.GetAsPtr(0));
  TypeParam part(source, 1, 3);
  EXPECT_EQ(Keys(part), (std::vector<int>{2, 3}));
  // A constructor has no result to return, so a refused range shows as an empty list.
  TypeParam bad(source, 2, 2);
  EXPECT_TRUE(bad.IsEmpty());
  // The target starts longer than the source, so nodes left over from the old contents would show.
  TypeParam assigned = this->Of({9, 9, 9, 9});
  assigned = source;
  EXPECT_EQ(Keys(assigned), (std::vector<int>{1, 2, 3}));
  auto& self = assigned;
  // Self-assignment must not clear the nodes it is about to copy from.
  assigned = self;
  EXPECT_EQ(Keys(assigned), (std::vector<int>{1, 2, 3}));
  // The first comparison differs in length, the second just in the last element, so equality has
  // to look at both.
  EXPECT_TRUE(assigned != this->Of({1, 2}));
  EXPECT_TRUE(assigned != this->Of({1, 2, 4}));
  assigned.Clear();
  EXPECT_TRUE(assigned.IsEmpty());
  EXPECT_EQ(assigned.cBegin().GetIndex(), -2);
}

TEST(ListFamilies, NamedClassesAreDistinctTypes) {
  // Both classes hold ints, yet neither conversion nor the range constructor may let one stand in
  // for the other. The checks run at compile time, so a breach stops the build.
  static_assert(!std::is_convertible_v<VEKSysTSListOfInt, VEKSysTSLinkedListOfInt>);
  static_assert(!std::is_constructible_v<VEKSysTSLinkedListOfInt, const VEKSysTSListOfInt&, int, int>);
  static_assert(!std::is_same_v<VEKSysTSListOfInt::Node_T, VEKSysTSLinkedListOfInt::Node_T>);
  VEKSysTSListOfInt ints;
  ints.PutBack(3);
  ints.PutBack(1);
  ints.Sort();
  EXPECT_EQ(Keys(ints), (std::vector<int>{3, 1}));
}

}  // namespace
