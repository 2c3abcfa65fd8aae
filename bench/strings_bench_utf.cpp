// UTF-8 <-> UTF-16 conversion of our algorithms against ICU and QString, on ASCII and on mixed Latin and
// CJK text of 1 KiB and 1 MiB.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "veksys/ucalgorithm.h"

#if VEKSYS_HAVE_QT5
#include <QByteArray>
#include <QString>
#endif

namespace {

namespace uc = QELSysUCAlgorithm;

// The values serve twice: as the first benchmark argument, shown as "mixed", and as the row index
// of the cache in GetTexts, so they must stay 0 and 1.
enum TextKind { kAscii = 0, kMixed = 1 };

// Deterministic text of about `size` bytes, cut at a character boundary.
std::string MakeUtf8(int kind, size_t size) {
  static const char* const kAsciiWords[] = {"status ", "report ", "of the ", "system, ", "line 42\n"};
  // The last literal is split because a hex escape takes every hex digit that follows: "\xBCbe"
  // would be read as one escape.
  static const char* const kMixedWords[] = {"caf\xC3\xA9 ", "\xE4\xB8\xAD\xE6\x96\x87 ", "na\xC3\xAFve ",
                                            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "text ", "\xC3\xBC" "ber "};
  std::string text;
  // Whole words are appended, so the text usually overshoots `size` and the loop below trims it.
  for (size_t i = 0; text.size() < size; ++i) {
    // 7 leaves 1 modulo 6, so the mixed words come in their listed order, 40 bytes a cycle.
    text += kind == kAscii ? kAsciiWords[i % 5] : kMixedWords[(i * 7) % 6];
  }
  // Each pass drops a byte, then any continuation bytes left at the end and their lead byte. Mixed
  // text for 1024 grows to 1029 bytes, is cut to 1026 and then to 1023; ASCII text ends at exactly
  // `size`. A complete multi-byte character just before a removed ASCII one goes too, which still
  // leaves a character boundary.
  while (text.size() > size) {
    text.pop_back();
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0u) == 0x80u) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0u) text.pop_back();
  }
  return text;
}

// One text in both encodings, so that both directions convert the same characters.
struct Texts {
  std::string utf8;
  std::vector<unsigned short> utf16;
};

// Builds each text on first use and returns a reference that stays valid, as the cache is static.
// The slot depends only on whether `size` exceeds 1024, so just one size on each side of that
// limit can be used: a second large size would get the text of the first.
const Texts& GetTexts(int kind, size_t size) {
  static Texts cache[2][2];
  Texts& t = cache[kind][size > 1024 ? 1 : 0];
  if (t.utf8.empty()) {
    t.utf8 = MakeUtf8(kind, size);
    // A UTF-8 byte never yields more than one UTF-16 unit, so the byte count is room enough; the
    // returned end pointer then gives the real length.
    t.utf16.resize(t.utf8.size());
    t.utf16.resize(uc::unchecked::utf8to16(t.utf8.data(), t.utf8.data() + t.utf8.size(), t.utf16.data()) -
                   t.utf16.data());
  }
  return t;
}

// Both directions count the UTF-8 bytes, which keeps their rates comparable.
void ReportBytes(benchmark::State& state, const Texts& t) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.utf8.size()));
}

void BM_Utf8To16_Ours(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  // Allocated once outside the loop, so the timing covers the conversion alone.
  std::vector<unsigned short> out(t.utf8.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(uc::unchecked::utf8to16(t.utf8.data(), t.utf8.data() + t.utf8.size(), out.data()));
    // Makes the compiler treat the written units as observed, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  ReportBytes(state, t);
}

void BM_Utf8To16_OursCounted(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::vector<unsigned short> out(t.utf8.size() + 1);
  for (auto _ : state) {
    // Set anew in each pass, so nothing the call may do to its arguments carries over to the next.
    const char* source = t.utf8.data();
    int count = static_cast<int>(t.utf8.size());
    benchmark::DoNotOptimize(uc::ConvertUTF8ToUTF16(source, count, out.data(), static_cast<unsigned int>(out.size())));
    benchmark::ClobberMemory();
  }
  ReportBytes(state, t);
}

void BM_Utf8To16_ICU(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::vector<UChar> out(t.utf8.size() + 1);
  for (auto _ : state) {
    int32_t length = 0;
    // ICU functions return at once when the status already holds a failure, so it is reset for
    // each call.
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, t.utf8.data(),
                                           static_cast<int32_t>(t.utf8.size()), &status));
    benchmark::ClobberMemory();
  }
  ReportBytes(state, t);
}

