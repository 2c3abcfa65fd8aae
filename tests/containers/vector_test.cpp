// The vector template over every vector family: iterator walks and their ends, insertion and
// range refusals, removal, copies, capacity, equality and Sort.
#include <gtest/gtest.h>
#include <veksys/vectors.h>

#include <type_traits>
#include <vector>

#include "tests/containers/container_values.h"

namespace {

using container_test::Keys;
using container_test::Make;

// Reads the base fields of any vector.
struct ArrayFields : VEKSysTSArrayListAbstractCtnr {
  // Naming the field through the derived struct is allowed even where the base protects it. The
  // member pointer has the base's type, so it applies to any vector and not only to ArrayFields
  // objects.
  static int Capacity(const VEKSysTSArrayListAbstractCtnr& c) { return c.*(&ArrayFields::m_capacity); }
  static const char* Data(const VEKSysTSArrayListAbstractCtnr& c) { return c.*(&ArrayFields::m_data); }
};

template <class V>
class Vectors : public ::testing::Test {
 protected:
  using T = std::remove_cvref_t<decltype(*std::declval<V&>().pT(0))>;
  static T At(int i) { return Make<T>(i); }
  // Elements go in one at a time through PutBack, so the capacity is whatever growth gave; tests
  // that need an exact capacity call SetCapacity themselves.
  static V Of(std::initializer_list<int> values) {
    V v;
    for (int i : values) v.PutBack(At(i));
    return v;
  }
};
using VectorFamilies =
    ::testing::Types<VEKSysTSVectorOfInt, VEKSysTSArrayListOfInt, VEKSysTSVectorOfBYTE, VEKSysTSVectorOfBoolean,
                     VEKSysTSVectorOfVEKUC2Bytes, VEKSysTSVectorOfUnicodeString, QELVectorOfUnicodeString>;
TYPED_TEST_SUITE(Vectors, VectorFamilies);

TYPED_TEST(Vectors, EmptyVectorIteratorsHaveNoPosition) {
  TypeParam v;
  auto it = v.Begin();
  // -2 stands for no position at all, which an empty vector and a detached iterator share. It
  // differs from -1, the place before the first element of a filled vector.
  EXPECT_EQ(it.GetIndex(), -2);
  EXPECT_TRUE(it.IsEnd());
  EXPECT_EQ(it.Next(), E_FAIL);
  EXPECT_EQ(it.Prev(), E_FAIL);
  EXPECT_EQ(v.cLast().GetIndex(), -2);
  typename TypeParam::const_iterator detached;
  EXPECT_EQ(detached.GetIndex(), -2);
  EXPECT_EQ(detached.Next(), E_FAIL);
  EXPECT_EQ(detached.GetAsConstPtr(), nullptr);
}

TYPED_TEST(Vectors, IteratorsWalkBothWaysAndFailPastTheEnds) {
  TypeParam v = this->Of({1, 2, 3});
  auto it = v.cBegin();
  std::vector<int> seen;
  while (auto* p = it.GetAsConstPtrGoToNext()) seen.push_back(container_test::KeyOf(*p));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  // The walk hands out the current element and then steps, so after the element at index 2 the
  // iterator rests at 3, one past the last. Next fails there, while Prev leads back to index 2.
  EXPECT_EQ(it.GetIndex(), 3);
  EXPECT_TRUE(it.IsEnd());
  EXPECT_EQ(it.Next(), E_FAIL);
  EXPECT_EQ(it.Prev(), S_OK);
  EXPECT_TRUE(it.IsLast());
  typename TestFixture::T out{};
  EXPECT_EQ(it.Get(out), S_OK);
  EXPECT_EQ(container_test::KeyOf(out), 3);

  auto back = v.Last();
  seen.clear();
  while (auto* p = back.GetAsPtrGoToPrev()) seen.push_back(container_test::KeyOf(*p));
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  // Walking backwards ends at -1, which also counts as an end. The position is still usable: Next
  // returns to index 0, unlike from -2, where both steps fail.
  EXPECT_EQ(back.GetIndex(), -1);
  EXPECT_TRUE(back.IsEnd());
  EXPECT_EQ(back.Get(out), E_FAIL);
  EXPECT_EQ(back.Prev(), E_FAIL);
  EXPECT_EQ(back.Next(), S_OK);
  EXPECT_EQ(back.GetIndex(), 0);
  EXPECT_TRUE(back.IsBegin());
}

TYPED_TEST(Vectors, IteratorsCompareContainerAndIndex) {
  TypeParam a = this->Of({1, 2});
  TypeParam b = this->Of({1, 2});
  auto first = a.cBegin();
  EXPECT_TRUE(first == a.cBegin());
  // Both iterators are at index 0 and the vectors hold equal elements, so only the container tells
  // them apart.
  EXPECT_TRUE(first != b.cBegin());
  auto copy = first;
  copy.Next();
  EXPECT_TRUE(copy != first);
  EXPECT_TRUE(copy == a.cLast());
}

TYPED_TEST(Vectors, InsertionsRefuseBadPositionsBuffersAndRanges) {
  using T = typename TestFixture::T;
  TypeParam v = this->Of({1, 2, 3});
  TypeParam source = this->Of({7, 8, 9});
  const T buffer[2] = {this->At(5), this->At(6)};
  // Rows hold plain function pointers, which lambdas without captures convert to. For a refused
  // call, after repeats 1, 2, 3, because a refusal must leave the target as it was.
  struct Row {
    const char* name;
    HRESULT (*call)(TypeParam&, const TypeParam&, const T*);
    HRESULT expected;
    std::vector<int> after;
  } rows[] = {
      {"append", [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(3, b[0]); }, S_OK, {1, 2, 3, 5}},
      {"past the end", [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(4, b[0]); }, E_FAIL, {1, 2, 3}},
      {"negative", [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(-1, b[0]); }, E_FAIL, {1, 2, 3}},
      {"buffer", [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(1, b, 2); }, S_OK, {1, 5, 6, 2, 3}},
      {"empty buffer", [](TypeParam& t, const TypeParam&, const T* b) { return t.Insert(0, b, 0); }, E_FAIL, {1, 2, 3}},
      {"null buffer",
       [](TypeParam& t, const TypeParam&, const T*) { return t.Insert(0, nullptr, 3); },
       E_FAIL,
       {1, 2, 3}},
      {"vector", [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(0, s); }, S_OK, {7, 8, 9, 1, 2, 3}},
      {"range", [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(2, s, 1, 3); }, S_OK, {1, 2, 8, 9, 3}},
      {"empty range",
       [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(0, s, 1, 1); },
       E_FAIL,
       {1, 2, 3}},
      {"range past source",
       [](TypeParam& t, const TypeParam& s, const T*) { return t.Insert(0, s, 1, 4); },
       E_FAIL,
       {1, 2, 3}},
      {"itself", [](TypeParam& t, const TypeParam&, const T*) { return t.Insert(1, t); }, S_OK, {1, 1, 2, 3, 2, 3}},
      {"its own element",
       [](TypeParam& t, const TypeParam&, const T*) { return t.Insert(0, *t.GetAsPtr(2)); },
       S_OK,
       {3, 1, 2, 3}},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row keeps one row's insertion out of the next. Two rows read from the
    // target while it changes: inserting it into itself at 1 must give 1, 1, 2, 3, 2, 3, and
    // inserting its element at index 2 at the front must give 3, 1, 2, 3, even if the elements
    // move or the buffer is replaced.
    TypeParam target = v;
    EXPECT_EQ(row.call(target, source, buffer), row.expected) << row.name;
    EXPECT_EQ(Keys(target), row.after) << row.name;
  }
}

TYPED_TEST(Vectors, PutAndPopWorkAtBothEnds) {
  TypeParam v;
  for (int i = 0; i < 6; ++i) v.PutBack(this->At(i));  // grows past its first buffer
  v.PutFront(this->At(9));
  // The source grows while it is being read; the seven elements must be appended once, giving
  // fourteen.
  v.PutBack(v);  // a copy of itself
  EXPECT_EQ(Keys(v), (std::vector<int>{9, 0, 1, 2, 3, 4, 5, 9, 0, 1, 2, 3, 4, 5}));
  typename TestFixture::T out{};
  TypeParam w = this->Of({1, 2, 3});
  EXPECT_EQ(w.PopFront(out), S_OK);
  EXPECT_EQ(container_test::KeyOf(out), 1);
  EXPECT_EQ(w.PopBack(out), S_OK);
  EXPECT_EQ(container_test::KeyOf(out), 3);
  EXPECT_EQ(Keys(w), (std::vector<int>{2}));
  w.Clear();
  EXPECT_EQ(w.PopBack(out), E_FAIL);
  EXPECT_EQ(w.PopFront(out), E_FAIL);
}

TYPED_TEST(Vectors, RemovalsRefuseBadIndexesAndEmptyRanges) {
  TypeParam v = this->Of({1, 2, 3, 4, 5});
  // The second index is exclusive, so 1 to 1 is an empty range and is refused rather than accepted
  // as a removal of nothing.
  EXPECT_EQ(v.RemoveRange(1, 1), E_FAIL);
  EXPECT_EQ(v.RemoveRange(3, 6), E_FAIL);
  EXPECT_EQ(v.Remove(5), E_FAIL);
  EXPECT_EQ(v.Remove(-1), E_FAIL);
  EXPECT_EQ(Keys(v), (std::vector<int>{1, 2, 3, 4, 5}));
  // Takes out indexes 1 and 2, the values 2 and 3, which leaves 1, 4, 5 for the Remove(0) that
  // follows.
  EXPECT_EQ(v.RemoveRange(1, 3), S_OK);
  EXPECT_EQ(v.Remove(0), S_OK);
  EXPECT_EQ(Keys(v), (std::vector<int>{4, 5}));
}

TYPED_TEST(Vectors, RemoveGoToNextFiveTimesEmptiesFiveElements) {
  TypeParam v = this->Of({1, 2, 3, 4, 5});
  auto it = v.Begin();
  for (int i = 0; i < 5; ++i) {
    // The index stays at 0 because the following element slides into the freed place; advancing as
    // well would skip every second element.
    EXPECT_EQ(it.GetIndex(), 0);
    EXPECT_EQ(it.RemoveGoToNext(), S_OK);
  }
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(it.RemoveGoToNext(), E_FAIL);
  typename TypeParam::iterator detached;
  EXPECT_EQ(detached.RemoveGoToNext(), E_FAIL);
}

TYPED_TEST(Vectors, IteratorInsertAndRemoveKeepTheirPlace) {
  TypeParam v = this->Of({1, 2, 3});
  auto it = v.Begin();
  it.Next();  // on 2
  EXPECT_EQ(it.Insert(this->At(7)), S_OK);
  // The new element goes in before the current one and the iterator moves on with its element: 2
  // shifts from index 1 to 2, and the pair inserted next shifts it to 4.
  EXPECT_EQ(it.GetIndex(), 2);
  EXPECT_EQ(container_test::KeyOf(*it.GetAsPtr()), 2);
  TypeParam pair = this->Of({8, 9});
  EXPECT_EQ(it.Insert(pair), S_OK);
  EXPECT_EQ(it.GetIndex(), 4);
  EXPECT_EQ(container_test::KeyOf(*it.GetAsPtr()), 2);
  EXPECT_EQ(Keys(v), (std::vector<int>{1, 7, 8, 9, 2, 3}));
  // Removes the 2 at index 4 and steps back to the 9 at index 3, which Set then overwrites with 4.
  EXPECT_EQ(it.RemoveGoToPrev(), S_OK);
  EXPECT_EQ(container_test::KeyOf(*it.GetAsPtr()), 9);
  EXPECT_EQ(it.Set(this->At(4)), S_OK);
  EXPECT_EQ(Keys(v), (std::vector<int>{1, 7, 8, 4, 3}));
  auto before = v.Begin();
  before.Prev();
  EXPECT_EQ(before.Insert(this->At(1)), E_FAIL);  // index -1
  EXPECT_EQ(before.Set(this->At(1)), E_FAIL);
}

TYPED_TEST(Vectors, FindStartsInsideTheVector) {
  TypeParam v = this->Of({4, 5, 4});
  EXPECT_EQ(v.Find(this->At(4), 0), 0);
  // The start index is included in the search, so starting at 1 passes over the 4 at index 0 and
  // finds the one at index 2.
  EXPECT_EQ(v.Find(this->At(4), 1), 2);
  EXPECT_EQ(v.Find(this->At(6), 0), -1);
  // A start equal to the length is outside the vector and reports -1, the same answer as for a
  // value that is absent.
  EXPECT_EQ(v.Find(this->At(4), 3), -1);
  EXPECT_EQ(v.Find(this->At(4), -1), -1);
  EXPECT_EQ(TypeParam().Find(this->At(4), 0), -1);
}

TYPED_TEST(Vectors, ElementAccessChecksTheIndex) {
  TypeParam v = this->Of({1, 2});
  typename TestFixture::T out = this->At(9);
  EXPECT_EQ(v.Get(2, out), E_FAIL);
  // A failed Get must not touch the output; the 9 is also the value that Set writes below.
  EXPECT_EQ(container_test::KeyOf(out), 9);
  EXPECT_EQ(v.Set(-1, out), E_FAIL);
  EXPECT_EQ(v.Set(1, out), S_OK);
  EXPECT_EQ(v.Get(1, out), S_OK);
  EXPECT_EQ(container_test::KeyOf(out), 9);
  EXPECT_EQ(v.GetAsPtr(2), nullptr);
  EXPECT_EQ(v.GetAsPtr(0), v.pT(0));
}

TYPED_TEST(Vectors, CopiesKeepCapacityAndRangesCopyOnlyTheirPart) {
  TypeParam v;
  v.SetCapacity(10);
  for (int i = 0; i < 3; ++i) v.PutBack(this->At(i));
  TypeParam copy(v);
  // A full copy takes over the reserved capacity of 10, not just the length of 3, whereas the
  // range copy below gets exactly its two elements.
  EXPECT_EQ(ArrayFields::Capacity(copy), 10);
  EXPECT_TRUE(copy == v);
  TypeParam part(v, 1, 3);
  EXPECT_EQ(Keys(part), (std::vector<int>{1, 2}));
  EXPECT_EQ(ArrayFields::Capacity(part), 2);
  TypeParam bad(v, 2, 2);
  EXPECT_TRUE(bad.IsEmpty());
  // An empty range makes a vector that has no buffer at all, not one with an empty buffer.
  EXPECT_EQ(ArrayFields::Data(bad), nullptr);
  // Three elements are stored, so a capacity of 2 is refused instead of cutting the vector.
  EXPECT_EQ(v.SetCapacity(2), E_FAIL);
}

TYPED_TEST(Vectors, AssignmentKeepsTheTargetBufferWhenItFits) {
  TypeParam target = this->Of({1, 2, 3, 4, 5, 6});
  const char* buffer = ArrayFields::Data(target);
  target = this->Of({7, 8});
  EXPECT_EQ(Keys(target), (std::vector<int>{7, 8}));
  // Two elements fit where six were, so the address must stay the same; a new buffer would show up
  // here.
  EXPECT_EQ(ArrayFields::Data(target), buffer);
  auto& self = target;
  // Assigning a vector to itself must not clear the elements before they are read.
  target = self;
  EXPECT_EQ(Keys(target), (std::vector<int>{7, 8}));
}

TYPED_TEST(Vectors, ClearKeepsTheCapacity) {
  TypeParam v = this->Of({1, 2, 3, 4, 5, 6, 7});
  const char* buffer = ArrayFields::Data(v);
  const int capacity = ArrayFields::Capacity(v);
  v.Clear();
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(ArrayFields::Capacity(v), capacity);
  for (int i = 0; i < 5; ++i) v.PutBack(this->At(i));
  // The capacity held seven elements before Clear, so adding five needs no new buffer.
  EXPECT_EQ(ArrayFields::Data(v), buffer);
}

TYPED_TEST(Vectors, EqualityComparesLengthsAndElements) {
  EXPECT_TRUE(this->Of({1, 2}) == this->Of({1, 2}));
  EXPECT_TRUE(this->Of({1, 2}) != this->Of({2, 1}));
  EXPECT_TRUE(this->Of({1, 2}) != this->Of({1, 2, 3}));
  EXPECT_TRUE(TypeParam() == TypeParam());
}

TYPED_TEST(Vectors, PlainSortKeepsTheOrder) {
  // Decides at compile time by the overload a family offers. A Sort without arguments, callable on
  // a const vector, must leave the order alone; the other families take a comparison function.
  if constexpr (requires(const TypeParam& v) { v.Sort(); }) {
    const TypeParam v = this->Of({3, 1, 2});
    v.Sort();
    EXPECT_EQ(Keys(v), (std::vector<int>{3, 1, 2}));
  } else {
    TypeParam v = this->Of({3, 1, 20, 2});
    // The result's sign gives the order, as with qsort. Keys compare as numbers, so 20 ends up
    // after 3, where comparing text would put it before.
    v.Sort([](const typename TestFixture::T* a, const typename TestFixture::T* b) {
      return container_test::KeyOf(*a) - container_test::KeyOf(*b);
    });
    EXPECT_EQ(Keys(v), (std::vector<int>{1, 2, 3, 20}));
    // Neither this call nor the one on an empty vector has a result to check; they pass by
    // returning.
    v.Sort(nullptr);
    TypeParam().Sort([](const typename TestFixture::T*, const typename TestFixture::T*) { return 0; });
  }
}

// Everything here is decided while compiling, so a broken rule stops the build and not the run.
TEST(VectorFamilies, NamedClassesAreDistinctTypes) {
  static_assert(!std::is_convertible_v<VEKSysTSVectorOfInt, VEKSysTSArrayListOfInt>);
  static_assert(!std::is_constructible_v<VEKSysTSArrayListOfInt, const VEKSysTSVectorOfInt&>);
  static_assert(!std::is_constructible_v<VEKSysTSArrayListOfInt, const VEKSysTSVectorOfInt&, int, int>);
  static_assert(!std::is_assignable_v<VEKSysTSVectorOfBYTE&, const VEKSysTSVectorOfBoolean&>);
  static_assert(!std::is_same_v<VEKSysTSVectorOfInt::iterator, VEKSysTSArrayListOfInt::iterator>);
  // Fixes the object size at two pointers and four ints, 32 bytes where pointers take eight, so an
  // added field is noticed.
  static_assert(sizeof(VEKSysTSVectorOfUnicodeString) == sizeof(void*) + 4 * sizeof(int) + sizeof(void*));
}

}  // namespace
