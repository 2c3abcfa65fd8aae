// The set template over every set family: distinct values through Put, CopySet without a
// check, the set operations (also with empty sets), equality and the const iterator.
#include <gtest/gtest.h>
#include <veksys/sets.h>

#include <type_traits>
#include <vector>

namespace {

// Runs one set of checks against three set families, instantiating the fixture once per family. Of
// builds a set by putting values one at a time, and Values reads a set back through its const
// iterator, so a comparison with a vector checks both the content and the order of iteration. That
// order is insertion order here, for the hash family as well.
template <class S>
class Sets : public ::testing::Test {
 protected:
  static S Of(std::initializer_list<int> values) {
    S s;
    for (int v : values) s.Put(v);
    return s;
  }
  static std::vector<int> Values(const S& s) {
    std::vector<int> values;
    // GetAsPtrGoToNext hands out the current value's address and then advances, with null at the
    // end. The loop tests the pointer and not the value, so a stored 0 would not stop it.
    auto it = s.cBegin();
    while (const int* v = it.GetAsPtrGoToNext()) values.push_back(*v);
    return values;
  }
};
using SetFamilies = ::testing::Types<VEKSysTSSetOfInt, VEKSysTSHashSetOfInt, VEKSysTSLinkedSetOfInt>;
TYPED_TEST_SUITE(Sets, SetFamilies);

TYPED_TEST(Sets, PutKeepsValuesDistinctButCopySetDoesNot) {
  TypeParam s = this->Of({5, 5, 3});
  EXPECT_EQ(this->Values(s), (std::vector<int>{5, 3}));
  s.CopySet(this->Of({5}));
  EXPECT_EQ(this->Values(s), (std::vector<int>{5, 3, 5}));
  // Copying a set into itself doubles its three values to 6. A walk that kept going to the live
  // end of the source would never finish, since the end moves with each append.
  s.CopySet(s);
  EXPECT_EQ(s.GetLength(), 6);
  TypeParam t = this->Of({1});
  t.Put(this->Of({3, 1, 4}));
  // Putting a set into itself adds nothing, because each value is already present.
  t.Put(t);
  EXPECT_EQ(this->Values(t), (std::vector<int>{1, 3, 4}));
}

TYPED_TEST(Sets, RemoveAndFindLookAtValues) {
  TypeParam s = this->Of({1, 2, 3});
  s.Remove(7);
  s.Remove(2);
  EXPECT_EQ(this->Values(s), (std::vector<int>{1, 3}));
  EXPECT_TRUE(s.Find(3));
  EXPECT_FALSE(s.Find(2));
  ASSERT_NE(s.FindNode(3), nullptr);
  EXPECT_EQ(s.FindNode(3)->value, 3);
  EXPECT_EQ(s.FindNode(2), nullptr);
  s.SetCapacity(10);
  EXPECT_EQ(s.GetLength(), 2);
}

TYPED_TEST(Sets, OperationsTreatEmptySetsAsTheirRulesSay) {
  const TypeParam empty;
  const TypeParam some = this->Of({1, 2, 3});
  struct Row {
    std::initializer_list<int> a, b;
    bool included, intersects;
    std::vector<int> intersection;
  } rows[] = {
      {{}, {}, true, false, {}},          {{}, {1}, true, false, {}},
      {{1, 2}, {}, false, false, {}},     {{1, 2}, {2, 1, 3}, true, true, {1, 2}},
      {{1, 4}, {4, 5}, false, true, {4}}, {{1, 2, 3}, {1, 2}, false, true, {1, 2}},
      {{7}, {8}, false, false, {}},
  };
  for (const Row& row : rows) {
    TypeParam a = this->Of(row.a);
    const TypeParam b = this->Of(row.b);
    EXPECT_EQ(a.IsIncludedIn(b), row.included);
    EXPECT_EQ(a.IsIntersect(b), row.intersects);
    // Intersect changes a in place, so it must come after the two queries. The survivors keep the
    // order of a: {1, 2} with {2, 1, 3} leaves {1, 2}.
    a.Intersect(b);
    EXPECT_EQ(this->Values(a), row.intersection);
  }
  EXPECT_TRUE(empty.IsIncludedIn(some));
  EXPECT_FALSE(empty.IsIntersect(some));
}

TYPED_TEST(Sets, EqualityIgnoresOrder) {
  EXPECT_TRUE(this->Of({1, 2, 3}) == this->Of({3, 1, 2}));
  EXPECT_TRUE(this->Of({1, 2}) != this->Of({1, 2, 3}));
  // Equal lengths with one differing value: comparing lengths alone would not tell these apart.
  EXPECT_TRUE(this->Of({1, 2}) != this->Of({1, 3}));
  EXPECT_TRUE(TypeParam() == TypeParam());
}

TYPED_TEST(Sets, CopiesAndAssignmentHoldTheSourceValues) {
  const TypeParam source = this->Of({4, 5});
  TypeParam copy(source);
  EXPECT_EQ(this->Values(copy), (std::vector<int>{4, 5}));
  TypeParam assigned = this->Of({9});
  assigned = source;
  EXPECT_EQ(this->Values(assigned), (std::vector<int>{4, 5}));
  // The reference makes the next line a self-assignment, which must not clear the set before
  // reading it.
  auto& self = assigned;
  assigned = self;
  EXPECT_EQ(this->Values(assigned), (std::vector<int>{4, 5}));
  assigned.Clear();
  EXPECT_TRUE(assigned.IsEmpty());
}

TYPED_TEST(Sets, IteratorEndsWithoutANode) {
  const TypeParam s = this->Of({8, 9});
  auto it = s.cBegin();
  int value = 0;
  EXPECT_EQ(it.Get(value), S_OK);
  EXPECT_EQ(value, 8);
  EXPECT_TRUE(it == s.cBegin());
  EXPECT_EQ(it.Next(), S_OK);
  EXPECT_TRUE(it != s.cBegin());
  // The step from the last value to the end still succeeds; a step taken from the end fails.
  EXPECT_EQ(it.Next(), S_OK);
  EXPECT_TRUE(it.IsEnd());
  EXPECT_EQ(it.Next(), E_FAIL);
  EXPECT_EQ(it.Get(value), E_FAIL);
  EXPECT_EQ(it.GetAsPtr(), nullptr);
  EXPECT_EQ(it.GetAsPtrGoToNext(), nullptr);
  typename TypeParam::const_iterator detached;
  EXPECT_TRUE(detached.IsEnd());
  EXPECT_TRUE(TypeParam().cBegin().IsEnd());
}

TEST(SetFamilies, NamedClassesAreDistinctTypes) {
  // Both rules are checked at compile time, so breaking one stops the build.
  static_assert(!std::is_convertible_v<VEKSysTSSetOfInt, VEKSysTSHashSetOfInt>);
  static_assert(!std::is_assignable_v<VEKSysTSLinkedSetOfInt&, const VEKSysTSSetOfInt&>);
}

}  // namespace
