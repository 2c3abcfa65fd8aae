// The file lock bytes against the system calls under them: 4 KiB ReadAt and WriteAt at random
// offsets of a 64 MiB file against pread and pwrite on a descriptor of the same file, and
// ComputeILockBytesMD5 over the whole file against reading the file and OpenSSL's EVP_Digest of its
// bytes with MD5 fetched once (and, for reference, EVP_Digest of the bytes already in memory). Each
// pair runs in turns (bench/in_turns.h), so one run gives the ratio; the file sits in the page
// cache, so both sides measure the calls, not the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <veksys/lockbytes.h>

#include "bench/in_turns.h"
#include "platform/fs/path_text.h"

namespace {

constexpr size_t kFileSize = size_t{64} << 20;
constexpr size_t kBlock = 4096;
constexpr int kRandomOps = 2048;  // accesses per timed run

// A 64 MiB file of the process's own, opened both as a lock bytes and as a plain descriptor.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/veksys-storage-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    native = dir + "/data.bin";
    content.resize(kFileSize);
    std::mt19937_64 random(42);
    for (auto& b : content) b = static_cast<unsigned char>(random());
    const int out = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t done = 0; done < content.size();) {
      const ssize_t n = ::write(out, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(out);
    std::string windows = "C:" + native;
    for (char& c : windows)
      if (c == '/') c = '\\';
    HRESULT hr = E_FAIL;
    const std::u16string name = vek::platform::PathUtf8ToUtf16(windows);
    lockBytes = new VEKFileLockBytes(name.c_str(), STGM_READWRITE | VEKSTGM_NOFLUSH, VEKSTG_OPEN, &hr, nullptr);
    if (FAILED(hr)) std::abort();
    // Deny-none is not needed: the descriptor below takes no lock.
    fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
    for (int i = 0; i < kRandomOps; ++i) offsets.push_back((random() % (kFileSize / kBlock)) * kBlock);
    md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  }
  ~Fixture() {
    lockBytes->Release();
    ::close(fd);
    ::unlink(native.c_str());
    ::rmdir(dir.c_str());
    EVP_MD_free(md5);
  }

  std::string dir, native;
  std::vector<unsigned char> content;
  VEKFileLockBytes* lockBytes = nullptr;
  int fd = -1;
  std::vector<uint64_t> offsets;
  EVP_MD* md5 = nullptr;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_RandomReadInTurns(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<unsigned char> buffer(kBlock);
  bench_turns::RunInTurns(
      state,
      [&] {
        for (const uint64_t offset : f.offsets) {
          ULARGE_INTEGER at;
          at.QuadPart = offset;
          ULONG read = 0;
          if (f.lockBytes->ReadAt(at, buffer.data(), kBlock, &read) != S_OK || read != kBlock) std::abort();
        }
        benchmark::DoNotOptimize(buffer.data());
      },
      [&] {
        for (const uint64_t offset : f.offsets)
          if (::pread(f.fd, buffer.data(), kBlock, off_t(offset)) != ssize_t(kBlock)) std::abort();
        benchmark::DoNotOptimize(buffer.data());
      });
  state.SetBytesProcessed(state.iterations() * 10 * kRandomOps * int64_t(kBlock));
}

void BM_RandomWriteInTurns(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<unsigned char> buffer(kBlock, 0x5A);
  bench_turns::RunInTurns(
      state,
      [&] {
        for (const uint64_t offset : f.offsets) {
          ULARGE_INTEGER at;
          at.QuadPart = offset;
          ULONG written = 0;
          if (f.lockBytes->WriteAt(at, buffer.data(), kBlock, &written) != S_OK) std::abort();
        }
      },
      [&] {
        for (const uint64_t offset : f.offsets)
          if (::pwrite(f.fd, buffer.data(), kBlock, off_t(offset)) != ssize_t(kBlock)) std::abort();
      });
  state.SetBytesProcessed(state.iterations() * 10 * kRandomOps * int64_t(kBlock));
}

// The peer does the same work as ours: it reads the file's bytes (one pread into a buffer made
// ahead) and digests them with EVP_Digest, MD5 fetched once.
void BM_Md5InTurns(benchmark::State& state) {
  Fixture& f = TheFixture();
  unsigned char ours[64], peer[EVP_MAX_MD_SIZE];
  bench_turns::RunInTurns(
      state,
      [&] {
        ULARGE_INTEGER start, size;
        start.QuadPart = 0;
        size.QuadPart = kFileSize;
        ULONG length = sizeof ours;
        if (ComputeILockBytesMD5(f.lockBytes, start, &size, ours, &length) != S_OK || size.QuadPart != 0)
          std::abort();
        benchmark::DoNotOptimize(ours);
      },
      [&] {
        if (::pread(f.fd, f.content.data(), kFileSize, 0) != ssize_t(kFileSize)) std::abort();
        unsigned int length = 0;
        if (EVP_Digest(f.content.data(), kFileSize, peer, &length, f.md5, nullptr) != 1) std::abort();
        benchmark::DoNotOptimize(peer);
      });
  if (std::memcmp(ours, peer, 16) != 0) state.SkipWithError("digests differ");
  state.SetBytesProcessed(state.iterations() * 10 * int64_t(kFileSize));
}

// For reference, the digest alone: EVP_Digest of the bytes already in memory, which leaves out the
// reading that ComputeILockBytesMD5 cannot skip.
void BM_Md5OfMemoryInTurns(benchmark::State& state) {
  Fixture& f = TheFixture();
  // The writes above changed the file; the memory copy follows it so both digest the same bytes.
  if (::pread(f.fd, f.content.data(), kFileSize, 0) != ssize_t(kFileSize)) std::abort();
  unsigned char ours[64], peer[EVP_MAX_MD_SIZE];
  bench_turns::RunInTurns(
      state,
      [&] {
        ULARGE_INTEGER start, size;
        start.QuadPart = 0;
        size.QuadPart = kFileSize;
        ULONG length = sizeof ours;
        if (ComputeILockBytesMD5(f.lockBytes, start, &size, ours, &length) != S_OK || size.QuadPart != 0)
          std::abort();
        benchmark::DoNotOptimize(ours);
      },
      [&] {
        unsigned int length = 0;
        if (EVP_Digest(f.content.data(), kFileSize, peer, &length, f.md5, nullptr) != 1) std::abort();
        benchmark::DoNotOptimize(peer);
      });
  state.SetBytesProcessed(state.iterations() * 10 * int64_t(kFileSize));
}

}  // namespace

BENCHMARK(BM_RandomReadInTurns)->Name("BM_ReadAt4KiB/veksys_pread")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomWriteInTurns)->Name("BM_WriteAt4KiB/veksys_pwrite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5InTurns)->Name("BM_LockBytesMd5_64MiB/veksys_pread_EVP_Digest")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5OfMemoryInTurns)->Name("BM_LockBytesMd5_64MiB/veksys_EVP_Digest_of_memory")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
