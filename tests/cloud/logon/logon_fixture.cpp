// After each web logon test: the panel library hook, the command-line arguments and the
// variables it set are gone, so that the tests after it in the same process see a host without a
// panel. (A successful legacy sign-in also fills the process's tenant data once, as the library
// does; the tenant discovery tests expect a process without it, which CTest gives each test.)
#include <gtest/gtest.h>

#include <string_view>

#include <veksys/cmdargs.h>

#include "cloud/logon/web_panel_app.h"
#include "platform/system/environ.h"

namespace {

class LogonCleanUp : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    const std::string_view suite = info.test_suite_name();
    if (suite.rfind("Logon", 0) != 0 && suite.rfind("WebPanelApp", 0) != 0) return;
    vek::logon::SetPanelFactory(nullptr);
    for (const char* name : {"User", "Password", "LoginWithUI", "NeedNewTransient", "Prfctx", "Cas"})
      QELSysTSResetArg(name);
    // A legacy sign-in fills the process's tenant data, which exports these two.
    for (const char* name : {"TYARROWINER_CAS_URL", "QELPLMBO_EXTAUTH"}) vek::platform::SetEnvironmentValue(name, nullptr);
  }
};

const bool kListening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new LogonCleanUp);
  return true;
}();

}  // namespace
