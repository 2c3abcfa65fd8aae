// The cloud test programs run in test-run mode from before their first test: the tenant id is
// then read again at every call, so a test that names its tenant sees it whichever tests ran
// before it in the process (outside that mode the first reader's id is kept for good).
#include <gtest/gtest.h>

#include <veksys/environ.h>
#include <veksys/unicodestring.h>

namespace {

class TestRunMode : public testing::Environment {
  void SetUp() override { QELSysPutEnv(VEKUnicodeString("GXR_HBV_IN=1")); }
};

const bool kRegistered = [] {
  testing::AddGlobalTestEnvironment(new TestRunMode);
  return true;
}();

}  // namespace
