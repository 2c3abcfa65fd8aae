// Building and reading JSON elements: object Set, key lookups and duplicate keys, the missing-member
// value, pair constructors and Set forms, Push, and the snapshot lists.
#include <veksys/json.h>

#include <gtest/gtest.h>

#include <utility>

#include "tests/codecs/json/json_test_support.h"

using vek::test::Narrow;
using vek::test::Written;

namespace {

// Uses Add, which appends without looking for the key, so the list may hold the same key twice and
// keeps its order.
QELSysJSONObject Members(std::initializer_list<std::pair<const char*, int>> members) {
  QELSysJSONObject o;
  for (const auto& m : members) o.Add(QELSysJSONPair(m.first, m.second));
  return o;
}

}  // namespace

TEST(JSONAccess, ObjectSetLeavesExactlyOneMember) {
  QELSysJSONObject o = Members({{"x", 1}, {"y", 2}, {"z", 3}});
  // Set on an object replaces the whole content, unlike Add: the three members give way to this
  // one.
  o.Set("a", 1);
  EXPECT_EQ(o.Count(), 1);
  EXPECT_EQ(Written(o, true), R"({"a":1})");
  o.Set(QELSysJSONPair("b", "t"));
  EXPECT_EQ(Written(o, true), R"({"b":"t"})");
  // The argument refers to a value inside o, so Set has to take it over before it drops the old
  // members.
  o.Set("c", o["b"]);  // an argument taken from the object itself
  EXPECT_EQ(Written(o, true), R"({"c":"t"})");
}

TEST(JSONAccess, DuplicateKeysFirstWinsAndRemoveTakesTheFirst) {
  QELSysJSONObject o = Members({{"k", 1}, {"m", 2}, {"k", 3}});
  EXPECT_EQ(o["k"].ToInteger(), 1);
  EXPECT_EQ(o.GetByString("k").ToInteger(), 1);
  // Only the first "k" goes; the later one, with value 3, then answers the lookups.
  o.Remove("k");
  EXPECT_EQ(o.Count(), 2);
  EXPECT_EQ(o["k"].ToInteger(), 3);
  EXPECT_EQ(Written(o, true), R"({"m":2,"k":3})");

  // The cast gives the null the type const char*, as a braced list in a range-for needs one common
  // type.
  for (const char* absent : {"nope", static_cast<const char*>(nullptr), ""}) {
    o.Remove(absent);
    EXPECT_EQ(o.Count(), 2);
  }
  QELSysJSONObject empty;
  empty.Remove("k");
  EXPECT_EQ(empty.Count(), 0);
}

TEST(JSONAccess, MissingMemberValueIsSharedByFailedLookups) {
  QELSysJSONObject o = Members({{"a", 1}});
  // A failed lookup returns a reference to one value the object keeps apart from its members.
  // Writing to it changes what later failed lookups return, but neither the count nor the written
  // text.
  QELSysJSONValue& missing = o["absent"];
  EXPECT_TRUE(missing.IsNull());
  missing.Set(5);
  EXPECT_EQ(o["other"].ToInteger(), 5);
  EXPECT_EQ(&o[nullptr], &missing);
  EXPECT_EQ(o.Count(), 1);
  EXPECT_EQ(Written(o, true), R"({"a":1})");
  o.Clear();  // emptying the object keeps its missing-member value
  // "a" was 1 before the Clear; now it is absent and the lookup falls through to the shared value,
  // still 5.
  EXPECT_EQ(o["a"].ToInteger(), 5);
}

TEST(JSONAccess, ValueLookupsNeedAnObject) {
  QELSysJSONValue v;
  v.Set(Members({{"a", 1}}));
  EXPECT_EQ(v["a"].ToInteger(), 1);
  EXPECT_EQ(v.GetByString("a").ToInteger(), 1);
  EXPECT_TRUE(v["b"].IsNull());

  v.Set(2);
  // A value that holds a number answers any key lookup with null.
  EXPECT_TRUE(v.GetByString("a").IsNull());
  // ToObject gives access to the object part whatever the current type is. Adding there does not
  // turn the number into an object, so v["a"] stays null while the part itself has the member.
  v.ToObject().Add(QELSysJSONPair("a", 9));  // a part the type does not use
  EXPECT_TRUE(v["a"].IsNull());
  EXPECT_EQ(v.ToObject()["a"].ToInteger(), 9);
}

