// The registry store's refusals at its bounds: a root that is not a directory of ours (a link,
// another user's), and hives nested up to the deepest level of keys and one past it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry/registry_hive.h"
#include "platform/registry/registry_store.h"
#include "tests/system/registry/registry_fixture.h"

namespace {

using namespace vek::platform;
namespace registry = vek::platform::registry;

// The helpers make or open a key, close it at once and return only the status, so the tests can
// compare statuses without holding handles. Refusals are also checked on disk: the hive file is
// read before and after, and has to be unchanged. The depth tests build hives in memory, write
// them over the hive file and then go through the store, so both the parser and the interface meet
// the same bounds.
class RegistryLimits : public vek::test::RegistryRoot {
 protected:
  // The fixture keeps its base directory private, so it is derived by cutting the final "/root"
  // from root.
  std::string Base() const { return root.substr(0, root.rfind('/')); }
  static LSTATUS CreateKey(const char16_t* name) {
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
  }
  static LSTATUS OpenKey(const std::u16string& name) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
  }
  static std::string Contents(const std::string& path) {
    // A file that cannot be opened gives an empty string, so the link test first asserts that the
    // contents aren't empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(RegistryLimits, ARootThatIsALinkIsRefused) {
  const std::string real = Base() + "/real";
  setenv(kRegistryRootVariable, real.c_str(), 1);
  ASSERT_EQ(CreateKey(u"K"), ERROR_SUCCESS);
  const std::string hive = Contents(real + "/HKEY_CURRENT_USER.hive");
  ASSERT_FALSE(hive.empty());
  // This works only because nothing has used root yet: the fixture names the directory without
  // making it, and the key above went to the other one.
  ASSERT_EQ(symlink(real.c_str(), root.c_str()), 0);
  setenv(kRegistryRootVariable, root.c_str(), 1);
  EXPECT_EQ(OpenKey(u"K"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateKey(u"L"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Contents(real + "/HKEY_CURRENT_USER.hive"), hive);
  // A link further up the path is the caller's choice, and is followed.
  setenv(kRegistryRootVariable, (root + "/.").c_str(), 1);
  // With "/." at the end, the last component is the directory itself and the link is just a step
  // on the way.
  EXPECT_EQ(OpenKey(u"K"), ERROR_SUCCESS);
}

TEST_F(RegistryLimits, ARootOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a root of another user needs root to make";
  // Makes the root directory, which must exist before its owner can be changed.
  ASSERT_EQ(CreateKey(u"K"), ERROR_SUCCESS);
  const std::string hive = Contents(HivePath());
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  EXPECT_EQ(OpenKey(u"K"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateKey(u"L"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Contents(HivePath()), hive);
  ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
  // The key is found again once the owner is restored, so ownership alone caused the refusals.
  EXPECT_EQ(OpenKey(u"K"), ERROR_SUCCESS);
}

// A hive whose root has a chain of depth keys below it, each named "k".
std::vector<uint8_t> ChainHive(size_t depth) {
  registry::Hive hive;
  hive.uid = 0x1234 + depth;  // a header of its own: the store keeps a parsed hive while its header stays
  registry::Key* parent = &hive.root;
  for (size_t i = 0; i < depth; ++i) {
    parent->subkeys.emplace_back();
    // The pointer stays valid because each subkeys vector gets a single element and never grows
    // again after it is pointed into.
    parent = &parent->subkeys.back();
    parent->name = u"k";
    // The hive is built by hand, so the upper-case form must be filled in here to go with the
    // name.
    parent->folded = u"K";
    parent->id = hive.nextId++;
  }
  return registry::SerializeHive(hive);
}

std::u16string ChainPath(size_t depth) {
  std::u16string path;
  // A depth of 3 gives k\k\k, and 0 gives an empty path.
  for (size_t i = 0; i < depth; ++i) path += i == 0 ? u"k" : u"\\k";
  return path;
}

TEST_F(RegistryLimits, HivesNestedToTheDeepestLevelReadAndDeeperAreDamaged) {
  const struct {
    size_t depth;
    bool parses;
  } cases[] = {{registry::kMaxKeyDepth - 1, true}, {registry::kMaxKeyDepth, true}, {registry::kMaxKeyDepth + 1, false}};
  ASSERT_EQ(CreateKey(u"Made"), ERROR_SUCCESS);  // makes the root
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::vector<uint8_t> bytes = ChainHive(c.depth);
    EXPECT_EQ(registry::ParseHive(bytes.data(), bytes.size(), "").has_value(), c.parses);
    {
      // The inner scope closes the stream, so the whole hive is on disk before the store opens it.
      std::ofstream out(HivePath(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The path is capped at the limit because a longer one is refused as ERROR_INVALID_PARAMETER,
    // which would hide the ERROR_BADDB expected from the damaged hive.
    const std::u16string deepest = ChainPath(std::min(c.depth, registry::kMaxKeyDepth));
    EXPECT_EQ(OpenKey(deepest), c.parses ? ERROR_SUCCESS : ERROR_BADDB);
    // Even the topmost key cannot be opened: one level too many condemns the whole hive, not just
    // its deepest part.
    EXPECT_EQ(OpenKey(u"k"), c.parses ? ERROR_SUCCESS : ERROR_BADDB);
  }
}

TEST_F(RegistryLimits, NamesAndDepthsOfTheInterfaceAtTheirBounds) {
  // The longest key name is 255 units, so 254 and 255 pass and 256 is refused.
  const std::u16string key255(255, u'k'), key256(256, u'k');
  EXPECT_EQ(CreateKey(std::u16string(254, u'k').c_str()), ERROR_SUCCESS);
  EXPECT_EQ(CreateKey(key255.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(OpenKey(key255), ERROR_SUCCESS);
  EXPECT_EQ(CreateKey(key256.c_str()), ERROR_INVALID_PARAMETER);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"V", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  const auto set = [key, &one](size_t units) {
    const std::u16string name(units, u'v');
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  };
  EXPECT_EQ(set(16382), ERROR_SUCCESS);
  EXPECT_EQ(set(16383), ERROR_SUCCESS);
  // Value names have their own bound, 16383 units.
  EXPECT_EQ(set(16384), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);

  // 512 levels of keys below a hive's root, and not one more.
  EXPECT_EQ(CreateKey(ChainPath(registry::kMaxKeyDepth - 1).c_str()), ERROR_SUCCESS);
  // Only one level is new here, as the call before made the 511 above it.
  EXPECT_EQ(CreateKey(ChainPath(registry::kMaxKeyDepth).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(OpenKey(ChainPath(registry::kMaxKeyDepth)), ERROR_SUCCESS);
  EXPECT_EQ(CreateKey(ChainPath(registry::kMaxKeyDepth + 1).c_str()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenKey(ChainPath(registry::kMaxKeyDepth + 1)), ERROR_INVALID_PARAMETER);
}

// Data fits a buffer of exactly its size; a name needs one unit more for its NUL.
TEST_F(RegistryLimits, BuffersOfExactlyTheirSize) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const BYTE data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(RegSetValueExW(key, u"five", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, u"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  for (const DWORD room : {DWORD(4), DWORD(5), DWORD(6)}) {
    SCOPED_TRACE(room);
    BYTE out[8] = {};
    DWORD size = room;
    EXPECT_EQ(RegQueryValueExW(key, u"five", nullptr, nullptr, out, &size), room < 5 ? ERROR_MORE_DATA : ERROR_SUCCESS);
    // The size comes back as 5 whether or not the data fitted, so a caller can learn how much room
    // to provide.
    EXPECT_EQ(size, 5u);
    // With room for 4, the fifth byte must keep its initial zero.
    EXPECT_EQ(out[4], room < 5 ? 0 : 5);
  }
  for (const DWORD room : {DWORD(5), DWORD(6), DWORD(7)}) {
    SCOPED_TRACE(room);
    char16_t name[8] = {};
    DWORD size = room;
    // The size passed in counts the NUL, so "child" needs 6 units; the size returned on success is
    // 5, without it.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              room < 6 ? ERROR_MORE_DATA : ERROR_SUCCESS);
    if (room >= 6) {
      EXPECT_EQ(size, 5u);
      EXPECT_EQ(std::u16string(name), u"child");
    }
  }
  RegCloseKey(key);
}

}  // namespace
