// Stack capture and decoding against their peers on one 32-frame stack: VEKSysGetIPStack against
// unw_backtrace, and a warm VEKSysDecodeIPStack against the same lines built from libdw directly,
// once for the stack's own addresses and once for addresses the decoder has not seen yet.
#define UNW_LOCAL_ONLY
#include <benchmark/benchmark.h>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <veksys/stacktrace.h>

namespace {

constexpr int kFrames = 32;
// The walks differ by a few per cent, less than the load of a shared machine moves one short
// measurement: each benchmark reports the median of several, run interleaved with the others'.
constexpr int kRepetitions = 11;

int OwnDepth() {
  void* frames[256];
  return unw_backtrace(frames, 256);
}

// Recurses until the stack below this frame is deeper than kFrames + 1, then runs body there: both
// walks then stop at their limit of 32, whichever benchmark runs first and from whatever depth.
[[gnu::noipa]] void AtDepth(const std::function<void()>& body) {
  volatile int keep = 0;
  if (OwnDepth() > kFrames + 1)
    body();
  else
    AtDepth(body);
  benchmark::DoNotOptimize(keep);
}

void BM_VEKSysGetIPStack(benchmark::State& state) {
  AtDepth([&] {
    void* frames[kFrames];
    for (auto _ : state) {
      const int n = VEKSysGetIPStack(nullptr, 0, kFrames, frames, kFrames);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(frames);
    }
    state.counters["frames"] = VEKSysGetIPStack(nullptr, 0, kFrames, frames, kFrames);
  });
}

void BM_unw_backtrace(benchmark::State& state) {
  AtDepth([&] {
    void* frames[kFrames];
    for (auto _ : state) {
      const int n = unw_backtrace(frames, kFrames);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(frames);
    }
    state.counters["frames"] = unw_backtrace(frames, kFrames);
  });
}

// The 32 addresses both decoders read, captured once.
struct Stack {
  void* frames[kFrames] = {};
  int count = 0;
};
const Stack& Captured() {
  static const Stack stack = [] {
    Stack s;
    AtDepth([&] { s.count = VEKSysGetIPStack(nullptr, 0, kFrames, s.frames, kFrames); });
    return s;
  }();
  return stack;
}

// Both write into one memory stream reset per iteration, as a log file's buffer would take them.
struct Sink {
  char buffer[1 << 16];
  FILE* stream = fmemopen(buffer, sizeof buffer, "w");
  ~Sink() { std::fclose(stream); }
  void Reset() { std::rewind(stream); }
};

// libdw directly: the process's modules reported once, then per address the module, symbol,
// undecorated name and source line, printed as one line. Both sides find the same function,
// offset, file, line and module for every frame; VEKSysDecodeIPStack keeps each address's answer
// until the modules change, where this side asks libdw again on every call.
struct Direct {
  char* debugPath = nullptr;
  Dwfl_Callbacks callbacks{dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &debugPath};
  Dwfl* dwfl = dwfl_begin(&callbacks);
  Direct() {
    dwfl_report_begin(dwfl);
    dwfl_linux_proc_report(dwfl, getpid());
    dwfl_report_end(dwfl, nullptr, nullptr);
  }
  ~Direct() { dwfl_end(dwfl); }
  void Line(FILE* out, void* address) {
    const Dwarf_Addr pc = reinterpret_cast<uintptr_t>(address) - 1;
    Dwfl_Module* module = dwfl_addrmodule(dwfl, pc);
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char* name = module ? dwfl_module_addrinfo(module, pc, &offset, &sym, nullptr, nullptr, nullptr) : nullptr;
    int status = -1;
    char* plain = name ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
    Dwfl_Line* line = module ? dwfl_module_getsrc(module, pc) : nullptr;
    int number = 0;
    const char* file = line ? dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr) : nullptr;
    const char* moduleName = module ? dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr)
                                    : "unknown";
    std::fprintf(out, "%s+0x%lx <%s:%-5d> [pc:%p load=%s]\n", plain ? plain : (name ? name : "?"),
                 static_cast<unsigned long>(offset + 1), file ? file : "?", number, address, moduleName);
    std::fflush(out);
    std::free(plain);
  }
};

// Decodes the stack's own addresses once (the warm-up: symbols loaded), then per iteration the
// addresses moved by the next of shifts bytes (0 to shifts - 1), into a stream reset each time.
template <typename Decode>
void RunDecode(benchmark::State& state, int shifts, Decode decode) {
  const Stack& s = Captured();
  Sink sink;
  void* frames[kFrames];
  std::memcpy(frames, s.frames, sizeof frames);
  decode(frames, s.count, sink.stream);
  int shift = 0;
  for (auto _ : state) {
    sink.Reset();
    for (int i = 0; i < s.count; ++i) frames[i] = static_cast<char*>(s.frames[i]) + shift;
    shift = shift + 1 < shifts ? shift + 1 : 0;
    decode(frames, s.count, sink.stream);
  }
  state.SetItemsProcessed(state.iterations() * s.count);
}

void DecodeOurs(void** frames, int count, FILE* stream) {
  benchmark::DoNotOptimize(VEKSysDecodeIPStack(frames, count, stream));
}

template <int kShifts>
void BM_VEKSysDecodeIPStack(benchmark::State& state) {
  RunDecode(state, kShifts, DecodeOurs);
}

template <int kShifts>
void BM_libdw_direct(benchmark::State& state) {
  Direct direct;
  RunDecode(state, kShifts, [&](void** frames, int count, FILE* stream) {
    for (int i = 0; i < count; ++i) direct.Line(stream, frames[i]);
  });
}

// The second pair moves the frames by 0 to 255 bytes, one shift per iteration: some 2800 distinct
// addresses in the same modules, several times what VEKSysDecodeIPStack keeps answers for, so
// every address is new to it at each call, but for the repeats within one trace (most frames are
// one recursion's), which it looks up once.
constexpr int kUnseenShifts = 256;

}  // namespace

// Interleaving is the default here; a later --benchmark_enable_random_interleaving=false wins.
// STACKTRACE_BENCH_ITERATIONS=N runs every repetition for exactly N iterations, so that two
// instruction counts under callgrind differ by the loop bodies alone.
int main(int argc, char** argv) {
  const char* fixed = std::getenv("STACKTRACE_BENCH_ITERATIONS");
  const benchmark::IterationCount iterations = fixed != nullptr ? std::atoll(fixed) : 0;
  for (const auto& [name, body] : {std::pair{"BM_VEKSysGetIPStack", &BM_VEKSysGetIPStack},
                                   std::pair{"BM_unw_backtrace", &BM_unw_backtrace},
                                   std::pair{"BM_VEKSysDecodeIPStack", &BM_VEKSysDecodeIPStack<1>},
                                   std::pair{"BM_libdw_direct", &BM_libdw_direct<1>},
                                   std::pair{"BM_VEKSysDecodeIPStack_unseen", &BM_VEKSysDecodeIPStack<kUnseenShifts>},
                                   std::pair{"BM_libdw_direct_unseen", &BM_libdw_direct<kUnseenShifts>}}) {
    auto* b = benchmark::RegisterBenchmark(name, body)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
    if (iterations > 0) b->Iterations(iterations);
  }
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
