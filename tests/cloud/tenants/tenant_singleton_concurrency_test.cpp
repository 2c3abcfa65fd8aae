// ctest-labels: concurrency
// Eight first callers of the tenant fill run one discovery between them.
#include <gtest/gtest.h>

#include "tests/support/cloud_peer.h"
#include "tests/support/probe.h"

namespace {

// The fill happens once per process, so the race needs a fresh child process.
TEST(TenantSingletonConcurrency, EightFirstCallersShareOneDiscovery) {
  vek::test::CloudPeer peer;
  ASSERT_TRUE(peer.Started());
  // Two URLs of all those asked for make the fill succeed with S_FALSE, printed as 0x1.
  peer.Route("/x/resources/AppsIndexRegistry/api/v1/platform/instance?id=OnPremise", 200,
             R"({"OnPremise":{"Aumbrel":{"url":"http://cas/"},"Tessivo":{"url":"http://space"}}})");
  const auto r = vek::test::RunProbe("tenant_singleton_probe", {"eight", "Url=" + peer.Base() + "/x"}, {},
                                     {"QEL_TENANT", "VQ_ONLINE_INSTANCE", "GXR_HBV_IN", "HelvaneURL", "CorbelleURL",
                                      "Url", "HTTPDriver"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("succeeded=8\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nocas=0x1\n"), std::string::npos) << r.out;
  // Eight successes alone could also come from eight discoveries; the single request shows that
  // the callers shared one.
  EXPECT_EQ(peer.Lines().size(), 1u) << peer.Log();
}

}  // namespace
