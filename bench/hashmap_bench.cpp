// The hash-map families against std::unordered_map, absl::flat_hash_map and QHash on the same
// inputs: Put and Get of 1e6 int keys and of 1e5 string keys, in one run; the string Put against
// std::unordered_map and the string Get against QHash also in turns.
#include <benchmark/benchmark.h>
#include <veksys/hashmaps.h>

#include "bench/in_turns.h"

#include <string>
#include <unordered_map>
#include <vector>

#if VEKSYS_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif
#if VEKSYS_HAVE_QT5
#include <QHash>
#include <QString>
#endif

namespace {

constexpr int kInts = 1000000;
constexpr int kStrings = 100000;

// Scattered int keys, the same for every map.
const std::vector<int>& IntKeys() {
  static const std::vector<int> keys = [] {
    std::vector<int> k(kInts);
    for (int i = 0; i < kInts; ++i) k[i] = static_cast<int>(static_cast<unsigned int>(i) * 2654435761u);
    return k;
  }();
  return keys;
}
std::string Text(int i) { return "key/" + std::to_string(i) + "/item"; }

// Puts every key into a fresh map; Put is the map's insertion.
template <class M, class K, class Put>
void PutKeys(benchmark::State& state, const std::vector<K>& keys, Put put) {
  for (auto _ : state) {
    M m;
    for (size_t i = 0; i < keys.size(); ++i) put(m, keys[i], static_cast<int>(i));
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(keys.size()));
}
// Looks every key up in a filled map; Get answers the stored int.
template <class M, class K, class Put, class Get>
void GetKeys(benchmark::State& state, const std::vector<K>& keys, Put put, Get get) {
  M m;
  for (size_t i = 0; i < keys.size(); ++i) put(m, keys[i], static_cast<int>(i));
  for (auto _ : state) {
    long long sum = 0;
    for (const K& key : keys) sum += get(m, key);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(keys.size()));
}

// Each peer as (map type, put, get) over int keys.
using Ours = VEKSysTSHashMapOfIntToInt;
auto oursPut = [](Ours& m, int k, int v) { m.Put(k, v); };
auto oursGet = [](const Ours& m, int k) {
  int v = 0;
  m.Get(k, v);
  return v;
};
using Std = std::unordered_map<int, int>;
auto stdPut = [](Std& m, int k, int v) { m[k] = v; };
auto stdGet = [](const Std& m, int k) { return m.find(k)->second; };

void BM_PutInt_VEKSysTSHashMapOfIntToInt(benchmark::State& s) { PutKeys<Ours>(s, IntKeys(), oursPut); }
void BM_PutInt_StdUnorderedMap(benchmark::State& s) { PutKeys<Std>(s, IntKeys(), stdPut); }
void BM_GetInt_VEKSysTSHashMapOfIntToInt(benchmark::State& s) { GetKeys<Ours>(s, IntKeys(), oursPut, oursGet); }
void BM_GetInt_StdUnorderedMap(benchmark::State& s) { GetKeys<Std>(s, IntKeys(), stdPut, stdGet); }
BENCHMARK(BM_PutInt_VEKSysTSHashMapOfIntToInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutInt_StdUnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInt_VEKSysTSHashMapOfIntToInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInt_StdUnorderedMap)->Unit(benchmark::kMillisecond);

// String keys: ours as VEKSysTSUnicodeString (byte and content hash), the peers as UTF-16
// std::u16string or QString with the same text.
const std::vector<VEKSysTSUnicodeString>& OurStrings() {
  static const std::vector<VEKSysTSUnicodeString> keys = [] {
    std::vector<VEKSysTSUnicodeString> k;
    for (int i = 0; i < kStrings; ++i) {
      VEKSysTSUnicodeString s(Text(i).c_str());
      s.ConvertToUCChar();  // the UTF-16 form that the hashes read
      k.push_back(s);
    }
    return k;
  }();
  return keys;
}
const std::vector<std::u16string>& StdStrings() {
  static const std::vector<std::u16string> keys = [] {
    std::vector<std::u16string> k;
    for (int i = 0; i < kStrings; ++i) {
      const std::string t = Text(i);
      k.emplace_back(t.begin(), t.end());
    }
    return k;
  }();
  return keys;
}

template <class M>
void PutOurString(M& m, const VEKSysTSUnicodeString& k, int v) {
  m.Put(k, v);
}
template <class M>
int GetOurString(const M& m, const VEKSysTSUnicodeString& k) {
  int v = 0;
  m.Get(k, v);
  return v;
}
using ByBytes = VEKSysTSHashMapOfUnicodeStringToInt;
using StdStr = std::unordered_map<std::u16string, int>;
auto stdStrPut = [](StdStr& m, const std::u16string& k, int v) { m[k] = v; };
auto stdStrGet = [](const StdStr& m, const std::u16string& k) { return m.find(k)->second; };

void BM_PutString_VEKSysTSHashMapOfUnicodeStringToInt(benchmark::State& s) {
  PutKeys<ByBytes>(s, OurStrings(), PutOurString<ByBytes>);
}
void BM_PutString_StdUnorderedMap(benchmark::State& s) { PutKeys<StdStr>(s, StdStrings(), stdStrPut); }
void BM_GetString_VEKSysTSHashMapOfUnicodeStringToInt(benchmark::State& s) {
  GetKeys<ByBytes>(s, OurStrings(), PutOurString<ByBytes>, GetOurString<ByBytes>);
}
void BM_GetString_StdUnorderedMap(benchmark::State& s) { GetKeys<StdStr>(s, StdStrings(), stdStrPut, stdStrGet); }
BENCHMARK(BM_PutString_VEKSysTSHashMapOfUnicodeStringToInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutString_StdUnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetString_VEKSysTSHashMapOfUnicodeStringToInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetString_StdUnorderedMap)->Unit(benchmark::kMillisecond);

// Put into a fresh map and its destruction, ours and std::unordered_map's in the same moments.
template <class M, class K, class Put>
void FillOnce(const std::vector<K>& keys, Put put) {
  M m;
  for (size_t i = 0; i < keys.size(); ++i) put(m, keys[i], static_cast<int>(i));
  benchmark::DoNotOptimize(m);
}
void BM_PutIntInTurns(benchmark::State& s) {
  bench_turns::RunInTurns(
      s, [] { FillOnce<Ours>(IntKeys(), oursPut); }, [] { FillOnce<Std>(IntKeys(), stdPut); });
}
void BM_PutStringInTurns(benchmark::State& s) {
  bench_turns::RunInTurns(
      s, [] { FillOnce<ByBytes>(OurStrings(), PutOurString<ByBytes>); },
      [] { FillOnce<StdStr>(StdStrings(), stdStrPut); });
}
BENCHMARK(BM_PutIntInTurns)->Name("BM_PutIntInTurns/veksys_std")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutStringInTurns)->Name("BM_PutStringInTurns/veksys_std")->Unit(benchmark::kMillisecond);

