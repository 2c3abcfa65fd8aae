// Code-page conversions of 1 MiB of text in 1252 and 932: QELSysCodePage against ICU's
// ucnv_toUChars/ucnv_fromUChars called directly and against glibc iconv, on the same inputs.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "veksys/codepage.h"

namespace {

// Times three converters, the library's own, ICU and iconv, in both directions between a code page
// and UTF-16. The benchmark argument indexes kPages and selects, through InputsFor, one text held
// in both encodings, so each converter gets the same input. Converters and output buffers are made
// before Measure runs its loop, which leaves only the conversion in the timing.
constexpr size_t kTextBytes = 1 << 20;

struct Page {
  const char* name;      // ours
  const char* icuName;
  const char* iconvName;
  std::u16string sample;  // repeated to fill the text
};

const Page kPages[] = {
    {"1252", "windows-1252", "CP1252", u"Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade \u20ac 12 \u2014 Stra\u00dfe. "},
    {"932", "windows-932", "CP932", u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 text \uff71\uff72 123 \u6f22\u5b57\u3002"},
};

struct Inputs {
  std::string bytes;       // about 1 MiB in the page
  std::u16string units;    // the same text in UTF-16
};

const Inputs& InputsFor(int page) {
  static Inputs inputs[2];
  Inputs& in = inputs[page];
  // The text is built on the first request for a page and kept, so later benchmarks reuse it; an
  // empty bytes marks a page not built yet.
  if (in.bytes.empty()) {
    const Page& p = kPages[page];
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(p.icuName, &status);
    // Two bytes per unit are enough for both pages, with one more for the terminator. The resize
    // then cuts the buffer to the length ICU reports.
    std::string piece(p.sample.size() * 2 + 1, '\0');
    piece.resize(size_t(ucnv_fromUChars(c, piece.data(), int32_t(piece.size()), p.sample.data(),
                                        int32_t(p.sample.size()), &status)));
    ucnv_close(c);
    // Only whole samples are added, so no two-byte character is cut and both forms stay the same
    // text. The 1252 sample is 40 bytes, which gives 26,214 copies and 1,048,560 bytes.
    while (in.bytes.size() + piece.size() <= kTextBytes) {
      in.bytes += piece;
      in.units += p.sample;
    }
  }
  return in;
}

// Times convert() over the page's text; throughput counts the bytes of its narrow form.
template <typename Convert>
void Measure(benchmark::State& state, const Inputs& in, Convert convert) {
  for (auto _ : state) benchmark::DoNotOptimize(convert());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.bytes.size()));
}

// Serves both directions, so length counts bytes even when the source is UTF-16. The buffer adds
// up the room for either result: two bytes per unit, and the narrow text.
void IconvConvert(benchmark::State& state, const Inputs& in, const char* to, const char* from, const char* source,
                  size_t length) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.units.size() * 2 + in.bytes.size() * 2 + 2);
  Measure(state, in, [&] {
    // iconv moves the pointers and lowers the counts as it goes, so they are set afresh for each
    // iteration.
    char* src = const_cast<char*>(source);
    size_t srcLeft = length;
    char* dst = out.data();
    size_t dstLeft = out.size();
    // A call without buffers puts the descriptor back into its initial state before the text is
    // converted again.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  });
  iconv_close(cd);
}

// Units the page cannot express become a question mark instead of the converter's default
// substitute. The caller closes the converter.
UConverter* OpenIcu(const Page& page) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* c = ucnv_open(page.icuName, &status);
  ucnv_setSubstChars(c, "?", 1, &status);
  return c;
}

void Ours_ToUTF16(benchmark::State& state) {
  const Inputs& in = InputsFor(int(state.range(0)));
  const QELSysCodePage cp(kPages[state.range(0)].name);
  // A character of these pages never yields more UTF-16 units than it has bytes, so one unit per
  // byte is enough.
  std::vector<unsigned short> out(in.bytes.size() + 1);
  Measure(state, in, [&] {
    int produced = 0;
    cp.ConvertMBCSToUTF16(in.bytes.data(), int(in.bytes.size()), out.data(), &produced);
    return produced;
  });
}

void Icu_ToUTF16(benchmark::State& state) {
  const Inputs& in = InputsFor(int(state.range(0)));
  UConverter* c = OpenIcu(kPages[state.range(0)]);
  std::vector<UChar> out(in.bytes.size() + 1);
  Measure(state, in, [&] {
    // ICU calls return at once if status already holds a failure, so each iteration starts with a
    // clean one.
    UErrorCode status = U_ZERO_ERROR;
    return ucnv_toUChars(c, out.data(), int32_t(out.size()), in.bytes.data(), int32_t(in.bytes.size()), &status);
  });
  ucnv_close(c);
}

void Iconv_ToUTF16(benchmark::State& state) {
  const Inputs& in = InputsFor(int(state.range(0)));
  // Naming the byte order keeps iconv from writing a byte order mark into the output.
  IconvConvert(state, in, "UTF-16LE", kPages[state.range(0)].iconvName, in.bytes.data(), in.bytes.size());
}

void Ours_FromUTF16(benchmark::State& state) {
  const Inputs& in = InputsFor(int(state.range(0)));
  const QELSysCodePage cp(kPages[state.range(0)].name);
  // In the worst case a unit becomes two bytes, as the kanji do in 932.
  std::vector<char> out(in.units.size() * 2 + 1);
  const auto* units = reinterpret_cast<const unsigned short*>(in.units.data());
  Measure(state, in, [&] {
    int produced = 0;
    cp.ConvertUTF16ToMBCS(units, int(in.units.size()), out.data(), &produced);
    return produced;
  });
}

void Icu_FromUTF16(benchmark::State& state) {
  const Inputs& in = InputsFor(int(state.range(0)));
  UConverter* c = OpenIcu(kPages[state.range(0)]);
  std::vector<char> out(in.units.size() * 2 + 1);
  Measure(state, in, [&] {
    UErrorCode status = U_ZERO_ERROR;
    return ucnv_fromUChars(c, out.data(), int32_t(out.size()), in.units.data(), int32_t(in.units.size()), &status);
  });
  ucnv_close(c);
}

void Iconv_FromUTF16(benchmark::State& state) {
  const Inputs& in = InputsFor(int(state.range(0)));
  IconvConvert(state, in, kPages[state.range(0)].iconvName, "UTF-16LE",
               reinterpret_cast<const char*>(in.units.data()), in.units.size() * 2);
}

// Argument 0 is 1252, 1 is 932.
BENCHMARK(Ours_ToUTF16)->Arg(0)->Arg(1);
BENCHMARK(Icu_ToUTF16)->Arg(0)->Arg(1);
BENCHMARK(Iconv_ToUTF16)->Arg(0)->Arg(1);
BENCHMARK(Ours_FromUTF16)->Arg(0)->Arg(1);
BENCHMARK(Icu_FromUTF16)->Arg(0)->Arg(1);
BENCHMARK(Iconv_FromUTF16)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
