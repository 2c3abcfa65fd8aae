// QELSysHKEY: ownership of a key and its transaction, the growing reads and value renaming.
#include <gtest/gtest.h>

#include <veksys/registry.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/registry/registry_store.h"
#include "system/registry/growing_read.h"
#include "tests/system/registry/registry_fixture.h"

namespace {

using vek::test::Bytes;

// The tests check the key wrapper against what the store really holds, by reading back through a
// second, untransacted key or by calling the platform functions on the raw handle. Each starts
// with a fresh root that contains an empty App key. Reads hand out heap blocks through a pointer
// and a size that are both input and output, so a test sets them before a read and frees the block
// afterwards.
class HKeyWrapper : public vek::test::RegistryRoot {
 protected:
  void SetUp() override {
    // The base set-up must come first: it points the store at the temporary root, and the key
    // would otherwise be made elsewhere.
    RegistryRoot::SetUp();
    QELSysHKEY key;
    // The last argument, true, makes App in the fresh root. The tests pass false and rely on it
    // being there.
    ASSERT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App", KEY_ALL_ACCESS, key, true), ERROR_SUCCESS);
  }
  // The value as an untransacted reader sees it; {0xEE} when it cannot be read.
  static std::vector<uint8_t> Committed(const char16_t* name) {
    QELSysHKEY key;
    if (QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App", KEY_READ, key, false) != ERROR_SUCCESS) return {0xEE};
    BYTE* block = nullptr;
    DWORD size = 0;
    const LONG r = key.RegQueryValueExW(name, nullptr, &block, &size);
    // The marker is an ordinary byte, so a stored value of just 0xEE would look the same as a
    // failed read. No test here stores one.
    std::vector<uint8_t> out = r == ERROR_SUCCESS ? std::vector<uint8_t>(block, block + size) : std::vector<uint8_t>{0xEE};
    std::free(block);
    return out;
  }
  static LONG SetDword(HKEY key, const char16_t* name, DWORD value) {
    return vek::platform::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  }
};

TEST_F(HKeyWrapper, TransactedChangesRollBackOnDestructionAndShowAfterCommit) {
  {
    // The inner scope ends without a Close(true), so the destructor has to drop the transaction
    // along with the value.
    QELSysHKEY key;
    ASSERT_EQ(QELSysHKEY::RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"App", KEY_ALL_ACCESS, key, false), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"dropped", 1), ERROR_SUCCESS);
    EXPECT_EQ(Committed(u"dropped"), Bytes({0xEE}));  // an untransacted reader sees nothing yet
  }
  EXPECT_EQ(Committed(u"dropped"), Bytes({0xEE}));

  QELSysHKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(QELSysHKEY::RegOpenCreateKeyTransacted(HKEY_CURRENT_USER, u"App\\Made", nullptr, 0, KEY_ALL_ACCESS,
                                                    nullptr, key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetDword(key, u"kept", 2), ERROR_SUCCESS);
  QELSysHKEY other;
  // Until the commit, the new key itself is invisible to others, not only its value.
  EXPECT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App\\Made", KEY_READ, other, false), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Close(true), ERROR_SUCCESS);
  EXPECT_EQ(static_cast<HKEY>(key), nullptr);
  ASSERT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App\\Made", KEY_READ, other, false), ERROR_SUCCESS);
  BYTE* block = nullptr;
  DWORD size = 0;
  ASSERT_EQ(other.RegQueryValueExW(u"kept", nullptr, &block, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(block, block + size), Bytes({2, 0, 0, 0}));
  std::free(block);
  EXPECT_EQ(key.Close(true), ERROR_SUCCESS);  // nothing held
}

TEST_F(HKeyWrapper, CloseWithCommitOnAPlainKeyOnlyCloses) {
  QELSysHKEY key;
  ASSERT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App", KEY_ALL_ACCESS, key, false), ERROR_SUCCESS);
  // Kept because Close clears the wrapper; the raw handle then shows that the key underneath was
  // really closed.
  const HKEY raw = key;
  ASSERT_EQ(SetDword(key, u"v", 9), ERROR_SUCCESS);  // written at once
  EXPECT_EQ(Committed(u"v"), Bytes({9, 0, 0, 0}));
  EXPECT_EQ(key.Close(true), ERROR_SUCCESS);
  EXPECT_EQ(static_cast<HKEY>(key), nullptr);
  EXPECT_EQ(vek::platform::RegCloseKey(raw), ERROR_INVALID_HANDLE);
}

TEST_F(HKeyWrapper, MovesTakeAndExchangeTheKeys) {
  QELSysHKEY a, b;
  ASSERT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App", KEY_READ, a, false), ERROR_SUCCESS);
  ASSERT_EQ(QELSysHKEY::RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"App", KEY_ALL_ACCESS, b, false), ERROR_SUCCESS);
  const HKEY rawA = a, rawB = b;
  a = std::move(b);
  EXPECT_EQ(static_cast<HKEY>(a), rawB);
  // Move assignment exchanges the two keys, so b now holds the key that a had. Move construction
  // below differs: it leaves its source empty.
  EXPECT_EQ(static_cast<HKEY>(b), rawA);
  QELSysHKEY c(std::move(a));
  EXPECT_EQ(static_cast<HKEY>(c), rawB);
  EXPECT_EQ(static_cast<HKEY>(a), nullptr);
  // A failed open leaves the target as it was.
  EXPECT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"Missing", KEY_READ, c, false), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(static_cast<HKEY>(c), rawB);
}

