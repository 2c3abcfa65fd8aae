// ctest-labels: concurrency
// One dialog at a time across threads: a second caller is refused at once, not queued.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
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

TEST(LogonDialogThreads, RefusedLegacySignInLeavesTheShownDialogAlone) {
  vek::test::logon::PanelScript& script = UseTestPanel();
  script.pages = {{"http://h/end", "Success: true\r\nUsername: bob\r\nIdentifierLen: 2\r\nIdentifier: id\r\n"}};
  HRESULT second = S_OK;
  // The dialog has read its end page; another thread tries a legacy sign-in before it closes.
  script.after = [&] {
    std::thread other([&] {
      WebLogonPanel panel;
      second = panel.LoginVorlith("http://v/wbzLogin.jsp", "u", "pw", nullptr, nullptr, nullptr);
    });
    other.join();
  };
  WebLogonPanel panel;
  LoginInfo* info = panel.GetCredential("http://h/start", nullptr, nullptr, nullptr);
  EXPECT_EQ(second, E_FAIL);
  ASSERT_NE(info, nullptr);
  // What the dialog read is still there, and the refused caller made no panel of its own.
  EXPECT_STREQ(info->userName, "bob");
  EXPECT_STREQ(info->password, "id");
  std::free(info->userName);
  std::free(info->password);
  std::free(info);
  int panels = 0;
  for (const std::string& call : Script().calls) panels += call.rfind("SetPasswordRequired", 0) == 0 ? 1 : 0;
  EXPECT_EQ(panels, 1);
}

}  // namespace
