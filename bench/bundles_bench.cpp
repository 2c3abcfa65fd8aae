// The bundle index against std::unordered_map: building from one 100,000-entry version-4 serialized
// index (the map keyed by the pair folder and name, filled from the same records), and 100,000
// lookups by folder and name in a shuffled order. Timed in turns for the ratio.
#include <veksys/bundleindex.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "bench/in_turns.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kPerFolder = 100;

struct Names {
  std::string folder, name;
};

std::vector<Names> MakeNames() {
  std::vector<Names> names;
  char folder[64], name[64];
  for (int f = 0; f < kFolders; ++f) {
    std::snprintf(folder, sizeof folder, "resources/group%02d/set%03d", f % 40, f);
    for (int n = 0; n < kPerFolder; ++n) {
      std::snprintf(name, sizeof name, "icon_%03d_%05d.png", f, n);
      names.push_back({folder, name});
    }
  }
  return names;
}

const std::vector<Names>& AllNames() {
  static const std::vector<Names> names = MakeNames();
  return names;
}

// The serialized index that a bundle writer makes of the names: written by the table itself.
const std::string& Serialized() {
  static const std::string bytes = [] {
    QELSysBundleIndexTable table(static_cast<uint32_t>(AllNames().size()), kFolders);
    const std::string sum(RSC_CHECKSUM_SIZE, 's');
    uint64_t offset = 28;
    for (const Names& n : AllNames()) {
      table.InsertIndexEntry(n.name.c_str(), n.folder.c_str(), offset, 100, 200, sum.data(), RSC_FLAG_COMP_LZ4);
      offset += 100;
    }
    uint32_t size = 0;
    table.GetSerializedBufferSize(size);
    std::string out(size, '\0');
    char* buffer = out.data();
    table.GetSerializedBuffer(buffer);
    return out;
  }();
  return bytes;
}

// ---- the peer: the same records in a std::unordered_map keyed by the pair (folder, name) ----

struct PeerRecord {
  uint64_t offset;
  uint32_t compSize, rawSize;
  std::array<char, RSC_CHECKSUM_SIZE> checksum;
  uint32_t flags;
};

struct PairHash {
  size_t operator()(const std::pair<std::string, std::string>& key) const {
    const size_t a = std::hash<std::string>()(key.first);
    return a ^ (std::hash<std::string>()(key.second) + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
  }
};
using PairMap = std::unordered_map<std::pair<std::string, std::string>, PeerRecord, PairHash>;

uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the version-4 layout with the same bound checks before every record.
PairMap PeerBuild(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  const uint32_t n = Le32(b), p = Le32(b + 4);
  std::unordered_map<uint32_t, std::string> folders;
  PairMap map;
  map.reserve(n);
  size_t pos = 8;
  for (uint32_t i = 0; i < p; ++i) {
    if (pos + 4 > size || pos + 12 + Le32(b + pos) > size) return map;
    const uint32_t length = Le32(b + pos);
    folders.emplace(Le32(b + pos + 8 + length), std::string(bytes, pos + 4, length));
    pos += 12 + length;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (pos + 12 > size || pos + 64 + Le32(b + pos + 8) > size) return map;
    const uint32_t length = Le32(b + pos + 8);
    const auto folder = folders.find(Le32(b + pos));
    std::pair<std::string, std::string> key(folder == folders.end() ? std::string() : folder->second,
                                            std::string(bytes, pos + 12, length));
    const unsigned char* tail = b + pos + 12 + length;
    PeerRecord r;
    r.offset = Le32(tail) | uint64_t(Le32(tail + 4)) << 32;
    r.compSize = Le32(tail + 8);
    r.rawSize = Le32(tail + 12);
    std::copy(tail + 16, tail + 48, r.checksum.begin());
    r.flags = Le32(tail + 48) | RSC_FLAG_FROM_EDITED_BUNDLE;
    map.emplace(std::move(key), r);
    pos += 64 + length;
  }
  return map;
}

void BM_BuildFromBuffer(benchmark::State& state) {
  const std::string& bytes = Serialized();
  bench_turns::RunInTurns(
      state,
      [&] {
        HRESULT hr = E_FAIL;
        QELSysBundleIndexTable table(bytes.data(), static_cast<uint32_t>(bytes.size()), 4, &hr);
        uint32_t n = 0;
        table.GetNbFile(n);
        if (hr != S_OK || n != AllNames().size()) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(n);
      },
      [&] {
        auto map = PeerBuild(bytes);
        if (map.size() != AllNames().size()) state.SkipWithError("peer build failed");
        benchmark::DoNotOptimize(map.size());
      });
}

// For reference only: the same records keyed by one "folder/name" string, which a lookup by folder
// and name would have to join first (the keys here are joined ahead).
std::unordered_map<std::string, PeerRecord> JoinedOf(const PairMap& pairs) {
  std::unordered_map<std::string, PeerRecord> joined;
  joined.reserve(pairs.size());
  for (const auto& [key, record] : pairs) joined.emplace(key.first + "/" + key.second, record);
  return joined;
}

// Arg 0: the peer, the map keyed by the pair (folder, name); arg 1, for reference: the map keyed by
// one "folder/name" string joined ahead.
void BM_LookupByFolderAndName(benchmark::State& state) {
  const std::string& bytes = Serialized();
  HRESULT hr = E_FAIL;
  const QELSysBundleIndexTable table(bytes.data(), static_cast<uint32_t>(bytes.size()), 4, &hr);
  const PairMap pairs = PeerBuild(bytes);
  const auto joined = JoinedOf(pairs);
  std::vector<size_t> order(AllNames().size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(69));
  // Every side gets its keys made ahead: texts for ours, pairs of strings or joined strings for the maps.
  std::vector<std::pair<VEKUnicodeString, VEKUnicodeString>> texts;
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, std::string>> pairKeys;
  for (size_t i : order) {
    const Names& n = AllNames()[i];
    texts.emplace_back(n.name.c_str(), n.folder.c_str());
    keys.push_back(n.folder + "/" + n.name);
    pairKeys.emplace_back(n.folder, n.name);
  }
  const auto ours = [&] {
    uint64_t sum = 0;
    for (const auto& [name, folder] : texts) {
      QELSysIndexEntry* entry = nullptr;
      if (table.GetIndexEntryForName(entry, name, &folder) == S_OK) sum += entry->GetOffset();
    }
    if (sum == 0) state.SkipWithError("nothing found");
    benchmark::DoNotOptimize(sum);
  };
  const auto lookAll = [&](const auto& peerMap, const auto& peerKeys) {
    uint64_t sum = 0;
    for (const auto& key : peerKeys) {
      const auto found = peerMap.find(key);
      if (found != peerMap.end()) sum += found->second.offset;
    }
    benchmark::DoNotOptimize(sum);
  };
  if (state.range(0) == 0)
    bench_turns::RunInTurns(state, ours, [&] { lookAll(pairs, pairKeys); });
  else
    bench_turns::RunInTurns(state, ours, [&] { lookAll(joined, keys); });
}

}  // namespace

BENCHMARK(BM_BuildFromBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupByFolderAndName)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
