// ctest-labels: concurrency
// One dialog at a time across threads: a second caller is refused at once, not queued.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <veksys/webpanel.h>

#include "tests/cloud/logon/test_panel.h"

namespace {

using vek::test::logon::Script;
using vek::test::logon::UseTestPanel;

TEST(LogonDialogThreads, SecondDialogOfAnotherThreadIsRefused) {
  UseTestPanel();
  std::promise<void> running, tried;
  std::shared_future<void> triedDone = tried.get_future().share();
  Script().during = [&] {
    running.set_value();
    triedDone.wait();
  };
  HRESULT first = S_OK, second = S_OK;
  std::thread owner([&] {
    WebLogonPanel panel;
    first = panel.LoginGeneric(nullptr, nullptr, "first");
  });
  running.get_future().wait();
  std::thread other([&] {
    WebLogonPanel panel;
    second = panel.LoginGeneric(nullptr, nullptr, "second");
    tried.set_value();
  });
  other.join();
  owner.join();
  EXPECT_EQ(second, E_FAIL);
  EXPECT_EQ(first, 2);  // the scripted panel ends without a page: the user closed it
  EXPECT_EQ(Script().runs, 1);
  // Free again afterwards.
  Script().during = nullptr;
  WebLogonPanel panel;
  EXPECT_EQ(panel.LoginGeneric(nullptr, nullptr, "third"), 2);
}

}  // namespace
