// Strings and text conversions against QString, std::u16string and ICU; sections live in
// strings_bench_*.cpp so that one run prints every ratio.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
