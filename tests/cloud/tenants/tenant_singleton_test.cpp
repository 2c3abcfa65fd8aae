// The tenant singleton and the current-tenant functions, each case in a child process of its own
// (the fills and the tenant id are once per process), against a scripted registry peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cloud_peer.h"
#include "tests/support/probe.h"

namespace {

using vek::test::CloudPeer;
using vek::test::RunProbe;

// Taken out of the child's environment so that settings of the calling shell cannot decide a test.
// It covers the inputs of the discovery and the two variables that the fill exports. A test may
// still give the child one of these names itself, as with QEL_TENANT.
const std::vector<std::string> kCleared = {"QEL_TENANT", "VQ_ONLINE_INSTANCE", "GXR_HBV_IN", "QEL_SERVICES",
                                           "HelvaneURL", "CorbelleURL", "Url", "CasUrl", "TYARROWINER_CAS_URL",
                                           "QELPLMBO_EXTAUTH", "HTTPDriver"};

// The added newline requires the value to end there, so "nocas=0" does not match a line
// "nocas=0x1".
bool Has(const vek::test::ProbeResult& r, const std::string& line) {
  return r.out.find(line + "\n") != std::string::npos;
}

// 0x8007139f is the HRESULT form of ERROR_INVALID_STATE. Readers do not start a discovery
// themselves; a fill has to come first. Origin 0 shows that the output record was left without
// data.
TEST(TenantSingleton, ReadersBeforeAnyFillReportInvalidState) {
  const auto r = RunProbe("tenant_singleton_probe", {"readers"}, {}, kCleared);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r, "current=0x8007139f")) << r.out;
  EXPECT_TRUE(Has(r, "nocas=0x8007139f")) << r.out;
  EXPECT_TRUE(Has(r, "public=0x8007139f")) << r.out;
  EXPECT_TRUE(Has(r, "out.origin=0")) << r.out;
}

// The probe prints the id, changes QEL_TENANT to "b" and prints it again. Each run below is a new
// process, as the first id read would otherwise carry over.
TEST(TenantSingleton, TenantIdIsReadAgainInTestRunsButCloudIsNot) {
  auto r = RunProbe("tenant_singleton_probe", {"tenant"}, {"GXR_HBV_IN=1", "QEL_TENANT=a"}, kCleared);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r, "id1=a") && Has(r, "id2=b")) << r.out;
  EXPECT_TRUE(Has(r, "cloud1=1") && Has(r, "cloud2=1")) << r.out;
  // Outside test runs the first id stays.
  r = RunProbe("tenant_singleton_probe", {"tenant"}, {"QEL_TENANT=a"}, kCleared);
  EXPECT_TRUE(Has(r, "id1=a") && Has(r, "id2=a")) << r.out;
  // The argument comes first, then VQ_ONLINE_INSTANCE, then QEL_TENANT; nothing gives "OnPremise".
  r = RunProbe("tenant_singleton_probe", {"tenant", "tenant=arg"}, {"VQ_ONLINE_INSTANCE=vq", "QEL_TENANT=a"},
               kCleared);
  EXPECT_TRUE(Has(r, "id1=arg")) << r.out;
  r = RunProbe("tenant_singleton_probe", {"tenant"}, {"VQ_ONLINE_INSTANCE=vq", "QEL_TENANT=a"}, kCleared);
  EXPECT_TRUE(Has(r, "id1=vq")) << r.out;
  // With neither argument nor variables the id falls back to "OnPremise", which does not count as
  // cloud.
  r = RunProbe("tenant_singleton_probe", {"tenant"}, {}, kCleared);
  EXPECT_TRUE(Has(r, "id1=OnPremise") && Has(r, "cloud1=0")) << r.out;
}

// The peer lives in the test process and the child reaches it over loopback, so requests can be
// counted after the child has ended.
class TenantFill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.Started()); }
  CloudPeer peer;
};

