// ctest-labels: concurrency
// Two threads opening into one slot leave one open handle in it and lose none.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/resources/resource_fixture.h"

namespace {

class ResourceSlot : public rsctest::InstallFixture {};

TEST_F(ResourceSlot, TwoThreadsOpeningIntoOneSlotLeaveOneHandle) {
  bundletest::BundleSpec spec;
  spec.items = {{"res", "a.txt", "shared"}};
  WriteBundle("D1", spec);
  WriteFile("D1/res/f.txt", "file");
  BuildArray("D1");
  // Each thread has its own search path (they are not shared) and its own bundle array: a
  // handler is used by one thread at a time.
  QELSysRscInstallPathHandler second = nullptr;
  ASSERT_EQ(QELSysRscInstallPathInitialize(Dir("D1").c_str(), nullptr, &second), S_OK);
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  auto opener = [&](QELSysRscInstallPathHandler array, const char* name) {
    QELSysRscSearchPath path;
    path.Add("res");
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
      if (QELSysRscOpenEx(array, &slot_, path, name) != S_OK) failures.fetch_add(1);
  };
  std::thread a(opener, array_, "a.txt");
  std::thread b(opener, second, "f.txt");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_NE(slot_, nullptr);
  const std::string content = ReadAll();
  EXPECT_TRUE(content == "shared" || content == "file") << content;
  QELSysRscClose(&slot_);
  QELSysRscInstallPathFinalize(&second);
}

}  // namespace
