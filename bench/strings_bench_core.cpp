// VEKUnicodeString core operations against QString and std::u16string on the same texts: copy,
// assignment, appending short pieces, comparison and the hash of a 32-unit text.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include <veksys/ucalgorithm.h>
#include <veksys/unicodestring.h>

#include "bench/in_turns.h"

#if VEKSYS_HAVE_QT5
#include <QHash>
#include <QString>
#endif

namespace {

constexpr const char16_t* kText32 = u"0123456789abcdefghijklmnopqrstuv";
constexpr const char16_t* kOther32 = u"0123456789abcdefghijklmnopqrstuw";
constexpr const char16_t* kAnother = u"another text of some thirty units";
constexpr const char16_t* kPiece = u"abcd";
constexpr int kPieces = 64;

// Each peer built from the same UTF-16 text. VEK: narrow when the text is ASCII (as a
// const char* literal builds it), Wide: the UTF-16 main representation.
struct Vek {
  using String = VEKUnicodeString;
  static String Make(const char16_t* text) {
    std::string narrow;
    for (const char16_t* p = text; *p != 0; ++p) narrow += static_cast<char>(*p);
    return String(narrow.c_str());
  }
};
struct VekWide {
  using String = VEKUnicodeString;
  static String Make(const char16_t* text) {
    String s;
    for (const char16_t* p = text; *p != 0; ++p) s += VEKUnicodeChar::BuildFromUCChar32(*p);
    return s;
  }
};
struct U16 {
  using String = std::u16string;
  static String Make(const char16_t* text) { return String(text); }
};
#if VEKSYS_HAVE_QT5
struct Qt {
  using String = QString;
  static String Make(const char16_t* text) { return QString::fromUtf16(text); }
};
#endif

// Empties a string and keeps its block: an owned narrow block is rewritten in place by text
// assignment, QString keeps reserved room on truncate, std::u16string on clear.
void EmptyKeepingRoom(VEKUnicodeString& s) { s = ""; }
void EmptyKeepingRoom(std::u16string& s) { s.clear(); }
#if VEKSYS_HAVE_QT5
void EmptyKeepingRoom(QString& s) {
  s.reserve(4 * kPieces);
  s.truncate(0);
}
#endif

template <class P>
void BM_Copy(benchmark::State& state) {
  const typename P::String s = P::Make(kText32);
  for (auto _ : state) {
    typename P::String copy(s);
    benchmark::DoNotOptimize(copy);
  }
}

// Assignment between live strings, alternating sources.
template <class P>
void BM_Assign(benchmark::State& state) {
  const typename P::String a = P::Make(kText32);
  const typename P::String b = P::Make(kAnother);
  typename P::String target;
  for (auto _ : state) {
    target = a;
    benchmark::DoNotOptimize(target);
    target = b;
    benchmark::DoNotOptimize(target);
  }
}

// 64 short pieces appended to a new string.
template <class P>
void BM_Append(benchmark::State& state) {
  const typename P::String piece = P::Make(kPiece);
  for (auto _ : state) {
    typename P::String s;
    for (int i = 0; i < kPieces; ++i) s += piece;
    benchmark::DoNotOptimize(s);
  }
}

// BM_Append 1,000 times, ours and a peer's in the same moments.
template <class P>
void AppendRuns(const typename P::String& piece) {
  for (int run = 0; run < 1000; ++run) {
    typename P::String s;
    for (int i = 0; i < kPieces; ++i) s += piece;
    benchmark::DoNotOptimize(s);
  }
}
template <class Peer>
void BM_AppendInTurns(benchmark::State& state) {
  const Vek::String ours = Vek::Make(kPiece);
  const typename Peer::String theirs = Peer::Make(kPiece);
  bench_turns::RunInTurns(state, [&] { AppendRuns<Vek>(ours); }, [&] { AppendRuns<Peer>(theirs); });
}

// The same appends into a string that already has room: only the in-place path runs.
template <class P>
void BM_AppendWithRoom(benchmark::State& state) {
  const typename P::String piece = P::Make(kPiece);
  typename P::String s;
  for (int i = 0; i < kPieces; ++i) s += piece;
  for (auto _ : state) {
    EmptyKeepingRoom(s);
    for (int i = 0; i < kPieces; ++i) s += piece;
    benchmark::DoNotOptimize(s);
  }
}

// Two 32-unit texts that differ in the last unit.
template <class P>
void BM_Equal(benchmark::State& state) {
  const typename P::String a = P::Make(kText32);
  const typename P::String b = P::Make(kOther32);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}

template <class P>
void BM_Less(benchmark::State& state) {
  const typename P::String a = P::Make(kText32);
  const typename P::String b = P::Make(kOther32);
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}

// BM_Less 200,000 times over wide texts, ours and a peer's in the same moments. Argument 0-3
// picks one pair: differing in the last of 32 units, in the fifth of 5, in length only (31 and 32
// units), equal texts in separate blocks; 4 takes the four in turn.
template <class P>
struct LessPairs {
  typename P::String a[4], b[4];
  int first, end;
  explicit LessPairs(int pick) : first(pick < 4 ? pick : 0), end(pick < 4 ? pick + 1 : 4) {
    const char16_t* left[4] = {kText32, u"0123x", kText32, kText32};
    const char16_t* right[4] = {kOther32, u"0123y", u"0123456789abcdefghijklmnopqrstu", kText32};
    for (int i = 0; i < 4; ++i) {
      a[i] = P::Make(left[i]);
      b[i] = P::Make(right[i]);
    }
  }
  void Run() const {
    const int rounds = 100000 / (end - first);
    for (int run = 0; run < rounds; ++run) {
      for (int i = first; i < end; ++i) {
        benchmark::DoNotOptimize(a[i] < b[i]);
        benchmark::DoNotOptimize(b[i] < a[i]);
      }
    }
  }
};
template <class Peer>
void BM_LessInTurns(benchmark::State& state) {
  const LessPairs<VekWide> ours(int(state.range(0)));
  const LessPairs<Peer> theirs(int(state.range(0)));
  bench_turns::RunInTurns(state, [&] { ours.Run(); }, [&] { theirs.Run(); });
}

template <class P>
unsigned long long HashOf(const typename P::String& s) {
  if constexpr (std::is_same_v<typename P::String, VEKUnicodeString>) {
    return s.ComputeHashKey();  // cached in the block after the first call
#if VEKSYS_HAVE_QT5
  } else if constexpr (std::is_same_v<typename P::String, QString>) {
    return qHash(s);
#endif
  } else {
    return std::hash<typename P::String>{}(s);
  }
}

template <class P>
void BM_Hash32(benchmark::State& state) {
  const typename P::String s = P::Make(kText32);
  for (auto _ : state) benchmark::DoNotOptimize(HashOf<P>(s));
}

// The block's hash computed afresh, as on the first request.
void BM_Hash32_VekUncached(benchmark::State& state) {
  const std::u16string units(kText32);
  for (auto _ : state)
    benchmark::DoNotOptimize(QELSysUCAlgorithm::HashV3FromUCS2(units.data(), units.size(), 0) & 0x7FFFFFFFu);
}
BENCHMARK(BM_Hash32_VekUncached);

#define VEK_CORE_BENCH(peer)              \
  BENCHMARK_TEMPLATE(BM_Copy, peer);      \
  BENCHMARK_TEMPLATE(BM_Assign, peer);    \
  BENCHMARK_TEMPLATE(BM_Append, peer);    \
  BENCHMARK_TEMPLATE(BM_Equal, peer);     \
  BENCHMARK_TEMPLATE(BM_Less, peer);      \
  BENCHMARK_TEMPLATE(BM_Hash32, peer)

VEK_CORE_BENCH(Vek);
BENCHMARK_TEMPLATE(BM_AppendInTurns, U16)->Name("BM_AppendInTurns/veksys_u16string");
#if VEKSYS_HAVE_QT5
BENCHMARK_TEMPLATE(BM_AppendInTurns, Qt)->Name("BM_AppendInTurns/veksys_qt");
#endif
BENCHMARK_TEMPLATE(BM_LessInTurns, U16)->Name("BM_LessInTurns/veksys_wide_u16string")->DenseRange(0, 4);
#if VEKSYS_HAVE_QT5
BENCHMARK_TEMPLATE(BM_LessInTurns, Qt)->Name("BM_LessInTurns/veksys_wide_qt")->DenseRange(0, 4);
#endif
BENCHMARK_TEMPLATE(BM_AppendWithRoom, Vek);
BENCHMARK_TEMPLATE(BM_AppendWithRoom, U16);
#if VEKSYS_HAVE_QT5
BENCHMARK_TEMPLATE(BM_AppendWithRoom, Qt);
#endif
VEK_CORE_BENCH(VekWide);
VEK_CORE_BENCH(U16);
#if VEKSYS_HAVE_QT5
VEK_CORE_BENCH(Qt);
#endif

}  // namespace
