// The deflate services against zlib called directly, timed in turns (bench/in_turns.h):
// VEKSysCompress2 / VEKSysUncompress of 1 MiB against compress2 / uncompress, the inflater in
// 64 KiB input pieces against inflate, and QELSysCompressFile of 16 MiB against a gzwrite loop.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <veksys/compress.h>

#include "bench/in_turns.h"

namespace {

// Times the library's deflate services against the same work done with plain zlib calls, on text
// generated here from a fixed seed so that each run sees the same bytes. The one-shot benchmarks
// hand over whole buffers, the inflater benchmark feeds its input piece by piece, and the file
// benchmark goes through the disk. Level 6 is used on both sides throughout, and a failed call in
// a timed part aborts the process.
std::vector<unsigned char> Text(size_t size) {
  static const char* kWords[] = {"bundle ", "resource ", "index ", "path ", "\\", "/", "0x7E ", "entry "};
  std::vector<unsigned char> out;
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 18 choose the word. The first x is 0xD3DC167E, which picks index 4, the
    // backslash.
    const char* w = kWords[(x >> 16) & 7];
    out.insert(out.end(), w, w + std::strlen(w));
    // When bits 8 to 11 are all zero, about once in sixteen words, a byte from the top of x goes
    // in as well, so the text is not made of the words alone.
    if ((x >> 8 & 15) == 0) out.push_back(static_cast<unsigned char>(x >> 24));
  }
  out.resize(size);
  return out;
}

constexpr size_t kMiB = 1 << 20;

void BM_Compress2VsZlib(benchmark::State& state) {
  const auto source = Text(kMiB);
  // compressBound gives zlib's worst case, so the output fits even if the text does not shrink.
  std::vector<unsigned char> out(compressBound(kMiB));
  bench_turns::RunInTurns(
      state,
      [&] {
        size_t n = out.size();
        if (VEKSysCompress2(source.data(), kMiB, 6, out.data(), &n) != S_OK) std::abort();
      },
      [&] {
        // zlib takes the capacity in n and overwrites it with the length produced, so n is set
        // again for each call.
        uLongf n = out.size();
        if (compress2(out.data(), &n, source.data(), kMiB, 6) != Z_OK) std::abort();
      });
}

void BM_UncompressVsZlib(benchmark::State& state) {
  const auto source = Text(kMiB);
  std::vector<unsigned char> packed(compressBound(kMiB));
  uLongf packedLen = packed.size();
  // Packed once by zlib before the timing, so both sides unpack the same stream.
  compress2(packed.data(), &packedLen, source.data(), kMiB, 6);
  std::vector<unsigned char> out(kMiB);
  bench_turns::RunInTurns(
      state,
      [&] {
        size_t n = out.size();
        if (VEKSysUncompress(packed.data(), static_cast<unsigned>(packedLen), out.data(), &n) != S_OK) std::abort();
      },
      [&] {
        uLongf n = out.size();
        if (uncompress(out.data(), &n, packed.data(), packedLen) != Z_OK) std::abort();
      });
}

void BM_InflaterVsInflate(benchmark::State& state) {
  const auto source = Text(16 * kMiB);
  std::vector<unsigned char> packed(compressBound(source.size()));
  uLongf packedLen = packed.size();
  compress2(packed.data(), &packedLen, source.data(), source.size(), 6);
  constexpr int kPiece = 65536;
  std::vector<unsigned char> out(kPiece);
  bench_turns::RunInTurns(
      state,
      [&] {
        VEKSysInflater inf;
        inf.Init(0);
        size_t fed = 0;
        // Input is handed over only when the last piece is used up, while out is overwritten in
        // each round, so 16 MiB pass through 64 KiB of output buffer. The last piece is whatever
        // remains, and fed marks where the next one starts.
        while (!inf.Finished()) {
          if (inf.NeedsInput()) {
            const size_t n = std::min<size_t>(kPiece, packedLen - fed);
            inf.SetInput(packed.data(), static_cast<int>(fed), static_cast<int>(n));
            fed += n;
          }
          int produced = 0;
          if (inf.Inflate(out.data(), 0, kPiece, produced) != S_OK) std::abort();
          benchmark::DoNotOptimize(produced);
        }
      },
      [&] {
        // Zeroing the struct also selects zlib's default allocators, which inflateInit reads from
        // it.
        z_stream s{};
        inflateInit(&s);
        size_t fed = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
          if (s.avail_in == 0) {
            const size_t n = std::min<size_t>(kPiece, packedLen - fed);
            s.next_in = packed.data() + fed;
            s.avail_in = static_cast<uInt>(n);
            fed += n;
          }
          s.next_out = out.data();
          s.avail_out = kPiece;
          rc = inflate(&s, Z_PARTIAL_FLUSH);
          // Z_BUF_ERROR, which zlib returns when it can make no progress, aborts too, so a stream
          // that ends early cannot keep the loop running.
          if (rc != Z_OK && rc != Z_STREAM_END) std::abort();
        }
        inflateEnd(&s);
      });
}

// /tmp is the disk here. Ours syncs the file and the directory (the replacing write); the peer
// writes plainly, so the ratio includes that durability.
void BM_CompressFileVsGzwrite(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vekgzbench" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "data.bin";
  const auto source = Text(16 * kMiB);
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // first read.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(source.data()), source.size());
  const std::u16string wide = file.u16string();
  const std::string peerOut = (dir / "peer.gz").string();
  bench_turns::RunInTurns(
      state,
      [&] {
        if (QELSysCompressFileEx(wide.c_str(), 6, 1, ".gz") != S_OK) std::abort();
      },
      [&] {
        FILE* in = std::fopen(file.c_str(), "rb");
        gzFile gz = gzopen(peerOut.c_str(), "wb6");
        static char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0)
          if (gzwrite(gz, block, static_cast<unsigned>(n)) != static_cast<int>(n)) std::abort();
        std::fclose(in);
        // gzclose writes out what is still buffered and the gzip trailer, so it belongs to the
        // timed work and its result is checked.
        if (gzclose(gz) != Z_OK) std::abort();
      });
  std::filesystem::remove_all(dir);
}

}  // namespace

// Fixed iteration counts replace the benchmark library's own search for one, and are lower for the
// benchmarks that handle 16 MiB.
BENCHMARK(BM_Compress2VsZlib)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UncompressVsZlib)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_InflaterVsInflate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CompressFileVsGzwrite)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
