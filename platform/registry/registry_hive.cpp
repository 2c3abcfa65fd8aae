// The hive model and its file form (little-endian):
//   "VEKHIVE1", u32 version, u32 reserved, u64 uid, u64 generation,   (the 32-byte header)
//   u64 next id, u32 + bytes boot id, then the root key, where a key is
//   u32 + units name, u64 id, u64 last write, u32 flags, u32 + units class,
//   u32 value count, each value u32 + units name, u32 type, u32 + bytes data,
//   u32 subkey count, each subkey a key.
#include "platform/registry/registry_hive.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/text/text_case.h"

namespace vek::platform::registry {
namespace {

// Converts a hive between its key tree in memory and its bytes on disk, and keeps the tree
// searchable by folded name. SerializeHive writes the header and then the root key recursively
// through Writer; ParseHive checks the header and rebuilds the tree through Reader, refusing input
// that breaks a limit. The field order in WriteKey and ReadKey must stay the same, or written
// files no longer parse. Searches expect names already passed through FoldName and subkeys sorted
// by that form.
constexpr char kMagic[8] = {'V', 'E', 'K', 'H', 'I', 'V', 'E', '1'};
constexpr uint32_t kVersion = 1;
// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

class Writer {
 public:
  void U32(uint32_t v) { Raw(&v, 4); }
  void U64(uint64_t v) { Raw(&v, 8); }
  // The prefix counts UTF-16 units, not bytes: "ab" is written as the count 2 and 4 bytes of text,
  // 8 bytes in all.
  void Units(std::u16string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    Raw(s.data(), s.size() * 2);
  }
  void Bytes(const void* p, size_t n) {
    U32(static_cast<uint32_t>(n));
    Raw(p, n);
  }
  // Numbers pass through here in the host's own byte order, so the little-endian file form rests
  // on a little-endian host.
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  void WriteKey(const Key& key) {
    Units(key.name);
    U64(key.id);
    U64(key.lastWrite);
    U32(key.flags);
    Units(key.className);
    U32(static_cast<uint32_t>(key.values.size()));
    for (const Value& v : key.values) {
      Units(v.name);
      U32(v.type);
      Bytes(v.data.data(), v.data.size());
    }
    U32(static_cast<uint32_t>(key.subkeys.size()));
    for (const Key& sub : key.subkeys) WriteKey(sub);
  }

  std::vector<uint8_t> out;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : m_p(p), m_end(p + n) {}

  bool U32(uint32_t& v) { return Raw(&v, 4); }
  bool U64(uint64_t& v) { return Raw(&v, 8); }
  bool Units(std::u16string& s, size_t maxUnits) {
    uint32_t n = 0;
    // Dividing what is left, rather than doubling n, keeps the test free of overflow; the check
    // also comes before resize, so a false count cannot cause a huge allocation.
    if (!U32(n) || n > maxUnits || Left() / 2 < n) return false;
    s.resize(n);
    return Raw(s.data(), size_t{n} * 2);
  }
  bool Bytes(std::vector<uint8_t>& b) {
    uint32_t n = 0;
    if (!U32(n) || Left() < n) return false;
    b.assign(m_p, m_p + n);
    m_p += n;
    return true;
  }
  bool Raw(void* p, size_t n) {
    if (Left() < n) return false;
    std::memcpy(p, m_p, n);
    m_p += n;
    return true;
  }
  size_t Left() const { return static_cast<size_t>(m_end - m_p); }

