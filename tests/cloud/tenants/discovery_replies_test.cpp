// The readers of registry, app-registry and error replies, fed bodies directly.
#include <gtest/gtest.h>

#include <veksys/jsonreader.h>
#include <veksys/tenants.h>

#include "cloud/tenants/services_internal.h"

namespace {

using Access = QELSysServicesRetrievingAccess;

// A text that doesn't parse fails the test but doesn't stop it: gtest's fatal assertions can't be
// used in a function that returns a value.
QELSysJSONValue Parse(const char* text) {
  QELSysJSON parser;
  QELSysJSONValue value;
  EXPECT_GE(parser.Load(value, text), 0) << text;
  return value;
}

// Tenant names match whatever their case, and rtc1 answers for bit 0x20. Asking 0x880 wants 0x800
// (Tessivo) and 0x80 (Aumbrel): both found give S_OK, Aumbrel alone gives S_FALSE with 0x80, and
// neither gives QEL_E_SERVICES_REPLY.
TEST(DiscoveryReplies, RegistryTenantObjects) {
  struct Case {
    const char* tenant;
    uint32_t asked;
    HRESULT result;
    uint32_t found;
  } cases[] = {
      {R"({"TESSIVO":{"url":"http://s"},"Vindrel":{"url":"http://v/"}})", 0x800, S_OK, 0x800},
      {R"({"rtc1":{"url":"http://k"},"Vindrel":{"url":"http://v"}})", 0x20, S_OK, 0x20},
      {R"({"Aumbrel":{"url":"http://a"},"tessivo":{"url":"http://s"}})", 0x880, S_OK, 0x880},
      {R"({"Aumbrel":{"url":"http://a"},"Tessivo":{"nourl":1}})", 0x880, S_FALSE, 0x80},
      {R"({"Other":{"url":"http://a"},"Else":{"url":"http://s"}})", 0x880, QEL_E_SERVICES_REPLY, 0},
      // a single member is an unknown tenant, even when it is a valid service
      {R"({"Tessivo":{"url":"http://s"}})", 0x800, E_INVALIDARG, 0},
      {R"({"Tessivo":{"url":"http://s"},"x":1})", 0, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    QELSysServicesRetrieving discovery;
    QELSysJSONValue tenant = Parse(c.tenant);
    // Starts with bits set, so the rows that expect 0 prove that a failed call clears it.
    uint32_t found = 0xFFFF;
    EXPECT_EQ(Access::RegTenant(discovery, c.asked, tenant, found), c.result) << c.tenant;
    EXPECT_EQ(found, c.found) << c.tenant;
  }
  QELSysServicesRetrieving discovery;
  QELSysJSONValue tenant = Parse(R"({"TESSIVO":{"url":"http://s"},"Vindrel":{"url":"http://v//"},
                                     "rtc1":{"url":"http://k"}})");
  uint32_t found = 0;
  // 0x820 asks for Tessivo and Kwillo. The Vindrel entry still fills the Corbelle URL, its two
  // trailing slashes dropped before the path is added, yet it adds no bit to the found mask.
  ASSERT_EQ(Access::RegTenant(discovery, 0x820, tenant, found), S_OK);
  const QELSysTenantData& record = Access::MainRecord(discovery);
  EXPECT_STREQ(record.GetTessivoUrl().ConvertToChar(), "http://s");
  EXPECT_STREQ(record.GetKwilloUrl().ConvertToChar(), "http://k");
  EXPECT_STREQ(record.GetCorbelleUrl().ConvertToChar(), "http://v/resources/AppsIndex");
  EXPECT_EQ(record.GetUrlsAsked(), 0x820u);
  EXPECT_EQ(record.GetUrlsFound(), 0x820u);
}

// Here service ids select the bits: space 0x800, search 0x400, aumbrel 0x80. A platform without an
// id or a name is refused even when its service would match. Entries that aren't objects, or whose
// id isn't a string, are passed over, so the last row still finds search.
TEST(DiscoveryReplies, AppRegistryPlatforms) {
  struct Case {
    const char* platform;
    uint32_t asked;
    HRESULT result;
    uint32_t found;
  } cases[] = {
      {R"({"id":"t","name":"T","services":[{"id":"space","url":"u1"},{"id":"aumbrel","url":"u2"}]})", 0x880, S_OK,
       0x880},
      {R"({"id":"t","name":"T","services":[{"id":"space","url":"u1"}]})", 0x880, S_FALSE, 0x800},
      // ids compare exactly, case included
      {R"({"id":"t","name":"T","services":[{"id":"Space","url":"u1"}]})", 0x800, QEL_E_SERVICES_REPLY, 0},
      {R"({"id":"t","name":"T","services":[]})", 0x800, QEL_E_SERVICES_REPLY, 0},
      {R"({"id":"t","name":"T"})", 0x800, QEL_E_SERVICES_REPLY, 0},
      {R"({"id":"t","services":[{"id":"space","url":"u1"}]})", 0x800, QEL_E_SERVICES_REPLY, 0},
      {R"({"name":"T","services":[{"id":"space","url":"u1"}]})", 0x800, QEL_E_SERVICES_REPLY, 0},
      {R"({"id":"t","name":"T","services":[1,{"id":2},{"id":"search","url":"q"}]})", 0x400, S_OK, 0x400},
  };
  for (const Case& c : cases) {
    QELSysServicesRetrieving discovery;
    QELSysJSONValue platform = Parse(c.platform);
    uint32_t found = 0;
    EXPECT_EQ(Access::Platform(discovery, c.asked, platform, found), c.result) << c.platform;
    EXPECT_EQ(found, c.found) << c.platform;
  }
}

TEST(DiscoveryReplies, PlatformNameIsUnescapedAndWalkStopsOnceAllFound) {
  QELSysServicesRetrieving discovery;
  QELSysJSONValue platform = Parse(
      R"({"id":"t","name":"Caf\u00e9","services":[{"id":"space","url":"u1"},{"id":"helvane","url":"h"}]})");
  uint32_t found = 0;
  ASSERT_EQ(Access::Platform(discovery, 0x800, platform, found), S_OK);
  const QELSysTenantData& record = Access::MainRecord(discovery);
  EXPECT_STREQ(record.GetTenantName().ConvertToChar(), "Caf\xC3\xA9");
  EXPECT_TRUE(record.GetHelvaneUrl().IsEmpty());  // all asked came before "helvane"

  // With helvane ahead of space, the walk meets it before the mask is complete, so its URL is
  // stored although 0x800 didn't ask for it.
  QELSysServicesRetrieving second;
  QELSysJSONValue withRegistry =
      Parse(R"({"id":"t","name":"T","services":[{"id":"helvane","url":"h"},{"id":"space","url":"u1"}]})");
  ASSERT_EQ(Access::Platform(second, 0x800, withRegistry, found), S_OK);
  EXPECT_STREQ(Access::MainRecord(second).GetHelvaneUrl().ConvertToChar(), "h");
}

// S_FALSE needs both -403 and the numeric code 4; -401 with code 4, or -403 with code 5, is a
// plain E_FAIL. A body that doesn't parse or has no numeric code is a bad reply instead, and a
// null body is E_FAIL again.
TEST(DiscoveryReplies, ErrorBodies) {
  struct Case {
    int result;
    const char* body;
    HRESULT expected;
  } cases[] = {
      {-403, R"({"code":4})", S_FALSE},
      {-403, R"({"code":4,"message":"no access"})", S_FALSE},
      {-401, R"({"code":4})", E_FAIL},
      {-403, R"({"code":5})", E_FAIL},
      {-403, "xyz", QEL_E_SERVICES_REPLY},
      {-403, R"({"message":"m"})", QEL_E_SERVICES_REPLY},
      {-403, R"({"code":"4"})", QEL_E_SERVICES_REPLY},
      {-403, nullptr, E_FAIL},
  };
  QELSysServicesRetrieving discovery;
  for (const Case& c : cases)
    EXPECT_EQ(Access::ExtractError(discovery, c.result, c.body), c.expected) << (c.body ? c.body : "(null)");
}

TEST(DiscoveryReplies, ServiceObjectReaders) {
  QELSysJSONValue service = Parse(R"({"id":"space","url":"http://s","name":"Space","public":true})");
  VEKUnicodeString name, url;
  bool isPublic = false;
  ExtractOneService("space", service, name, url, isPublic);
  EXPECT_STREQ(name.ConvertToChar(), "Space");
  EXPECT_STREQ(url.ConvertToChar(), "http://s");
  EXPECT_TRUE(isPublic);
  // With name missing and url a number, both outputs must be emptied and not keep the values from
  // the call above.
  QELSysJSONValue partial = Parse(R"({"id":"space","url":7})");
  isPublic = true;
  ExtractOneService("space", partial, name, url, isPublic);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_TRUE(url.IsEmpty());
  EXPECT_TRUE(isPublic);  // unchanged without a boolean
  // The stale value shows that the reader empties its output when it returns false.
  url = VEKUnicodeString("stale");
  EXPECT_FALSE(ExtractOneUrl("space", partial, url));
  EXPECT_TRUE(url.IsEmpty());
  // The registry reader finds the tenant name in any case, and returns false both for an entry
  // without a url and for a name that isn't there.
  QELSysJSONValue tenant = Parse(R"({"AUMBREL":{"url":"a"},"x":{}})");
  EXPECT_TRUE(ExtractOneRegUrl("Aumbrel", tenant, url));
  EXPECT_STREQ(url.ConvertToChar(), "a");
  EXPECT_FALSE(ExtractOneRegUrl("x", tenant, url));
  EXPECT_FALSE(ExtractOneRegUrl("missing", tenant, url));
}

}  // namespace
