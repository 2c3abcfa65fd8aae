// Building a JSON document of about 1 MiB and writing it, compact and pretty, and writing a built
// one alone: our value model against nlohmann::json and RapidJSON on the same records, in one run;
// and ours and RapidJSON's build and write timed in turn, for their ratio in the same moments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <veksys/json.h>

#include "bench/in_turns.h"
#include "bench/steady_heap.h"

namespace {

// The texts of one record, made once so that every library builds from the same bytes.
struct Record {
  int id;
  std::string name, email, street;
  double score;
  bool active;
};

// One compact record takes about 200 bytes, so the count times that gives the size.
constexpr int kRecords = 5200;  // about 1 MiB of compact text
// JSON allows a slash to be written as it is or escaped, so a writer's choice here shows in its
// output size.
const char* const kTags[] = {"alpha", "beta", "gamma/delta"};

// The records are made on the first call and shared by reference after that, so all builders read
// the same strings. Everything is computed from the index, which makes runs repeatable.
const std::vector<Record>& Records() {
  static const std::vector<Record> records = [] {
    std::vector<Record> r;
    char buffer[64];
    for (int i = 0; i < kRecords; ++i) {
      Record rec;
      rec.id = i;
      // The quotes inside the name have to be escaped by each writer: record 7 holds user "7" and
      // comes out as user \"7\".
      std::snprintf(buffer, sizeof buffer, "user \"%d\"", i);
      rec.name = buffer;
      std::snprintf(buffer, sizeof buffer, "user%d@example.com", i);
      rec.email = buffer;
      // The tab is a control character, so the street needs escaping too. Record 41 gives 287 Main
      // Street, a tab, then Apt 1.
      std::snprintf(buffer, sizeof buffer, "%d Main Street\tApt %d", i * 7, i % 40);
      rec.street = buffer;
      // Adding 0.1 keeps the scores from being whole numbers, so a writer has to format real
      // fractions: record 3 gets 3.75 + 0.1 = 3.85.
      rec.score = i * 1.25 + 0.1;
      rec.active = i % 2 == 0;
      r.push_back(rec);
    }
    return r;
  }();
  return records;
}

// Appends to root without clearing it, so the caller must pass an empty array; a second call on
// the same one would double the records.
void VeksysBuild(QELSysJSONArray& root) {
  for (const Record& r : Records()) {
    // The empty value goes into the array first and is then filled in place through the returned
    // pointer, which is used only until the next record is pushed.
    QELSysJSONValue* value = root.Push(QELSysJSONValue());
    value->Set(QELSysJSONObject());
    // This reference is taken after Set has made the value an object, and the members below are
    // added through it.
    QELSysJSONObject& o = value->ToObject();
    o.Add(QELSysJSONPair("id", r.id));
    o.Add(QELSysJSONPair("name", r.name.c_str(), true));
    o.Add(QELSysJSONPair("email", r.email.c_str(), true));
    o.Add(QELSysJSONPair("score", r.score));
    o.Add(QELSysJSONPair("active", r.active));
    QELSysJSONValue tags;
    tags.Set(QELSysJSONArray());
    for (const char* t : kTags) tags.ToArray().Push(QELSysJSONValue())->Set(t, true);
    // The tags are finished before they are handed over, because the local value must not be used
    // once it is moved from.
    o.Add(QELSysJSONPair("tags", std::move(tags)));
    QELSysJSONValue address;
    address.Set(QELSysJSONObject());
    address.ToObject().Add(QELSysJSONPair("street", r.street.c_str(), true));
    address.ToObject().Add(QELSysJSONPair("city", "Springfield", true));
    address.ToObject().Add(QELSysJSONPair("zip", 12345));
    o.Add(QELSysJSONPair("address", std::move(address)));
  }
}

size_t VeksysWrite(QELSysJSONArray& root, bool compact) {
  VEKUnicodeString out;
  root.SaveAsJSON(out, compact, VEKUnicodeString());
  return size_t(out.GetLengthInByte());
}

// The tree is local, so freeing it is part of the cost of each call, as it is in the two peers'
// versions.
size_t VeksysBuildAndWrite(bool compact) {
  QELSysJSONArray root;
  VeksysBuild(root);
  return VeksysWrite(root, compact);
}

// Assigning a new array drops whatever root held, so unlike VeksysBuild this can run again on the
// same tree. The default object type keeps its keys sorted, so members are written in another
// order than they are added here, with the same total length.
void NlohmannBuild(nlohmann::json& root) {
  root = nlohmann::json::array();
  for (const Record& r : Records()) {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = r.id;
    o["name"] = r.name;
    o["email"] = r.email;
    o["score"] = r.score;
    o["active"] = r.active;
    nlohmann::json tags = nlohmann::json::array();
    for (const char* t : kTags) tags.push_back(t);
    o["tags"] = std::move(tags);
    nlohmann::json address = nlohmann::json::object();
    address["street"] = r.street;
    address["city"] = "Springfield";
    address["zip"] = 12345;
    o["address"] = std::move(address);
    // Moving the finished record avoids a deep copy of its strings and nested values.
    root.push_back(std::move(o));
  }
}

size_t NlohmannWrite(const nlohmann::json& root, bool compact) {
  // Without an indent dump gives compact text; with 1 and a tab it puts each level one tab deeper,
  // matching the pretty output set up in RapidWrite.
  const std::string out = compact ? root.dump() : root.dump(1, '\t');
  return out.size();
}

size_t NlohmannBuildAndWrite(bool compact) {
  nlohmann::json root;
  NlohmannBuild(root);
  return NlohmannWrite(root, compact);
}

void RapidBuild(rapidjson::Document& d) {
  d.SetArray();
  // Nested values and copied strings take their memory from the document's own allocator, so they
  // must not outlive the document.
  auto& alloc = d.GetAllocator();
  for (const Record& r : Records()) {
    rapidjson::Value o(rapidjson::kObjectType);
    o.AddMember("id", r.id, alloc);
    // Passing the allocator makes the value copy the text; the literal key is only referenced,
    // which is fine because literals live as long as the program.
    o.AddMember("name", rapidjson::Value(r.name.c_str(), alloc), alloc);
    o.AddMember("email", rapidjson::Value(r.email.c_str(), alloc), alloc);
    o.AddMember("score", r.score, alloc);
    o.AddMember("active", r.active, alloc);
    rapidjson::Value tags(rapidjson::kArrayType);
    for (const char* t : kTags) tags.PushBack(rapidjson::Value(t, alloc), alloc);
    // AddMember takes the value over and leaves tags null, so it has to be filled before this
    // call.
    o.AddMember("tags", tags, alloc);
    rapidjson::Value address(rapidjson::kObjectType);
    address.AddMember("street", rapidjson::Value(r.street.c_str(), alloc), alloc);
    address.AddMember("city", rapidjson::Value("Springfield", alloc), alloc);
    address.AddMember("zip", 12345, alloc);
    o.AddMember("address", address, alloc);
    d.PushBack(o, alloc);
  }
}

size_t RapidWrite(const rapidjson::Document& d, bool compact) {
  rapidjson::StringBuffer buffer;
  if (compact) {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
  } else {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent('\t', 1);
    d.Accept(writer);
  }
  return buffer.GetSize();
}

size_t RapidBuildAndWrite(bool compact) {
  rapidjson::Document d;
  RapidBuild(d);
  return RapidWrite(d, compact);
}

// The function under test is a template argument, so each library gets its own instance of the
// same loop.
template <size_t (*BuildAndWrite)(bool)>
void Run(benchmark::State& state) {
  const bool compact = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = BuildAndWrite(compact);
    benchmark::DoNotOptimize(bytes);
  }
  // Throughput counts bytes of output text. Each pass writes the same records, so the last size
  // stands for all of them; pretty output is longer, so compare times within one format.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["output_bytes"] = double(bytes);
}

