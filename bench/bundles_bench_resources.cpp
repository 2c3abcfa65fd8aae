// Opening, reading and closing 10,000 bundle resources along a search path, against the bundle
// handler's lookup and content read called directly for the same names.
#include <veksys/resourcehandle.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/bundlehandler.h>
#include <veksys/bundleindex.h>
#include <veksys/resourcepaths.h>

#include "bench/in_turns.h"
#include "tests/storage/bundles/bundle_writer.h"

namespace {

// Times the full open, size, read and close cycle of a resource against the bundle handler's bare
// lookup and read. Both sides take the same names in the same order from one bundle, and both go
// round the kEntries names ten times per turn to reach kOpens. The peer uses the handler inside
// the install path array, so the array is finalized only after the turns.
constexpr int kEntries = 1000;
constexpr int kOpens = 10000;

void BM_OpenReadClose(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bundles_bench_resources";
  std::filesystem::create_directories(dir);
  bundletest::BundleSpec spec;
  std::vector<std::string> names;
  for (int i = 0; i < kEntries; ++i) {
    names.push_back("icon" + std::to_string(i) + ".png");
    // Contents are 200 to 499 bytes long, so they fit the 1024-byte buffer out. Entry 301, for
    // instance, is 201 times the letter p.
    std::string content(200 + i % 300, static_cast<char>('a' + i % 26));
    spec.items.push_back({"res/img", names.back(), content, i % 2 == 1});
  }
  if (!bundletest::WriteBundle((dir / "Bundle.QELRsc").string(), spec)) {
    state.SkipWithError("cannot write the bundle");
    return;
  }
  QELSysRscInstallPathHandler array = nullptr;
  // The array is touched only once its setup has succeeded. A bundle that is not open also counts
  // as a failure, because the peer reads from it directly.
  if (FAILED(QELSysRscInstallPathInitialize(dir.string().c_str(), "Bundle.QELRsc", &array)) ||
      !array[0]->GetHandler().GetIsOpen()) {
    state.SkipWithError("cannot set up the install directory");
    return;
  }
  QELSysBundleHandlerImpl& handler = array[0]->GetHandler();
  QELSysRscSearchPath path;
  path.Add("res\\img");
  std::vector<VEKUnicodeString> texts;
  // The names are converted ahead, so that neither side's time includes it.
  for (const std::string& n : names) texts.push_back(bundletest::Text(n));
  const VEKUnicodeString folder("res/img");
  std::vector<char> out(1024);
  uint64_t sink = 0;
  auto ours = [&] {
    void* slot = nullptr;
    for (int i = 0; i < kOpens; ++i) {
      if (QELSysRscOpenEx(array, &slot, path, texts[i % kEntries]) != S_OK) std::abort();
      uint64_t size = 0;
      QELSysRscGetFileSize(slot, size);
      if (FAILED(QELSysRscRead(slot, out.data(), size))) std::abort();
      // The same slot serves each round, so it is closed before the next open.
      QELSysRscClose(&slot);
      sink += static_cast<unsigned char>(out[0]);
    }
  };
  auto peer = [&] {
    for (int i = 0; i < kOpens; ++i) {
      QELSysIndexEntry* entry = nullptr;
      // The peer names the folder itself, where the other side has to go through the search path.
      if (handler.GetIndexForName(entry, texts[i % kEntries], &folder) != S_OK) std::abort();
      char* p = out.data();
      if (FAILED(handler.GetContentForIndex(p, entry, entry->GetRawSize()))) std::abort();
      sink += static_cast<unsigned char>(out[0]);
    }
  };
  bench_turns::RunInTurns(state, ours, peer);
  benchmark::DoNotOptimize(sink);
  QELSysRscInstallPathFinalize(&array);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_OpenReadClose)->Unit(benchmark::kMillisecond);
