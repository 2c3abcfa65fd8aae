// The LZ4 entry points against liblz4 called directly, both ways on 1 MiB of text-like bytes:
// QELSysLz4Compress against LZ4_compress_default, QELSysLz4Uncompress against LZ4_decompress_fast,
// and the bounded decode against LZ4_decompress_safe. One run gives the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#define LZ4_DISABLE_DEPRECATE_WARNINGS
#include <lz4.h>

#include <veksys/lz4.h>

#include "codecs/compress/lz4_block.h"

namespace {

// The size of the plain data in bytes, used as the input size when compressing and the output size
// when decoding.
constexpr int kSize = 1 << 20;

// A fixed seed makes the same bytes in each run. In the first round x becomes 3554416254: bits 16
// to 18 give 4, which picks the backslash, and bits 8 to 11 give 6, so no extra byte follows.
const std::vector<char>& Source() {
  static const std::vector<char> source = [] {
    static const char* kWords[] = {"bundle ", "resource ", "index ", "path ", "\\", "/", "0x7E ", "entry "};
    std::vector<char> out;
    uint32_t x = 12345;
    while (out.size() < kSize) {
      x = x * 1103515245u + 12345u;
      const char* w = kWords[(x >> 16) & 7];
      out.insert(out.end(), w, w + std::strlen(w));
      // When those four bits are zero, one byte from the top of x breaks up the run of words.
      if ((x >> 8 & 15) == 0) out.push_back(static_cast<char>(x >> 24));
    }
    // The last word can overshoot the target, so the surplus is cut off.
    out.resize(kSize);
    return out;
  }();
  return source;
}

// liblz4 makes the one block that all the decoders read, so they do equal work. The buffer starts
// at the worst-case size and shrinks to the length returned.
const std::vector<char>& Block() {
  static const std::vector<char> block = [] {
    std::vector<char> b(LZ4_compressBound(kSize));
    b.resize(LZ4_compress_default(Source().data(), b.data(), kSize, static_cast<int>(b.size())));
    return b;
  }();
  return block;
}

// The call is given no output capacity, so the buffer is sized for the worst case.
void BM_Lz4Compress_Veksys(benchmark::State& state) {
  std::vector<char> out(LZ4_compressBound(kSize));
  for (auto _ : state) benchmark::DoNotOptimize(QELSysLz4Compress(Source().data(), out.data(), kSize));
  // Rates count plain bytes, not compressed ones, here and in the decoders.
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Lz4Compress_Liblz4(benchmark::State& state) {
  std::vector<char> out(LZ4_compressBound(kSize));
  for (auto _ : state)
    benchmark::DoNotOptimize(LZ4_compress_default(Source().data(), out.data(), kSize, static_cast<int>(out.size())));
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Lz4Uncompress_Veksys(benchmark::State& state) {
  std::vector<char> out(kSize);
  for (auto _ : state) benchmark::DoNotOptimize(QELSysLz4Uncompress(Block().data(), out.data(), kSize));
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Lz4Uncompress_Liblz4Fast(benchmark::State& state) {
  std::vector<char> out(kSize);
  // The size passed is that of the decoded data; the block's own length is not given, so the block
  // must be valid and decode to exactly kSize bytes.
  for (auto _ : state) benchmark::DoNotOptimize(LZ4_decompress_fast(Block().data(), out.data(), kSize));
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Lz4DecodeBlock_Veksys(benchmark::State& state) {
  std::vector<char> out(kSize);
  const int n = static_cast<int>(Block().size());
  // Takes the block's length before the output pointer, while LZ4_decompress_safe below takes it
  // after.
  for (auto _ : state) benchmark::DoNotOptimize(vek::codecs::Lz4DecodeBlock(Block().data(), n, out.data(), kSize));
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Lz4DecodeBlock_Liblz4Safe(benchmark::State& state) {
  std::vector<char> out(kSize);
  const int n = static_cast<int>(Block().size());
  for (auto _ : state) benchmark::DoNotOptimize(LZ4_decompress_safe(Block().data(), out.data(), n, kSize));
  state.SetBytesProcessed(state.iterations() * kSize);
}

}  // namespace

BENCHMARK(BM_Lz4Compress_Veksys);
BENCHMARK(BM_Lz4Compress_Liblz4);
BENCHMARK(BM_Lz4Uncompress_Veksys);
BENCHMARK(BM_Lz4Uncompress_Liblz4Fast);
BENCHMARK(BM_Lz4DecodeBlock_Veksys);
BENCHMARK(BM_Lz4DecodeBlock_Liblz4Safe);

BENCHMARK_MAIN();
