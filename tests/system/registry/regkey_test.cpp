// QELSysRegKey: typed values and their byte layouts, type refusals, enumeration and deletion.
#include <gtest/gtest.h>

#include <veksys/registry.h>

#include <string>
#include <vector>

#include "platform/registry/registry_store.h"
#include "tests/system/registry/registry_fixture.h"

namespace {

using vek::test::Bytes;
using vek::test::UnitBytes;

// Checks QELSysRegKey against the store beneath it. SetUp opens one key, Software\Vek, through the
// class; Stored and Store reach the same key directly through the store's functions. Tests can
// thus see the exact bytes a setter writes, and can plant values of types and lengths that the
// setters do not produce. The class reports S_OK or E_FAIL, so the distinct Win32 codes do not
// show here.
class RegKey : public vek::test::RegistryRoot {
 protected:
  void SetUp() override {
    // The base goes first so that the key is created in the root it prepares. A failed ASSERT in
    // SetUp makes gtest skip the test body.
    RegistryRoot::SetUp();
    ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, "Software\\Vek"), S_OK);
  }
  // Type and bytes as stored, through the store directly.
  static std::vector<uint8_t> Stored(const char16_t* name, DWORD* type) {
    DWORD size = 0;
    HKEY raw = nullptr;
    vek::platform::RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vek", 0, KEY_READ, &raw);
    // 64 bytes are enough for the values checked here; a longer one would fail with
    // ERROR_MORE_DATA and come back empty.
    std::vector<uint8_t> data(64);
    size = static_cast<DWORD>(data.size());
    const LONG r = vek::platform::RegQueryValueExW(raw, name, nullptr, type, data.data(), &size);
    vek::platform::RegCloseKey(raw);
    // Cuts the buffer to the stored length. A failed read gives an empty vector, the same as a
    // value without data, so callers compare the type too.
    data.resize(r == ERROR_SUCCESS ? size : 0);
    return data;
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  static void Store(const char16_t* name, DWORD type, const std::vector<uint8_t>& data) {
    ASSERT_EQ(vek::platform::RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Vek", name, type, data.data(),
                                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  QELSysRegKey key;
};

TEST_F(RegKey, WritesEachTypeInItsLayout) {
  ASSERT_EQ(key.SetDWORDValue("d", 0x01020304), S_OK);
  ASSERT_EQ(key.SetQWORDValue("q", 0x0102030405060708ull), S_OK);
  ASSERT_EQ(key.SetStringValue("s", "ab"), S_OK);
  // Each string has its NUL and two more follow the list: a, NUL, b, NUL, NUL, NUL is six units,
  // or 12 bytes. The empty list is just the last two, four bytes.
  ASSERT_EQ(key.SetMultiStringValue("m", {"a", "b"}), S_OK);
  ASSERT_EQ(key.SetMultiStringValue("none", {}), S_OK);
  const struct {
    const char16_t* name;
    DWORD type;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"d", REG_DWORD, Bytes({4, 3, 2, 1})},
      {u"q", REG_QWORD, Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {u"s", REG_SZ, Bytes({'a', 0, 'b', 0, 0, 0})},
      {u"m", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0, 0, 0})},
      {u"none", REG_MULTI_SZ, Bytes({0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(Stored(c.name, &type), c.bytes);
    EXPECT_EQ(type, c.type);
  }
}

TEST_F(RegKey, ReadsOnlyTheTypesItAccepts) {
  Store(u"big", REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 0, 7}));
  // Four bytes that would fit a DWORD, but QueryDWORDValue goes by type and refuses them, unlike
  // RRF_RT_DWORD in RegGetValueW.
  Store(u"bin", REG_BINARY, Bytes({1, 0, 0, 0}));
  Store(u"short", REG_DWORD, Bytes({1, 0}));
  Store(u"raw", REG_SZ, UnitBytes(u"whole"));  // no terminating NUL
  Store(u"odd", REG_SZ, Bytes({'x', 0, 'y'}));
  Store(u"expand", REG_EXPAND_SZ, UnitBytes(std::u16string(u"%HOME%\0", 7)));
  Store(u"emptysz", REG_SZ, {});
  // Sixteen units: the 15 written out and the literal's own final NUL.
  Store(u"multi", REG_MULTI_SZ, UnitBytes(std::u16string(u"one\0two\0\0three\0", 16)));
  ASSERT_EQ(key.SetQWORDValue("q", 42), S_OK);

  DWORD d = 0;
  EXPECT_EQ(key.QueryDWORDValue("big", d), S_OK);
  EXPECT_EQ(d, 0x07000000u);  // the bytes as stored, no swap
  EXPECT_EQ(key.QueryDWORDValue("bin", d), E_FAIL);
  EXPECT_EQ(key.QueryDWORDValue("short", d), E_FAIL);
  EXPECT_EQ(key.QueryDWORDValue("q", d), E_FAIL);
  ULONGLONG q = 0;
  EXPECT_EQ(key.QueryQWORDValue("q", q), S_OK);
  EXPECT_EQ(q, 42u);
  EXPECT_EQ(key.QueryQWORDValue("big", q), E_FAIL);

  VEKUnicodeString s;
  EXPECT_EQ(key.QueryStringValue("raw", s), S_OK);
  EXPECT_TRUE(s == "whole");
  EXPECT_EQ(key.QueryStringValue("odd", s), S_OK);
  EXPECT_EQ(s.GetLengthInChar(), 2);  // 'x' and the half unit 'y'
  // s still holds the text of the previous read, so this also shows that a value without data
  // clears it.
  EXPECT_EQ(key.QueryStringValue("emptysz", s), S_OK);
  EXPECT_TRUE(s.IsEmpty());
  // Neither expanded nor returned as it is: the type is refused.
  EXPECT_EQ(key.QueryStringValue("expand", s), E_FAIL);
  EXPECT_EQ(key.QueryStringValue("missing", s), E_FAIL);

  std::vector<VEKUnicodeString> list{"kept"};
  EXPECT_EQ(key.QueryMultiStringValue("multi", list), S_OK);
  ASSERT_EQ(list.size(), 3u);  // appended, and stopped at the empty string
  EXPECT_TRUE(list[0] == "kept" && list[1] == "one" && list[2] == "two");
  EXPECT_EQ(key.QueryMultiStringValue("raw", list), E_FAIL);
}

TEST_F(RegKey, EnumeratesAndStopsAtNamesTooLong) {
  std::vector<VEKUnicodeString> names{"x"};
  EXPECT_EQ(key.GetSubkeys(names), S_OK);
  EXPECT_EQ(names.size(), 1u);  // no subkeys: unchanged

  QELSysRegKey child;
  // One object creates both keys in turn; the second call replaces the key it held.
  ASSERT_EQ(child.CreateKey(key, "B"), S_OK);
  ASSERT_EQ(child.CreateKey(key, "a"), S_OK);
  names.clear();
  EXPECT_EQ(key.GetSubkeys(names), S_OK);
  ASSERT_EQ(names.size(), 2u);
  // Order ignores letter case. By code unit, B (0x42) would come before a (0x61).
  EXPECT_TRUE(names[0] == "a" && names[1] == "B");

  ASSERT_EQ(key.SetDWORDValue("first", 1), S_OK);
  // 511 units is the longest name that enumeration accepts; the next value, one unit longer, can
  // be stored but not listed.
  ASSERT_EQ(key.SetDWORDValue(VEKUnicodeString(std::string(511, 'f').c_str()), 2), S_OK);
  ASSERT_EQ(key.SetDWORDValue(VEKUnicodeString(std::string(512, 'g').c_str()), 3), S_OK);
  ASSERT_EQ(key.SetDWORDValue("after", 4), S_OK);
  names.clear();
  // Values come in creation order, so the walk meets the long name third and never reaches
  // "after". Names already collected stay in the list despite the failure.
  EXPECT_EQ(key.GetValueNames(names), E_FAIL);
  ASSERT_EQ(names.size(), 2u);  // the names before the 512-unit one
  EXPECT_TRUE(names[0] == "first");
  EXPECT_EQ(names[1].GetLengthInChar(), 511);
}

TEST_F(RegKey, OpensItsOwnSubkeysAndDeletes) {
  QELSysRegKey deep;
  ASSERT_EQ(deep.CreateKey(key, "One\\Two"), S_OK);
  ASSERT_EQ(deep.SetDWORDValue("v", 1), S_OK);
  QELSysRegKey walker;
  ASSERT_EQ(walker.OpenKey(key, "One", KEY_READ), S_OK);
  // Parent and target are the same object, so the old key must stay open until the new one has
  // been opened from it.
  ASSERT_EQ(walker.OpenKey(walker, "Two", KEY_READ), S_OK);  // a subkey of itself
  DWORD d = 0;
  EXPECT_EQ(walker.QueryDWORDValue("v", d), S_OK);
  EXPECT_EQ(walker.OpenKey(walker, "Missing", KEY_READ), E_FAIL);
  EXPECT_EQ(walker.QueryDWORDValue("v", d), S_OK);  // still the key it held
  EXPECT_EQ(walker.SetDWORDValue("w", 1), E_FAIL);  // opened for reading
  EXPECT_EQ(walker.CloseKey(), S_OK);
  EXPECT_EQ(walker.CloseKey(), E_FAIL);

  EXPECT_EQ(key.DeleteSubKey("One"), E_FAIL);  // has a subkey
  EXPECT_EQ(deep.DeleteValue("v"), S_OK);
  EXPECT_EQ(deep.DeleteValue("v"), E_FAIL);
  EXPECT_EQ(key.DeleteSubKey("One\\Two"), S_OK);
  // deep still holds the key deleted just above; creating through it must replace that dead
  // handle.
  ASSERT_EQ(deep.CreateKey(key, "One\\Two\\Three"), S_OK);
  EXPECT_EQ(key.RecurseDeleteKey("One"), S_OK);
  EXPECT_EQ(walker.OpenKey(key, "One", KEY_READ), E_FAIL);

  ASSERT_EQ(key.SetDWORDValue("v", 1), S_OK);
  // With a value and a subkey in place, the call below has both kinds to remove.
  ASSERT_EQ(deep.CreateKey(key, "Sub"), S_OK);
  EXPECT_EQ(key.RecurseDeleteKey(""), S_OK);  // empties the open key itself
  std::vector<VEKUnicodeString> names;
  EXPECT_EQ(key.GetSubkeys(names), S_OK);
  EXPECT_EQ(key.GetValueNames(names), S_OK);
  EXPECT_TRUE(names.empty());
  // The emptied key itself still exists and can be opened again.
  EXPECT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Software\\Vek", KEY_READ), S_OK);
}

}  // namespace
