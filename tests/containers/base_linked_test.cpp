// The linked container base and its FC and FTS variants: linking, unlinking, positional
// lookups and node ranges, freezing, and locking through VEKMutex::LockF.
#include <gtest/gtest.h>
#include <veksys/containerbase.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

// Runs one set of typed tests over three linked container bases, then checks freezing and locking
// in tests of their own. A thin subclass reads the first, last and count members and links nodes
// that live in a vector owned by the test, so the containers join nodes but do not hold their
// storage. Each test builds that vector first, links some or all of it, and compares node
// addresses or vector indexes afterwards. The vector must keep its size while nodes are linked,
// since a reallocation would leave the links dangling. The lock test also uses two global counters
// fed by a process-wide hook.
template <class Base>
struct Chain : Base {
  using Node = typename Base::Node;
  // Links the given nodes in order.
  explicit Chain(std::vector<Node>& nodes, size_t linked = SIZE_MAX) {
    // Inserting between the current last node and null appends; for the first node both neighbours
    // are null. A limit of 4 on six nodes leaves nodes 4 and 5 free for the test to insert itself.
    for (size_t i = 0; i < nodes.size() && i < linked; ++i) this->InsertNodeBetween(this->m_last, nodes[i], nullptr);
  }
  int Count() const { return this->m_count; }
  Node* First() const { return this->m_first; }
  Node* Last() const { return this->m_last; }
  // Positions of the linked nodes in nodes, walked from the first.
  std::vector<int> Order(const std::vector<Node>& nodes) const {
    std::vector<int> order;
    // The subtraction gives an index only while every linked node lies inside this vector.
    for (Node* n = this->m_first; n != nullptr; n = n->next) order.push_back(static_cast<int>(n - nodes.data()));
    return order;
  }
};

template <class Base>
class LinkedBases : public ::testing::Test {};
using LinkedKinds =
    ::testing::Types<VEKSysTSLinkedAbstractCtnr, VEKSysTSLinkedAbstractCtnrFC, VEKSysTSLinkedAbstractCtnrFTS>;
TYPED_TEST_SUITE(LinkedBases, LinkedKinds);

TYPED_TEST(LinkedBases, InsertNodeBetweenLinksAtEitherEndOrInside) {
  std::vector<typename TypeParam::Node> nodes(6);
  Chain<TypeParam> c(nodes, 4);
  // The chain starts as 0,1,2,3. A null left neighbour puts node 4 in front, and node 5 then goes
  // between 1 and 2.
  c.InsertNodeBetween(nullptr, nodes[4], c.First());
  c.InsertNodeBetween(&nodes[1], nodes[5], &nodes[2]);
  EXPECT_EQ(c.First(), &nodes[4]);
  EXPECT_EQ(c.Last(), &nodes[3]);
  EXPECT_EQ(c.Count(), 6);
  EXPECT_EQ(c.Order(nodes), (std::vector<int>{4, 0, 1, 5, 2, 3}));
  // Order follows only next, so the back link of an inner insertion needs its own check.
  EXPECT_EQ(nodes[2].prev, &nodes[5]);
}

TYPED_TEST(LinkedBases, GetNodeAnswersOnlyPositionsInTheChain) {
  std::vector<typename TypeParam::Node> nodes(3);
  Chain<TypeParam> c(nodes);
  EXPECT_EQ(c.GetNode(0), &nodes[0]);
  EXPECT_EQ(c.GetNode(2), &nodes[2]);
  EXPECT_EQ(c.GetNode(3), nullptr);
  EXPECT_EQ(c.GetNode(-1), nullptr);
  std::vector<typename TypeParam::Node> none;
  Chain<TypeParam> empty(none);
  EXPECT_EQ(empty.GetNode(0), nullptr);
}

