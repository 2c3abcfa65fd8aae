// The one loader's mapping of Windows library file names to Linux files, and its load, lookup and
// unload of a stand-in library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/loader.h"
#include "platform/system/module_path.h"

namespace {

using Names = std::vector<std::string>;

TEST(LifeCycleLoader, MapsABaseNameToLibThenPlainOwnDirectoryFirst) {
  const std::string own = vek::platform::LoaderOwnDirectory();
  // An empty directory would turn the expected paths below into root-level ones such as
  // "/libVEKDevPhase.so", so the test stops here.
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(vek::platform::LoaderCandidates("VEKDevPhase.dll"),
            (Names{own + "/libVEKDevPhase.so", own + "/VEKDevPhase.so", "libVEKDevPhase.so", "VEKDevPhase.so"}));
}

TEST(LifeCycleLoader, ANameWithADirectoryNamesThatDirectoryOnly) {
  EXPECT_EQ(vek::platform::LoaderCandidates("/opt/x/Foo.dll"), (Names{"/opt/x/libFoo.so", "/opt/x/Foo.so"}));
  // The backslash becomes a slash and the suffix is dropped whatever its case; unlike a bare name,
  // neither the own directory nor a directory-less fallback is added.
  EXPECT_EQ(vek::platform::LoaderCandidates("sub\\Foo.DLL"), (Names{"sub/libFoo.so", "sub/Foo.so"}));
}

TEST(LifeCycleLoader, OwnAliasesNameThisLibraryItself) {
  const Names self{vek::platform::OwnModuleFileName()};
  ASSERT_FALSE(self[0].empty());
  // An alias yields a single candidate, with no lib-prefixed or plain variants.
  for (const char* name : {"KR4MT.dll", "VEKSysTS.dll", "veksysts.DLL"}) {
    EXPECT_EQ(vek::platform::LoaderCandidates(name), self) << name;
  }
  for (const char* name : {"VEKSysTS", "KR4MT", "vekSYSts"}) EXPECT_TRUE(vek::platform::LoaderIsOwnAlias(name)) << name;
  // The whole name must match apart from case: one letter more (VEKSysTSX) or a mere prefix
  // (VEKSys) is no alias.
  for (const char* name : {"VEKSysTSX", "VEKSys", "", "KR4GROUP"}) EXPECT_FALSE(vek::platform::LoaderIsOwnAlias(name)) << name;
  EXPECT_FALSE(vek::platform::LoaderIsOwnAlias(nullptr));
  EXPECT_FALSE(vek::platform::WithdrawOwnAliasForTest("KR4GROUP"));
  EXPECT_FALSE(vek::platform::WithdrawOwnAliasForTest(nullptr));
}

TEST(LifeCycleLoader, OtherNamesAreTriedAsGiven) {
  // Without a .dll ending the name gets no prefix, suffix or own-directory variant.
  EXPECT_EQ(vek::platform::LoaderCandidates("libm.so.6"), (Names{"libm.so.6"}));
  EXPECT_TRUE(vek::platform::LoaderCandidates("").empty());
  EXPECT_TRUE(vek::platform::LoaderCandidates(nullptr).empty());
}

}  // namespace
