// A writer of whole bundle files for tests: the 28-byte header, stored and LZ4 contents, one list
// file per folder and the index in the table's own serialization. Fields can be forced to forge
// broken bundles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <veksys/bundleindex.h>
#include <veksys/lz4.h>
#include <veksys/unicodestring.h>

namespace bundletest {

struct BundleItem {
  std::string folder;  // "" for the root, "/" separated
  std::string name;
  std::string content;
  bool lz4 = false;
  bool secable = false;
  bool library = false;
  std::optional<uint32_t> flags;      // the whole flag word, instead of the one made above
  std::optional<uint64_t> offset;     // forced fields of the index record
  std::optional<uint32_t> compSize;
  std::optional<uint32_t> rawSize;
  std::optional<std::string> stored;  // the bytes written at the offset, instead of the content's
};

struct BundleSpec {
  int version = 4;
  char secableFlag = '1';
  std::optional<std::string> marker;  // bytes 1..3, instead of the version's
  std::optional<uint64_t> secableOffset, listOffset, indexOffset;
  bool listFiles = true;
  size_t cutIndex = 0;  // bytes cut off the end of the file
  std::vector<BundleItem> items;
};

inline void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

inline VEKUnicodeString Text(const std::string& utf8) {
  VEKUnicodeString s;
  s.BuildFromUTF8(utf8.data(), utf8.size());
  return s;
}

inline std::string Lz4Of(const std::string& raw) {
  std::string out(static_cast<size_t>(QELSysLZ4CompressBound(static_cast<int>(raw.size()))) + 16, '\0');
  const int n = QELSysLz4Compress(raw.data(), out.data(), static_cast<int>(raw.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

inline std::string ListFileName(int version, const std::string& folder) {
  std::string name = version == 0 ? "ROOTSLASH" : "?#";
  const std::string sep = version == 0 ? "SLASH" : "?";
  for (char c : folder) {
    if (c == '/') name += sep;
    else name.push_back(c);
  }
  return name;
}

// The bytes of the whole bundle.
inline std::string BuildBundle(const BundleSpec& spec) {
  std::string file(28, '\0');
  struct Placed {
    std::string folder, name;
    uint64_t offset;
    uint32_t comp, raw, flags;
  };
  std::vector<Placed> placed;
  const uint64_t secableAt = 28;
  for (const BundleItem& item : spec.items) {
    const std::string bytes = item.stored ? *item.stored : item.lz4 ? Lz4Of(item.content) : item.content;
    const uint64_t offset = file.size();
    file += bytes;
    uint32_t flags = (item.lz4 ? RSC_FLAG_COMP_LZ4 : RSC_FLAG_COMP_STORED) |
                     (item.secable ? RSC_FLAG_SECABLE : RSC_FLAG_NOT_SECABLE) | (item.library ? RSC_FLAG_LIBRARY : 0);
    if (item.flags) flags = *item.flags;
    placed.push_back({item.folder, item.name, item.offset.value_or(offset),
                      item.compSize.value_or(static_cast<uint32_t>(bytes.size())),
                      item.rawSize.value_or(static_cast<uint32_t>(item.content.size())), flags});
  }
  const uint64_t listAt = file.size();
  if (spec.listFiles) {
    std::map<std::string, std::vector<std::string>> folders;
    for (const BundleItem& item : spec.items) folders[item.folder].push_back(item.name);
    for (const auto& [folder, names] : folders) {
      std::string list;
      PutLe(list, names.size(), 4);
      for (const std::string& n : names) {
        PutLe(list, n.size(), 4);
        list += n;
      }
      placed.push_back({folder, ListFileName(spec.version, folder), file.size(), static_cast<uint32_t>(list.size()),
                        static_cast<uint32_t>(list.size()), RSC_FLAG_COMP_STORED | RSC_FLAG_NOT_SECABLE});
      file += list;
    }
  }
  const uint64_t indexAt = file.size();

  // An empty index of the version, so that the table writes that version's layout.
  const std::string empty(spec.version <= 1 ? 12 : 8, '\0');
  HRESULT hr = E_FAIL;
  QELSysBundleIndexTable table(empty.data(), static_cast<uint32_t>(empty.size()), static_cast<char>(spec.version), &hr);
  const char checksum[RSC_CHECKSUM_SIZE] = {};
  for (const Placed& p : placed)
    table.InsertIndexEntry(Text(p.name), Text(p.folder), p.offset, p.comp, p.raw, checksum, p.flags);
  uint32_t size = 0;
  table.GetSerializedBufferSize(size);
  std::string index(size, '\0');
  char* at = index.data();
  table.GetSerializedBuffer(at);
  file += index;

  file[0] = spec.secableFlag;
  char marker[4];
  std::snprintf(marker, sizeof marker, "%03d", spec.version);
  file.replace(1, 3, spec.marker ? *spec.marker : spec.version == 0 ? std::string("DU0") : std::string(marker, 3));
  std::string offsets;
  PutLe(offsets, spec.secableOffset.value_or(secableAt), 8);
  PutLe(offsets, spec.listOffset.value_or(listAt), 8);
  PutLe(offsets, spec.indexOffset.value_or(indexAt), 8);
  file.replace(4, 24, offsets);
  if (spec.cutIndex != 0) file.resize(file.size() - spec.cutIndex);
  return file;
}

inline bool WriteBundle(const std::string& path, const BundleSpec& spec) {
  const std::string bytes = BuildBundle(spec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace bundletest