TEST(JSONAccess, KeysMatchByTheirNarrowBytes) {
  QELSysJSONObject o;
  o.Add(QELSysJSONPair("caf\xC3\xA9", 1));
  // The wide key is found below by its UTF-8 bytes: U+00E9 is C3 A9.
  o.Add(QELSysJSONPair(vek::test::Wide(u"wide\u00E9"), 2));
  o.Add(QELSysJSONPair("Case", 3));
  EXPECT_EQ(o["caf\xC3\xA9"].ToInteger(), 1);
  EXPECT_EQ(o["wide\xC3\xA9"].ToInteger(), 2);
  // Matching is exact: neither another letter case nor a mere prefix finds a key.
  EXPECT_TRUE(o["case"].IsNull());
  EXPECT_TRUE(o["caf"].IsNull());
}

TEST(JSONAccess, PairConstructorsAndSetForms) {
  // Const on purpose: passing it picks the copying overloads, while a temporary made from it picks
  // the moving ones.
  const QELSysJSONValue three = [] {
    QELSysJSONValue v;
    v.Set(3);
    return v;
  }();
  // A null key is written as an empty one. With it, the const value is dropped and null is stored,
  // but a temporary value is kept. The extra true argument has the slash written as \/, and 1 <<
  // 40 lies beyond 32 bits.
  struct Case {
    QELSysJSONPair pair;
    const char* text;
  } cases[] = {
      {QELSysJSONPair("b", true), R"("b":true)"},
      {QELSysJSONPair("i", -7), R"("i":-7)"},
      {QELSysJSONPair("l", __int64(1) << 40), R"("l":1099511627776)"},
      {QELSysJSONPair("d", 0.5), R"("d":0.5)"},
      {QELSysJSONPair("t", "a/b"), R"("t":"a/b")"},
      {QELSysJSONPair("e", "a/b", true), R"("e":"a\/b")"},
      {QELSysJSONPair(VEKUnicodeString("u"), VEKUnicodeString("s")), R"("u":"s")"},
      {QELSysJSONPair(VEKUnicodeString("v"), three), R"("v":3)"},
      {QELSysJSONPair("w", QELSysJSONValue()), R"("w":null)"},
      {QELSysJSONPair(static_cast<const char*>(nullptr), "text"), R"("":"text")"},
      {QELSysJSONPair(static_cast<const char*>(nullptr), three), R"("":null)"},
      {QELSysJSONPair(static_cast<const char*>(nullptr), QELSysJSONValue(three)), R"("":3)"},
  };
  for (Case& c : cases) EXPECT_EQ(Written(c.pair, true), c.text);

  QELSysJSONPair p("k", 1);
  // A null key makes this Set do nothing, value included, unlike the constructor with the same
  // arguments.
  p.Set(static_cast<const char*>(nullptr), three);
  EXPECT_EQ(Written(p, true), R"("k":1)");
  p.Set("k2", three);
  EXPECT_EQ(Written(p, true), R"("k2":3)");
  // A lone string replaces the key and leaves the value at 3.
  p.Set("key");
  EXPECT_EQ(Written(p, true), R"("key":3)");
  VEKUnicodeString other("swapped");
  // Moving a string in swaps it with the old key, so other comes back holding "key".
  p.Set(std::move(other));
  EXPECT_EQ(Narrow(other), "key");
  p.Set(QELSysJSONValue());
  EXPECT_EQ(Written(p, true), R"("swapped":null)");
  p.Set(VEKUnicodeString("n"), 2.5);
  EXPECT_EQ(Written(p, true), R"("n":2.5)");
}