TYPED_TEST(LinkedBases, GetNodeRangeGivesHalfOpenRanges) {
  using Node = typename TypeParam::Node;
  std::vector<Node> nodes(4);
  Chain<TypeParam> c(nodes);
  // Both outputs start at this non-null node, which tells an output set to null from one left
  // alone.
  Node* marker = &nodes[3];
  struct Row {
    int from, to;
    HRESULT expected;
    int first, afterLast;  // indexes into nodes; -1 null, -2 untouched
  } rows[] = {
      {2, 2, E_FAIL, -2, -2}, {0, 4, S_OK, 0, -1},     {1, 3, S_OK, 1, 3},
      {1, 5, E_FAIL, 1, -2},  {-1, 2, E_FAIL, -1, -2}, {3, 1, E_FAIL, -2, -2},
  };
  // The end position is exclusive: 1 to 3 yields nodes 1 and 3, and 0 to 4 ends in null because
  // nothing follows the last node. A failing call may still have written the first output: 1 to 5
  // finds node 1 before running out, while 2,2 and 3,1 touch neither.
  for (const Row& row : rows) {
    Node* first = marker;
    Node* afterLast = marker;
    EXPECT_EQ(c.GetNodeRange(row.from, row.to, first, afterLast), row.expected) << row.from << "," << row.to;
    auto at = [&](int i) { return i == -1 ? nullptr : i == -2 ? marker : &nodes[i]; };
    EXPECT_EQ(first, at(row.first)) << row.from << "," << row.to;
    EXPECT_EQ(afterLast, at(row.afterLast)) << row.from << "," << row.to;
  }
}

TYPED_TEST(LinkedBases, UnlinkingKeepsTheChainWhole) {
  std::vector<typename TypeParam::Node> nodes(5);
  Chain<TypeParam> c(nodes);
  // The neighbour is returned, not the removed node, so removing the last node and asking for the
  // next gives null, as does the first node with its previous.
  EXPECT_EQ(c.RemoveNodeGetNext(nodes[4]), nullptr);
  EXPECT_EQ(c.RemoveNodeGetPrev(nodes[0]), nullptr);
  EXPECT_EQ(c.RemoveNodeGetNext(nodes[2]), &nodes[3]);
  EXPECT_EQ(c.Order(nodes), (std::vector<int>{1, 3}));
  EXPECT_EQ(c.First()->prev, nullptr);
  EXPECT_EQ(c.Last()->next, nullptr);
  // Two nodes remain, so position 5 is refused and the chain stays as it was for the pops below.
  EXPECT_EQ(c.PopNode(5), nullptr);
  EXPECT_EQ(c.PopLastNode(), &nodes[3]);
  EXPECT_EQ(c.PopFirstNode(), &nodes[1]);
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.First(), nullptr);
  EXPECT_EQ(c.Last(), nullptr);
  EXPECT_EQ(c.PopFirstNode(), nullptr);
  EXPECT_EQ(c.PopLastNode(), nullptr);
}

TYPED_TEST(LinkedBases, RemovingTheOnlyNodeClearsEverything) {
  std::vector<typename TypeParam::Node> nodes(1);
  Chain<TypeParam> c(nodes);
  // Plain removal hands back the removed node itself, unlike the two variants that return a
  // neighbour.
  EXPECT_EQ(c.RemoveNode(nodes[0]), &nodes[0]);
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.First(), nullptr);
  EXPECT_EQ(c.Last(), nullptr);
  EXPECT_EQ(c.PopNode(0), nullptr);
}

