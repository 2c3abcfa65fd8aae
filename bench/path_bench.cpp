// 100,000 mixed paths (drive, UNC, relative, URL; runs of separators, dot and dot-dot components)
// built and canonicalised by QELSysPathImpl, against std::filesystem::path::lexically_normal on
// the same paths in POSIX form, in one run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <veksys/path.h>

namespace {

constexpr size_t kPaths = 100000;

// The two lists run in parallel: entry i of each comes from the same random draws.
struct Inputs {
  std::vector<std::u16string> windows;  // as the library takes them
  std::vector<std::string> posix;       // the same components, '/' separated
};

// Built once, on the first call, and shared by both benchmarks. Each calls it ahead of its timed
// loop, so generation is not measured.
const Inputs& MixedPaths() {
  static const Inputs inputs = [] {
    Inputs in;
    // The standard fixes this engine's output for a given seed, and the draws use plain remainders
    // instead of library distributions, so every run gets the same paths.
    std::mt19937 rng(20240611);
    const char* words[] = {"src", "include", "Program Files", "build", "data", "..", ".", "a", "veksys", "x64"};
    const char* roots[] = {"C:\\", "D:/", "\\\\server\\share\\", "", "http://host/"};
    const char* files[] = {"main.cpp", "readme.txt", "f", "archive.tar.gz", "image.png"};
    for (size_t i = 0; i < kPaths; ++i) {
      const size_t r = rng() % 5;
      std::string win = roots[r];
      // Index 3 is the relative root, empty in both forms; the other four roots all become /root/
      // here.
      std::string posix = r == 3 ? "" : "/root/";
      const size_t depth = 1 + rng() % 8;
      for (size_t d = 0; d < depth; ++d) {
        const char* w = words[rng() % 10];
        if (r == 4 && (w[0] == '.')) w = "q";  // URLs are not canonicalised; keep them plain
        // One separator in four is doubled. Otherwise a URL gets a slash, and the other paths a
        // slash or a backslash with equal chance. With root 0, src and a doubled separator, then
        // .. and a backslash, then f, the Windows text is C:\src//..\f and the POSIX one
        // /root/src//../f.
        const char* sep = (rng() % 4 == 0) ? "//" : (r == 4 || rng() % 2 ? "/" : "\\");
        win += w;
        win += sep;
        posix += w;
        // A second character that is not NUL marks the doubled separator, so runs of separators
        // appear at the same places in both forms.
        posix += (sep[1] != 0) ? "//" : "/";
      }
      const char* f = files[rng() % 5];
      win += f;
      posix += f;
      // Copies char by char into 16-bit units, which is a correct conversion only because all the
      // pieces are ASCII.
      in.windows.emplace_back(win.begin(), win.end());
      in.posix.push_back(posix);
    }
    return in;
  }();
  return inputs;
}

void BM_QELSysPathBuildCanonical(benchmark::State& state) {
  const Inputs& in = MixedPaths();
  for (auto _ : state) {
    for (const std::u16string& text : in.windows) {
      // A new object for each path, so its construction and destruction are timed, as they are for
      // the std::filesystem::path objects below.
      QELSysPathImpl p;
      benchmark::DoNotOptimize(p.BuildFromWCHAR(text.c_str()));
      benchmark::DoNotOptimize(p.getText());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPaths));
}

void BM_StdFilesystemLexicallyNormal(benchmark::State& state) {
  const Inputs& in = MixedPaths();
  for (auto _ : state) {
    for (const std::string& text : in.posix) {
      std::filesystem::path p(text);
      std::filesystem::path normal = p.lexically_normal();
      benchmark::DoNotOptimize(normal.native().data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPaths));
}

}  // namespace

BENCHMARK(BM_QELSysPathBuildCanonical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdFilesystemLexicallyNormal)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
