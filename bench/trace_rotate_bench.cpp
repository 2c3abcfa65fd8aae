// Lines per second into a rotating file, each line flushed: QELSysTraceRotate against spdlog's
// rotating file sink, both over 1 MiB files in a series of 3, rotations included.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <veksys/tracerotate.h>

#if VEKSYS_HAVE_SPDLOG
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/rotating_file_sink.h>
#endif

namespace {

constexpr uint64_t kMaximumSize = 1 << 20;
constexpr uint64_t kFileCount = 3;

// A line as the trace writes it, 100 bytes with its line end.
const std::string& Line() {
  static const std::string line =
      "[I][2026-12-19T12:49:48.123Z][LifeCycle][000000000000162C] starting the module registry, pass 7\n";
  return line;
}

class BenchDir {
 public:
  BenchDir() {
    char pattern[] = "/tmp/veksys-rotate-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void BM_QELSysTraceRotate(benchmark::State& state) {
  BenchDir dir;
  QELSysTraceRotate rotate(dir.File("trace.log").c_str(), kMaximumSize, kFileCount);
  if (rotate.Open() != 0) {
    state.SkipWithError("cannot open the trace file");
    return;
  }
  const char* line = Line().c_str();
  for (auto _ : state) {
    if (rotate.Write(line) < 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(Line().size()));
}
BENCHMARK(BM_QELSysTraceRotate);

#if VEKSYS_HAVE_SPDLOG
void BM_SpdlogRotatingFileSink(benchmark::State& state) {
  BenchDir dir;
  spdlog::sinks::rotating_file_sink_st sink(dir.File("trace.log"), kMaximumSize, kFileCount);
  sink.set_pattern("%v");  // the line as given, as the trace file receives it
  // spdlog adds its own line end: the message is the line without it.
  const spdlog::string_view_t text(Line().data(), Line().size() - 1);
  const spdlog::details::log_msg message("bench", spdlog::level::info, text);
  for (auto _ : state) {
    sink.log(message);
    sink.flush();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(Line().size()));
}
BENCHMARK(BM_SpdlogRotatingFileSink);
#endif

}  // namespace

BENCHMARK_MAIN();
