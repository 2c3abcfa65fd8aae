// Our code and a peer timed in turn within every iteration. The machines these run on change speed
// from one minute to the next, and two benchmarks run apart, even interleaved repetition by
// repetition, then give a ratio of the minutes as much as of the libraries. Timed in the same
// moments, the ratio holds whatever the speed of the minute.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench_turns {

// Each iteration runs a block of ours() and a block of peer(), the peer's first in every other
// one. A block's first run is not timed: it finds the caches as the other library left them, which
// a library run alone never does, so that only warm runs are compared, as in a benchmark of its own.
// Counters: each one's milliseconds per timed run and ours / peer (the benchmark's own time is
// that of both blocks, the untimed runs included).
// Clock: what is timed, wall time by default (a process CPU-time clock leaves out the waits of a
// loaded machine's scheduler).
template <class Clock = std::chrono::steady_clock, class Ours, class Peer>
void RunInTurns(benchmark::State& state, Ours ours, Peer peer) {
  using Duration = typename Clock::duration;
  constexpr int kTimedRuns = 4;
  Duration oursTime{}, peerTime{};
  const auto block = [](auto& run, Duration& total) {
    run();
    const typename Clock::time_point start = Clock::now();
    for (int i = 0; i < kTimedRuns; ++i) run();
    total += Clock::now() - start;
  };
  bool peerFirst = false;
  for (auto _ : state) {
    if (peerFirst) {
      block(peer, peerTime);
      block(ours, oursTime);
    } else {
      block(ours, oursTime);
      block(peer, peerTime);
    }
    peerFirst = !peerFirst;
  }
  const double runs = double(state.iterations()) * kTimedRuns;
  const auto ms = [&](Duration d) { return std::chrono::duration<double, std::milli>(d).count() / runs; };
  state.counters["ours_ms"] = ms(oursTime);
  state.counters["peer_ms"] = ms(peerTime);
  state.counters["ratio"] = double(oursTime.count()) / double(peerTime.count());
}

}  // namespace bench_turns
