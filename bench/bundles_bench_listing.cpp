// Listing a folder of 10,000 names from a bundle's list file, against reading the list file,
// decoding it and std::sort directly; and listing a directory of 10,000 files, against
// std::filesystem::directory_iterator and std::sort. Each run lists through a new search path:
// listings are cached per search path.
#include <veksys/resourcelist.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <veksys/bundlehandler.h>
#include <veksys/bundleindex.h>
#include <veksys/resourcepaths.h>

#include "bench/in_turns.h"
#include "tests/storage/bundles/bundle_writer.h"

namespace {

// Times two kinds of folder listing, from a bundle's list file and from a plain directory, each
// against a peer that gathers and sorts the names by hand. Both benchmarks lay out kNames files
// named by NameOf under a temporary directory, set up an install path array and hand two lambdas
// to RunInTurns. The library side lists through ListThroughNewSearchPath. Both lambdas add a name
// length to sink, so that the compiler cannot drop their work. The array is finalized only after
// the turns, and then the directory is removed.
constexpr int kNames = 10000;

// 7919 and 10000 share no factor, so the indices 0 to 9999 give 10,000 different names, which the
// count check in ListThroughNewSearchPath relies on. For example, 1 gives icon_07919.png and 2
// gives icon_05838.png.
std::string NameOf(int i) {
  // Not in order, so that the sort has work.
  char name[32];
  std::snprintf(name, sizeof name, "icon_%05d.png", (i * 7919) % kNames);
  return name;
}

// Lists the folder text through a new search path, as an application listing it the first time.
uint64_t ListThroughNewSearchPath(QELSysRscInstallPathHandler array, const char* text) {
  QELSysRscSearchPath path;
  path.Add(text);
  QELSysRscListFilesItem* item = nullptr;
  // A listing with too few or too many names would spoil the comparison, so it ends the process.
  // The count is read only after S_OK.
  if (QELSysRscListFilesInSearchPathEx(array, item, path, 0) != S_OK || item->GetNbFiles() != kNames) std::abort();
  return static_cast<uint64_t>(item->GetFileList()[0].GetLengthInChar());
}

void BM_ListBundleFolder(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bundles_bench_listing";
  std::filesystem::create_directories(dir);
  bundletest::BundleSpec spec;
  for (int i = 0; i < kNames; ++i) spec.items.push_back({"res/img", NameOf(i), "x"});
  if (!bundletest::WriteBundle((dir / "Bundle.QELRsc").string(), spec)) {
    state.SkipWithError("cannot write the bundle");
    return;
  }
  QELSysRscInstallPathHandler array = nullptr;
  if (FAILED(QELSysRscInstallPathInitialize(dir.string().c_str(), "Bundle.QELRsc", &array))) {
    state.SkipWithError("cannot set up the install directory");
    return;
  }
  QELSysBundleHandlerImpl& handler = array[0]->GetHandler();
  QELSysIndexEntry* listFile = nullptr;
  // The list file is itself an index entry, looked up here without a folder; its name has ? where
  // the folder has its separator.
  if (handler.GetIndexForName(listFile, VEKUnicodeString("?#res?img"), nullptr) != S_OK) {
    state.SkipWithError("no list file");
    return;
  }
  uint64_t sink = 0;
  auto ours = [&] { sink += ListThroughNewSearchPath(array, "res\\img"); };
  auto peer = [&] {
    std::vector<char> content(listFile->GetRawSize());
    char* p = content.data();
    if (FAILED(handler.GetContentForIndex(p, listFile, content.size()))) std::abort();
    uint32_t count = 0;
    std::memcpy(&count, content.data(), 4);
    std::vector<std::string> names;
    names.reserve(count);
    // Past the 4-byte count, each record is a 4-byte length and then that many bytes of name. With
    // a 14-byte name first, the text starts at 8 and the next record at 22.
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      std::memcpy(&length, content.data() + at, 4);
      names.emplace_back(content.data() + at + 4, length);
      at += 4 + length;
    }
    std::sort(names.begin(), names.end());
    sink += names[0].size();
  };
  bench_turns::RunInTurns(state, ours, peer);
  benchmark::DoNotOptimize(sink);
  QELSysRscInstallPathFinalize(&array);
  std::filesystem::remove_all(dir);
}

void BM_ListDirectory(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bundles_bench_listing_dir";
  // Files left by an earlier run would be listed too and break the count check, so the directory
  // starts empty.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "files");
  for (int i = 0; i < kNames; ++i) std::ofstream(dir / "files" / NameOf(i)) << "x";
  std::filesystem::create_directories(dir / "inst");
  QELSysRscInstallPathHandler array = nullptr;
  if (FAILED(QELSysRscInstallPathInitialize((dir / "inst").string().c_str(), "Bundle.QELRsc", &array))) {
    state.SkipWithError("cannot set up the install directory");
    return;
  }
  const std::string files = (dir / "files").string();
  uint64_t sink = 0;
  auto ours = [&] { sink += ListThroughNewSearchPath(array, files.c_str()); };
  auto peer = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, so the peer has to sort as well.
    std::sort(names.begin(), names.end());
    sink += names[0].size();
  };
  bench_turns::RunInTurns(state, ours, peer);
  benchmark::DoNotOptimize(sink);
  QELSysRscInstallPathFinalize(&array);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ListBundleFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDirectory)->Unit(benchmark::kMillisecond);
