// Zip entries against minizip used directly: AddFileInZip of 200 files of 64 KiB at level 6
// (through the library's lock bytes) against minizip over its own stdio functions reading the
// files with fread; and one 16 MiB entry loaded through VEKSysZipLockBytes2 and read back with
// ReadAt against unzReadCurrentFile into a buffer. In turns (bench/in_turns.h).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/path.h>
#include <veksys/unicodestring.h>
#include <veksys/zipentry.h>
#include <veksys/zipfile.h>

#include "bench/in_turns.h"

namespace {

// 200 files of 65,536 bytes give 12.5 MiB of input for each archive.
constexpr int kFiles = 200;
constexpr size_t kFileSize = 64 * 1024;
constexpr size_t kEntrySize = size_t{16} << 20;

VEKUnicodeString Text(const std::string& utf8) {
  VEKUnicodeString s;
  s.BuildFromUTF8(utf8.data(), utf8.size());
  return s;
}

// Makes repeatable text that deflate has real work with: the same n and seed give the same bytes.
// The state is a linear congruential generator that relies on unsigned 32-bit wrap-around.
std::string Content(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the upper 16 are used. The
    // literal has 52 characters, so the index stays at 0 to 51 and misses the terminator. With
    // seed 0, x goes from 1 to 1103527590; shifted that is 16838, and 16838 % 52 = 42 picks '0'.
    s[i] = "the quick brown fox jumps over a lazy dog 0123456789"[(x >> 16) % 52];
  }
  return s;
}

// names and paths hold the same files at the same index, one for each side, so both archives take
// them in the same order.
struct ZipFixture {
  ZipFixture() {
    char pattern[] = "/tmp/veksys-zip-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::filesystem::create_directory(dir + "/tree");
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(dir + "/tree/f" + std::to_string(i));
      FILE* f = std::fopen(names.back().c_str(), "wb");
      // The file's number is the seed, so the files differ in content.
      const std::string data = Content(kFileSize, unsigned(i));
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
      paths.emplace_back(Text(names.back()));
    }
  }
  ~ZipFixture() { std::filesystem::remove_all(dir); }
  std::string dir;
  std::vector<std::string> names;
  std::vector<QELSysPath> paths;
};

void BM_AddFileInZipVsMinizipOverStdio(benchmark::State& state) {
  ZipFixture fixture;
  const std::string oursName = fixture.dir + "/ours.zip", peerName = fixture.dir + "/peer.zip";
  const QELSysPath archive(Text(oursName)), root(Text(fixture.dir));
  auto ours = [&] {
    DWORD mode = 0, creation = 0;
    BuildModes(1, &mode, &creation);
    VEKILockBytes* lockBytes = nullptr;
    STGErrorInfo* slot = nullptr;
    if (FAILED(ZipLockBytesOpen(lockBytes, slot, archive, mode, creation))) state.SkipWithError("open");
    zlib_filefunc64_def functions;
    FillLockBytesFileFunctions(&functions);
    // minizip hands its first argument to the open callback without looking into it, so the lock
    // bytes pointer can stand where a file name usually does.
    zipFile z = zipOpen2_64(lockBytes, APPEND_STATUS_CREATE, nullptr, &functions);
    if (AddFileInZip(z, 6, &root, 0, fixture.paths.data(), kFiles, nullptr, 0) != S_OK) state.SkipWithError("add");
    // zipClose writes the central directory through the lock bytes, so it must run before they are
    // closed.
    zipClose(z, nullptr);
    ZipLockBytesClose(lockBytes, slot, nullptr);
  };
  auto peer = [&] {
    zipFile z = zipOpen64(peerName.c_str(), APPEND_STATUS_CREATE);
    // The buffer is as large as a file: one fread brings all 65,536 bytes, and the next returns 0
    // and ends the loop.
    std::vector<char> buffer(65536);
    for (const std::string& name : fixture.names) {
      zip_fileinfo info{};
      // Skipping the directory and its slash leaves a relative name such as "tree/f7". The
      // negative window bits ask zlib for raw deflate data without its own header, as the zip
      // format wants.
      zipOpenNewFileInZip3_64(z, name.c_str() + fixture.dir.size() + 1, &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, 6, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
      FILE* f = std::fopen(name.c_str(), "rb");
      for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) != 0;) {
        zipWriteInFileInZip(z, buffer.data(), unsigned(n));
      }
      std::fclose(f);
      zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
  };
  bench_turns::RunInTurns(state, ours, peer);
}

void BM_ZipLockBytesVsUnzReadCurrentFile(benchmark::State& state) {
  ZipFixture fixture;
  const std::string archive = fixture.dir + "/entry.zip";
  {
    // The archive is finished in its own block, because its central directory exists only after
    // zipClose and both readers below need it.
    zipFile z = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    zipOpenNewFileInZip64(z, "entry.bin", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
    const std::string data = Content(kEntrySize, 99);
    zipWriteInFileInZip(z, data.data(), unsigned(data.size()));
    zipCloseFileInZip(z);
    zipClose(z, nullptr);
  }
  std::vector<char> out(kEntrySize);
  // Both keep their archive open; each run finds the entry, inflates it and hands it over.
  QELSysZipFile* zip = nullptr;
  QELSysMakeZipFile(&zip);
  QELSysPath path(Text(archive));
  if (zip->OpenZip(path, VEKSysZipRead, 0) != S_OK) state.SkipWithError("archive");
  unzFile u = unzOpen64(archive.c_str());
  auto ours = [&] {
    VEKILockBytes2* entry = nullptr;
    // The order matters: entry is opened only once OpenFileInZip has succeeded and set it.
    if (zip->OpenFileInZip(u"entry.bin", 0, 0, entry) != S_OK || entry->Open(0, 0, 0, nullptr) != S_OK) {
      state.SkipWithError("open");
      return;
    }
    ULARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULONG read = 0;
    // A single call asks for all 16 MiB; the count it reports is checked instead of its result.
    entry->ReadAt(zero, out.data(), ULONG(out.size()), &read);
    if (read != kEntrySize) state.SkipWithError("read");
    entry->Close(0);
    entry->Release();
  };
  auto peer = [&] {
    unzLocateFile(u, "entry.bin", 1);
    unzOpenCurrentFile(u);
    size_t done = 0;
    // 16 MiB in steps of 65,536 takes 256 calls, and one more returns 0. An error is negative and
    // ends the loop too, which the check of done then reports.
    for (int n; (n = unzReadCurrentFile(u, out.data() + done, 65536)) > 0;) done += size_t(n);
    unzCloseCurrentFile(u);
    if (done != kEntrySize) state.SkipWithError("peer read");
  };
  bench_turns::RunInTurns(state, ours, peer);
  // Both lambdas use these handles by reference, so they are closed only after the last run.
  unzClose(u);
  zip->Close(0);
  delete zip;
}

}  // namespace

BENCHMARK(BM_AddFileInZipVsMinizipOverStdio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZipLockBytesVsUnzReadCurrentFile)->Unit(benchmark::kMillisecond)->Iterations(3);