#if VEKSYS_HAVE_ABSL
using Absl = absl::flat_hash_map<int, int>;
using AbslStr = absl::flat_hash_map<std::u16string, int>;
void BM_PutInt_AbslFlatHashMap(benchmark::State& s) {
  PutKeys<Absl>(s, IntKeys(), [](Absl& m, int k, int v) { m[k] = v; });
}
void BM_GetInt_AbslFlatHashMap(benchmark::State& s) {
  GetKeys<Absl>(s, IntKeys(), [](Absl& m, int k, int v) { m[k] = v; }, [](const Absl& m, int k) { return m.find(k)->second; });
}
void BM_PutString_AbslFlatHashMap(benchmark::State& s) {
  PutKeys<AbslStr>(s, StdStrings(), [](AbslStr& m, const std::u16string& k, int v) { m[k] = v; });
}
void BM_GetString_AbslFlatHashMap(benchmark::State& s) {
  GetKeys<AbslStr>(
      s, StdStrings(), [](AbslStr& m, const std::u16string& k, int v) { m[k] = v; },
      [](const AbslStr& m, const std::u16string& k) { return m.find(k)->second; });
}
BENCHMARK(BM_PutInt_AbslFlatHashMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInt_AbslFlatHashMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutString_AbslFlatHashMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetString_AbslFlatHashMap)->Unit(benchmark::kMillisecond);
#endif

#if VEKSYS_HAVE_QT5
using Qt = QHash<int, int>;
using QtStr = QHash<QString, int>;
const std::vector<QString>& QtStrings() {
  static const std::vector<QString> keys = [] {
    std::vector<QString> k;
    for (int i = 0; i < kStrings; ++i) k.push_back(QString::fromStdString(Text(i)));
    return k;
  }();
  return keys;
}
void BM_PutInt_QHash(benchmark::State& s) {
  PutKeys<Qt>(s, IntKeys(), [](Qt& m, int k, int v) { m.insert(k, v); });
}
void BM_GetInt_QHash(benchmark::State& s) {
  GetKeys<Qt>(s, IntKeys(), [](Qt& m, int k, int v) { m.insert(k, v); }, [](const Qt& m, int k) { return m.value(k); });
}
void BM_PutString_QHash(benchmark::State& s) {
  PutKeys<QtStr>(s, QtStrings(), [](QtStr& m, const QString& k, int v) { m.insert(k, v); });
}
void BM_GetString_QHash(benchmark::State& s) {
  GetKeys<QtStr>(
      s, QtStrings(), [](QtStr& m, const QString& k, int v) { m.insert(k, v); },
      [](const QtStr& m, const QString& k) { return m.value(k); });
}
BENCHMARK(BM_PutInt_QHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInt_QHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutString_QHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetString_QHash)->Unit(benchmark::kMillisecond);

// Every key looked up once in a filled map, ours and QHash's in the same moments.
template <class M, class K, class Get>
void GetAll(const M& m, const std::vector<K>& keys, Get get) {
  long long sum = 0;
  for (const K& key : keys) sum += get(m, key);
  benchmark::DoNotOptimize(sum);
}
void BM_GetStringInTurns(benchmark::State& s) {
  ByBytes ours;
  for (size_t i = 0; i < OurStrings().size(); ++i) PutOurString(ours, OurStrings()[i], static_cast<int>(i));
  QtStr peer;
  for (size_t i = 0; i < QtStrings().size(); ++i) peer.insert(QtStrings()[i], static_cast<int>(i));
  bench_turns::RunInTurns(
      s, [&] { GetAll(ours, OurStrings(), GetOurString<ByBytes>); },
      [&] { GetAll(peer, QtStrings(), [](const QtStr& m, const QString& k) { return m.value(k); }); });
}
BENCHMARK(BM_GetStringInTurns)->Name("BM_GetStringInTurns/veksys_qhash")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
