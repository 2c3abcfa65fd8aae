// Per-thread keyed storage: process-wide keys, each thread's own values, and the C forms.
// ctest-labels: concurrency
#include <veksys/threadlocal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/probe.h"

namespace {

// Checks keyed storage in which keys come from one counter for the whole process while values
// belong to the calling thread. Several tests run steps on a short-lived thread, which starts
// without a map, and join it before going on, so locals captured by reference stay alive. The
// class methods return S_OK or E_FAIL and the C functions 0 or -1, but both work on the same keys
// and values. Two checks need a process of their own and go through RunProbe, since tests here may
// already have drawn keys.
template <class F>
void OnThread(F f) {
  std::thread(f).join();
}

TEST(ThreadLocalStorage, FirstKeyOfAProcessIsOne) {
  const vek::test::ProbeResult r = vek::test::RunProbe("thread_local_storage_probe", {"first-key"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(ThreadLocalStorage, KeysFollowEachOther) {
  const int a = VEKSysTSThreadLocalStorage::CreateNewKey();
  const int b = QELSysThreadLocalStorageCreateNewKey();
  EXPECT_GT(a, 0);
  // Holds across the two interfaces because they share the counter, and only while no other thread
  // draws a key in between.
  EXPECT_EQ(b, a + 1);
}

TEST(ThreadLocalStorage, ValuesArePerThread) {
  const int key = VEKSysTSThreadLocalStorage::CreateNewKey();
  int p = 0, q = 0, r = 0;
  OnThread([&] { EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(key), nullptr) << "no map, no value"; });
  EXPECT_EQ(VEKSysTSThreadLocalStorage::SetValue(key, &p), S_OK);
  EXPECT_EQ(VEKSysTSThreadLocalStorage::SetValue(key, &q), S_OK);
  EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(key), &q) << "a second store replaces the first";
  OnThread([&] {
    EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(key), nullptr) << "another thread sees its own (none)";
    EXPECT_EQ(QELSysThreadLocalStorageSetValue(key, &r), 0);
    EXPECT_EQ(QELSysThreadLocalStorageGetValue(key), &r);
  });
  EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(key), &q) << "the other thread's store left ours";
}

TEST(ThreadLocalStorage, DeleteValue) {
  const int key = VEKSysTSThreadLocalStorage::CreateNewKey();
  // A valid key that never receives a value, needed to tell a missing entry from a missing map.
  const int absent = VEKSysTSThreadLocalStorage::CreateNewKey();
  int value = 0;
  EXPECT_EQ(VEKSysTSThreadLocalStorage::DeleteValue(nullptr), E_FAIL);
  EXPECT_EQ(QELSysThreadLocalStorageDeleteValue(nullptr), -1);
  OnThread([&] {
    // DeleteValue takes a pointer to a non-const int, so the const key needs a local copy.
    int k = key;
    EXPECT_EQ(VEKSysTSThreadLocalStorage::DeleteValue(&k), E_FAIL) << "a thread without a map";
    EXPECT_EQ(QELSysThreadLocalStorageDeleteValue(&k), -1);
    EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(key), nullptr) << "GetValue made no map";
    // Failing a second time shows that the read just before did not create a map.
    EXPECT_EQ(VEKSysTSThreadLocalStorage::DeleteValue(&k), E_FAIL);
    // With a map: deleting an absent key succeeds; deleting the last key keeps the map for reuse.
    EXPECT_EQ(VEKSysTSThreadLocalStorage::SetValue(key, &value), S_OK);
    int a = absent;
    EXPECT_EQ(VEKSysTSThreadLocalStorage::DeleteValue(&a), S_OK);
    EXPECT_EQ(QELSysThreadLocalStorageDeleteValue(&k), 0);
    EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(key), nullptr);
    EXPECT_EQ(VEKSysTSThreadLocalStorage::DeleteValue(&k), S_OK) << "the emptied map still exists";
    EXPECT_EQ(VEKSysTSThreadLocalStorage::SetValue(key, &value), S_OK);
    EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(key), &value);
  });
}

TEST(ThreadLocalStorage, ManyKeysOnOneThread) {
  std::vector<int> keys(100);
  std::vector<int> values(100);
  for (int& k : keys) k = VEKSysTSThreadLocalStorage::CreateNewKey();
  OnThread([&] {
    // All values are stored before the first is read, so each must survive the insertions that
    // follow it.
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(VEKSysTSThreadLocalStorage::SetValue(keys[i], &values[i]), S_OK);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(VEKSysTSThreadLocalStorage::GetValue(keys[i]), &values[i]);
  });
}

TEST(ThreadLocalStorageConcurrency, KeysAreUniqueAndValuesStayPerThread) {
  constexpr int kThreads = 16, kKeys = 200;
  std::vector<std::vector<int>> keys(kThreads);
  // Holds every thread until all 16 have arrived, so that their key requests really overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::vector<int> mine(kKeys);
      for (int& k : mine) k = QELSysThreadLocalStorageCreateNewKey();
      // Each thread uses addresses on its own stack, so a value leaking over from another thread
      // would show as a wrong pointer.
      int slot[kKeys];
      for (int i = 0; i < kKeys; ++i) EXPECT_EQ(QELSysThreadLocalStorageSetValue(mine[i], &slot[i]), 0);
      for (int i = 0; i < kKeys; ++i) EXPECT_EQ(QELSysThreadLocalStorageGetValue(mine[i]), &slot[i]);
      // No lock is needed: the outer vector has its full size already, each thread writes only its
      // own element, and the main thread reads after the joins.
      keys[t] = mine;
    });
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (const auto& k : keys) all.insert(k.begin(), k.end());
  // A set drops duplicates, so one repeated key would make the count fall below 16 x 200 = 3200.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kKeys)) << "two threads never get the same key";
}

TEST(ThreadLocalStorage, MapsOfEndedThreadsAreFreed) {
  const vek::test::ProbeResult r = vek::test::RunProbe("thread_local_storage_probe", {"thread-exit"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
