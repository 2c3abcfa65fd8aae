// Parsing 1 MiB JSON documents (numbers-heavy, string-heavy, nested) into a tree: our reader
// against nlohmann::json, RapidJSON's DOM and, when found, simdjson's DOM, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#if VEKSYS_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <veksys/jsonreader.h>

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

std::string Nested() {
  std::string s = "[";
  char buffer[160];
  for (int i = 0; s.size() < kTargetBytes; i++) {
    std::snprintf(buffer, sizeof buffer,
                  "%s{\"id\":%d,\"tags\":[\"a\",\"b\"],\"pos\":{\"x\":%d,\"y\":[%d,{\"z\":true}]},\"ok\":null}",
                  i ? "," : "", i, i % 640, i % 480);
    s += buffer;
  }
  return s + "]";
}

const std::string& Document(int which) {
  static const std::string docs[] = {Numbers(), Strings(), Nested()};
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
BENCHMARK(BM_Simdjson)->ArgName("doc")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

// doc 0: numbers-heavy, 1: string-heavy, 2: nested.
BENCHMARK(BM_Veksys)->ArgName("doc")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann)->ArgName("doc")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson)->ArgName("doc")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
