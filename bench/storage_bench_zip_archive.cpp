// The zip archive object against minizip used directly, in turns (bench/in_turns.h):
// BrowseZip and opening each of 10,000 entries by name against unzLocateFile per name;
// ExtractAll of 1,000 files against minizip's reads written with fopen/fwrite (and, as durably
// as ours, through a temporary file, fsync and rename); and the price of kill-safe writing: one
// 64 KiB entry added in mode 2 (copy, add, rename) to archives of 1, 16 and 256 MiB against
// minizip's APPEND_STATUS_ADDINZIP in place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/path.h>
#include <veksys/unicodestring.h>
#include <veksys/zipfile.h>

#include "bench/in_turns.h"

namespace {

VEKUnicodeString Utf8Text(const std::string& utf8) {
  VEKUnicodeString s;
  s.BuildFromUTF8(utf8.data(), utf8.size());
  return s;
}

// Declared first in each benchmark, so it is destroyed last and takes the archives and extracted
// files with it.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/veksys-ziparchive-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string dir;
};

// An archive of count stored entries "d/e<i>" of size bytes each.
void MakeArchive(const std::string& path, int count, size_t size, int level) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  // One repeated letter: at level 0 it keeps its full size in the archive, while at level 6 it
  // shrinks to very little.
  const std::string data(size, 'z');
  for (int i = 0; i < count; ++i) {
    const std::string name = "d/e" + std::to_string(i);
    // Level 0 selects the store method, another level deflate. The last argument has minizip write
    // zip64 size fields for the entry.
    zipOpenNewFileInZip64(z, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, level != 0 ? Z_DEFLATED : 0,
                          level, 1);
    zipWriteInFileInZip(z, data.data(), unsigned(data.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

void BM_BrowseAndOpenEachOf10000VsUnzLocateFile(benchmark::State& state) {
  Scratch scratch;
  const std::string archive = scratch.dir + "/many.zip";
  constexpr int kEntries = 10000;
  // With only 16 bytes an entry, the time goes into finding and opening entries and not into their
  // data.
  MakeArchive(archive, kEntries, 16, 0);
  std::vector<std::string> names;
  // The peer's names are built before the timing and match those MakeArchive gives, while the
  // other side has to learn them from BrowseZip.
  for (int i = 0; i < kEntries; ++i) names.push_back("d/e" + std::to_string(i));
  auto ours = [&] {
    QELSysZipFile* zip = nullptr;
    QELSysMakeZipFile(&zip);
    QELSysPath path(Utf8Text(archive));
    if (zip->OpenZip(path, VEKSysZipRead, 0) != S_OK) state.SkipWithError("open");
    char16_t** list = nullptr;
    unsigned count = 0;
    // The caller owns what comes back: each name and then the array itself are freed with delete[]
    // below.
    zip->BrowseZip(list, &count, nullptr, nullptr, nullptr);
    if (count != kEntries) state.SkipWithError("browse");
    for (unsigned i = 0; i < count; ++i) {
      if (zip->OpenFileInZip(list[i], 0, 0) != S_OK) state.SkipWithError("entry");
      zip->CloseFileInZip();
      // The name is freed only after OpenFileInZip has used it.
      delete[] list[i];
    }
    delete[] list;
    zip->Close(0);
    delete zip;
  };
  auto peer = [&] {
    unzFile u = unzOpen64(archive.c_str());
    for (const std::string& name : names) {
      // unzLocateFile walks the central directory from its first entry, so finding all 10,000 in
      // order takes about 10,000 × 10,001 / 2, or 50 million, steps.
      if (unzLocateFile(u, name.c_str(), 1) != UNZ_OK) state.SkipWithError("peer entry");
      unzOpenCurrentFile(u);
      unzCloseCurrentFile(u);
    }
    unzClose(u);
  };
  bench_turns::RunInTurns(state, ours, peer);
}

// minizip's extraction loop, each file written by write (durable: a temporary, fsync, rename).
void ExtractDirect(const std::string& archive, const std::string& out, bool durable) {
  // Old output is cleared so that a run creates its files anew. The "d" directory is needed
  // because entries are called "d/e0", "d/e1" and so on, and open does not create parents.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out + "/d");
  unzFile u = unzOpen64(archive.c_str());
  std::vector<char> buffer(65536), name(4096);
  // Going past the last entry returns a code other than UNZ_OK, which ends the loop.
  for (int rc = unzGoToFirstFile(u); rc == UNZ_OK; rc = unzGoToNextFile(u)) {
    unz_file_info64 info;
    unzGetCurrentFileInfo64(u, &info, name.data(), name.size(), nullptr, 0, nullptr, 0);
    unzOpenCurrentFile(u);
    const std::string target = out + "/" + name.data();
    const std::string written = durable ? target + ".tmp" : target;
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The 16 KiB entries fit the 64 KiB buffer, so one call brings the data and a second returns
    // 0.
    for (int n; (n = unzReadCurrentFile(u, buffer.data(), unsigned(buffer.size()))) > 0;) {
      if (::write(fd, buffer.data(), size_t(n)) != n) break;
    }
    // Data is synced before the rename gives it its final name.
    if (durable) ::fsync(fd);
    ::close(fd);
    if (durable) ::rename(written.c_str(), target.c_str());
    unzCloseCurrentFile(u);
  }
  // One directory sync after the loop covers all the renames, instead of 1,000 separate ones.
  if (durable) {
    const int dirFd = ::open((out + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dirFd);
    ::close(dirFd);
  }
  unzClose(u);
}

void ExtractAllVsMinizip(benchmark::State& state, bool durable) {
  Scratch scratch;
  const std::string archive = scratch.dir + "/files.zip";
  // The content compresses to next to nothing, so creating and writing the files outweighs reading
  // the archive.
  MakeArchive(archive, 1000, 16 * 1024, 6);
  const std::string oursOut = scratch.dir + "/ours", peerOut = scratch.dir + "/peer";
  auto ours = [&] {
    // Clearing the output is part of the timed run, as it is in ExtractDirect, so both sides bear
    // that cost.
    std::filesystem::remove_all(oursOut);
    QELSysZipFile* zip = nullptr;
    QELSysMakeZipFile(&zip);
    QELSysPath path(Utf8Text(archive)), destination(Utf8Text(oursOut));
    unsigned count = 0;
    // The chain stops at the first failure, so ExtractAll runs only on an opened archive, and the
    // count shows that no entry was left out.
    if (zip->OpenZip(path, VEKSysZipRead, 0) != S_OK || zip->ExtractAll(destination, 0xFF, &count) != S_OK ||
        count != 1000) {
      state.SkipWithError("extract");
    }
    zip->Close(0);
    delete zip;
  };
  auto peer = [&] { ExtractDirect(archive, peerOut, durable); };
  bench_turns::RunInTurns(state, ours, peer);
}

void BM_ExtractAll1000VsMinizipWrite(benchmark::State& state) { ExtractAllVsMinizip(state, false); }
void BM_ExtractAll1000VsMinizipWriteFsyncRename(benchmark::State& state) { ExtractAllVsMinizip(state, true); }

void BM_KillSafeAddVsAddInZipInPlace(benchmark::State& state) {
  Scratch scratch;
  // The benchmark's argument is the size in MiB of the one entry already in the archive. Level 0
  // stores it, so the file on disk is really that large.
  const size_t megabytes = size_t(state.range(0));
  const std::string ours = scratch.dir + "/ours.zip", peer = scratch.dir + "/peer.zip";
  MakeArchive(ours, 1, megabytes << 20, 0);
  // Both sides start from identical archives.
  std::filesystem::copy_file(ours, peer);
  const std::string entry(64 * 1024, 'e');
  // Lives outside the lambda so that it counts on from run to run and each new entry gets another
  // name.
  int round = 0;
  auto oursRun = [&] {
    QELSysZipFile* zip = nullptr;
    QELSysMakeZipFile(&zip);
    QELSysPath path(Utf8Text(ours));
    // The two letters count in base 26, lowest first: round 0 gives "addaa", round 1 "addba" and
    // round 26 "addab". Names repeat after 676 rounds.
    const std::u16string name = u"add" + std::u16string(1, char16_t(u'a' + round % 26)) +
                                std::u16string(1, char16_t(u'a' + round / 26 % 26));
    ++round;
    // Each step needs the one before it, and || stops at the first failure. Close is checked as
    // well, so a failure while finishing the archive is reported.
    if (zip->OpenZip(path, VEKSysZipAddInZip, 1) != S_OK || zip->OpenFileInZip(name.c_str(), 6, 0) != S_OK ||
        zip->AddBufferInZip(entry.data(), entry.size()) != S_OK || zip->CloseFileInZip() != S_OK ||
        zip->Close(0) != S_OK) {
      state.SkipWithError("add");
    }
    delete zip;
  };
  auto peerRun = [&] {
    // minizip reads the central directory, writes the new entry over it and puts the directory
    // back at zipClose, so the cost hardly depends on how much data the archive holds. It does not
    // look for duplicates, so "added" can be used each time.
    zipFile z = zipOpen64(peer.c_str(), APPEND_STATUS_ADDINZIP);
    zipOpenNewFileInZip64(z, "added", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1);
    zipWriteInFileInZip(z, entry.data(), unsigned(entry.size()));
    zipCloseFileInZip(z);
    zipClose(z, nullptr);
  };
  bench_turns::RunInTurns(state, oursRun, peerRun);
}

}  // namespace

BENCHMARK(BM_BrowseAndOpenEachOf10000VsUnzLocateFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExtractAll1000VsMinizipWrite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExtractAll1000VsMinizipWriteFsyncRename)->Unit(benchmark::kMillisecond)->Iterations(1);
// The three sizes show how the cost of an add grows with the archive it goes into.
BENCHMARK(BM_KillSafeAddVsAddInZipInPlace)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
