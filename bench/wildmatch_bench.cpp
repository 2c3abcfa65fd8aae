// VEKUnicodeString::WildMatch on a 10,000-unit text with patterns of 1, 5 and 30 wildcards, each
// once where the match succeeds and once where it fails only at the last unit.
#include <benchmark/benchmark.h>

#include <veksys/unicodestring.h>

#include <string>

namespace {

// "ab...ab" repeated to 10,000 units, ending in 'c'.
VEKUnicodeString Text() {
  std::string text;
  while (text.size() < 9999) text += text.size() % 2 == 0 ? 'a' : 'b';
  text += 'c';
  return VEKUnicodeString(text.c_str());
}

// stars wildcards, each followed by "ab"; the last is followed by the given end.
VEKUnicodeString Pattern(int stars, const char* end) {
  std::string pattern;
  for (int k = 0; k < stars - 1; ++k) pattern += "*ab";
  pattern += '*';
  pattern += end;
  return VEKUnicodeString(pattern.c_str());
}

void BM_WildMatch(benchmark::State& state, bool matches) {
  const VEKUnicodeString text = Text();
  const VEKUnicodeString pattern = Pattern(int(state.range(0)), matches ? "c" : "d");
  const VEKUnicodeChar star('*');
  const VEKUnicodeChar quote('\'');
  for (auto _ : state) {
    const unsigned char result = text.WildMatch(pattern, star, quote);
    if (result != (matches ? 1 : 0)) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(matches ? "match" : "no match");
}

void BM_WildMatchSucceeds(benchmark::State& state) { BM_WildMatch(state, true); }
void BM_WildMatchFails(benchmark::State& state) { BM_WildMatch(state, false); }

BENCHMARK(BM_WildMatchSucceeds)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WildMatchFails)->Arg(1)->Arg(5)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
