// The in-memory hive of the registry store: a key tree with typed values and case-insensitive
// names, and its file form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::platform::registry {

// Windows' limits: key names 255 units, value names 16383, at most 512 levels of keys.
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
constexpr size_t kMaxKeyDepth = 512;

// The comparison form of a name: each UTF-16 unit upper-cased on its own, as the registry does.
std::u16string FoldName(std::u16string_view name);

struct Value {
  std::u16string name;
  std::u16string folded;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

constexpr uint32_t kKeyVolatile = 1;

struct Key {
  std::u16string name;
  std::u16string folded;
  uint64_t id = 0;         // unique within its hive, so a handle notices a deleted and re-created key
  uint64_t lastWrite = 0;  // FILETIME units
  uint32_t flags = 0;
  std::u16string className;
  std::vector<Value> values;  // in creation order
  std::vector<Key> subkeys;   // sorted by folded name

  Key* FindSubkey(std::u16string_view folded);
  const Key* FindSubkey(std::u16string_view folded) const;
  // Inserts keeping the order; the name must not be present.
  Key& AddSubkey(Key key);
  bool RemoveSubkey(std::u16string_view folded);
  Value* FindValue(std::u16string_view folded);
  const Value* FindValue(std::u16string_view folded) const;
};

struct Hive {
  uint64_t uid = 0;         // random, fixed when the file is first written
  uint64_t generation = 0;  // +1 on every write under the lock
  uint64_t nextId = 2;      // the root is 1
  std::string bootId;       // the boot the volatile keys belong to
  Key root;

  Hive() { root.id = 1; }
};

// The fixed-size start of a hive file: enough to tell whether a cached copy is current.
constexpr size_t kHeaderSize = 32;
struct Header {
  uint64_t uid = 0;
  uint64_t generation = 0;
};
std::optional<Header> ParseHeader(const uint8_t* bytes, size_t size);

VEK_API std::vector<uint8_t> SerializeHive(const Hive& hive);
// Null for anything but a well-formed hive (bad magic, truncation, trailing bytes, over-long or
// duplicate names, too deep). Volatile keys of another boot than currentBootId are dropped.
VEK_API std::optional<Hive> ParseHive(const uint8_t* bytes, size_t size, std::string_view currentBootId);

// Current time in FILETIME units.
uint64_t FileTimeNow();

}  // namespace vek::platform::registry
