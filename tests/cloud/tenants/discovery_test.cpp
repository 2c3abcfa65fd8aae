// The discovery roads and the user's platforms against scripted registry, app-registry and
// authentication peers on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include <veksys/cmdargs.h>
#include <veksys/environ.h>
#include <veksys/tenants.h>

#include "cloud/tenants/services_internal.h"
#include "tests/support/cloud_peer.h"
#include "trace/secret_mask.h"

namespace {

using Access = QELSysServicesRetrievingAccess;
using vek::test::CloudPeer;

// Fixture for the discovery tests. Argument store and environment belong to the process, so values
// set by one test would steer the next; SetUp therefore clears both, while the peer is new for
// each test because it is a member.
class Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Test-run mode: the tenant id is read again at every call.
    QELSysPutEnv(VEKUnicodeString("GXR_HBV_IN=1"));
    char name[] = "cloud_tests";
    char* argv[] = {name, nullptr};
    QELSysTSSetArg(1, argv);
  }
  // Resets the arguments and sets the variables to empty values, so that a test starts with no
  // tenant and no service URL beyond what it sets itself. A peer that did not start ends the test
  // here, before any discovery can run against it.
  void SetUp() override {
    ASSERT_TRUE(peer.Started());
    for (const char* arg : {"tenant", "Url", "CasUrl", "HelvaneURL", "CorbelleURL", "Tk"}) QELSysTSResetArg(arg);
    for (const char* var : {"QEL_TENANT=", "VQ_ONLINE_INSTANCE=", "QEL_SERVICES=", "HelvaneURL=", "CorbelleURL=",
                            "Url=", "CasUrl="})
      QELSysPutEnv(VEKUnicodeString(var));
  }
  // The same reset runs after the test, so nothing set here reaches other suites in the same
  // process.
  void TearDown() override { SetUp(); }
  static void Arg(const char* name, const std::string& value) {
    const VEKUnicodeString text(value.c_str());
    QELSysTSAddArg(name, &text);
  }
  // Takes effect in the middle of the process only because SetUpTestSuite switched on test-run
  // mode; otherwise the first id read would stay.
  static void Tenant(const char* id) { QELSysPutEnv(VEKUnicodeString("QEL_TENANT=") + VEKUnicodeString(id)); }
  // Compares whole request lines, so the path must carry its query string exactly as sent. A
  // request with a longer path or another query does not count.
  bool Requested(const std::string& path) const {
    const auto lines = peer.Lines();
    return std::find(lines.begin(), lines.end(), "GET " + path + " HTTP/1.1") != lines.end();
  }

  CloudPeer peer;
};

// For this tenant id the two URL arguments are the whole answer. Zero asks for every service, yet
// the record reports 0x880 as asked: bit 7 (Aumbrel, 0x80) and bit 11 (Tessivo, 0x800). Both are
// found, hence S_OK and not S_FALSE.
TEST_F(Discovery, QXCloudIdTakesEveryUrlFromParametersAndSendsNothing) {
  Tenant("QXCloudID");
  Arg("Url", peer.Base() + "/space");
  Arg("CasUrl", peer.Base() + "/cas");
  QELSysServicesRetrieving discovery;
  const uint32_t all = 0;
  EXPECT_EQ(discovery.InitFullFromArgs(true, false, all), S_OK);
  const QELSysTenantData& main = Access::MainRecord(discovery);
  EXPECT_EQ(main.m_origin, 7);
  EXPECT_EQ(main.GetUrlsAsked(), 0x880u);
  EXPECT_EQ(main.GetUrlsFound(), 0x880u);
  EXPECT_EQ(main.GetTessivoUrl(), VEKUnicodeString((peer.Base() + "/space").c_str()));
  // No route was scripted, and an empty request list proves that neither registry nor
  // authentication peer was contacted.
  EXPECT_TRUE(peer.Lines().empty());
}

