// Starting a program and waiting for it: VEKStartProcessEx (Windows command line, argv split,
// pidfd registry, reaping) against a bare posix_spawn and waitpid of the same program.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <veksys/startprocess.h>
#include <veksys/unicodestring.h>

extern char** environ;

namespace {

constexpr const char* kProgram = "/bin/true";

void BM_VEKStartProcessExWait(benchmark::State& state) {
  const VEKUnicodeString program(kProgram);
  for (auto _ : state) {
    int pid = 0;
    int status = -1;
    if (VEKStartProcessEx(program, 0, nullptr, VEKLibWaitProcess, &pid, &status, nullptr) != VEKLibSuccess ||
        status != 0) {
      state.SkipWithError("start failed");
      break;
    }
  }
}
BENCHMARK(BM_VEKStartProcessExWait)->UseRealTime();

void BM_PosixSpawnWaitpid(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("spawn failed");
      break;
    }
  }
}
BENCHMARK(BM_PosixSpawnWaitpid)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
