// The registry store: keys and typed values with case-insensitive names in hive files, its Win32
// codes, RegGetValueW's filter and string forms, and transactions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/errors.h"
#include "platform/registry/registry_hive.h"
#include "platform/registry/registry_store.h"
#include "tests/system/registry/registry_fixture.h"

namespace {

using namespace vek::platform;
using vek::test::Bytes;
using vek::test::UnitBytes;

// Drives the store through its Win32-style calls and checks the returned codes, the stored bytes
// and sometimes the hive file itself, which HivePath() locates below root. Each test builds its
// keys with Create and SetDword, then reads them back with Query and Subkeys. Handles are plain
// values that the tests close themselves. Several tests depend on a change being in the file as
// soon as the call returns, because they read, overwrite or parse that file next. Transaction
// tests hold handles inside and outside one transaction and compare what each side sees before and
// after the commit.
class RegistryStore : public vek::test::RegistryRoot {
 protected:
  // Uses EXPECT rather than ASSERT because a gtest ASSERT cannot be used in a function that
  // returns a value. The caller owns the handle; an existing key is simply opened, so a test can
  // call this again for a second handle to the same key.
  HKEY Create(HKEY parent, const char16_t* name, REGSAM access = KEY_ALL_ACCESS, DWORD options = 0) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, name, 0, nullptr, options, access, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  // Returns the code instead of checking it, so the same helper serves tests that expect a
  // refusal.
  static LONG SetDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  // Asks for the size with a null buffer, then reads into a vector of that size. A failed size
  // query gives the single byte EE, which cannot be mistaken for an empty value or for a four-byte
  // DWORD.
  static std::vector<uint8_t> Query(HKEY key, const char16_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {0xEE};
    std::vector<uint8_t> data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    return data;
  }
  static std::vector<std::u16string> Subkeys(HKEY key) {
    std::vector<std::u16string> names;
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
      // The call replaces size with the length of the name, so it must be reset on each turn or a
      // short name would shrink the room for the next. 256 units hold a name of 255 and its NUL.
      DWORD size = 256;
      // Any failure ends the list, not just ERROR_NO_MORE_ITEMS, so a bad handle also yields an
      // empty result.
      if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, size);
    }
    return names;
  }
};

