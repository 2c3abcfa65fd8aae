// VEKThrLibraryManager over stand-in libraries: the entry-point and library caches, failed loads
// remembered, and the sorted cache growing by ten.
#include <veksys/librarymanager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "system/frame/library_manager.h"
#include "tests/system/frame/library_manager_support.h"

namespace {

using vek::frame::LibraryCacheSnapshot;
using vek::frame::LibraryLoadAttempts;
using vek::test::StandInLibrary;
using vek::test::TemporaryDirectory;

using Entry = int (*)();

// The tests drive the manager through lookups by library and entry point, then read the cache
// lists and the count of load attempts to see what each lookup left behind. The cache and the
// count belong to the process and outlive a test, so checks compare with a value taken beforehand
// or look for one particular name. What a lookup returns depends on its path: a cached entry point
// comes with its address alone, while one resolved through the library also brings the module.
bool HasFunction(const char* function, const std::string& library) {
  const auto functions = LibraryCacheSnapshot().functions;
  return std::find(functions.begin(), functions.end(), std::make_pair(std::string(function), library)) !=
         functions.end();
}

TEST(LibraryManager, TheSecondLookupComesFromTheCacheWithoutAModule) {
  const std::string library = StandInLibrary();
  // This has to be the first lookup of this entry point in this library within the process. Once
  // the pair is cached, the module comes back null and the check on first.module fails.
  const VEKThrLibraryHandler first = VEKThrLibraryManager::GetFunctionAddress(library.c_str(), "VEKLibraryManagerTestEntry");
  ASSERT_NE(first.address, nullptr);
  ASSERT_NE(first.module, nullptr);
  EXPECT_EQ(reinterpret_cast<Entry>(first.address)(), 42);
  EXPECT_TRUE(HasFunction("VEKLibraryManagerTestEntry", library));

  // Taken after the first load, so the equality at the end covers the repeated lookup, the other
  // entry point and the plain load together.
  const uint64_t attempts = LibraryLoadAttempts();
  const VEKThrLibraryHandler second = VEKThrLibraryManager::GetFunctionAddress(library.c_str(), "VEKLibraryManagerTestEntry");
  EXPECT_EQ(second.address, first.address);
  EXPECT_EQ(second.module, nullptr);

  // Another entry point of the cached library: its module again, without a new load.
  const VEKThrLibraryHandler other = VEKThrLibraryManager::GetFunctionAddress(library.c_str(), "VEKLibraryManagerTestOther");
  EXPECT_EQ(other.module, first.module);
  ASSERT_NE(other.address, nullptr);
  EXPECT_EQ(reinterpret_cast<Entry>(other.address)(), 7);
  EXPECT_EQ(VEKThrLibraryManager::LoadLibraryW(library.c_str()), first.module);
  EXPECT_EQ(LibraryLoadAttempts(), attempts);
}

TEST(LibraryManager, WithoutAFunctionNameOnlyTheModuleComesBack) {
  const std::string library = StandInLibrary();
  const VEKThrLibraryHandler found = VEKThrLibraryManager::GetFunctionAddress(library.c_str(), nullptr);
  EXPECT_NE(found.module, nullptr);
  EXPECT_EQ(found.address, nullptr);
  EXPECT_EQ(found.module, VEKThrLibraryManager::LoadLibraryW(library.c_str()));
}

TEST(LibraryManager, AMissingEntryPointIsAskedForAgain) {
  const std::string library = StandInLibrary();
  // Two rounds show that the failure isn't cached: a cached pair would come back without a module,
  // yet the second round gets one too.
  for (int i = 0; i < 2; ++i) {
    const VEKThrLibraryHandler missing = VEKThrLibraryManager::GetFunctionAddress(library.c_str(), "NoSuchEntry");
    EXPECT_EQ(missing.address, nullptr);
    EXPECT_NE(missing.module, nullptr);  // the module came from the operating system's answer each time
  }
  EXPECT_FALSE(HasFunction("NoSuchEntry", library));
}

TEST(LibraryManager, AMissingLibraryFailsTwiceWithOneLoadAttempt) {
  const std::string missing = std::string(VEKSYS_TESTLIB_DIR) + "/no_such_library";
  const uint64_t before = LibraryLoadAttempts();
  EXPECT_EQ(VEKThrLibraryManager::LoadLibraryW(missing.c_str()), nullptr);
  // The first failure costs one attempt. The two calls after it, one by library and one by entry
  // point, must be answered from memory and leave the count there.
  EXPECT_EQ(LibraryLoadAttempts(), before + 1);
  EXPECT_EQ(VEKThrLibraryManager::LoadLibraryW(missing.c_str()), nullptr);
  const VEKThrLibraryHandler none = VEKThrLibraryManager::GetFunctionAddress(missing.c_str(), "VEKLibraryManagerTestEntry");
  EXPECT_EQ(none.address, nullptr);
  EXPECT_EQ(none.module, nullptr);
  EXPECT_EQ(LibraryLoadAttempts(), before + 1);

  // The failed name stands in the same list as loaded libraries, and once only despite three
  // requests.
  const auto libraries = LibraryCacheSnapshot().libraries;
  EXPECT_EQ(std::count(libraries.begin(), libraries.end(), missing), 1);
}

TEST(LibraryManager, NullNamesFindNothing) {
  const uint64_t before = LibraryLoadAttempts();
  EXPECT_EQ(VEKThrLibraryManager::LoadLibraryW(nullptr), nullptr);
  const VEKThrLibraryHandler none = VEKThrLibraryManager::GetFunctionAddress(nullptr, "VEKLibraryManagerTestEntry");
  EXPECT_EQ(none.address, nullptr);
  EXPECT_EQ(none.module, nullptr);
  EXPECT_EQ(LibraryLoadAttempts(), before);
}

// Eleven copies of the stand-in, named out of order, are eleven libraries to the loader.
TEST(LibraryManager, ElevenLibrariesGrowTheCacheByTenAndKeepItSorted) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.Path().empty());
  const size_t before = LibraryCacheSnapshot().libraries.size();
  // Rounds up to a multiple of ten: 0 stays 0, 1 gives 10, 10 stays 10 and 11 gives 20.
  const auto roundedUp = [](size_t n) { return (n + 9) / 10 * 10; };

  std::set<void*> modules, addresses;
  // Adding 100 gives every name three digits, so text order matches number order. After 107, 102
  // has to go in front and 110 at the end, which exercises insertion at different places.
  const int order[] = {7, 2, 10, 0, 5, 9, 1, 4, 8, 3, 6};
  for (size_t i = 0; i < std::size(order); ++i) {
    const std::string base = directory.CopyOfStandIn("cachelib_" + std::to_string(100 + order[i]));
    const VEKThrLibraryHandler found = VEKThrLibraryManager::GetFunctionAddress(base.c_str(), "VEKLibraryManagerTestEntry");
    ASSERT_NE(found.module, nullptr) << base;
    modules.insert(found.module);
    addresses.insert(found.address);

    // A fresh snapshot each round checks order and capacity after every insertion, not just at the
    // end.
    const vek::frame::LibraryCacheView view = LibraryCacheSnapshot();
    ASSERT_EQ(view.libraries.size(), before + i + 1);
    EXPECT_EQ(view.libraryCapacity, roundedUp(view.libraries.size())) << i;
    EXPECT_TRUE(std::is_sorted(view.libraries.begin(), view.libraries.end())) << i;
    EXPECT_TRUE(std::is_sorted(view.functions.begin(), view.functions.end())) << i;
    EXPECT_EQ(view.functionCapacity, roundedUp(view.functions.size())) << i;
  }
  EXPECT_EQ(modules.size(), 11u);
  EXPECT_EQ(addresses.size(), 11u);
  // The exact figure holds only from an empty cache, where eleven libraries need a second step of
  // ten. Earlier tests in the same process may have left entries.
  if (before == 0) {
    EXPECT_EQ(LibraryCacheSnapshot().libraryCapacity, 20u);
  }
}

}  // namespace