  bool ReadKey(Key& key, size_t depth, bool isRoot, bool dropVolatile) {
    if (depth > kMaxKeyDepth) return false;
    if (!Units(key.name, kMaxKeyNameUnits) || !U64(key.id) || !U64(key.lastWrite) || !U32(key.flags) ||
        !Units(key.className, kMaxValueNameUnits))
      return false;
    // The root is the one key without a name. A backslash inside a name could not be reached,
    // because SplitSubkey cuts paths there.
    if (isRoot != key.name.empty() || key.name.find(u'\\') != std::u16string::npos) return false;
    key.folded = FoldName(key.name);
    uint32_t count = 0;
    // Each value takes at least 12 bytes and each key 36, so the counts are bounded by the file.
    if (!U32(count) || count > Left() / 12) return false;
    key.values.resize(count);
    for (Value& v : key.values) {
      if (!Units(v.name, kMaxValueNameUnits) || !U32(v.type) || !Bytes(v.data)) return false;
      v.folded = FoldName(v.name);
    }
    // Duplicates are found by sorting pointers, so that the values themselves keep their creation
    // order, which RegEnumValueW shows.
    std::vector<const Value*> order;
    for (const Value& v : key.values) order.push_back(&v);
    std::sort(order.begin(), order.end(), [](const Value* a, const Value* b) { return a->folded < b->folded; });
    for (size_t i = 1; i < order.size(); ++i)
      if (order[i - 1]->folded == order[i]->folded) return false;
    // The least key is 36 bytes: name count 4, id 8, last write 8, flags 4, class count 4, value
    // count 4 and subkey count 4.
    if (!U32(count) || count > Left() / 36) return false;
    key.subkeys.resize(count);
    for (Key& sub : key.subkeys)
      if (!ReadKey(sub, depth + 1, false, dropVolatile)) return false;
    // The binary searches need this order, so it is made here rather than taken from the file;
    // equal names then stand side by side for the duplicate check.
    std::sort(key.subkeys.begin(), key.subkeys.end(), [](const Key& a, const Key& b) { return a.folded < b.folded; });
    for (size_t i = 1; i < key.subkeys.size(); ++i)
      if (key.subkeys[i - 1].folded == key.subkeys[i].folded) return false;
    // Volatile subkeys go after they are parsed, since their bytes must be consumed to reach what
    // follows. Everything below them goes too.
    if (dropVolatile)
      std::erase_if(key.subkeys, [](const Key& k) { return (k.flags & kKeyVolatile) != 0; });
    return true;
  }

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
};

template <class K>
auto* FindSubkeyIn(K& key, std::u16string_view folded) {
  auto it = std::lower_bound(key.subkeys.begin(), key.subkeys.end(), folded,
                             [](const Key& k, std::u16string_view f) { return k.folded.compare(f) < 0; });
  return it != key.subkeys.end() && it->folded == folded ? &*it : nullptr;
}

template <class K>
auto* FindValueIn(K& key, std::u16string_view folded) {
  for (auto& v : key.values)
    if (v.folded == folded) return &v;
  // The cast gives both returns one type, Value* or const Value*, as auto needs. The index sits
  // inside decltype and is not evaluated, so an empty list is fine.
  return static_cast<decltype(&key.values[0])>(nullptr);
}

}  // namespace

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& u : folded) {
    if (u < 0x80) {
      if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - 0x20);
    } else if (!IsSurrogate(u)) {
      const uint32_t upper = ToUpperCodePoint(u);
      // A mapping that leaves the 16-bit range is dropped, so folding keeps the number of units.
      if (upper <= 0xFFFF && !IsSurrogate(static_cast<char16_t>(upper))) u = static_cast<char16_t>(upper);
    }
  }
  return folded;
}

Key* Key::FindSubkey(std::u16string_view f) { return FindSubkeyIn(*this, f); }
const Key* Key::FindSubkey(std::u16string_view f) const { return FindSubkeyIn(*this, f); }
Value* Key::FindValue(std::u16string_view f) { return FindValueIn(*this, f); }
const Value* Key::FindValue(std::u16string_view f) const { return FindValueIn(*this, f); }

Key& Key::AddSubkey(Key key) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), key.folded,
                             [](const Key& k, const std::u16string& f) { return k.folded < f; });
  // The reference holds until the next insertion or removal among the same parent's subkeys.
  return *subkeys.insert(it, std::move(key));
}

// f may view the folded name of the key being removed, because it is last read before the erase.
bool Key::RemoveSubkey(std::u16string_view f) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), f,
                             [](const Key& k, std::u16string_view x) { return k.folded.compare(x) < 0; });
  if (it == subkeys.end() || it->folded != f) return false;
  subkeys.erase(it);
  return true;
}

std::optional<Header> ParseHeader(const uint8_t* bytes, size_t size) {
  if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return std::nullopt;
  uint32_t version = 0;
  std::memcpy(&version, bytes + 8, 4);
  if (version != kVersion) return std::nullopt;
  Header h;
  // Offsets follow the header: magic 0 to 7, version 8, reserved 12, uid 16, generation 24, ending
  // at 32. The reserved field is not checked.
  std::memcpy(&h.uid, bytes + 16, 8);
  std::memcpy(&h.generation, bytes + 24, 8);
  return h;
}

std::vector<uint8_t> SerializeHive(const Hive& hive) {
  Writer w;
  w.Raw(kMagic, sizeof kMagic);
  w.U32(kVersion);
  w.U32(0);
  w.U64(hive.uid);
  w.U64(hive.generation);
  w.U64(hive.nextId);
  w.Bytes(hive.bootId.data(), hive.bootId.size());
  w.WriteKey(hive.root);
  return std::move(w.out);
}

std::optional<Hive> ParseHive(const uint8_t* bytes, size_t size, std::string_view currentBootId) {
  const std::optional<Header> header = ParseHeader(bytes, size);
  if (!header) return std::nullopt;
  Reader r(bytes + kHeaderSize, size - kHeaderSize);
  Hive hive;
  hive.uid = header->uid;
  hive.generation = header->generation;
  std::vector<uint8_t> boot;
  if (!r.U64(hive.nextId) || !r.Bytes(boot)) return std::nullopt;
  hive.bootId.assign(boot.begin(), boot.end());
  // Another boot id means the volatile keys belong to an ended boot. The tree is then stamped with
  // the current id, as what remains is valid for this boot.
  const bool dropVolatile = hive.bootId != currentBootId;
  if (!r.ReadKey(hive.root, 0, true, dropVolatile) || r.Left() != 0) return std::nullopt;
  hive.bootId = currentBootId;
  return hive;
}

uint64_t FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The Unix epoch itself gives 116444736000000000, and one second later is 10000000 more.
  return kFileTimeUnixEpoch + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

}  // namespace vek::platform::registry