TEST_F(RegistryStore, KeepsTypedValuesUnderCaseInsensitiveNamesInPrivateFiles) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vek\\App", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetDword(key, u"Count", 7), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"COUNT", 8), ERROR_SUCCESS);  // the same value
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // The same path in other letter case must reach the existing key, which the disposition
  // confirms; a case-sensitive store would report a new one.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\vek\\app", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  DWORD type = 0;
  EXPECT_EQ(Query(key, u"count", &type), Bytes({8, 0, 0, 0}));
  EXPECT_EQ(type, REG_DWORD);
  RegCloseKey(key);

  struct stat st {};
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: the
  // directory and the hive are open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(HivePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Each root is a hive of its own.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vek", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, AnswersTheWin32Codes) {
  HKEY key = Create(HKEY_CURRENT_USER, u"A");
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  // A second handle to A, closed at once. The first handle must keep working, and since Child is
  // opened after this, reusing the closed value for it would make the closed-handle rows below
  // fail.
  HKEY closed = Create(HKEY_CURRENT_USER, u"A");
  RegCloseKey(closed);
  Create(key, u"Child");
  // Two bytes are too few for the DWORD v, so the small buffer row gets ERROR_MORE_DATA and
  // smallSize goes from 2 to 4.
  BYTE small[2];
  DWORD smallSize = sizeof small;
  SetDword(key, u"v", 1);
  DWORD nullSize = 4;
  char16_t nameBuffer[16];
  DWORD nameSize = 16;
  HKEY out = nullptr;
  // One unit past the Win32 limits of 255 for a key name and 16383 for a value name.
  const std::u16string longName(256, u'k');
  const std::u16string longValue(16384, u'v');

  // The calls run while this table is being initialised, in the order written, and the loop below
  // only compares. Order therefore matters: a row sees the effects of the rows before it. Child is
  // the only subkey of A, at index 0, so index 1 is past the end as long as the refused creation
  // of New really added nothing.
  const struct {
    const char* what;
    LONG got;
    LONG expected;
  } cases[] = {
      {"missing key", RegOpenKeyExW(HKEY_CURRENT_USER, u"A\\Missing", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND},
      {"missing value", RegQueryValueExW(key, u"none", nullptr, nullptr, nullptr, &nullSize), ERROR_FILE_NOT_FOUND},
      {"closed handle", RegQueryValueExW(closed, u"v", nullptr, nullptr, nullptr, &nullSize), ERROR_INVALID_HANDLE},
      {"closed twice", RegCloseKey(closed), ERROR_INVALID_HANDLE},
      {"null handle", RegCloseKey(nullptr), ERROR_INVALID_HANDLE},
      {"set without the right", SetDword(readOnly, u"w", 1), ERROR_ACCESS_DENIED},
      {"delete value without the right", RegDeleteValueW(readOnly, u"v"), ERROR_ACCESS_DENIED},
      {"create below without the right",
       RegCreateKeyExW(readOnly, u"New", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr), ERROR_ACCESS_DENIED},
      {"delete a key with subkeys", RegDeleteKeyW(HKEY_CURRENT_USER, u"A"), ERROR_ACCESS_DENIED},
      {"delete a hive root", RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED},
      {"data without a size", RegQueryValueExW(key, u"v", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER},
      {"small buffer", RegQueryValueExW(key, u"v", nullptr, nullptr, small, &smallSize), ERROR_MORE_DATA},
      {"leading backslash", RegOpenKeyExW(HKEY_CURRENT_USER, u"\\A", 0, KEY_READ, &out), ERROR_BAD_PATHNAME},
      {"key name of 256", RegOpenKeyExW(HKEY_CURRENT_USER, longName.c_str(), 0, KEY_READ, &out),
       ERROR_INVALID_PARAMETER},
      {"value name of 16384", SetDword(key, longValue.c_str(), 1), ERROR_INVALID_PARAMETER},
      {"no out pointer", RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER},
      {"past the last subkey", RegEnumKeyExW(key, 1, nameBuffer, &nameSize, nullptr, nullptr, nullptr, nullptr),
       ERROR_NO_MORE_ITEMS},
      {"performance data read", RegQueryValueExW(HKEY_PERFORMANCE_DATA, u"Global", nullptr, nullptr, nullptr, &nullSize),
       ERROR_FILE_NOT_FOUND},
      {"performance data write", SetDword(HKEY_PERFORMANCE_DATA, u"x", 1), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(smallSize, 4u);  // the size needed
  RegCloseKey(readOnly);
  RegCloseKey(key);
}

TEST_F(RegistryStore, EnumeratesSubkeysInNameOrderAndValuesInCreationOrder) {
  HKEY key = Create(HKEY_CURRENT_USER, u"E");
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(key, name));
  EXPECT_EQ(Subkeys(key), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  // Created in an order that is not alphabetical, so sorting the values would show in the result.
  for (const char16_t* name : {u"z", u"a", u"m"}) SetDword(key, name, 1);
  std::vector<std::u16string> values;
  char16_t name[8];
  DWORD size = 8;
  DWORD type = 0;
  BYTE data[4];
  DWORD dataSize = sizeof data;
  for (DWORD i = 0; RegEnumValueW(key, i, name, &size, nullptr, &type, data, &dataSize) == ERROR_SUCCESS; ++i) {
    values.emplace_back(name, size);
    EXPECT_EQ(type, REG_DWORD);
    // Both sizes are in and out parameters: the call leaves the lengths it found, here 1 and 4,
    // and they must be restored to the full capacity for the next value.
    size = 8;
    dataSize = sizeof data;
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));
  // A name needs room for its NUL.
  size = 1;
  // Value 0 is "z", which takes two units with its NUL, so a capacity of one is refused.
  EXPECT_EQ(RegEnumValueW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(key);
}

TEST_F(RegistryStore, DeletesKeysAndTrees) {
  // Creates the missing keys along the path too: T, Sub and Deep.
  HKEY key = Create(HKEY_CURRENT_USER, u"T\\Sub\\Deep");
  SetDword(key, u"v", 1);
  RegCloseKey(key);
  HKEY top = Create(HKEY_CURRENT_USER, u"T");
  SetDword(top, u"own", 1);
  HKEY deep = nullptr;
  // This handle stays open while its key is deleted below.
  ASSERT_EQ(RegOpenKeyExW(top, u"Sub\\Deep", 0, KEY_READ, &deep), ERROR_SUCCESS);

  // Plain deletion refuses a key that still has subkeys, so Deep has to go before Sub could.
  EXPECT_EQ(RegDeleteKeyW(top, u"Sub"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(top, u"Sub\\Deep"), ERROR_SUCCESS);
  // A handle to a deleted key answers ERROR_KEY_DELETED, also once a key of that name is back.
  RegCloseKey(Create(top, u"Sub\\Deep"));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(deep, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(deep);

  // Removes Sub together with the re-created Deep, while the value held by top itself stays.
  EXPECT_EQ(RegDeleteTreeW(top, u"Sub"), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(top).empty());
  EXPECT_EQ(Query(top, u"own"), Bytes({1, 0, 0, 0}));
  RegCloseKey(Create(top, u"X\\Y"));
  EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);  // empties the key itself
  EXPECT_TRUE(Subkeys(top).empty());
  EXPECT_EQ(RegQueryValueExW(top, u"own", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(top, u"Missing"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(top);
  // Shows that emptying the tree kept T itself, and that deletion ignores letter case as well.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"t"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"T", 0, KEY_READ, &top), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, GetValueFiltersTypesAndCompletesStrings) {
  HKEY key = Create(HKEY_CURRENT_USER, u"G");
  const std::u16string unterminated = u"abc";
  // Six bytes are the three units of "abc" with no NUL; the read below must supply one and report
  // eight bytes.
  RegSetValueExW(key, u"sz", 0, REG_SZ, UnitBytes(unterminated).data(), 6);
  // The explicit length keeps the NUL, at which a plain literal would be cut: 19 units for the
  // variable with its percent signs, two for the backslash and x, one for the NUL. That is 22
  // units, or 44 bytes.
  const std::u16string expand(u"%VEK_REGISTRY_TEST%\\x\0", 22);
  RegSetValueExW(key, u"expand", 0, REG_EXPAND_SZ, UnitBytes(expand).data(), static_cast<DWORD>(expand.size() * 2));
  const std::vector<uint8_t> four = Bytes({1, 2, 3, 4}), three = Bytes({1, 2, 3});
  RegSetValueExW(key, u"bin4", 0, REG_BINARY, four.data(), 4);
  RegSetValueExW(key, u"bin3", 0, REG_BINARY, three.data(), 3);
  SetDword(key, u"dw", 5);
  // Set only after the value is stored, so the expanded result shows that expansion takes place on
  // reading.
  setenv("VEK_REGISTRY_TEST", "C:\\vek", 1);

  // Asks for the size first, then reads. The vector is not shrunk after the second call, so
  // comparing it with the expected bytes also requires the first call to report the exact size,
  // including any added NUL or expanded text.
  auto get = [&](const char16_t* sub, const char16_t* name, DWORD flags, DWORD* type, std::vector<uint8_t>* out) {
    DWORD size = 0;
    LONG r = RegGetValueW(key, sub, name, flags, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    out->resize(size);
    return RegGetValueW(key, sub, name, flags, type, out->data(), &size);
  };
  // RRF_RT_DWORD also admits REG_BINARY, but only with four bytes: bin4 passes and bin3 is a
  // mismatch. An expanded string is reported as REG_SZ, so asking for REG_EXPAND_SZ needs
  // RRF_NOEXPAND as well. Flags of 0 admit no type and are refused as a parameter.
  const struct {
    const char16_t* name;
    DWORD flags;
    LONG result;
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {u"sz", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, UnitBytes(std::u16string(u"abc\0", 4))},
      {u"sz", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {u"expand", RRF_RT_ANY, ERROR_SUCCESS, REG_SZ, UnitBytes(std::u16string(u"C:\\vek\\x\0", 9))},
      {u"expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ, UnitBytes(expand)},
      {u"expand", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0, {}},
      {u"bin4", RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY, four},
      {u"bin3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, {}},
      {u"dw", RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, Bytes({5, 0, 0, 0})},
      {u"dw", 0, ERROR_INVALID_PARAMETER, 0, {}},
      {u"none", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0, {}},
  };
  for (const auto& c : cases) {
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(get(nullptr, c.name, c.flags, &type, &data), c.result) << (c.flags);
    // Rows that fail carry placeholder type and data, which are not compared.
    if (c.result != ERROR_SUCCESS) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // Through a subkey path, with the zeroing of a buffer that is too small.
  RegCloseKey(key);
  std::vector<uint8_t> data;
  // The lambda captures key by reference, so from here on it starts at the hive root and needs the
  // subkey path.
  key = HKEY_CURRENT_USER;
  EXPECT_EQ(get(u"G", u"dw", RRF_RT_REG_DWORD, nullptr, &data), ERROR_SUCCESS);
  // Filled with non-zero bytes so that the zeroing can be seen.
  BYTE small[2] = {9, 9};
  DWORD size = sizeof small;
  EXPECT_EQ(RegGetValueW(key, u"G", u"dw", RRF_RT_ANY | RRF_ZEROONFAILURE, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(small[0] + small[1], 0);
  // The environment belongs to the whole process, so the variable must not outlive this test.
  unsetenv("VEK_REGISTRY_TEST");
}

// A root that group or others may write to lets them swap in a hive or plant its lock: it is
// refused for reading and for writing alike; one they may only read is used.
TEST_F(RegistryStore, RefusesARootThatOthersMayWriteTo) {
  HKEY key = Create(HKEY_CURRENT_USER, u"K");
  ASSERT_EQ(SetDword(key, u"v", 7), ERROR_SUCCESS);
  RegCloseKey(key);
  // 0720 and 0702 grant write access to the group alone and to others alone, so each bit has to be
  // checked separately. The last row also returns the directory to its private mode.
  const struct {
    mode_t mode;
    LONG expected;
  } cases[] = {{0777, ERROR_ACCESS_DENIED}, {0720, ERROR_ACCESS_DENIED}, {0702, ERROR_ACCESS_DENIED},
               {0755, ERROR_SUCCESS},      {0700, ERROR_SUCCESS}};
  for (const auto& c : cases) {
    // The trace prints the mode in decimal: 0720 appears as 464.
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_ALL_ACCESS, &key), c.expected);
    if (c.expected != ERROR_SUCCESS) {
      // Creation takes the writing path, which must refuse the root just as opening does.
      EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"L", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                c.expected);
      continue;
    }
    // The value written before the first chmod is still there after the refused attempts.
    EXPECT_EQ(Query(key, u"v"), Bytes({7, 0, 0, 0}));
    EXPECT_EQ(SetDword(key, u"w", 1), ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

TEST_F(RegistryStore, RefusesADamagedHiveAndLeavesItAsItIs) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"K"));
  {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the store looks at it. Only the content changes; the file stays in place.
    std::ofstream(HivePath(), std::ios::binary | std::ios::trunc) << "VEKHIVE1 but not much else";
  }
  HKEY key = nullptr;
  // This process created K itself, so the error shows that the store reads the file again instead
  // of answering from memory.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_READ, &key), ERROR_BADDB);
  // A creation would rewrite the hive, so it must fail before replacing content it could not
  // parse.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"L", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_BADDB);
  std::ifstream in(HivePath(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "VEKHIVE1 but not much else");
}

TEST_F(RegistryStore, DropsVolatileKeysOfAnotherBoot) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Run", KEY_ALL_ACCESS, REG_OPTION_VOLATILE);
  HKEY out = nullptr;
  // A lasting key below a volatile one would lose its parent at the next boot, so it is refused.
  EXPECT_EQ(RegCreateKeyExW(key, u"Lasting", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  RegCloseKey(Create(key, u"Inner", KEY_ALL_ACCESS, REG_OPTION_VOLATILE));
  RegCloseKey(key);
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Stays"));

  std::ifstream in(HivePath(), std::ios::binary);
  // The extra parentheses stop this from being parsed as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // Linux gives a new id on each boot; volatile keys are kept or dropped by comparing it.
  std::ifstream bootFile("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(bootFile, boot);
  namespace reg = vek::platform::registry;
  const auto sameBoot = reg::ParseHive(bytes.data(), bytes.size(), boot);
  // Parsing the same bytes with a different id stands in for a restart. Run goes together with
  // Inner, so the root's subkeys fall from two to one.
  const auto nextBoot = reg::ParseHive(bytes.data(), bytes.size(), "another boot");
  ASSERT_TRUE(sameBoot && nextBoot);
  EXPECT_EQ(sameBoot->root.subkeys.size(), 2u);
  ASSERT_EQ(nextBoot->root.subkeys.size(), 1u);
  EXPECT_EQ(nextBoot->root.subkeys[0].name, u"Stays");
}

TEST_F(RegistryStore, TransactionsStayPrivateUntilCommitted) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Tx"));
  HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  ASSERT_NE(txn, INVALID_HANDLE_VALUE);
  HKEY inside = nullptr;
  ASSERT_EQ(RegCreateKeyTransactedW(HKEY_CURRENT_USER, u"Tx\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &inside,
                                    nullptr, txn, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetDword(inside, u"v", 3), ERROR_SUCCESS);
  HKEY below = Create(inside, u"Below");  // keys opened from a transacted key share its transaction
  ASSERT_EQ(SetDword(below, u"w", 4), ERROR_SUCCESS);
  // Reads through a transacted handle see the transaction's own uncommitted writes.
  EXPECT_EQ(Query(inside, u"v"), Bytes({3, 0, 0, 0}));

  HKEY outside = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Tx\\New", 0, KEY_READ, &outside), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(CommitTransaction(txn));
  // Opening the deepest key proves that both New and Below were committed.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Tx\\New\\Below", 0, KEY_READ, &outside), ERROR_SUCCESS);
  EXPECT_EQ(Query(outside, u"w"), Bytes({4, 0, 0, 0}));
  DWORD size = 0;
  // The commit ends the transaction, and handles opened in it stop answering even though their
  // keys now exist.
  EXPECT_EQ(RegQueryValueExW(inside, u"v", nullptr, nullptr, nullptr, &size), ERROR_TRANSACTION_NOT_ACTIVE);
  EXPECT_FALSE(RollbackTransaction(txn));
  EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_NOT_ACTIVE);
  EXPECT_TRUE(CloseTransactionHandle(txn));
  // The first close used up the handle, so a second one fails.
  EXPECT_FALSE(CloseTransactionHandle(txn));
  for (HKEY k : {inside, below, outside}) RegCloseKey(k);
}

TEST_F(RegistryStore, ACommitMeetingAConflictWritesNothing) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"C\\Gone"));
  HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  HKEY inside = nullptr;
  ASSERT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"C", 0, KEY_ALL_ACCESS, &inside, txn, nullptr), ERROR_SUCCESS);
  // This write goes to C, which still exists at commit time and could be applied on its own. That
  // makes it the witness for all or nothing.
  ASSERT_EQ(SetDword(inside, u"first", 1), ERROR_SUCCESS);
  // Gone already exists, so this opens it, and through inside it joins the transaction.
  HKEY gone = Create(inside, u"Gone");
  ASSERT_EQ(SetDword(gone, u"second", 2), ERROR_SUCCESS);
  // Meanwhile another writer removes the key the transaction wrote into.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"C\\Gone"), ERROR_SUCCESS);
  EXPECT_FALSE(CommitTransaction(txn));
  EXPECT_EQ(GetLastError(), ERROR_TRANSACTIONAL_CONFLICT);
  HKEY c = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"C", 0, KEY_READ, &c), ERROR_SUCCESS);
  DWORD size = 0;
  // The write to C was dropped along with the conflicting one.
  EXPECT_EQ(RegQueryValueExW(c, u"first", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  CloseTransactionHandle(txn);
  for (HKEY k : {inside, gone, c}) RegCloseKey(k);
}

}  // namespace
