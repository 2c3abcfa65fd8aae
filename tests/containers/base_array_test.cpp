// The array container base and its FC and FTS variants: the growth rule, opening room, range
// checks, ReInit and SetCapacity, freezing, deep copies and locking through VEKMutex::LockF.
// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <veksys/containerbase.h>

#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <thread>

namespace {

// Reads and writes the fields of each base kind.
template <class Base>
struct Probe : Base {
  // The default of 4 bytes matches int, so Ints() may be used only on probes made with that size.
  explicit Probe(int elementSize = 4) : Base(elementSize) {}
  Probe(const Probe& other) = default;
  Probe& operator=(const Probe& other) = default;
  // The base depends on the template parameter, so its members are found only through this->.
  int Length() const { return this->m_length; }
  int Capacity() const { return this->m_capacity; }
  char* Data() const { return this->m_data; }
  int* Ints() const { return reinterpret_cast<int*>(this->m_data); }
};

// Each typed test below runs once per base kind, so it may rely only on behaviour that all three
// share.
template <class Base>
class ArrayBases : public ::testing::Test {};
using ArrayKinds =
    ::testing::Types<VEKSysTSArrayListAbstractCtnr, VEKSysTSArrayListAbstractCtnrFC, VEKSysTSArrayListAbstractCtnrFTS>;
TYPED_TEST_SUITE(ArrayBases, ArrayKinds);

TYPED_TEST(ArrayBases, GrowthRuleSetsTheCapacity) {
  // The rows fit one rule: if length + count exceeds the capacity, the new capacity is the largest
  // of 4, twice the old one and the size needed. So 10 + 1 gives 20, 10 + 15 gives 25, and 2 + 8
  // fits in 10 without growth.
  struct Row {
    int capacity, length, count, expected;
  } rows[] = {
      {0, 0, 1, 4}, {0, 0, 4, 4},    {0, 0, 5, 5},     {0, 0, 7, 7},   {4, 3, 1, 4},
      {4, 4, 1, 8}, {10, 10, 1, 20}, {10, 10, 15, 25}, {10, 2, 8, 10}, {10, 10, 0, 10},
  };
  for (const Row& row : rows) {
    Probe<TypeParam> c;
    // The capacity is set first so that the filling below fits and does not trigger the growth
    // under test.
    if (row.capacity > 0) c.SetCapacity(row.capacity);
    ASSERT_EQ(c.MakeRoom(0, row.length), S_OK);
    ASSERT_EQ(c.Capacity(), row.capacity) << "set-up of row " << row.capacity << "/" << row.length;
    EXPECT_EQ(c.MakeRoom(c.Length(), row.count), S_OK);
    EXPECT_EQ(c.Capacity(), row.expected) << row.capacity << " " << row.length << " +" << row.count;
    EXPECT_EQ(c.Length(), row.length + row.count);
  }
}

TYPED_TEST(ArrayBases, MakeRoomMovesTheTailUp) {
  Probe<TypeParam> c;
  ASSERT_EQ(c.MakeRoom(0, 3), S_OK);
  EXPECT_EQ(c.Length(), 3);
  EXPECT_EQ(c.Capacity(), 4);
  for (int i = 0; i < 3; ++i) c.Ints()[i] = 10 + i;
  // Opening two slots at the front outgrows 4 and doubles it to 8. The three old elements must
  // move from 0..2 to 2..4 with their values intact.
  ASSERT_EQ(c.MakeRoom(0, 2), S_OK);
  EXPECT_EQ(c.Length(), 5);
  EXPECT_EQ(c.Capacity(), 8);
  EXPECT_EQ(c.Ints()[2], 10);
  EXPECT_EQ(c.Ints()[3], 11);
  EXPECT_EQ(c.Ints()[4], 12);
}

TYPED_TEST(ArrayBases, MakeRoomRefusesBadPositionsAndCounts) {
  Probe<TypeParam> c;
  ASSERT_EQ(c.MakeRoom(0, 2), S_OK);
  char* data = c.Data();
  // A count of 0 is a success that changes nothing, unlike the negative count below.
  EXPECT_EQ(c.MakeRoom(0, 0), S_OK);
  struct Row {
    int position, count;
  } refused[] = {{3, 1}, {-1, 1}, {0, -1}};
  // With length 2, position 2 would still be allowed as an append, and 3 is the first one past it.
  for (const Row& row : refused) EXPECT_EQ(c.MakeRoom(row.position, row.count), E_FAIL) << row.position;
  EXPECT_EQ(c.Length(), 2);
  EXPECT_EQ(c.Capacity(), 4);
  // The same pointer shows that the refusals came before any reallocation.
  EXPECT_EQ(c.Data(), data);
}

TYPED_TEST(ArrayBases, ChecksTakeIndexesAndNonEmptyRanges) {
  Probe<TypeParam> c;
  ASSERT_EQ(c.MakeRoom(0, 5), S_OK);
  // The upper end is exclusive, so 0 to 5 covers all five elements. An empty range such as 2 to 2
  // is refused, as is one that runs backwards.
  struct Row {
    int from, to;
    HRESULT expected;
  } ranges[] = {{2, 2, E_FAIL}, {0, 5, S_OK}, {4, 5, S_OK}, {0, 6, E_FAIL}, {-1, 2, E_FAIL}, {3, 2, E_FAIL}};
  for (const Row& row : ranges) EXPECT_EQ(c.CheckRange(row.from, row.to), row.expected) << row.from << "," << row.to;
  EXPECT_EQ(c.CheckIndex(0), S_OK);
  EXPECT_EQ(c.CheckIndex(4), S_OK);
  EXPECT_EQ(c.CheckIndex(5), E_FAIL);
  EXPECT_EQ(c.CheckIndex(-1), E_FAIL);
}

TYPED_TEST(ArrayBases, OversizedBuffersThrowAndKeepTheOldState) {
  Probe<TypeParam> c;
  ASSERT_EQ(c.MakeRoom(0, 3), S_OK);
  char* data = c.Data();
  // 2^29 slots of 4 bytes are past the 32-bit byte range.
  EXPECT_THROW(c.SetCapacity(1 << 29), std::bad_alloc);
  // 3 + (INT_MAX - 1) does not fit in an int, so the size must be checked before the sum is used.
  // A wrapped, negative length would look as if it fitted.
  EXPECT_THROW(c.MakeRoom(0, INT_MAX - 1), std::bad_alloc);
  EXPECT_EQ(c.Data(), data);
  EXPECT_EQ(c.Length(), 3);
  EXPECT_EQ(c.Capacity(), 4);
}

TEST(ArrayBase, SetCapacityAndReInitFollowTheBaseRules) {
  Probe<VEKSysTSArrayListAbstractCtnr> c;
  ASSERT_EQ(c.MakeRoom(0, 3), S_OK);
  // Two slots cannot hold three elements, so the call fails and the buffer stays.
  EXPECT_EQ(c.SetCapacity(2), E_FAIL);
  EXPECT_EQ(c.SetCapacity(4), S_OK);
  // In this base the argument is only a capacity and the length becomes 0. The two variants below
  // also set the length to it.
  EXPECT_EQ(c.ReInit(10), S_OK);
  EXPECT_EQ(c.Length(), 0);
  EXPECT_EQ(c.Capacity(), 10);
  // Allowed because the length is 0 by now, and it releases the buffer.
  EXPECT_EQ(c.SetCapacity(0), S_OK);
  EXPECT_EQ(c.Data(), nullptr);
  EXPECT_EQ(c.Capacity(), 0);
  EXPECT_EQ(c.Move(0, 1, 1), E_FAIL);  // no buffer
}

template <class Base>
class ArrayVariants : public ::testing::Test {};
using VariantKinds = ::testing::Types<VEKSysTSArrayListAbstractCtnrFC, VEKSysTSArrayListAbstractCtnrFTS>;
TYPED_TEST_SUITE(ArrayVariants, VariantKinds);

TYPED_TEST(ArrayVariants, ReInitSetsTheLengthAndSetCapacityIgnoresBadSizes) {
  Probe<TypeParam> c;
  ASSERT_EQ(c.MakeRoom(0, 3), S_OK);
  c.SetCapacity(2);  // below the length: nothing
  EXPECT_EQ(c.Capacity(), 4);
  c.ReInit(10);
  EXPECT_EQ(c.Length(), 10);
  EXPECT_EQ(c.Capacity(), 10);
  // A negative length is treated as 0, which frees the buffer as well.
  c.ReInit(-3);
  EXPECT_EQ(c.Length(), 0);
  EXPECT_EQ(c.Data(), nullptr);
  c.IncreaseLength(0);
  EXPECT_EQ(c.Length(), 0);
  // Growth from nothing takes the size needed, 6, because it is above the minimum of 4.
  c.IncreaseLength(6);
  EXPECT_EQ(c.Length(), 6);
  EXPECT_EQ(c.Capacity(), 6);
  c.ReInit();
  EXPECT_EQ(c.Length(), 0);
  EXPECT_EQ(c.Capacity(), 0);
  EXPECT_EQ(c.Data(), nullptr);
}

TYPED_TEST(ArrayVariants, CopiesAllocateTheLengthAndAssignmentCopiesTheBuffer) {
  Probe<TypeParam> source;
  ASSERT_EQ(source.MakeRoom(0, 3), S_OK);
  for (int i = 0; i < 3; ++i) source.Ints()[i] = 7 + i;
  // The copy allocates for the three elements only and does not take over the spare fourth slot.
  Probe<TypeParam> copy(source);
  EXPECT_EQ(copy.Length(), 3);
  EXPECT_EQ(copy.Capacity(), 3);
  EXPECT_NE(copy.Data(), source.Data());

  Probe<TypeParam> target;
  ASSERT_EQ(target.MakeRoom(0, 9), S_OK);
  // Assignment takes the source's capacity along with its contents, so the target shrinks from 9
  // to 4.
  target = source;
  EXPECT_NE(target.Data(), source.Data());
  EXPECT_EQ(target.Length(), 3);
  EXPECT_EQ(target.Capacity(), 4);
  EXPECT_EQ(std::memcmp(target.Data(), source.Data(), 12), 0);
  // Freeing the old buffer before copying would destroy the source here, as both sides are the
  // same object.
  target = target;
  EXPECT_EQ(target.Length(), 3);

  Probe<TypeParam> empty;
  Probe<TypeParam> emptyCopy(empty);
  EXPECT_EQ(emptyCopy.Data(), nullptr);
}

TEST(ArrayBaseFC, FrozenContainerRefusesChanges) {
  Probe<VEKSysTSArrayListAbstractCtnrFC> c;
  ASSERT_EQ(c.MakeRoom(0, 3), S_OK);
  c.FreezeContent();
  // Index 0 is valid, so the error can come only from the freeze, and its code differs from the
  // E_FAIL of a bad index.
  EXPECT_EQ(c.CheckIndex(0), E_INVALIDARG);
  EXPECT_EQ(c.CheckRange(0, 1), E_INVALIDARG);
  EXPECT_EQ(c.MakeRoom(0, 1), E_INVALIDARG);
  // The results of these four calls are not looked at. The unchanged length 3 and capacity 4 show
  // that each was ignored.
  c.IncreaseLength(2);
  c.ReInit(10);
  c.ReInit();
  c.SetCapacity(20);
  EXPECT_EQ(c.Length(), 3);
  EXPECT_EQ(c.Capacity(), 4);
  Probe<VEKSysTSArrayListAbstractCtnrFC> copy(c);
  EXPECT_EQ(copy.MakeRoom(0, 1), S_OK);  // a copy starts unfrozen
  c.UnFreezeContent();
  EXPECT_EQ(c.CheckIndex(0), S_OK);
  EXPECT_EQ(c.MakeRoom(0, 1), S_OK);
  // The fourth slot was still free, so the room opened after unfreezing needs no growth.
  EXPECT_EQ(c.Length(), 4);
}

// Counts, per mutex, the locks and unlocks FTS containers make through VEKMutex::LockF/UnlockF.
std::map<VEKMutex*, int> g_locks, g_unlocks;
// The hook is a plain function, so the counts live in globals, and operator[] starts a mutex it
// has not seen at 0. The maps have no lock of their own, so the hook suits single-threaded tests
// only.
void CountLocks(VEKMutex* lock, bool locking) { ++(locking ? g_locks : g_unlocks)[lock]; }

struct LockCounting : ::testing::Test {
  void SetUp() override {
    // The counts are emptied before the hook goes in, so each test starts from zero.
    g_locks.clear();
    g_unlocks.clear();
    vek::SetLockHook(&CountLocks);
  }
  // The hook is removed after each test, so containers in other tests, threaded ones included, do
  // not touch the maps.
  void TearDown() override { vek::SetLockHook(nullptr); }
};

struct FtsProbe : Probe<VEKSysTSArrayListAbstractCtnrFTS> {
  using Probe::Probe;
  // The mutex's address is the key under which the hook counts.
  VEKMutex* Lock() { return &m_lock; }
};

TEST_F(LockCounting, EveryFtsArrayOperationLocksItsOwnMutex) {
  FtsProbe c;
  VEKMutex* own = c.Lock();
  EXPECT_EQ(g_locks[own], 1);  // the constructor
  // The rows share one container and their order matters: the first two calls make 12 elements, so
  // the checks and Move have something to work on, and the calls that replace or drop the contents
  // come last.
  struct Row {
    const char* name;
    void (*call)(FtsProbe&);
  } rows[] = {
      {"MakeRoom", [](FtsProbe& p) { p.MakeRoom(0, 3); }},
      {"IncreaseLength", [](FtsProbe& p) { p.IncreaseLength(9); }},
      {"CheckIndex", [](FtsProbe& p) { p.CheckIndex(0); }},
      {"CheckRange", [](FtsProbe& p) { p.CheckRange(0, 1); }},
      {"Move", [](FtsProbe& p) { p.Move(0, 1, 1); }},
      {"SetCapacity", [](FtsProbe& p) { p.SetCapacity(40); }},
      {"ReInit(int)", [](FtsProbe& p) { p.ReInit(2); }},
      {"ReInit()", [](FtsProbe& p) { p.ReInit(); }},
  };
  for (const Row& row : rows) {
    const int before = g_locks[own];
    row.call(c);
    // More than one lock is allowed, since an operation may call another that locks again. Equal
    // counts afterwards show that each lock was released.
    EXPECT_GT(g_locks[own], before) << row.name;
    EXPECT_EQ(g_locks[own], g_unlocks[own]) << row.name;
  }
}

TEST_F(LockCounting, FtsCopyHoldsTheSourceLockAndAssignmentKeepsTheTargetLock) {
  FtsProbe source;
  source.MakeRoom(0, 2);
  const int sourceLocks = g_locks[source.Lock()];
  FtsProbe copy(source);
  // The source is locked exactly once for the whole copy, so another thread cannot change it
  // halfway through.
  EXPECT_EQ(g_locks[source.Lock()], sourceLocks + 1);
  EXPECT_NE(copy.Lock(), source.Lock());

  FtsProbe target;
  VEKMutex* own = target.Lock();
  target = source;
  EXPECT_EQ(target.Lock(), own);
  const int ownLocks = g_locks[own];
  target.MakeRoom(0, 1);
  // After the assignment the target must still lock its own mutex and not the source's, and the
  // rising count shows it.
  EXPECT_GT(g_locks[own], ownLocks);
  EXPECT_EQ(g_locks[source.Lock()], g_unlocks[source.Lock()]);
}

TEST(ArrayBaseFTS, ConcurrentGrowthLosesNothing) {
  Probe<VEKSysTSArrayListAbstractCtnrFTS> c(1);
  constexpr int kSteps = 20000;
  auto grow = [&] {
    // Growing is a read, an addition and a write of the length. Without the lock, two threads
    // could read the same length and one step would be lost.
    for (int i = 0; i < kSteps; ++i) c.IncreaseLength(1);
  };
  std::thread a(grow), b(grow);
  a.join();
  b.join();
  // Both threads have been joined, so the length can be read here without the lock.
  EXPECT_EQ(c.Length(), 2 * kSteps);
}

}  // namespace
