// Parsing JSON documents (1 MiB numbers-heavy, string-heavy and nested; 10,000 and 100,000 records) into a tree: our reader
// against nlohmann::json, RapidJSON's DOM and, when found, simdjson's DOM, in one run; and ours and
// RapidJSON's timed in turn, for their ratio in the same moments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#if VEKSYS_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <veksys/jsonreader.h>

#include "bench/in_turns.h"
#include "bench/steady_heap.h"

namespace {

constexpr size_t kTargetBytes = 1 << 20;

std::string Numbers() {
  std::string s = "[";
  char buffer[64];
  for (int i = 0; s.size() < kTargetBytes; i++) {
    std::snprintf(buffer, sizeof buffer, "%s%d,%.6f,%de%d", i ? "," : "", i * 7919 - 40000, i * 0.3183, i % 97, i % 9);
    s += buffer;
  }
  return s + "]";
}

std::string Strings() {
  std::string s = "[";
  char buffer[128];
  for (int i = 0; s.size() < kTargetBytes; i++) {
    std::snprintf(buffer, sizeof buffer, "%s\"user %d lives at \\\"%d Long Street\\\"\",\"caf\xc3\xa9 %d\\n\"",
                  i ? "," : "", i, i % 1000, i);
    s += buffer;
  }
  return s + "]";
}

std::string Nested(size_t bytes = kTargetBytes) {
  std::string s = "[";
  char buffer[160];
  for (int i = 0; s.size() < bytes; i++) {
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"id\":%d,\"tags\":[\"a\",\"b\"],\"pos\":{\"x\":%d,\"y\":[%d,{\"z\":true}]},\"ok\":null}",
                  i ? "," : "", i, i % 640, i % 480);
    s += buffer;
  }
  return s + "]";
}

// The shape users meet most: an array of records (10,000 unless told) with the same 12 keys, strings and numbers.
std::string Records(int count = 10000) {
  static const char* const kCities[] = {"Springfield", "Shelbyville", "Ogdenville", "North Haverbrook"};
  std::string s = "[";
  char buffer[512];
  for (int i = 0; i < count; i++) {
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"id\":%d,\"guid\":\"%08x-%04x-4%03x\",\"name\":\"user %d\",\"email\":\"user%d@example.com\","
                  "\"age\":%d,\"balance\":%.2f,\"active\":%s,\"city\":\"%s\",\"latitude\":%.6f,"
                  "\"longitude\":%.6f,\"registered\":\"2014-%02d-%02dT%02d:%02d:00\",\"score\":%d}",
                  i ? "," : "", i, unsigned(i * 2654435761u), i % 65536, i % 4096, i, i, 18 + i % 60, i * 13.37,
                  i % 3 ? "true" : "false", kCities[i % 4], (i % 180) - 90 + i * 1e-6, (i % 360) - 180 + i * 2e-6,
                  1 + i % 12, 1 + i % 28, i % 24, i % 60, i * 31 % 1000);
    s += buffer;
  }
  return s + "]";
}

const std::string& Document(int which) {
  static const std::string docs[] = {Numbers(), Strings(), Nested(), Records()};
  return docs[which];
}

void SetBytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Veksys(benchmark::State& state) {
  const std::string& text = Document(int(state.range(0)));
  QELSysJSON document;
  for (auto _ : state) {
    QELSysJSONValue value;
    if (document.Load(value, text.c_str()) != S_OK) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text);
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = Document(int(state.range(0)));
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text);
}

void BM_RapidJson(benchmark::State& state) {
  const std::string& text = Document(int(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document value;
    value.Parse(text.c_str());
    if (value.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text);
}

// Ours and RapidJSON's DOM parsing text in turn: their ratio in the same moments.
void ParseInTurns(benchmark::State& state, const std::string& text) {
  QELSysJSON document;
  bench_turns::RunInTurns(
      state,
      [&] {
        QELSysJSONValue value;
        if (document.Load(value, text.c_str()) != S_OK) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
      },
      [&] {
        rapidjson::Document value;
        value.Parse(text.c_str());
        if (value.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
      });
}

void BM_InTurnsWithRapidJson(benchmark::State& state) { ParseInTurns(state, Document(int(state.range(0)))); }

// The nested document at 100 KiB, 1 MiB and 10 MiB, ours and RapidJSON's in turns: the cost per byte
// must stay flat as trees outgrow the caches and the memory kept between parses.
const std::string& NestedOfSize(int64_t kib) {
  static const std::string small = Nested(size_t(100) << 10), medium = Nested(size_t(1) << 20),
                           large = Nested(size_t(10) << 20);
  return kib <= 100 ? small : kib <= 1024 ? medium : large;
}

void BM_NestedScalingInTurns(benchmark::State& state) {
  const std::string& text = NestedOfSize(state.range(0));
  ParseInTurns(state, text);
  state.counters["ours_ns_per_byte"] = state.counters["ours_ms"] * 1e6 / double(text.size());
  state.counters["peer_ns_per_byte"] = state.counters["peer_ms"] * 1e6 / double(text.size());
}
BENCHMARK(BM_NestedScalingInTurns)->ArgName("kib")->Arg(100)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

// Records at 10,000 and 100,000, ours and RapidJSON's in turns: a cost that grows with the tree shows as a
// ratio that grows with the count.
const std::string& RecordsOfCount(int64_t count) {
  static const std::string small = Records(10000), large = Records(100000);
  return count <= 10000 ? small : large;
}

void BM_RecordsScalingInTurns(benchmark::State& state) { ParseInTurns(state, RecordsOfCount(state.range(0))); }
// A few seconds each, so that the large tree gets several turns with the peer first and last.
BENCHMARK(BM_RecordsScalingInTurns)
    ->ArgName("records")
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

#if VEKSYS_HAVE_SIMDJSON
void BM_Simdjson(benchmark::State& state) {
  const std::string& text = Document(int(state.range(0)));
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::element value;
    if (parser.parse(padded).get(value) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text);
}
BENCHMARK(BM_Simdjson)->ArgName("doc")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

// doc 0: numbers-heavy, 1: string-heavy, 2: nested, 3: records.
BENCHMARK(BM_Veksys)->ArgName("doc")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann)->ArgName("doc")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson)->ArgName("doc")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InTurnsWithRapidJson)->ArgName("doc")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
