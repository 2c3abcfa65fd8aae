// The library manager under threads that ask for the same library and entry point at once.
// ctest-labels: concurrency
#include <veksys/librarymanager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "system/frame/library_manager.h"
#include "tests/system/frame/library_manager_support.h"

namespace {

// Eight threads wait at a latch and then look up the same entry point of a freshly copied library,
// which no earlier lookup can have cached. All must get one address, and the cache must hold the
// library and the pair once each. Modules aren't compared, because a thread served from the cache
// gets a null one.
TEST(LibraryManagerThreads, ConcurrentFirstLookupsAgreeAndCacheOnce) {
  vek::test::TemporaryDirectory directory;
  ASSERT_FALSE(directory.Path().empty());
  const std::string library = directory.CopyOfStandIn("threadlib");
  constexpr int kThreads = 8;
  std::vector<VEKThrLibraryHandler> found(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value since the loop changes it. Each thread writes only its own
    // element, so the vector needs no lock.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      found[i] = VEKThrLibraryManager::GetFunctionAddress(library.c_str(), "VEKLibraryManagerTestEntry");
    });
  }
  // Joining first makes the results complete before they are read.
  for (std::thread& t : threads) t.join();

  for (const VEKThrLibraryHandler& f : found) {
    EXPECT_NE(f.address, nullptr);
    EXPECT_EQ(f.address, found[0].address);
  }
  const vek::frame::LibraryCacheView view = vek::frame::LibraryCacheSnapshot();
  EXPECT_EQ(std::count(view.libraries.begin(), view.libraries.end(), library), 1);
  EXPECT_EQ(std::count(view.functions.begin(), view.functions.end(),
                       std::make_pair(std::string("VEKLibraryManagerTestEntry"), library)),
            1);
  EXPECT_NE(VEKThrLibraryManager::LoadLibraryW(library.c_str()), nullptr);
}

}  // namespace
