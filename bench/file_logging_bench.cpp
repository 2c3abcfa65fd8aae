// The file logger and the debug logger against what they stand beside: QELSysDebugTSLogger's
// LOG into a verbose file against spdlog's basic_file_sink_mt, both flushed after every message;
// QELSysFileLogging::Write of 4 KiB against open, write and close of the same name done directly.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <veksys/debuglogger.h>
#include <veksys/filelogging.h>

#if VEKSYS_HAVE_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace {

constexpr int kWriteIterations = 20000;  // 80 MiB per side: bounded, since every write appends

class BenchDir {
 public:
  BenchDir() {
    char pattern[] = "/tmp/veksys-filelog-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void BM_DebugTSLoggerLOG(benchmark::State& state) {
  BenchDir dir;
  std::unique_ptr<QELSysDebugTSLogger> logger(QELSysDebugTSLogger::CreateDebugLogger());
  if (logger->SetVerboseMode(1, dir.File("verbose.log").c_str()) != 0) {
    state.SkipWithError("cannot open the verbose file");
    return;
  }
  int job = 0;
  for (auto _ : state) logger->LOG("PooledThr::Begin() job %d of pool %s start !! ", ++job, "cpu");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugTSLoggerLOG);

#if VEKSYS_HAVE_SPDLOG
void BM_SpdlogBasicFileSinkFlushed(benchmark::State& state) {
  BenchDir dir;
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir.File("verbose.log"));
  spdlog::logger logger("bench", sink);
  logger.set_pattern("Thread %t : %v");  // the same tag as LOG's
  logger.flush_on(spdlog::level::trace);
  int job = 0;
  for (auto _ : state) logger.info("PooledThr::Begin() job {} of pool {} start !! ", ++job, "cpu");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogBasicFileSinkFlushed);
#endif

const std::string& Block() {
  static const std::string block(4096, 'p');
  return block;
}

// The log directory is set once per process; both sides write below it.
const BenchDir& LogRoot() {
  static BenchDir root;
  static const bool ready = QELSysFileLogging().InitPath(VEKUnicodeString(root.Path().c_str())) == S_OK;
  (void)ready;
  return root;
}

void BM_FileLoggingWrite4K(benchmark::State& state) {
  LogRoot();
  QELSysFileLogging logger;
  logger.ResetSequenceNumber();
  for (auto _ : state) {
    if (logger.Write("packet.txt", Block().data(), static_cast<unsigned>(Block().size())) != S_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(Block().size()));
}
BENCHMARK(BM_FileLoggingWrite4K)->Iterations(kWriteIterations);

void BM_DirectOpenWriteClose4K(benchmark::State& state) {
  // The name Write builds, done by hand once; each iteration opens, appends and closes it.
  std::string path;
  for (const auto& entry : std::filesystem::directory_iterator(LogRoot().Path())) path = entry.path().string();
  path += "/0000000002__direct__packet.txt";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, Block().data(), Block().size()) != ssize_t(Block().size())) {
      state.SkipWithError("write failed");
      if (fd >= 0) ::close(fd);
      break;
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(Block().size()));
}
BENCHMARK(BM_DirectOpenWriteClose4K)->Iterations(kWriteIterations);

}  // namespace

BENCHMARK_MAIN();