// Fails the way realloc does: it returns null and leaves the old block allocated, so a reader that
// overwrote its pointer with the result would lose the block.
void* FailingRealloc(void*, size_t) { return nullptr; }

TEST_F(HKeyWrapper, GrowingReadsFollowTheirProtocol) {
  QELSysHKEY key;
  ASSERT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App", KEY_ALL_ACCESS, key, false), ERROR_SUCCESS);
  std::vector<uint8_t> big(1000);
  // The bytes wrap at 256, so index 256 holds 0 again and the last, index 999, holds 231.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(vek::platform::RegSetValueExW(key, u"big", 0, REG_BINARY, big.data(), 1000), ERROR_SUCCESS);
  ASSERT_EQ(vek::platform::RegSetValueExW(key, u"empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

  // A null block and size 0: a new heap block with the data and its size.
  BYTE* block = nullptr;
  DWORD size = 0;
  DWORD type = 0;
  ASSERT_EQ(key.RegGetValueW(nullptr, u"big", RRF_RT_ANY, &type, &block, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(size, 1000u);
  EXPECT_EQ(std::memcmp(block, big.data(), 1000), 0);
  // An empty value still gives a block.
  std::free(block);
  // The freed pointer must be cleared, because the next read takes it as a block it may use or
  // grow.
  block = nullptr;
  size = 0;
  EXPECT_EQ(QELSysHKEY::RegQueryValueExW(key, u"empty", &type, &block, &size), ERROR_SUCCESS);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(size, 0u);

  // A block too small that cannot grow: 234, and the caller keeps the block it had.
  BYTE* mine = static_cast<BYTE*>(std::malloc(8));
  BYTE* held = mine;
  DWORD heldSize = 8;
  // The replacement applies beyond this key, so it is put back straight after the one read. That
  // read is checked with EXPECT, which lets the test go on to restore it even on a mismatch.
  const vek::BlockRealloc previous = vek::SetGrowingReadReallocForTests(&FailingRealloc);
  EXPECT_EQ(key.RegQueryValueExW(u"big", nullptr, &held, &heldSize), ERROR_MORE_DATA);
  vek::SetGrowingReadReallocForTests(previous);
  EXPECT_EQ(held, mine);
  std::free(held);

  BYTE** none = nullptr;
  EXPECT_EQ(key.RegQueryValueExW(u"big", nullptr, none, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(QELSysHKEY::RegGetValueW(HKEY_PERFORMANCE_DATA, nullptr, u"Global", RRF_RT_ANY, nullptr, &block, &size),
            QELSYS_HKEY_PERFORMANCE_DATA_REFUSED);
  // The same call again, against the plain number, pins the value of the constant that callers may
  // see.
  EXPECT_EQ(QELSysHKEY::RegGetValueW(HKEY_PERFORMANCE_DATA, nullptr, u"Global", RRF_RT_ANY, nullptr, &block, &size),
            16386);
  EXPECT_EQ(key.RegQueryValueExW(u"missing", nullptr, &block, &size), ERROR_FILE_NOT_FOUND);
  // The refused and failed reads leave block to the caller, so what the empty value's read
  // allocated is freed here, once.
  std::free(block);
}

TEST_F(HKeyWrapper, RenameKeepsTypeAndBytes) {
  QELSysHKEY key;
  ASSERT_EQ(QELSysHKEY::RegOpenKeyW(HKEY_CURRENT_USER, u"App", KEY_ALL_ACCESS, key, false), ERROR_SUCCESS);
  // The explicit length keeps the zeros: eight characters, the written NUL and the literal's own
  // make 10 units, or 20 bytes. Without it the string would stop at 8 units.
  const std::u16string expand(u"%HOME%\\x\0", 10);
  const struct {
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 1, 2})},
      {REG_BINARY, Bytes({1, 2, 3, 4, 5})},
      {REG_EXPAND_SZ, vek::test::UnitBytes(expand)},
  };
  // From the second round on, "new" still exists with the previous case's type and data, so the
  // rename must also replace an existing target.
  for (const auto& c : cases) {
    ASSERT_EQ(vek::platform::RegSetKeyValueW(HKEY_CURRENT_USER, u"App\\Sub", u"old", c.type, c.data.data(),
                                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(key.RegRenameValue(u"Sub", u"old", u"new"), ERROR_SUCCESS);
    BYTE* block = nullptr;
    DWORD size = 0;
    DWORD type = 0;
    // Without RRF_NOEXPAND the read could replace %HOME% and return other bytes than those stored.
    ASSERT_EQ(key.RegGetValueW(u"Sub", u"new", RRF_RT_ANY | RRF_NOEXPAND, &type, &block, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::vector<uint8_t>(block, block + size), c.data);
    EXPECT_EQ(key.RegGetValueW(u"Sub", u"old", RRF_RT_ANY, &type, &block, &size), ERROR_FILE_NOT_FOUND);
    std::free(block);
  }
  // A new name equal but for case is the same value: it must survive.
  ASSERT_EQ(key.RegRenameValue(u"Sub", u"new", u"NEW"), ERROR_SUCCESS);
  BYTE* block = nullptr;
  DWORD size = 0;
  // Names match regardless of case, so the old spelling still finds the value. A rename that wrote
  // "NEW" and then deleted "new" would have removed it.
  EXPECT_EQ(key.RegGetValueW(u"Sub", u"new", RRF_RT_ANY, nullptr, &block, &size), ERROR_SUCCESS);
  std::free(block);
  EXPECT_EQ(key.RegRenameValue(u"Sub", u"missing", u"other"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
