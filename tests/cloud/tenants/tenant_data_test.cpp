// The tenant record's predicates, the service table's bits and the services list of the
// service-instance query.
#include <gtest/gtest.h>

#include <veksys/tenants.h>

namespace {

// The using-declaration makes IsQXCloudID callable from the tests through a derived type.
struct Record : QELSysTenantData {
  using QELSysTenantData::IsQXCloudID;
};

// A default record must fail each readiness test, so that it cannot be mistaken for a finished
// discovery. An empty tenant id does not count as cloud.
TEST(TenantData, DefaultRecordIsEmptyAndUninitialised) {
  Record record;
  EXPECT_EQ(record.m_origin, 0);
  EXPECT_FALSE(record.IsCloud());
  EXPECT_FALSE(record.IsComplete());
  EXPECT_FALSE(record.IsInitializedNoCAS());
  EXPECT_FALSE(record.IsInitializedCAS());
  EXPECT_FALSE(record.IsQXCloudID());
  // A zero mask names no URL that could be missing, so even an empty record satisfies it.
  const uint32_t none = 0;
  EXPECT_TRUE(record.HasThoseUrls(none));
  EXPECT_TRUE(record.GetTenantId().IsEmpty());
}

// In the first row Aumbrel (0x80) is missing from 0x880, so the record is incomplete, yet it has
// the Tessivo URL (0x800) that the mask asks for. In the last row 0x30000 shrinks to 0: no valid
// service was asked, so the record is not complete, while an empty mask is still satisfied.
TEST(TenantData, CompletenessAndUrlsFollowTheTableMask) {
  struct Case {
    uint32_t asked, found, mask;
    bool complete, has;
  } cases[] = {
      {0x880, 0x800, 0x800, false, true},
      {0x880, 0x800, 0x80, false, false},
      {0x880, 0x880, 0x880, true, true},
      // bits 16, 17 and 26 up belong to no row and are dropped before comparing
      {0x880 | 0x30000, 0x880, 0x880 | 0x4000000, true, true},
      {0x30000, 0x30000, 0x30000, false, true},
  };
  for (const Case& c : cases) {
    QELSysTenantData record;
    record.m_asked = c.asked;
    record.m_found = c.found;
    EXPECT_EQ(record.IsComplete(), c.complete) << std::hex << c.asked << " " << c.found;
    EXPECT_EQ(record.HasThoseUrls(c.mask), c.has) << std::hex << c.mask;
  }
}

// Cloud depends on the id alone: neither empty nor "OnPremise". Being initialised depends on
// origin and asked mask, plus the CAS flag for the CAS variant.
TEST(TenantData, CloudAndInitialisedTests) {
  struct Case {
    const char* id;
    bool cloud;
  } ids[] = {{"", false}, {"OnPremise", false}, {"acme", true}, {"QXCloudID", true}};
  for (const auto& c : ids) {
    QELSysTenantData record;
    record.m_tenantId = VEKUnicodeString(c.id);
    EXPECT_EQ(record.IsCloud(), c.cloud) << c.id;
  }
  // The values lie on and just outside both ends of the valid range 1 to 7; 0 and -1 fall below it
  // and 8 above.
  for (int origin : {0, 1, 5, 7, 8, -1}) {
    Record record;
    record.m_origin = origin;
    record.m_asked = 0x880;
    const bool inRange = origin >= 1 && origin <= 7;
    EXPECT_EQ(record.IsInitializedNoCAS(), inRange) << origin;
    EXPECT_FALSE(record.IsInitializedCAS()) << origin;
    record.m_casFilled = 1;
    EXPECT_EQ(record.IsInitializedCAS(), inRange) << origin;
    EXPECT_EQ(record.IsQXCloudID(), origin == 7);
    // With nothing asked, even a valid origin does not make the record initialised.
    record.m_asked = 0;
    EXPECT_FALSE(record.IsInitializedNoCAS());
  }
}

// Index 11 is the Tessivo row, the same position as bit 0x800. Changing the source afterwards must
// not show through in the copy.
TEST(TenantData, CopiesAreDeep) {
  QELSysTenantData record;
  record.m_tenantId = VEKUnicodeString("acme");
  record.m_urls[11] = VEKUnicodeString("http://space");
  QELSysTenantData copy(record);
  record.m_urls[11] = VEKUnicodeString("changed");
  EXPECT_TRUE(copy.GetTessivoUrl() == "http://space");
  EXPECT_TRUE(copy.GetTenantId() == "acme");
}

// A row may have several ids, and all of them are listed: 0x20 is bit 5 and gives
// "Kwillo,rtc,rtc1"; 0x440 is bits 6 and 10. Zero selects every row, while a mask with only
// unknown bits selects none and leaves Vindrel alone.
TEST(TenantData, ServicesListNamesTheRowsInBitOrderThenVindrel) {
  struct Case {
    uint32_t set;
    const char* list;
  } cases[] = {
      {0x880, "Aumbrel,Tessivo,Vindrel"},
      {0x20, "Kwillo,rtc,rtc1,Vindrel"},
      {0x440, "Brassoc,intf,Quorrel,search,Vindrel"},
      {0x30000, "Vindrel"},  // no row
      {0, "Wendrik,Plinthea,Oskaro,Juvessa,Tamberlin,Kwillo,rtc,rtc1,Brassoc,intf,Aumbrel,aumbrelnta,Fyrsk,"
          "Quorrel,search,Tessivo,Yarrowin,Kestrova,Lodrava,Orvisca,Talveth,Varnik,Cirrelo,Elbrisk,ElbriskWrapper,"
          "Mirthen,Ulmara,Zembrill,Vindrel"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GetServicesIdsList(c.set).ConvertToChar(), c.list) << std::hex << c.set;
}

// For an "-apps" host the name changes to "-registry", and port and path are dropped, with or
// without a closing slash. The plain host keeps its path and loses only the closing slashes; empty
// stays empty.
TEST(TenantData, RegistryUrlFromAgnosticAppRegistryUrl) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://t1-apps.example:443/pellucor/resources/AppsIndex/", "https://t1-registry.example"},
      {"https://t1-apps.example:443/pellucor/resources/AppsIndex", "https://t1-registry.example"},
      {"https://host.example/path//", "https://host.example/path"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(QELSysHelvaneFromAgnosticCorbelle(VEKUnicodeString(c.in)).ConvertToChar(), c.out) << c.in;
}

}  // namespace
