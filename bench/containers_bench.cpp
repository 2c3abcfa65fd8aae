// The vector families against std::vector and QVector on the same inputs: PutBack and indexed
// Get (and unchecked pT) of 1e6 ints, and PutBack of 1e5 short strings, in one run.
#include <benchmark/benchmark.h>
#include <veksys/unicodestring.h>
#include <veksys/vectors.h>

#include <string>
#include <vector>

#if VEKSYS_HAVE_QT5
#include <QString>
#include <QVector>
#endif

namespace {

constexpr int kInts = 1000000;
constexpr int kStrings = 100000;

// Appends kInts ints to a fresh container; Append is the container's append.
template <class C, class Append>
void PutBackInts(benchmark::State& state, Append append) {
  for (auto _ : state) {
    C c;
    for (int i = 0; i < kInts; ++i) append(c, i);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * kInts);
}

// Sums kInts ints read by index; Read is the container's indexed read.
template <class C, class Append, class Read>
void GetInts(benchmark::State& state, Append append, Read read) {
  C c;
  for (int i = 0; i < kInts; ++i) append(c, i);
  for (auto _ : state) {
    long long sum = 0;
    for (int i = 0; i < kInts; ++i) sum += read(c, i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kInts);
}

// Appends copies of kStrings short strings, made beforehand, to a fresh container.
template <class C, class S, class Append>
void PutBackStrings(benchmark::State& state, Append append) {
  std::vector<S> texts;
  texts.reserve(kStrings);
  for (int i = 0; i < kStrings; ++i) texts.emplace_back(S(("item " + std::to_string(i)).c_str()));
  for (auto _ : state) {
    C c;
    for (const S& s : texts) append(c, s);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

void BM_PutBackInt_VEKSysTSVectorOfInt(benchmark::State& state) {
  PutBackInts<VEKSysTSVectorOfInt>(state, [](VEKSysTSVectorOfInt& v, int i) { v.PutBack(i); });
}
void BM_PutBackInt_StdVector(benchmark::State& state) {
  PutBackInts<std::vector<int>>(state, [](std::vector<int>& v, int i) { v.push_back(i); });
}

void BM_GetInt_VEKSysTSVectorOfInt(benchmark::State& state) {
  GetInts<VEKSysTSVectorOfInt>(
      state, [](VEKSysTSVectorOfInt& v, int i) { v.PutBack(i); },
      [](const VEKSysTSVectorOfInt& v, int i) {
        int out = 0;
        v.Get(i, out);
        return out;
      });
}
// The unchecked read, for comparison: the index check of Get is what keeps its loop scalar.
void BM_PTInt_VEKSysTSVectorOfInt(benchmark::State& state) {
  GetInts<VEKSysTSVectorOfInt>(
      state, [](VEKSysTSVectorOfInt& v, int i) { v.PutBack(i); },
      [](const VEKSysTSVectorOfInt& v, int i) { return *v.pT(i); });
}
void BM_GetInt_StdVector(benchmark::State& state) {
  GetInts<std::vector<int>>(
      state, [](std::vector<int>& v, int i) { v.push_back(i); }, [](const std::vector<int>& v, int i) { return v[i]; });
}

void BM_PutBackString_QELVectorOfUnicodeString(benchmark::State& state) {
  PutBackStrings<QELVectorOfUnicodeString, VEKUnicodeString>(
      state, [](QELVectorOfUnicodeString& v, const VEKUnicodeString& s) { v.PutBack(s); });
}
void BM_PutBackString_StdVector(benchmark::State& state) {
  PutBackStrings<std::vector<std::string>, std::string>(
      state, [](std::vector<std::string>& v, const std::string& s) { v.push_back(s); });
}

BENCHMARK(BM_PutBackInt_VEKSysTSVectorOfInt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutBackInt_StdVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetInt_VEKSysTSVectorOfInt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PTInt_VEKSysTSVectorOfInt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetInt_StdVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutBackString_QELVectorOfUnicodeString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutBackString_StdVector)->Unit(benchmark::kMicrosecond);

#if VEKSYS_HAVE_QT5
void BM_PutBackInt_QVector(benchmark::State& state) {
  PutBackInts<QVector<int>>(state, [](QVector<int>& v, int i) { v.append(i); });
}
void BM_GetInt_QVector(benchmark::State& state) {
  GetInts<QVector<int>>(
      state, [](QVector<int>& v, int i) { v.append(i); }, [](const QVector<int>& v, int i) { return v.at(i); });
}
void BM_PutBackString_QVector(benchmark::State& state) {
  PutBackStrings<QVector<QString>, QString>(state, [](QVector<QString>& v, const QString& s) { v.append(s); });
}
BENCHMARK(BM_PutBackInt_QVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetInt_QVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutBackString_QVector)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