void BM_Utf16To8_Ours(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  // The call is given no capacity; the text came from t.utf8, so converting it back needs that
  // many bytes.
  std::vector<char> out(t.utf8.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(uc::unchecked::utf16to8(t.utf16.data(), t.utf16.data() + t.utf16.size(), out.data()));
    benchmark::ClobberMemory();
  }
  ReportBytes(state, t);
}

void BM_Utf16To8_OursCounted(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  // A single unit takes at most 3 bytes in UTF-8, and a surrogate pair 4 for its two units, so
  // this bound holds for any text.
  std::vector<char> out(t.utf16.size() * 3 + 4);
  for (auto _ : state) {
    const unsigned short* source = t.utf16.data();
    int count = static_cast<int>(t.utf16.size());
    benchmark::DoNotOptimize(uc::ConvertUTF16ToUTF8(source, count, out.data(), static_cast<unsigned int>(out.size())));
    benchmark::ClobberMemory();
  }
  ReportBytes(state, t);
}

void BM_Utf16To8_ICU(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::vector<char> out(t.utf8.size() + 1);
  const auto* units = reinterpret_cast<const UChar*>(t.utf16.data());
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units,
                                         static_cast<int32_t>(t.utf16.size()), &status));
    benchmark::ClobberMemory();
  }
  ReportBytes(state, t);
}

// The text hash of a UTF-8 block (the units of its UTF-16 view), against ICU's decoding followed by the
// hash of the units it writes.
void BM_HashFromUtf8_Ours(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(uc::HashV3FromUTF8(t.utf8.data(), t.utf8.size(), 0));
  ReportBytes(state, t);
}

void BM_HashFromUtf8_ICU(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::vector<UChar> out(t.utf8.size() + 1);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, t.utf8.data(),
                  static_cast<int32_t>(t.utf8.size()), &status);
    // Only the `length` units written are hashed, since `out` is larger than the text.
    benchmark::DoNotOptimize(uc::HashV3FromUCS2(reinterpret_cast<const char16_t*>(out.data()), size_t(length), 0));
  }
  ReportBytes(state, t);
}

#if VEKSYS_HAVE_QT5
void BM_Utf8To16_Qt(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    // The string is created and destroyed in each pass, so its allocation is timed, unlike in the
    // runs that reuse a buffer.
    QString s = QString::fromUtf8(t.utf8.data(), static_cast<int>(t.utf8.size()));
    benchmark::DoNotOptimize(s.constData());
  }
  ReportBytes(state, t);
}

void BM_Utf16To8_Qt(benchmark::State& state) {
  const Texts& t = GetTexts(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  // Built before the loop, leaving toUtf8 and its new byte array as the timed work.
  const QString s(reinterpret_cast<const QChar*>(t.utf16.data()), static_cast<int>(t.utf16.size()));
  for (auto _ : state) {
    QByteArray bytes = s.toUtf8();
    benchmark::DoNotOptimize(bytes.constData());
  }
  ReportBytes(state, t);
}
#endif

// Gives each benchmark four runs, both kinds at 1024 and 1048576 bytes. The order of the arguments
// must match range(0) and range(1) in the benchmarks.
void TextArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mixed", "bytes"});
  for (int kind : {kAscii, kMixed}) {
    for (int64_t size : {int64_t{1} << 10, int64_t{1} << 20}) b->Args({kind, size});
  }
}

}  // namespace

BENCHMARK(BM_Utf8To16_Ours)->Apply(TextArgs);
BENCHMARK(BM_Utf8To16_OursCounted)->Apply(TextArgs);
BENCHMARK(BM_Utf8To16_ICU)->Apply(TextArgs);
BENCHMARK(BM_Utf16To8_Ours)->Apply(TextArgs);
BENCHMARK(BM_Utf16To8_OursCounted)->Apply(TextArgs);
BENCHMARK(BM_Utf16To8_ICU)->Apply(TextArgs);
BENCHMARK(BM_HashFromUtf8_Ours)->Apply(TextArgs);
BENCHMARK(BM_HashFromUtf8_ICU)->Apply(TextArgs);
#if VEKSYS_HAVE_QT5
BENCHMARK(BM_Utf8To16_Qt)->Apply(TextArgs);
BENCHMARK(BM_Utf16To8_Qt)->Apply(TextArgs);
#endif
