// A 64 MiB body read piece by piece by a reader that touches every byte: through the download
// thread (reading the network overlaps with the reader) against the same body read directly from
// the network on the reader's thread, timed in turns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/in_turns.h"
#include "tests/http/workers/worker_driver.h"

namespace {

constexpr uint64_t kBody = uint64_t{64} << 20;

uint64_t ReadBody(bool directRead) {
  vek::test::WorkerDriver driver(
      {vek::test::ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n"}});
  driver.madeBody = kBody;
  driver.readPiece = 32768;  // the direct reads come in the download thread's block size
  driver.noPoolManager = directRead;
  uint32_t off = 0;
  driver.SetOptions(VEKHTTP_OPTION_BODY_MODE, &off, 4);
  char* none = nullptr;
  int length = 0, keepAlive = 0;
  driver.Get("http://h/big", 0, &none, &length, &keepAlive);
  uint64_t sum = 0;
  int done = 0;
  while (done == 0) {
    uint64_t piece = 0;
    char* body = nullptr;
    if (driver.DownloadEx(0x1000, &piece, &body, &done) < 0) std::abort();
    for (uint64_t i = 0; i < piece; ++i) sum = sum * 131 + static_cast<unsigned char>(body[i]);
    std::free(body);
  }
  if (done == 0) std::abort();
  return sum;
}

void BM_DownloadThread_InTurns_DirectRead(benchmark::State& state) {
  bench_turns::RunInTurns(
      state, [] { benchmark::DoNotOptimize(ReadBody(false)); }, [] { benchmark::DoNotOptimize(ReadBody(true)); });
}
BENCHMARK(BM_DownloadThread_InTurns_DirectRead)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
