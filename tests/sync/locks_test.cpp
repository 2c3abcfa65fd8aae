// VEKMutex, VEKSmartMutex, VEKResourceLock and VEKSysMTGlobalMutex: kinds, re-entrance,
// exclusion and the reader/writer rules.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <veksys/locks.h>

#include "tests/sync/lock_test_support.h"

namespace {

using vek::test::Flag;
using vek::test::kStillBlockedMs;
using vek::test::kSurelyDoneMs;

// TryLock from another thread, releasing at once what it took.
int TryLockElsewhere(VEKMutex& mutex) {
  // The tests expect 0 or 1 from this helper, so a start value of -1 can match neither if the
  // lambda did not set it.
  int rc = -1;
  // A separate thread is essential: a re-entrant mutex would let its owner in again and say
  // nothing about exclusion. The join comes before rc is read, so the result needs no guard of its
  // own.
  std::thread([&] {
    rc = mutex.TryLock();
    // The thread that took the mutex gives it back, because the re-entrant kind ignores an unlock
    // from another thread. Without the release, the next probe would find it held by a thread that
    // has ended.
    if (rc == 0) mutex.Unlock();
  }).join();
  return rc;
}

// One row of the mutex tests. The factory builds a new mutex on each call, so holds left by one
// test cannot reach another.
struct MutexKind {
  const char* name;
  std::function<std::unique_ptr<VEKMutex>(int lockNow)> make;
  int ownerTryLock;  // TryLock by the owner: 0 re-entrant, 1 slim
};

// GoogleTest finds this by argument-dependent lookup and prints the row by name in its messages.
void PrintTo(const MutexKind& kind, std::ostream* os) { *os << kind.name; }

class MutexKinds : public ::testing::TestWithParam<MutexKind> {};

// Owner and outsider take turns on one mutex. For a re-entrant kind the owner's TryLock gives 0
// and adds a second hold, so two unlocks are needed before an outsider gets in. For the slim kind
// it gives 1 and adds nothing, so the single unlock at the end frees it.
TEST_P(MutexKinds, OwnerTryLockFollowsTheKindAndOthersAreShutOut) {
  auto mutex = GetParam().make(0);
  ASSERT_NE(mutex->IsCreated(), 0);
  EXPECT_EQ(TryLockElsewhere(*mutex), 0);  // 0 is success
  mutex->Lock();
  EXPECT_EQ(mutex->TryLock(), GetParam().ownerTryLock);
  EXPECT_EQ(TryLockElsewhere(*mutex), 1);
  // Only a TryLock that returned 0 added a hold. On the slim kind an unlock here would drop the
  // one real hold, and the last Unlock would meet a free lock.
  if (GetParam().ownerTryLock == 0) {
    mutex->Unlock();  // one of two holds released: still held
    EXPECT_EQ(TryLockElsewhere(*mutex), 1);
  }
  mutex->Unlock();
  EXPECT_EQ(TryLockElsewhere(*mutex), 0);
}

// Two kinds of unlock must have no effect here: one on a free mutex and one from a thread that
// does not own it. The owner's single Lock and Unlock must still balance afterwards.
TEST_P(MutexKinds, ReentrantKindIgnoresUnlockByOtherThreads) {
  if (GetParam().ownerTryLock != 0) GTEST_SKIP() << "a slim lock keeps no owner";
  auto mutex = GetParam().make(0);
  mutex->Unlock();  // not held at all: must not leave a count behind
  mutex->Lock();
  // The owner has exactly one hold at this point. If this foreign unlock counted, the
  // TryLockElsewhere that follows would return 0 instead of 1.
  std::thread([&] { mutex->Unlock(); }).join();
  EXPECT_EQ(TryLockElsewhere(*mutex), 1);
  mutex->Unlock();
  EXPECT_EQ(TryLockElsewhere(*mutex), 0);
}

TEST_P(MutexKinds, LockNowHoldsFromConstruction) {
  auto mutex = GetParam().make(1);
  EXPECT_EQ(TryLockElsewhere(*mutex), 1);
  mutex->Unlock();
  EXPECT_EQ(TryLockElsewhere(*mutex), 0);
}

// LockF, TryLockF and UnlockF are pointers to members reached through the class. The extra
// parentheses are needed because a call binds tighter than the .* operator.
TEST_P(MutexKinds, MemberPointersReachTheOperations) {
  auto mutex = GetParam().make(0);
  EXPECT_EQ(((*mutex).*VEKMutex::TryLockF)(), 0);
  EXPECT_EQ(TryLockElsewhere(*mutex), 1);
  ((*mutex).*VEKMutex::UnlockF)();
  ((*mutex).*VEKMutex::LockF)();
  EXPECT_EQ(TryLockElsewhere(*mutex), 1);
  ((*mutex).*VEKMutex::UnlockF)();
  EXPECT_EQ(TryLockElsewhere(*mutex), 0);
}

// Four threads pass through the same mutex 20000 times each, so a correct lock leaves the counter
// at 80000.
TEST_P(MutexKinds, ContendedLockKeepsUpdatesWhole) {
  auto mutex = GetParam().make(0);
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;  // unguarded but for the mutex: a race shows as a lost update or under TSan
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        mutex->Lock();
        ++counter;
        mutex->Unlock();
      }
    });
  for (auto& t : threads) t.join();
  // The braces widen kThreads to long first, so the product is computed in the type of the
  // counter.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MutexKinds,
    ::testing::Values(
        MutexKind{"Recursive", [](int now) { return std::make_unique<VEKMutex>(now, 1, 0); }, 0},
        MutexKind{"Slim", [](int now) { return std::make_unique<VEKMutex>(now, 0, 0); }, 1},
        MutexKind{"Smart",
                  [](int now) {
                    auto m = std::make_unique<VEKSmartMutex>(7);
                    // This constructor call carries no lock-now argument, so the factory takes the
                    // lock itself. It runs on the test's thread, which makes that thread the owner
                    // whose later Unlock counts.
                    if (now) m->Lock();
                    return std::unique_ptr<VEKMutex>(std::move(m));
                  },
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// A thread that takes one side of a VEKResourceLock, says so, and holds it until released.
class Holder {
 public:
  // The thread starts in the initialiser list and may use both flags at once. It takes and
  // releases the lock itself, so lock and unlock come from the same thread.
  Holder(VEKResourceLock& lock, bool write) : m_thread([this, &lock, write] {
    write ? lock.WriteLock() : lock.ReadLock();
    // Set only after the lock call has returned, so a true result from Holding means that the side
    // was really taken.
    m_holding.Set();
    // The limit lets the thread unlock and end by itself if nobody releases it.
    m_release.WaitFor(60 * kSurelyDoneMs);
    write ? lock.WriteUnlock() : lock.ReadUnlock();
  }) {}
  // The flag is set before the join, or the join would sit out the thread's whole wait. A Holder
  // refers to the lock, so declare it after the lock to have it destroyed first. One still waiting
  // for the lock can be joined only once the other side has let go.
  ~Holder() {
    m_release.Set();
    if (m_thread.joinable()) m_thread.join();
  }
  // False says only that the lock was not taken within ms. A slow thread looks the same as a
  // blocked one.
  bool Holding(int ms) { return m_holding.WaitFor(ms); }
  // The join makes sure the unlock has finished when this returns. Call it once at most, since
  // joining a thread twice throws; the destructor checks joinable for that reason.
  void Release() {
    m_release.Set();
    m_thread.join();
  }

 private:
  // Keep the flags above m_thread: members are built in declaration order, and the thread uses the
  // flags as soon as it starts.
  Flag m_holding, m_release;
  std::thread m_thread;
};

struct RWKind {
  const char* name;
  unsigned char counting;
};

void PrintTo(const RWKind& kind, std::ostream* os) { *os << kind.name; }

class ResourceLockKinds : public ::testing::TestWithParam<RWKind> {};

// Two readers go out one at a time, and the writer must stay blocked after the first has left.
TEST_P(ResourceLockKinds, WriterWaitsForEveryReader) {
  VEKResourceLock lock(GetParam().counting);
  auto first = std::make_unique<Holder>(lock, false);
  auto second = std::make_unique<Holder>(lock, false);
  // Both readers must be inside before the writer starts. Otherwise the writer could get in first
  // and the blocking checks would mean nothing.
  ASSERT_TRUE(first->Holding(kSurelyDoneMs));
  ASSERT_TRUE(second->Holding(kSurelyDoneMs));
  Holder writer(lock, true);
  EXPECT_FALSE(writer.Holding(kStillBlockedMs));
  first->Release();
  EXPECT_FALSE(writer.Holding(kStillBlockedMs));
  second->Release();
  EXPECT_TRUE(writer.Holding(kSurelyDoneMs));
}

TEST_P(ResourceLockKinds, ReaderArrivingDuringWriteWaitsForWriteUnlock) {
  VEKResourceLock lock(GetParam().counting);
  lock.WriteLock();
  Holder reader(lock, false);
  EXPECT_FALSE(reader.Holding(kStillBlockedMs));
  lock.WriteUnlock();
  EXPECT_TRUE(reader.Holding(kSurelyDoneMs));
}

TEST_P(ResourceLockKinds, WritersExcludeEachOther) {
  VEKResourceLock lock(GetParam().counting);
  Holder first(lock, true);
  // Confirms who holds the lock before the second writer starts, since thread start order decides
  // nothing.
  ASSERT_TRUE(first.Holding(kSurelyDoneMs));
  Holder second(lock, true);
  EXPECT_FALSE(second.Holding(kStillBlockedMs));
  first.Release();
  EXPECT_TRUE(second.Holding(kSurelyDoneMs));
}

TEST_P(ResourceLockKinds, ReadersShareTheLock) {
  VEKResourceLock lock(GetParam().counting);
  lock.ReadLock();
  Holder other(lock, false);
  EXPECT_TRUE(other.Holding(kSurelyDoneMs));
  other.Release();
  lock.ReadUnlock();
}

// Thread 0 writes in each of its 5000 rounds. The other three write when i is a multiple of 7,
// which is 715 times each, and read in the remaining 4285. That makes 7145 writes, each raising a
// and b by one.
TEST_P(ResourceLockKinds, MixedLoadSeesOnlyWholeWrites) {
  VEKResourceLock lock(GetParam().counting);
  long a = 0, b = 0;  // a writer changes both; a reader must never see them differ
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        if (t == 0 || i % 7 == 0) {
          lock.WriteLock();
          ++a;
          ++b;
          lock.WriteUnlock();
        } else {
          lock.ReadLock();
          // Both values are read inside the read section, so a difference means a writer was
          // halfway through its two steps.
          if (a != b) ++torn;
          lock.ReadUnlock();
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResourceLockKinds,
                         ::testing::Values(RWKind{"Counting", 1}, RWKind{"Slim", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CountingResourceLock, WriterMayReadInsideItsWriteSectionWhileOthersWait) {
  VEKResourceLock lock;
  lock.WriteLock();
  Holder reader(lock, false);
  // These reads come from the thread that holds the write side, so they must pass while the
  // Holder's read waits.
  lock.ReadLock();
  lock.ReadLock();
  lock.ReadUnlock();
  lock.ReadUnlock();  // the count falls to 0 here, but the write section still holds
  EXPECT_FALSE(reader.Holding(kStillBlockedMs));
  lock.WriteUnlock();
  EXPECT_TRUE(reader.Holding(kSurelyDoneMs));
}

TEST(CountingResourceLock, UnmatchedReadUnlockDoesNotShutWritersOut) {
  VEKResourceLock lock;
  lock.ReadUnlock();
  Holder writer(lock, true);
  EXPECT_TRUE(writer.Holding(kSurelyDoneMs));
}

struct GlobalMutexRefusal {
  int operation;
  const char* name;
  int flags;
};

// Each row breaks one condition: a name is given, the flags are not 0, or the operation is neither
// 1 nor 2.
TEST(GlobalMutex, RefusesBadArgumentsWithoutLocking) {
  const GlobalMutexRefusal refusals[] = {
      {1, "named", 0}, {2, "named", 0}, {1, nullptr, 1}, {3, nullptr, 0}, {0, nullptr, 0}, {-1, nullptr, 0},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(VEKSysMTGlobalMutex(r.operation, r.name, r.flags), -1)
        << r.operation << " " << (r.name ? r.name : "null") << " " << r.flags;
  // None of them took the lock: another thread gets it at once.
  Flag got;
  // The check needs another thread, because the global mutex is re-entrant and would admit this
  // one even if a refused call had taken it.
  std::thread([&] {
    VEKSysMTGlobalMutex(1, nullptr, 0);
    got.Set();
    VEKSysMTGlobalMutex(2, nullptr, 0);
  }).join();
  EXPECT_TRUE(got.WaitFor(0));
}

// The return value is not a depth: both takes give 1 and both releases give 0, although the lock
// is still held after the first release. Only the second release lets the other thread in.
TEST(GlobalMutex, LockExcludesOtherThreadsAndIsReentrant) {
  EXPECT_EQ(VEKSysMTGlobalMutex(1, nullptr, 0), 1);
  EXPECT_EQ(VEKSysMTGlobalMutex(1, nullptr, 0), 1);
  Flag got;
  std::thread other([&] {
    VEKSysMTGlobalMutex(1, nullptr, 0);
    got.Set();
    VEKSysMTGlobalMutex(2, nullptr, 0);
  });
  EXPECT_EQ(VEKSysMTGlobalMutex(2, nullptr, 0), 0);
  EXPECT_FALSE(got.WaitFor(kStillBlockedMs));
  EXPECT_EQ(VEKSysMTGlobalMutex(2, nullptr, 0), 0);
  EXPECT_TRUE(got.WaitFor(kSurelyDoneMs));
  other.join();
}

}  // namespace