// With no tenant set the id becomes "OnPremise", and the registry address is derived from Url. The
// trailing slash of "/x/" must not be doubled: "/x/" leads to "/x/resources/AppsIndexRegistry".
TEST_F(Discovery, OnPremiseUrlLeadsToTheRegistryWithExactRequest) {
  Arg("Url", peer.Base() + "/x/");
  peer.Route("/x/resources/AppsIndexRegistry/api/v1/platform/instance?id=OnPremise", 200,
             R"({"OnPremise":{"Aumbrel":{"url":"http://a"},"Tessivo":{"url":"http://s"},"Vindrel":{"url":"http://v/"}}})");
  QELSysServicesRetrieving discovery;
  // Only Aumbrel and Tessivo are wanted, so the reply satisfies the mask and gives S_OK. Vindrel
  // has no bit here, but its URL is still read and becomes the Corbelle URL.
  const uint32_t wanted = 0x880;
  EXPECT_EQ(discovery.InitFullFromArgs(true, false, wanted), S_OK);
  const QELSysTenantData& main = Access::MainRecord(discovery);
  EXPECT_EQ(main.m_origin, 3);
  EXPECT_STREQ(main.GetHelvaneUrl().ConvertToChar(), (peer.Base() + "/x/resources/AppsIndexRegistry").c_str());
  EXPECT_STREQ(main.GetCorbelleUrl().ConvertToChar(), "http://v/resources/AppsIndex");
  // Comparing the full list pins the exact request and also that it was the only one.
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"GET /x/resources/AppsIndexRegistry/api/v1/platform/instance?id="
                                                   "OnPremise HTTP/1.1"});
  // The peer's log holds the received headers as quoted name and value pairs, so each expected
  // header is searched for in that form.
  const std::string log = peer.Log();
  for (const char* header : {R"(["Cache-Control", "no-cache"])", R"(["Accept", "application/json, */*"])",
                             R"(["Content-Type", "application/json;charset=UTF-8"])",
                             R"(["x-requested-with", "registry-native-cpp-1.0.0"])"})
    EXPECT_NE(log.find(header), std::string::npos) << header << "\n" << log;
  // The services JSON can be read after discovery has finished and still names the services that
  // the registry listed.
  VEKUnicodeString json;
  EXPECT_EQ(discovery.GetServicesJson(json), S_OK);
  EXPECT_NE(std::string(json.ConvertToChar()).find("Tessivo"), std::string::npos);
}

// The registry address points at a loopback port where no peer of this test listens, and no
// CorbelleURL is given, so there is nowhere to fall back to. After the failed init there is no
// record to hand out, and GetTenantData returns E_FAIL.
TEST_F(Discovery, DeadRegistryWithoutAppRegistryIsNoAnswer) {
  Tenant("acme");
  Arg("HelvaneURL", "http://127.0.0.1:1/reg");
  QELSysServicesRetrieving discovery;
  const uint32_t all = 0;
  EXPECT_EQ(discovery.InitFullFromArgs(true, false, all), QEL_E_SERVICES_NO_ANSWER);
  QELSysTenantData copy;
  EXPECT_EQ(discovery.GetTenantData(copy), E_FAIL);
}

// The fallback needs the first argument of InitFullFromArgs to be true and a CorbelleURL to be
// present. It reports S_FALSE because every service was asked for and the reply gives only one
// URL.
TEST_F(Discovery, FailingRegistryFallsBackToTheAppRegistry) {
  Tenant("acme");
  Arg("HelvaneURL", peer.Base() + "/reg");
  Arg("CorbelleURL", peer.Base() + "/apps");
  peer.Route("/reg/api/v1/platform/instance?id=acme", 500, "oops");
  // The platform "other" stands first on purpose: the record must be picked by the tenant id and
  // not by its position in the list.
  peer.Route("/apps/api/v1/services", 200,
             R"({"code":0,"platforms":[{"id":"other","name":"O","services":[]},
                 {"id":"acme","name":"Acme","services":[{"id":"space","url":"http://s"}]}]})");
  QELSysServicesRetrieving discovery;
  const uint32_t all = 0;
  EXPECT_EQ(discovery.InitFullFromArgs(true, false, all), S_FALSE) << peer.Log();
  const QELSysTenantData& main = Access::MainRecord(discovery);
  // Origin 6 marks a record that came from the app registry. That reply also carries the
  // platform's name, so the CAS part counts as filled without a further request.
  EXPECT_EQ(main.m_origin, 6) << peer.Log();
  EXPECT_EQ(main.m_casFilled, 1);
  EXPECT_STREQ(main.GetTenantName().ConvertToChar(), "Acme");
  EXPECT_STREQ(main.GetTessivoUrl().ConvertToChar(), "http://s");
  VEKUnicodeString url;
  // The lookup takes the service id used in the app registry's reply, "space", which is the
  // service behind the Tessivo URL.
  EXPECT_EQ(discovery.GetServiceUrlById(url, VEKUnicodeString("space")), S_OK);
  EXPECT_STREQ(url.ConvertToChar(), "http://s");
  // The reply listed a second platform, but it is not offered as a next tenant.
  EXPECT_EQ(discovery.PostInitNextTenant(all), QEL_S_SERVICES_NO_MORE);
  // Without the CAS services the registry failure ends the road.
  QELSysServicesRetrieving noCas;
  EXPECT_EQ(noCas.InitFullFromArgs(false, false, all), QEL_E_SERVICES_NO_ANSWER);
}

// The registry's Aumbrel URL points back at the peer, so the authentication type is asked there. A
// tenant with delegated authentication ends the discovery without a query for the public tenant.
TEST_F(Discovery, DelegatedTenantAsksNoPublicTenant) {
  Tenant("ACME");
  Arg("HelvaneURL", peer.Base() + "/reg");
  peer.Route("/reg/api/v1/platform/instance?id=ACME", 200,
             R"({"ACME":{"Aumbrel":{"url":")" + peer.Base() + R"(/auth"},"Tessivo":{"url":"http://s"}}})");
  // The tenant is "ACME" but the reply's key is "acme"; the type must be found in spite of the
  // different case.
  peer.Route("/auth/api/public/tenant/type", 200, R"({"acme":{"usingDelegatedAuthentication":true}})");
  QELSysServicesRetrieving discovery;
  const uint32_t wanted = 0x880;
  EXPECT_EQ(discovery.InitFullFromArgs(true, false, wanted), S_OK);
  EXPECT_EQ(Access::MainRecord(discovery).GetAuthenticationType(), QELSysTenantData::AuthDelegated);
  EXPECT_TRUE(Requested("/auth/api/public/tenant/type"));
  // No route exists for this path, so it is the recorded request lines that show whether the
  // public tenant was asked for.
  EXPECT_FALSE(Requested("/reg/api/v1/platform/public"));
}

// A 403 whose body has code 4 does not end the discovery, unlike the dead registry above. The
// result is S_FALSE because the tenant's own services stay unknown, while the public tenant is
// still filled.
TEST_F(Discovery, ForbiddenWithCodeFourGoesOnToThePublicTenant) {
  Tenant("acme");
  Arg("HelvaneURL", peer.Base() + "/reg");
  peer.Route("/reg/api/v1/platform/instance?id=acme", 403, R"({"code":4,"message":"not yours"})");
  // The public reply is an object keyed by tenant id. "pub", which has the URLs, becomes the
  // public record; the empty "second" does not.
  peer.Route("/reg/api/v1/platform/public", 200,
             R"({"pub":{"Aumbrel":{"url":"http://pa"},"Tessivo":{"url":"http://ps"}},"second":{}})");
  QELSysServicesRetrieving discovery;
  const uint32_t all = 0;
  EXPECT_EQ(discovery.InitFullFromArgs(true, false, all), S_FALSE);
  EXPECT_TRUE(Requested("/reg/api/v1/platform/public"));
  QELSysTenantData publicData;
  // An assertion that stops the test, since the checks below would otherwise read a record that
  // was never filled.
  ASSERT_EQ(discovery.GetPublicTenantData(publicData), S_OK);
  EXPECT_STREQ(publicData.GetTenantId().ConvertToChar(), "pub");
  EXPECT_EQ(publicData.m_origin, 1);
  EXPECT_STREQ(publicData.GetTessivoUrl().ConvertToChar(), "http://ps");
}

// Three outcomes are told apart: an inactive platform is left out silently (S_OK), an active one
// without a name is left out with S_FALSE, and a reply with no platform at all is an error.
TEST_F(Discovery, UserPlatformsSkipInactiveAndIncompleteEntries) {
  Arg("Tk", "SECRET");
  const std::string apps = peer.Base() + "/apps";
  peer.Route("/apps/api/pull/self", 200,
             R"({"platforms":[{"id":"t1","name":"One","active":true},{"id":"t2","name":"Two","active":false},
                 {"id":"t3","name":"Three","active":true}]})");
  QELSysServicesRetrieving discovery;
  std::vector<QELSysServicesRetrieving::QELSysTenantDataCAS> list;
  EXPECT_EQ(discovery.GetTenantDataCASList(list, VEKUnicodeString(apps.c_str()), false), S_OK);
  // Three entries came in and two remain: t2 is inactive, and t3 moves up to index 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].m_tenantId.ConvertToChar(), "t1");
  EXPECT_STREQ(list[1].m_tenantName.ConvertToChar(), "Three");
  // The value of the Tk argument travels in this header with "LT0-" put before it.
  EXPECT_NE(peer.Log().find(R"(["X-ZQRLogin-proxy", "LT0-SECRET"])"), std::string::npos) << peer.Log();
  // The ticket header is masked wherever a trace or dump shows a header block.
  const std::string masked = vek::trace::MaskMessage("GET /api/pull/self\r\nX-ZQRLogin-proxy: LT0-SECRET\r\n");
  EXPECT_EQ(masked.find("SECRET"), std::string::npos) << masked;

  peer.Route("/apps/api/pull/self", 200,
             R"({"platforms":[{"id":"t1","name":"One","active":true},{"id":"t3","active":true}]})");
  // t3 now has no name and is dropped, which turns the result into S_FALSE. The size of 1 also
  // shows that the list is replaced on each call, as it held two entries before.
  EXPECT_EQ(discovery.GetTenantDataCASList(list, VEKUnicodeString(apps.c_str()), false), S_FALSE);
  EXPECT_EQ(list.size(), 1u);
  peer.Route("/apps/api/pull/self", 200, R"({"platforms":[]})");
  // An empty platforms array is well-formed JSON but not a usable answer, so it gives the reply
  // error and not an empty list with S_OK.
  EXPECT_EQ(discovery.GetTenantDataCASList(list, VEKUnicodeString(apps.c_str()), false), QEL_E_SERVICES_REPLY);
  // An empty app-registry URL is refused as an argument error.
  EXPECT_EQ(discovery.GetTenantDataCASList(list, VEKUnicodeString(), false), E_INVALIDARG);
}

// The X-QX-IAM-VERSION header marks a reply as coming from the sign-in service. Such a reply must
// be refused even with status 200 and a body that would parse as a platform list; otherwise a
// login page could pass for tenant data.
TEST_F(Discovery, SignInPageIsNeverData) {
  const std::string apps = peer.Base() + "/apps";
  peer.Route("/apps/api/pull/self", 200, R"({"platforms":[{"id":"t1","name":"One","active":true}]})",
             {{"X-QX-IAM-VERSION", "2"}});
  QELSysServicesRetrieving discovery;
  std::vector<QELSysServicesRetrieving::QELSysTenantDataCAS> list;
  // Allowing a login does not make the body acceptable: with this peer both settings end in the
  // login error.
  for (bool allowLogin : {false, true})
    EXPECT_EQ(discovery.GetTenantDataCASList(list, VEKUnicodeString(apps.c_str()), allowLogin),
              QEL_E_SERVICES_LOGIN);
  EXPECT_TRUE(list.empty());
  // The same rule holds for the services query, which is a separate road and so gets its own
  // marked reply.
  peer.Route("/apps/api/v1/services", 200, R"({"code":0,"platforms":[{"id":"t1","name":"One","services":[]}]})",
             {{"X-QX-IAM-VERSION", "2"}});
  const uint32_t all = 0;
  for (bool allowLogin : {false, true})
    EXPECT_EQ(discovery.InitFullFromCorbelleWS(VEKUnicodeString(apps.c_str()), VEKUnicodeString("t1"), false,
                                               allowLogin, all, true),
              QEL_E_SERVICES_LOGIN);
}

// One platform list fills the names of two records, each matched by its own tenant id. The second
// record may lack origin and URLs; the first must be initialised.
TEST_F(Discovery, CasFillNamesTheRecordsThatTheUserHas) {
  const std::string apps = peer.Base() + "/apps";
  peer.Route("/apps/api/pull/self", 200,
             R"({"platforms":[{"id":"pub","name":"Public","active":true},{"id":"t1","name":"One","active":true}]})");
  QELSysTenantData a, b;
  // A non-zero asked mask and an origin from 1 to 7 make the record count as initialised. The
  // Corbelle URL is where the user's platforms are fetched.
  a.m_origin = 2;
  a.m_asked = 0x880;
  a.m_corbelleUrl = VEKUnicodeString(apps.c_str());
  a.m_tenantId = VEKUnicodeString("t1");
  b.m_tenantId = VEKUnicodeString("pub");
  QELSysServicesRetrieving discovery;
  EXPECT_EQ(discovery.GetTenantDataCAS(a, b, false), S_OK);
  EXPECT_STREQ(a.GetTenantName().ConvertToChar(), "One");
  EXPECT_STREQ(b.GetTenantName().ConvertToChar(), "Public");
  EXPECT_TRUE(a.IsInitializedCAS());
  QELSysTenantData stranger = a;
  stranger.m_tenantId = VEKUnicodeString("t9");
  // The copy took over the name "One". It has to be cleared, or the check for an empty name below
  // would say nothing about the failed fill.
  stranger.m_tenantName = VEKUnicodeString();
  QELSysTenantData nobody;
  // The user has no platform "t9", so the call fails and leaves the name empty.
  EXPECT_EQ(discovery.GetTenantDataCAS(stranger, nobody, false), E_UNEXPECTED);
  EXPECT_TRUE(stranger.GetTenantName().IsEmpty());
  QELSysTenantData uninitialised;
  // A default record has origin 0 and nothing asked, so it is rejected before any platform can be
  // matched.
  EXPECT_EQ(discovery.GetTenantDataCAS(uninitialised, false), E_INVALIDARG);
}

// One request covers several tenants. Service ids come from the mask in bit order with Vindrel
// added, and the platform ids are joined with commas.
TEST_F(Discovery, ServiceInstanceQueryListsUnexpectedTenantsByTheirId) {
  const std::string reg = peer.Base() + "/reg";
  // The reply tests tolerance: ids in other letter cases must match, the bare number 7 must be
  // skipped, t2 is absent, and t9 was never asked for.
  peer.Route("/reg/api/v1/platform/service/instance?serviceId=Aumbrel,Tessivo,Vindrel&platformId=t1,t2", 200,
             R"([{"id":"t1","services":[{"id":"TESSIVO","url":"http://s1"},{"id":"vindrel","url":"http://v1/"},
                                        {"id":"Aumbrel","url":"http://a1"}]},
                 7,
                 {"id":"t9","services":[{"id":"tessivo","url":"http://s9"}]}])");
  std::vector<QELSysServicesRetrieving::QELSysTenantDataCAS> list = {{VEKUnicodeString("t1"), VEKUnicodeString("One")},
                                                                     {VEKUnicodeString("t2"), VEKUnicodeString("Two")}};
  QELSysServicesRetrieving discovery;
  std::vector<QELSysTenantData> out;
  const uint32_t wanted = 0x880;
  EXPECT_EQ(discovery.GetServicesForTenantList(out, VEKUnicodeString(reg.c_str()), wanted, list), S_OK);
  // One record for each usable entry of the reply, so t2 gets none and t9 gets one. Missing
  // tenants or services do not lower the result from S_OK.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_STREQ(out[0].GetTenantName().ConvertToChar(), "One");
  EXPECT_STREQ(out[0].GetTessivoUrl().ConvertToChar(), "http://s1");
  EXPECT_STREQ(out[0].GetCorbelleUrl().ConvertToChar(), "http://v1/resources/AppsIndex");
  // Vindrel supplied the Corbelle URL but sets no bit, so the mask stays 0x880 although three
  // services were read.
  EXPECT_EQ(out[0].GetUrlsFound(), 0x880u);
  EXPECT_EQ(out[0].m_origin, 5);
  // t9 has no name in the list passed in, so its id serves as the name.
  EXPECT_STREQ(out[1].GetTenantName().ConvertToChar(), "t9");
  EXPECT_EQ(out[1].GetUrlsFound(), 0x800u);
  // With no tenant there is nothing to put into the query, and the call is refused.
  const std::vector<QELSysServicesRetrieving::QELSysTenantDataCAS> none;
  EXPECT_EQ(discovery.GetServicesForTenantList(out, VEKUnicodeString(reg.c_str()), wanted, none), E_INVALIDARG);
}

}  // namespace
