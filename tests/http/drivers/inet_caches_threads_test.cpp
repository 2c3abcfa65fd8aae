// ctest-labels: concurrency
// The Internet driver's caches used by eight threads at once: each thread's own entries stay its
// own, and of the threads racing to cache one key exactly one wins.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "http/drivers/inet_caches.h"

namespace {

// Runs the connection, session and handle caches from several threads at once and counts what goes
// wrong. In each round a thread stores, finds and deletes entries under keys of its own, then
// tries to claim keys that the others want too. The threads only bump atomic counters; the main
// thread judges these after joining them and then empties the caches.
constexpr int kThreads = 8;
// Hosts repeat every 7 rounds and ports every 5, so a thread returns to the same key every 35
// rounds. Storing it again succeeds only if the earlier delete worked.
constexpr int kRounds = 300;

HINTERNET Fake(uintptr_t value) { return reinterpret_cast<HINTERNET>(value); }

TEST(CachesUnderThreads, KeepEveryThreadsEntriesAndOneWinnerPerKey) {
  std::atomic<int> failures{0};
  std::atomic<int> sharedWins{0};
  std::atomic<int> sessionWins{0};
  std::atomic<int> handleWins{0};
  std::atomic<int> ready{0};
  const HINTERNET session = Fake(0x7000'0000);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread reports in and then spins until all have, so that none gets through its rounds
      // before the others start.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      QELSysTrace* trace = nullptr;
      for (int round = 0; round < kRounds; ++round) {
        const std::string host = "host-" + std::to_string(t) + "-" + std::to_string(round % 7) + ".example";
        // Rounds add at most 299 * 16 = 0x12B0, less than the 0x10000 between threads, so no two
        // threads or rounds share a value. The highest, 0x100712B0, stays below the shared
        // 0x60000000 and the session's 0x70000000.
        const HINTERNET mine = Fake(0x1000'0000 + static_cast<uintptr_t>(t) * 0x10000 + round * 16);
        const unsigned port = 8000 + round % 5;
        if (QELSysSetConnection(host.c_str(), port, session, mine, 1) != S_OK) failures.fetch_add(1);
        if (QELSysGetConnection(host.c_str(), static_cast<int>(port), session, 1) != mine) failures.fetch_add(1);
        std::string del = host;
        QELSysDelConnection(del.data(), port, session, mine, 1);
        if (QELSysGetConnection(host.c_str(), static_cast<int>(port), session, 1) != nullptr) failures.fetch_add(1);

        // Everyone races for the same key: one entry, whoever set it.
        if (QELSysSetConnection("Shared.Example", 443, session, mine, 1) == S_OK) sharedWins.fetch_add(1);
        // This thread or a faster one has stored the entry by now, and no thread deletes it. Only
        // null is an error, since the handle found belongs to whichever thread won.
        if (QELSysGetConnection("shared.example", 443, session, 1) == nullptr) failures.fetch_add(1);
        if (QELSysSetSession("Shared Agent", mine, 1, 1) == S_OK) sessionWins.fetch_add(1);
        if (QELSysGetSession("shared agent", 1, 1) == nullptr) failures.fetch_add(1);

        if (QELSysSetHdlRequest(mine, &trace, 1) != S_OK) failures.fetch_add(1);
        if (QELSysSetHdlSessionConnection(mine, &trace, 1) != S_OK) failures.fetch_add(1);
        if (!IsHdlInSessionConnection(mine, &trace, 1)) failures.fetch_add(1);
        QELSysDelHdlSessionConnection(mine, &trace, 1);
        if (IsHdlInSessionConnection(mine, &trace, 1)) failures.fetch_add(1);
        QELSysDelHdlRequest(mine, &trace, 1);
        // One value for all threads, never deleted while they run, so just one of the 8 * 300 =
        // 2400 attempts may succeed.
        if (QELSysSetHdlSessionConnection(Fake(0x6000'0000), &trace, 1) == S_OK) handleWins.fetch_add(1);
      }
    });
  }
  // The threads use the counters by reference, so they must end before the totals are read and
  // before these locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sharedWins.load(), 1);
  EXPECT_EQ(sessionWins.load(), 1);
  EXPECT_EQ(handleWins.load(), 1);
  char shared[] = "shared.example";
  EXPECT_NE(QELSysGetConnection(shared, 443, session, 1), nullptr);
  // Fake handles: the clean-ups' closes fail and are traced; the tables end empty.
  QELSysCleanAllconnection();
  QELSysCleanAllSession();
  QELSysCleanAllHdlSessionConnection();
  EXPECT_EQ(QELSysGetConnection(shared, 443, session, 1), nullptr);
  EXPECT_EQ(QELSysGetSession("shared agent", 1, 1), nullptr);
  QELSysTrace* trace = nullptr;
  EXPECT_FALSE(IsHdlInSessionConnection(Fake(0x6000'0000), &trace, 1));
}

}  // namespace
