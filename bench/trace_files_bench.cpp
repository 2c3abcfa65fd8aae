// Lines per second through a trace channel into a plain trace file, each line flushed:
// QELSysTrace::Info against an spdlog logger on its basic file sink with the same line layout
// (level letter, UTC stamp with milliseconds, channel name, thread id, message).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <veksys/trace.h>

#if VEKSYS_HAVE_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace {

class BenchDir {
 public:
  BenchDir() {
    char pattern[] = "/tmp/veksys-trace-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void BM_QELSysTraceInfoToFile(benchmark::State& state) {
  BenchDir dir;
  ::setenv("VEKTraceDir", dir.Path().c_str(), 1);
  QELSysTraceDestroyManager();
  int created = 0;
  if (QELSysTraceCreateManager("-Fbench.log LifeCycle", &created) != 0) {
    state.SkipWithError("cannot open the trace file");
    return;
  }
  QELSysTrace channel("LifeCycle");
  for (auto _ : state) {
    if (channel.Info("starting the module registry, pass %d", 7) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  QELSysTraceDestroyManager();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QELSysTraceInfoToFile);

#if VEKSYS_HAVE_SPDLOG
void BM_SpdlogBasicFileSink(benchmark::State& state) {
  BenchDir dir;
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir.Path() + "/bench.log");
  spdlog::logger logger("LifeCycle", sink);
  logger.set_pattern("[%L][%Y-%m-%dT%H:%M:%S.%eZ][%n][%t] %v", spdlog::pattern_time_type::utc);
  logger.flush_on(spdlog::level::info);
  for (auto _ : state) logger.info("starting the module registry, pass {}", 7);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogBasicFileSink);
#endif

}  // namespace

BENCHMARK_MAIN();
