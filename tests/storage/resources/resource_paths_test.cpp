// The install-path arrays of the resource bundles: building and publishing the process-wide array,
// arrays kept in caller slots until their finalisation, and the install-directory list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <veksys/resourcepaths.h>
#include <veksys/unicodestring.h>

#include "storage/resources/resource_paths.h"

namespace {

using vek::storage::ProcessInstallDirectoriesForTest;
using vek::storage::ProcessInstallDirectoryListForTest;

// The process-wide array is shared by the tests of this program: each test leaves it finalised.
class ResourcePaths : public ::testing::Test {
 protected:
  void SetUp() override { QELSysRscInstallPathFinalize(nullptr); }
  void TearDown() override { QELSysRscInstallPathFinalize(nullptr); }
};

TEST_F(ResourcePaths, AnEmptyOrMissingListBuildsNothing) {
  QELSysRscInstallPathHandler slot = nullptr;
  EXPECT_EQ(QELSysRscInstallPathInitialize(nullptr, "b", nullptr), E_FAIL);
  EXPECT_EQ(QELSysRscInstallPathInitialize("", "b", &slot), E_FAIL);
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(ProcessInstallDirectoriesForTest().empty());
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath("C:\\a", 0), nullptr) << "no process-wide array";
}

TEST_F(ResourcePaths, TheFirstPublishedProcessArrayStaysUntilFinalised) {
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\one;;D:\\two;", nullptr, nullptr), S_OK);
  EXPECT_EQ(ProcessInstallDirectoriesForTest(), (std::vector<std::string>{"C:\\one", "", "D:\\two", ""}))
      << "every piece counts, empty ones too";
  ASSERT_EQ(QELSysRscInstallPathInitialize("E:\\other", "b", nullptr), S_OK);
  EXPECT_EQ(ProcessInstallDirectoriesForTest().front(), "C:\\one") << "a second array is dropped";
  EXPECT_EQ(QELSysRscInstallPathFinalize(nullptr), S_OK);
  EXPECT_TRUE(ProcessInstallDirectoriesForTest().empty());
  EXPECT_EQ(QELSysRscInstallPathFinalize(nullptr), S_OK) << "an empty slot is fine";
}

TEST_F(ResourcePaths, InstallDirectoryListIsBuiltOnceUnlessReset) {
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\inst", "b", nullptr), S_OK);
  std::vector<std::string> texts;
  EXPECT_FALSE(ProcessInstallDirectoryListForTest(texts));
  QELSysRscListSearchPath* list = QELSysSOProcessRegVEKInstallPath("C:\\a;C:\\b", 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath(nullptr, 0), list) << "an existing list is returned";
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath("C:\\c", 0), list) << "and not rebuilt";
  ASSERT_TRUE(ProcessInstallDirectoryListForTest(texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"C:\\a", "C:\\b"}));
  ASSERT_NE(QELSysSOProcessRegVEKInstallPath("C:\\c", 1), nullptr);
  ASSERT_TRUE(ProcessInstallDirectoryListForTest(texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"C:\\c"}));
  EXPECT_EQ(QELSysSOProcessRegVEKInstallPath(nullptr, 1), nullptr) << "reset without a list to build";
  EXPECT_EQ(QELSysSOProcessCleanVEKInstallPath(), nullptr);
  EXPECT_FALSE(ProcessInstallDirectoryListForTest(texts));
}

TEST_F(ResourcePaths, CallerSlotsStayRegisteredUntilTheirFinalisation) {
  QELSysRscInstallPathHandler first = nullptr;
  QELSysRscInstallPathHandler second = nullptr;
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\x", "b", &first), S_OK);
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\y", "b", &second), S_OK);
  ASSERT_EQ(QELSysRscInstallPathInitialize("C:\\z", "b", &first), S_OK) << "a slot takes a new array";
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(ProcessInstallDirectoriesForTest().empty()) << "caller arrays are not the process-wide one";
  int finalised = 0;
  while (QELSysRscInstallPathHandler* slot = vek::storage::FirstRegisteredInstallPathSlot()) {
    ASSERT_LT(++finalised, 3) << "each slot once";
    EXPECT_EQ(QELSysRscInstallPathFinalize(slot), S_OK);
    EXPECT_EQ(*slot, nullptr);
  }
  EXPECT_EQ(finalised, 2);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
}

TEST_F(ResourcePaths, BundleNameDefaultsWhenVEKBundleNameIsUnset) {
  VEKUnicodeString name("<untouched>");
  EXPECT_EQ(QELSysRscGetBundleName(name), S_OK);
  const char* expected = std::getenv("VEKBundleName");
  EXPECT_STREQ(name.ConvertToChar(), expected != nullptr && *expected != '\0' ? expected : "Bundle.QELRsc");
}

}  // namespace