// A successful fill passes its findings on to the rest of the process: the Aumbrel URL goes into
// the environment, and the derived registry URL into the argument store.
TEST_F(TenantFill, OnPremiseFillExportsItsUrls) {
  peer.Route("/x/resources/AppsIndexRegistry/api/v1/platform/instance?id=OnPremise", 200,
             R"({"OnPremise":{"Aumbrel":{"url":"http://cas/"},"Tessivo":{"url":"http://space"},
                              "Vindrel":{"url":"http://apps"}}})");
  const std::string url = peer.Base() + "/x";
  const auto r = RunProbe("tenant_singleton_probe", {"fill", "Url=" + url}, {}, kCleared);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r, "first=1") && Has(r, "second=1")) << r.out;
  EXPECT_TRUE(Has(r, "nocas=0x1")) << r.out;  // asked all, found two
  EXPECT_TRUE(Has(r, "current.origin=3")) << r.out;
  EXPECT_TRUE(Has(r, "TYARROWINER_CAS_URL=http://cas/")) << r.out;
  EXPECT_TRUE(Has(r, "QELPLMBO_EXTAUTH=1")) << r.out;
  EXPECT_TRUE(Has(r, "arg.Url=" + url)) << r.out;  // present already: kept
  EXPECT_TRUE(Has(r, "arg.HelvaneURL=" + url + "/resources/AppsIndexRegistry")) << r.out;
  // The reply did contain a Vindrel URL, but the fill adds no CorbelleURL argument for it.
  EXPECT_TRUE(Has(r, "arg.CorbelleURL=(absent)")) << r.out;
  // Only the fill without CAS has run, so the CAS reader still reports the invalid state.
  EXPECT_TRUE(Has(r, "cas=0x8007139f")) << r.out;
  // Filled once: the second call sent nothing.
  EXPECT_EQ(peer.Lines().size(), 1u) << peer.Log();
}

// Without an Aumbrel URL the fill fails, although the registry answered and other services were
// found. A failure is not kept: the second call sends its own request, which makes two, and
// nothing is exported.
TEST_F(TenantFill, NoAuthenticationUrlFailsAndIsTriedAgain) {
  peer.Route("/x/resources/AppsIndexRegistry/api/v1/platform/instance?id=OnPremise", 200,
             R"({"OnPremise":{"Tessivo":{"url":"http://space"},"Vindrel":{"url":"http://apps"}}})");
  const auto r = RunProbe("tenant_singleton_probe", {"fill", "Url=" + peer.Base() + "/x"}, {}, kCleared);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r, "first=0") && Has(r, "second=0")) << r.out;
  EXPECT_EQ(peer.Lines().size(), 2u) << peer.Log();
  EXPECT_TRUE(Has(r, "TYARROWINER_CAS_URL=(unset)")) << r.out;
}

// The CAS fill takes three steps on the same peer: registry, authentication type, and the user's
// platforms below the Vindrel URL plus "/resources/AppsIndex".
TEST_F(TenantFill, DelegatedTenantHasNoPublicData) {
  const std::string base = peer.Base();
  peer.Route("/reg/api/v1/platform/instance?id=ACME", 200,
             R"({"ACME":{"Aumbrel":{"url":")" + base + R"(/auth"},"Tessivo":{"url":"http://space"},
                         "Vindrel":{"url":")" + base + R"(/apps"}}})");
  peer.Route("/auth/api/public/tenant/type", 200, R"({"acme":{"usingDelegatedAuthentication":true}})");
  peer.Route("/apps/resources/AppsIndex/api/pull/self", 200,
             R"({"platforms":[{"id":"ACME","name":"Acme Corp","active":true}]})");
  const auto r = RunProbe("tenant_singleton_probe", {"cas", "HelvaneURL=" + base + "/reg"}, {"QEL_TENANT=ACME"},
                          kCleared);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r, "init=1")) << r.out << peer.Log();
  EXPECT_TRUE(Has(r, "cas=0x1")) << r.out;
  // After the fill the public reader gives a code of its own, distinct from the invalid state
  // reported before any fill.
  EXPECT_TRUE(Has(r, "public=0x803d0020")) << r.out;
}

// Here the no-CAS reader returns S_OK, printed as "0", where the registry fill gives S_FALSE: only
// the two parameter URLs count as asked, and both are present. CasUrl is exported just like an
// Aumbrel URL from a registry.
TEST_F(TenantFill, QXCloudIdFillsFromParameters) {
  const auto r = RunProbe("tenant_singleton_probe",
                          {"fill", "Url=" + peer.Base() + "/space", "CasUrl=" + peer.Base() + "/cas"},
                          {"QEL_TENANT=QXCloudID"}, kCleared);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r, "first=1")) << r.out;
  EXPECT_TRUE(Has(r, "nocas=0")) << r.out;
  EXPECT_TRUE(Has(r, "current.origin=7") && Has(r, "current.found=0x880")) << r.out;
  EXPECT_TRUE(Has(r, "cas=0")) << r.out;  // origin 7 counts as CAS-filled
  EXPECT_TRUE(Has(r, "TYARROWINER_CAS_URL=" + peer.Base() + "/cas")) << r.out;
  EXPECT_TRUE(peer.Lines().empty()) << peer.Log();
}

}  // namespace
