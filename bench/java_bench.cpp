// The calling thread's Java environment: QELSysJNIEnv::GetJNIEnv on an attached thread against a
// bare GetEnv on the machine, timed in turns within each iteration. The machine is created here
// and handed to JNI_OnLoad as a loading machine would.
#include <veksys/jnienv.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/in_turns.h"

namespace {

constexpr int kCallsPerRun = 100000;

JavaVM* g_vm = nullptr;

void CreateVm() {
  JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr}, {const_cast<char*>("-XX:-UsePerfData"), nullptr}};
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = 2;
  args.options = options;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK ||
      JNI_OnLoad(g_vm, nullptr) != QEL_SYS_JNI_VERSION) {
    std::fprintf(stderr, "no Java virtual machine\n");
    std::exit(1);
  }
}

void Ours() {
  for (int i = 0; i < kCallsPerRun; ++i) benchmark::DoNotOptimize(QELSysJNIEnv::GetJNIEnv());
}

void Peer() {
  for (int i = 0; i < kCallsPerRun; ++i) {
    JNIEnv* env = nullptr;
    benchmark::DoNotOptimize(g_vm->GetEnv(reinterpret_cast<void**>(&env), QEL_SYS_JNI_VERSION));
    benchmark::DoNotOptimize(env);
  }
}

// The thread that created the machine is attached; so is a native thread after its first call.
void BM_GetJNIEnvInTurns(benchmark::State& state) { bench_turns::RunInTurns(state, Ours, Peer); }
BENCHMARK(BM_GetJNIEnvInTurns)->Name("BM_GetJNIEnvInTurns/veksys_GetEnv")->Unit(benchmark::kMillisecond);

void BM_GetJNIEnv(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(QELSysJNIEnv::GetJNIEnv());
}
BENCHMARK(BM_GetJNIEnv);

void BM_BareGetEnv(benchmark::State& state) {
  for (auto _ : state) {
    JNIEnv* env = nullptr;
    benchmark::DoNotOptimize(g_vm->GetEnv(reinterpret_cast<void**>(&env), QEL_SYS_JNI_VERSION));
    benchmark::DoNotOptimize(env);
  }
}
BENCHMARK(BM_BareGetEnv);

}  // namespace

int main(int argc, char** argv) {
  CreateVm();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The machine's own threads keep running; leave without waiting for them.
  std::fflush(nullptr);
  std::_Exit(0);
}
