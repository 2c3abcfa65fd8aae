// The string dictionary: hashing of the narrow form, first value kept, copies of values and of
// whole dictionaries, and texts that stay valid after RemoveAll.
#include <veksys/tsdico.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(TSDico, HashesTheNarrowFormWithSignedBytes) {
  struct Case {
    const char* narrow;
    unsigned int hash;
  } cases[] = {{"", 5381u}, {"abc", 193485963u}, {"\xFF", 177572u}, {"\xC3\xA9", 5857809u}};
  for (const Case& c : cases) EXPECT_EQ(QELSysTSDico::HashNarrow(c.narrow), c.hash) << c.narrow;
  // "é" as a key hashes through its UTF-8 form.
  VEKUnicodeString key("\xC3\xA9");
  EXPECT_STREQ(static_cast<const char*>(key), "\xC3\xA9");
}

TEST(TSDico, KeepsTheFirstValueAndRemoves) {
  QELSysTSDico d;
  EXPECT_EQ(d.Insert("host", "alpha"), S_OK);
  EXPECT_EQ(d.Insert(VEKUnicodeString("host"), "beta"), S_OK);  // equal key: the first stays
  EXPECT_STREQ(d.Locate("host"), "alpha");
  EXPECT_EQ(d.Insert("\xC3\xA9t\xC3\xA9", "summer"), S_OK);
  EXPECT_STREQ(d.Locate("\xC3\xA9t\xC3\xA9"), "summer");
  EXPECT_EQ(d.Locate("et\xC3\xA9"), nullptr);
  EXPECT_EQ(d.Insert("port", nullptr), E_INVALIDARG);
  EXPECT_EQ(d.Locate("port"), nullptr);
  d.Remove("host");
  EXPECT_EQ(d.Locate("host"), nullptr);
  d.Remove("host");  // absent: nothing
  EXPECT_EQ(d.Insert("host", "gamma"), S_OK);
  EXPECT_STREQ(d.Locate("host"), "gamma");
}

TEST(TSDico, ValuesAreCopiedAndCopiesAreIndependent) {
  QELSysTSDico d;
  char value[] = "secret-ish";
  {
    std::string key = "user";
    ASSERT_EQ(d.Insert(VEKUnicodeString(key.c_str()), value), S_OK);
    key = "other";
  }
  std::strcpy(value, "changed");
  EXPECT_STREQ(d.Locate("user"), "secret-ish");

  QELSysTSDico copy(d);
  ASSERT_NE(copy.Locate("user"), nullptr);
  EXPECT_NE(copy.Locate("user"), d.Locate("user"));  // a table and entries of its own
  copy.Remove("user");
  EXPECT_STREQ(d.Locate("user"), "secret-ish");

  QELSysTSDico assigned;
  assigned.Insert("gone", "x");
  assigned = d;
  EXPECT_EQ(assigned.Locate("gone"), nullptr);
  EXPECT_STREQ(assigned.Locate("user"), "secret-ish");
  assigned = assigned;
  EXPECT_STREQ(assigned.Locate("user"), "secret-ish");
}

TEST(TSDico, RemoveAllKeepsHandedOutTextsValid) {
  QELSysTSDico d;
  for (int i = 0; i < 50; ++i) d.Insert(VEKUnicodeString(("k" + std::to_string(i)).c_str()), std::to_string(i).c_str());
  const char* seven = d.Locate("k7");
  ASSERT_STREQ(seven, "7");
  d.RemoveAll();
  EXPECT_EQ(d.Locate("k7"), nullptr);
  EXPECT_STREQ(seven, "7");  // parked until the dictionary goes (ASan checks)
  d.Insert("k7", "again");
  const char* again = d.Locate("k7");
  d.RemoveAll();  // the same key parked twice
  EXPECT_STREQ(again, "again");
  d.Insert("k8", "8");
  d.RemoveAllAndDeleteElem();
  EXPECT_EQ(d.Locate("k8"), nullptr);
  EXPECT_EQ(d.Insert("k8", "new"), S_OK);
  EXPECT_STREQ(d.Locate("k8"), "new");
}