TEST(JSONAccess, AddAndPushByCopyOrMove) {
  QELSysJSONObject o;
  QELSysJSONPair moved("m", "text");
  o.Add(std::move(moved));
  // The move takes both parts, leaving an empty key and a null value behind.
  EXPECT_TRUE(moved.GetString().IsEmpty());
  EXPECT_TRUE(moved.GetValue().IsNull());
  const QELSysJSONPair copied("c", 1);
  o.Add(copied);
  EXPECT_EQ(Narrow(copied.GetString()), "c");

  // Push fills in the address of the new pair only while this pointer is null.
  QELSysJSONPair* where = nullptr;
  o.Push(QELSysJSONPair("p", 2), &where);
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(Narrow(where->GetString()), "p");
  QELSysJSONPair* const first = where;
  o.Push(QELSysJSONPair("q", 3), &where);
  // Only the addresses are compared; where is no longer read, since later additions can move the
  // stored pairs.
  EXPECT_EQ(where, first);  // an address already there stays
  o.Push(QELSysJSONPair("r", 4));
  EXPECT_EQ(Written(o, true), R"({"m":"text","c":1,"p":2,"q":3,"r":4})");

  QELSysJSONArray a;
  QELSysJSONValue v;
  v.Set("x");
  a.Add(v);
  // Add copied v, so its text is still there for Push to move. Push returns the address of the new
  // last element, index 1.
  QELSysJSONValue* pushed = a.Push(std::move(v));
  ASSERT_NE(pushed, nullptr);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(pushed, a.Begin() + 1);
  EXPECT_EQ(a.End(), a.Begin() + 2);
  EXPECT_EQ(Written(a, true), R"(["x","x"])");
}

TEST(JSONAccess, ListsAreSnapshots) {
  QELSysJSONObject o = Members({{"a", 1}, {"b", 2}});
  QELSysJSONPairList* pairs = o.GetPairs();
  ASSERT_NE(pairs, nullptr);
  EXPECT_EQ(pairs->Count(), 2);
  QELSysJSONPair* first = pairs->GetFirst();
  ASSERT_NE(first, nullptr);
  // The list holds copies, so this change does not reach the object.
  first->GetValue().Set(100);
  EXPECT_EQ(o["a"].ToInteger(), 1);
  // GetFirst placed the list's position on "a"; each GetNext advances it by one and gives null
  // past the end.
  EXPECT_EQ(Narrow(pairs->GetNext()->GetString()), "b");
  EXPECT_EQ(pairs->GetNext(), nullptr);

  o.Add(QELSysJSONPair("c", 3));
  EXPECT_EQ(o.GetPairs(), pairs);  // the same list, refilled
  EXPECT_EQ(pairs->Count(), 3);
  // The refill overwrote the 100 set earlier with the object's own value.
  EXPECT_EQ(pairs->GetFirst()->GetValue().ToInteger(), 1);
  o.Remove("a");
  EXPECT_EQ(pairs->Count(), 3);  // Remove leaves the list alone
  // Clear, unlike Remove, empties the list already handed out as well.
  o.Clear();
  EXPECT_EQ(pairs->Count(), 0);

  QELSysJSONValue v;
  v.Set(QELSysJSONArray());
  v.ToArray().Add(QELSysJSONValue());
  QELSysJSONValueList* values = v.ToValues();
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->Count(), 1);
  // The snapshot's element becomes 1 while the array's own stays null.
  values->GetFirst()->Set(1);
  EXPECT_TRUE(v.ToArray().Begin()->IsNull());
  v.ToArray().Clear();
  EXPECT_EQ(v.ToArray().Count(), 0);
  EXPECT_EQ(values->Count(), 0);
}

TEST(JSONAccess, ListCopiesShareOneInnerList) {
  QELSysJSONValue item;
  item.Set("shared");
  // On the heap so that it can be destroyed before its copies.
  auto* a = new QELSysJSONValueList();
  a->Add(item);
  QELSysJSONValueList b(*a);
  QELSysJSONValueList c;
  c = b;
  delete a;  // the copies keep the inner list alive
  EXPECT_EQ(b.Count(), 1);
  // Added through c but counted through b, because both use the same inner list; Erase through b
  // empties c likewise.
  c.Add(item);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(Narrow(b.GetFirst()->ToString()), "shared");
  b.Erase();
  EXPECT_EQ(c.Count(), 0);

  QELSysJSONPairList pairs;
  QELSysJSONPair* stored = pairs.Add(QELSysJSONPair("k", 1));
  ASSERT_NE(stored, nullptr);
  QELSysJSONPairList copy(pairs);
  // The same address, not just an equal pair: copying a list does not copy its elements.
  EXPECT_EQ(copy.GetFirst(), stored);
}

