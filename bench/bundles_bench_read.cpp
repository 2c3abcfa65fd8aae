// Reading every entry of a 2,000-entry bundle (half LZ4, 1 to 16 KiB each) through the handler,
// against pread and LZ4_decompress_safe called directly on the same offsets and sizes.
#include <veksys/bundlehandler.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/bundleindex.h>
#include <veksys/path.h>

#include "bench/in_turns.h"
#include "tests/storage/bundles/bundle_writer.h"

namespace {

// Times reading 2,000 bundle entries through the handler against direct system and LZ4 calls. The
// benchmark writes the bundle, opens it, and walks the index once, keeping the entry pointers for
// the handler's side and a Placed copy of each position for the peer. Both lambdas then read the
// same entries in the same order into the shared buffer out. The handler stays open until the
// turns are over, since its side keeps using the entries.
struct Placed {
  uint64_t offset, comp, raw;
  char type;
};

void BM_ReadEveryEntry(benchmark::State& state) {
  const std::string file = (std::filesystem::temp_directory_path() / "bundles_bench_read.bnd").string();
  bundletest::BundleSpec spec;
  for (int i = 0; i < 2000; ++i) {
    // Sizes run from 1024 to at most 16383 bytes, well inside the 64 KiB buffers below. Entry 1
    // gets 1024 + 7919 = 8943 bytes.
    std::string content(1024 + (i * 7919) % (15 * 1024), '\0');
    // Each 61st character, starting with the first, is raised by one, so the text does not simply
    // repeat every 14 bytes.
    for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>("resource text "[(k + i) % 14] + (k % 61 == 0));
    spec.items.push_back({"folder" + std::to_string(i % 20), "entry" + std::to_string(i), content, i % 2 == 1});
  }
  if (!bundletest::WriteBundle(file, spec)) {
    state.SkipWithError("cannot write the bundle");
    return;
  }
  QELSysBundleHandlerImpl handler;
  if (FAILED(handler.OpenBundle(QELSysPath(bundletest::Text(file))))) {
    state.SkipWithError("cannot open the bundle");
    return;
  }
  std::vector<const QELSysIndexEntry*> entries;
  std::vector<Placed> placed;
  QELSysIndexEntry* e = nullptr;
  for (handler.GetFirstIndex(e); e != nullptr; handler.GetNextIndex(e)) {
    entries.push_back(e);
    placed.push_back({e->GetOffset(), e->GetCompSize(), e->GetRawSize(), e->GetCompType()});
  }
  std::vector<char> out(64 * 1024), block(64 * 1024);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t sink = 0;
  auto ours = [&] {
    for (const QELSysIndexEntry* entry : entries) {
      char* p = out.data();
      if (FAILED(handler.GetContentForIndex(p, entry, 0))) std::abort();
      sink += static_cast<unsigned char>(out[0]);
    }
  };
  auto peer = [&] {
    for (const Placed& p : placed) {
      // Type 0 is stored as it is and goes straight into out; the other entries are read into
      // block first and unpacked from there.
      if (p.type == 0) {
        if (pread(fd, out.data(), p.raw, static_cast<off_t>(p.offset)) != static_cast<ssize_t>(p.raw)) std::abort();
      } else {
        if (pread(fd, block.data(), p.comp, static_cast<off_t>(p.offset)) != static_cast<ssize_t>(p.comp)) std::abort();
        // LZ4 returns the number of bytes written, or a negative number for malformed input, so
        // one comparison with the raw size catches both a failure and a short result.
        if (LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(p.comp), static_cast<int>(p.raw)) !=
            static_cast<int>(p.raw))
          std::abort();
      }
      sink += static_cast<unsigned char>(out[0]);
    }
  };
  bench_turns::RunInTurns(state, ours, peer);
  benchmark::DoNotOptimize(sink);
  close(fd);
  handler.CloseBundle();
  std::remove(file.c_str());
}

}  // namespace

BENCHMARK(BM_ReadEveryEntry)->Unit(benchmark::kMillisecond);