TEST(LinkedBaseFC, FrozenChainAnswersNothingUntilInit) {
  using Node = VEKSysTSLinkedAbstractCtnrFC::Node;
  std::vector<Node> nodes(3);
  Chain<VEKSysTSLinkedAbstractCtnrFC> c(nodes);
  c.FreezeContent();
  Node* first = nullptr;
  Node* afterLast = nullptr;
  Node extra;
  // A frozen chain reports E_INVALIDARG even for a valid range, distinct from the E_FAIL of a bad
  // range.
  EXPECT_EQ(c.GetNodeRange(0, 2, first, afterLast), E_INVALIDARG);
  EXPECT_EQ(c.GetNode(0), nullptr);
  EXPECT_EQ(c.PopNode(0), nullptr);
  EXPECT_EQ(c.PopFirstNode(), nullptr);
  EXPECT_EQ(c.PopLastNode(), nullptr);
  EXPECT_EQ(c.RemoveNode(nodes[1]), nullptr);
  EXPECT_EQ(c.RemoveNodeGetNext(nodes[1]), nullptr);
  EXPECT_EQ(c.RemoveNodeGetPrev(nodes[1]), nullptr);
  // Insertion returns nothing, so its refusal shows only in the unchanged count and order.
  c.InsertNodeBetween(c.Last(), extra, nullptr);
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(c.Order(nodes), (std::vector<int>{0, 1, 2}));
  // Init drops the links and ends the freeze; the nodes stay in the vector and can be linked
  // again.
  c.Init();
  EXPECT_EQ(c.Count(), 0);
  c.InsertNodeBetween(nullptr, nodes[0], nullptr);
  EXPECT_EQ(c.GetNode(0), &nodes[0]);
}

// Keyed by mutex address, so locks taken on other containers do not disturb the counts of the one
// under test.
std::map<VEKMutex*, int> g_locks, g_unlocks;
void CountLocks(VEKMutex* lock, bool locking) { ++(locking ? g_locks : g_unlocks)[lock]; }

struct FtsChain : Chain<VEKSysTSLinkedAbstractCtnrFTS> {
  using Chain::Chain;
  VEKMutex* Lock() { return &m_field.m_lock; }
};

TEST(LinkedBaseFTS, EveryOperationLocksItsOwnMutexThroughLockF) {
  g_locks.clear();
  g_unlocks.clear();
  vek::SetLockHook(&CountLocks);
  std::vector<FtsChain::Node> nodes(4);
  FtsChain c(nodes);
  VEKMutex* own = c.Lock();
  struct Row {
    const char* name;
    void (*call)(FtsChain&, std::vector<FtsChain::Node>&);
  } rows[] = {
      {"GetNode", [](FtsChain& f, std::vector<FtsChain::Node>&) { f.GetNode(1); }},
      {"GetNodeRange",
       [](FtsChain& f, std::vector<FtsChain::Node>&) {
         FtsChain::Node *a, *b;
         f.GetNodeRange(0, 2, a, b);
       }},
      {"RemoveNodeGetNext", [](FtsChain& f, std::vector<FtsChain::Node>& n) { f.RemoveNodeGetNext(n[1]); }},
      {"RemoveNodeGetPrev", [](FtsChain& f, std::vector<FtsChain::Node>& n) { f.RemoveNodeGetPrev(n[2]); }},
      {"InsertNodeBetween",
       [](FtsChain& f, std::vector<FtsChain::Node>& n) { f.InsertNodeBetween(nullptr, n[1], f.GetNode(0)); }},
      {"PopNode", [](FtsChain& f, std::vector<FtsChain::Node>&) { f.PopNode(0); }},
      {"PopFirstNode", [](FtsChain& f, std::vector<FtsChain::Node>&) { f.PopFirstNode(); }},
      {"PopLastNode", [](FtsChain& f, std::vector<FtsChain::Node>&) { f.PopLastNode(); }},
      {"Init", [](FtsChain& f, std::vector<FtsChain::Node>&) { f.Init(); }},
  };
  // The rows share one chain and depend on their order: 0,1,2,3 loses 1, then 2, gains 1 in front
  // to become 1,0,3, and the three pops then empty it. Each pop therefore has a node to take.
  for (const Row& row : rows) {
    const int before = g_locks[own];
    row.call(c, nodes);
    // An operation may lock more than once, so the count need only rise; equal totals show that
    // each lock was released.
    EXPECT_GT(g_locks[own], before) << row.name;
    EXPECT_EQ(g_locks[own], g_unlocks[own]) << row.name;
  }
  // Init has already emptied the first chain, so the same nodes can be linked into a second one.
  FtsChain other(nodes);
  other.Init();
  c = other;
  EXPECT_EQ(c.Lock(), own);  // assignment keeps the target's lock
  // The hook is global and would go on counting in later tests.
  vek::SetLockHook(nullptr);
}

}  // namespace
