// The buffered, mapped and segmented lock bytes against what they stand for: 16 MiB read in
// 28-byte pieces through 4,096-byte blocks against fread with a 4,096-byte setvbuf buffer, 16 MiB
// read in 4 KiB pieces from a mapping against memcpy from a plain mmap, and 16 MiB written in
// 4 KiB pieces into a multi-buffer against std::vector appends. Each pair runs in turns
// (bench/in_turns.h); the file sits in the page cache, so both sides measure the calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <veksys/lockbytes.h>
#include <veksys/memlockbytes.h>

#include "bench/in_turns.h"
#include "platform/fs/path_text.h"

namespace {

constexpr size_t kFileSize = size_t{16} << 20;
constexpr size_t kSmallPiece = 28;
constexpr size_t kPiece = 4096;

ULARGE_INTEGER At(unsigned long long value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

// A 16 MiB file of the process's own, opened as a buffered and as a mapped lock bytes, as a
// stream with a 4,096-byte buffer and as a plain mapping.
struct KindsFixture {
  KindsFixture() {
    char pattern[] = "/tmp/veksys-storage-kinds-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    native = dir + "/data.bin";
    std::vector<unsigned char> content(kFileSize);
    std::mt19937_64 random(7);
    for (auto& b : content) b = static_cast<unsigned char>(random());
    const int out = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t done = 0; done < content.size();) {
      const ssize_t n = ::write(out, content.data() + done, content.size() - done);
      if (n <= 0) std::abort();
      done += size_t(n);
    }
    ::close(out);
    std::string windows = "C:" + native;
    for (char& c : windows)
      if (c == '/') c = '\\';
    const std::u16string name = vek::platform::PathUtf8ToUtf16(windows);
    HRESULT hr = E_FAIL;
    // Readers share the file: the 8-byte lock is shared.
    buffered = new VEKBuffFileILB(name.c_str(), STGM_READ, VEKSTG_OPEN, &hr, 4096, nullptr);
    if (FAILED(hr)) std::abort();
    mapped = new VEKMapFileLockBytes(name.c_str(), STGM_READ, VEKSTG_OPEN, &hr, nullptr);
    if (FAILED(hr)) std::abort();
    stream = std::fopen(native.c_str(), "rb");
    if (stream == nullptr || std::setvbuf(stream, nullptr, _IOFBF, 4096) != 0) std::abort();
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    view = ::mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) std::abort();
  }
  ~KindsFixture() {
    buffered->Release();
    mapped->Release();
    std::fclose(stream);
    ::munmap(view, kFileSize);
    ::close(fd);
    ::unlink(native.c_str());
    ::rmdir(dir.c_str());
  }

  std::string dir, native;
  VEKBuffFileILB* buffered = nullptr;
  VEKMapFileLockBytes* mapped = nullptr;
  FILE* stream = nullptr;
  int fd = -1;
  void* view = nullptr;
};

KindsFixture& TheKindsFixture() {
  static KindsFixture fixture;
  return fixture;
}

void BM_BufferedSmallReadsInTurns(benchmark::State& state) {
  KindsFixture& f = TheKindsFixture();
  unsigned char piece[kSmallPiece];
  bench_turns::RunInTurns(
      state,
      [&] {
        unsigned sum = 0;
        for (size_t offset = 0; offset < kFileSize; offset += kSmallPiece) {
          ULONG read = 0;
          if (f.buffered->ReadAt(At(offset), piece, kSmallPiece, &read) != S_OK) std::abort();
          sum += piece[0];
        }
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        unsigned sum = 0;
        std::rewind(f.stream);
        for (size_t offset = 0; offset < kFileSize; offset += kSmallPiece) {
          if (std::fread(piece, 1, kSmallPiece, f.stream) == 0) std::abort();
          sum += piece[0];
        }
        benchmark::DoNotOptimize(sum);
      });
  state.SetBytesProcessed(state.iterations() * 10 * int64_t(kFileSize));
}

void BM_MappedReadsInTurns(benchmark::State& state) {
  KindsFixture& f = TheKindsFixture();
  std::vector<unsigned char> piece(kPiece);
  bench_turns::RunInTurns(
      state,
      [&] {
        for (size_t offset = 0; offset < kFileSize; offset += kPiece) {
          ULONG read = 0;
          if (f.mapped->ReadAt(At(offset), piece.data(), kPiece, &read) != S_OK || read != kPiece) std::abort();
          benchmark::DoNotOptimize(piece.data());
        }
      },
      [&] {
        const auto* from = static_cast<const unsigned char*>(f.view);
        for (size_t offset = 0; offset < kFileSize; offset += kPiece) {
          std::memcpy(piece.data(), from + offset, kPiece);
          benchmark::DoNotOptimize(piece.data());
        }
      });
  state.SetBytesProcessed(state.iterations() * 10 * int64_t(kFileSize));
}

void BM_SegmentedWritesInTurns(benchmark::State& state) {
  std::vector<unsigned char> piece(kPiece, 0x5A);
  bench_turns::RunInTurns(
      state,
      [&] {
        auto* lb = new VEKSegMemLockBytes;
        for (size_t offset = 0; offset < kFileSize; offset += kPiece) {
          ULONG written = 0;
          if (lb->WriteAt(At(offset), piece.data(), kPiece, &written) != S_OK) std::abort();
        }
        benchmark::DoNotOptimize(lb);
        lb->Release();
      },
      [&] {
        std::vector<unsigned char> appended;
        for (size_t offset = 0; offset < kFileSize; offset += kPiece)
          appended.insert(appended.end(), piece.begin(), piece.end());
        benchmark::DoNotOptimize(appended.data());
      });
  state.SetBytesProcessed(state.iterations() * 10 * int64_t(kFileSize));
}

}  // namespace

BENCHMARK(BM_BufferedSmallReadsInTurns)->Name("BM_BuffFileILB_28B_16MiB/veksys_fread")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappedReadsInTurns)->Name("BM_MapFileLockBytes_4KiB_16MiB/veksys_mmap_memcpy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentedWritesInTurns)->Name("BM_SegMemLockBytes_4KiB_16MiB/veksys_vector")->Unit(benchmark::kMillisecond);