TEST(JSONAccess, ObjectCopiesCarryThePairListSnapshot) {
  QELSysJSONObject source = Members({{"a", 1}});
  // Called only for its effect: it builds the list that the assignment below carries over.
  source.GetPairs();
  QELSysJSONObject target = Members({{"z", 9}});
  QELSysJSONPairList* targetList = target.GetPairs();
  target = source;
  // The pointer taken before the assignment stays good: the target's list is refilled in place and
  // now starts with "a" instead of "z".
  EXPECT_EQ(targetList->Count(), 1);
  EXPECT_EQ(Narrow(targetList->GetFirst()->GetString()), "a");
}

// A list handed out before a move goes with the elements: the target answers it from then on, also
// when the target had a list of its own.
TEST(JSONAccess, MovesHandTheListsOver) {
  for (bool targetHasList : {false, true}) {
    SCOPED_TRACE(targetHasList ? "target with a list" : "target without a list");
    QELSysJSONArray array;
    array.Add(QELSysJSONValue());
    array.Add(QELSysJSONValue());
    QELSysJSONValueList* values = array.GetValues();
    ASSERT_NE(values, nullptr);
    QELSysJSONArray arrayTarget;
    arrayTarget.Add(QELSysJSONValue());
    if (targetHasList) ASSERT_NE(arrayTarget.GetValues(), nullptr);
    arrayTarget = std::move(array);
    // Counted before GetValues is called on the target, so the two elements come from the list as
    // it was moved, not from a refill.
    EXPECT_EQ(values->Count(), 2);
    EXPECT_EQ(arrayTarget.GetValues(), values);
    EXPECT_EQ(values->Count(), 2);
    QELSysJSONArray constructed(std::move(arrayTarget));
    EXPECT_EQ(constructed.GetValues(), values);
    // The emptied source must not answer with the list it gave away; otherwise two arrays would
    // share it.
    EXPECT_EQ(array.GetValues() == values, false);

    QELSysJSONObject object = Members({{"a", 1}, {"b", 2}});
    QELSysJSONPairList* pairs = object.GetPairs();
    ASSERT_NE(pairs, nullptr);
    QELSysJSONObject objectTarget = Members({{"z", 9}});
    if (targetHasList) ASSERT_NE(objectTarget.GetPairs(), nullptr);
    objectTarget = std::move(object);
    EXPECT_EQ(objectTarget.GetPairs(), pairs);
    EXPECT_EQ(pairs->Count(), 2);
    EXPECT_EQ(Narrow(pairs->GetFirst()->GetString()), "a");
    QELSysJSONObject objectConstructed(std::move(objectTarget));
    EXPECT_EQ(objectConstructed.GetPairs(), pairs);
    EXPECT_EQ(pairs->Count(), 2);
  }
}

TEST(JSONAccess, AppendingAnElementOfTheSameContainer) {
  QELSysJSONArray a;
  QELSysJSONValue v;
  v.Set("first");
  a.Add(v);
  for (int i = 0; i < 40; ++i) a.Add(a.Begin()[0]);  // the storage grows under the argument
  // Element 1 is moved to the end of its own array: it becomes index 41 with the text, and index 1
  // is left null.
  a.Push(std::move(a.Begin()[1]));
  EXPECT_EQ(a.Count(), 42);
  EXPECT_EQ(Narrow(a.Begin()[41].ToString()), "first");
  EXPECT_TRUE(a.Begin()[1].IsNull());

  QELSysJSONObject o = Members({{"k", 1}});
  // Each argument lives in the storage that Add may be replacing, so the pair has to be copied
  // before the old storage goes. One member plus 40 copies makes 41.
  for (int i = 0; i < 40; ++i) o.Add(o.Begin()[0]);
  EXPECT_EQ(o.Count(), 41);
  EXPECT_EQ(o.Begin()[40].GetValue().ToInteger(), 1);
}