// Writing alone: the tree is built once, outside the timed loop.
template <class Tree, void (*Build)(Tree&), size_t (*Write)(Tree&, bool)>
void RunWrite(benchmark::State& state) {
  const bool compact = state.range(0) != 0;
  Tree tree;
  Build(tree);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = Write(tree, compact);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["output_bytes"] = double(bytes);
}

// Ours and RapidJSON's build and write in turn: their ratio in the same moments.
void RunInTurnsWithRapid(benchmark::State& state) {
  const bool compact = state.range(0) != 0;
  // Both callables do the whole job, from building the tree to freeing it, in the same format.
  bench_turns::RunInTurns(
      state, [&] { benchmark::DoNotOptimize(VeksysBuildAndWrite(compact)); },
      [&] { benchmark::DoNotOptimize(RapidBuildAndWrite(compact)); });
}

// RunWrite wants a function taking a non-const tree, and a function pointer with a const parameter
// does not match that type, so these two wrappers adapt the signatures.
size_t NlohmannWriteTree(nlohmann::json& root, bool compact) { return NlohmannWrite(root, compact); }
size_t RapidWriteTree(rapidjson::Document& d, bool compact) { return RapidWrite(d, compact); }

}  // namespace

// Argument 1: compact, 0: pretty.
BENCHMARK(Run<VeksysBuildAndWrite>)->Name("BM_JsonBuildWrite/veksys")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Run<NlohmannBuildAndWrite>)->Name("BM_JsonBuildWrite/nlohmann")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Run<RapidBuildAndWrite>)->Name("BM_JsonBuildWrite/rapidjson")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK(RunInTurnsWithRapid)->Name("BM_JsonBuildWriteInTurns/veksys_rapidjson")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The commas between the template arguments also split the macro's arguments, so BENCHMARK has to
// be the variadic form.
BENCHMARK(RunWrite<QELSysJSONArray, VeksysBuild, VeksysWrite>)
    ->Name("BM_JsonWrite/veksys")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(RunWrite<nlohmann::json, NlohmannBuild, NlohmannWriteTree>)
    ->Name("BM_JsonWrite/nlohmann")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(RunWrite<rapidjson::Document, RapidBuild, RapidWriteTree>)
    ->Name("BM_JsonWrite/rapidjson")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
