// Usage recorders under concurrent use: two recorders whose consumer threads parse at once while
// the "PARSER" channel writes, and many threads ending events on one recorder.
// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <veksys/trace.h>
#include <veksys/usage.h>

#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/usage/usage_test_support.h"

namespace {

using vek::test::Activated;
using vek::test::EnvSetting;
using vek::test::Handed;
using vek::test::Member;
using vek::test::TempDir;

// The configuration holds the address of handed, which Handed::Take receives as its self pointer,
// so the Handed must outlive each recorder built from the result.
QELSysUsageConfigure LineConfiguration(const std::string& dir, const char* name, Handed& handed) {
  QELSysUsageConfigure c;
  c.FileLocation() = dir.c_str();
  c.FileBaseName() = name;
  c.SchemaName() = "RichClientApps";
  c.Service() = "Svc";
  c.SetFileSize(64 * 1024);
  c.ForcedAtExit(true);
  c.SetRotateFunc(&Handed::Take, &handed);
  return c;
}

// Every line handed over, each parsed; the value of key per line.
std::vector<std::string> Values(Handed& handed, const char* key) {
  std::vector<std::string> values;
  // Reads contents without taking handed.lock, so call it only once the recorders that fill it are
  // gone.
  for (const std::string& content : handed.contents) {
    for (const std::string& line : vek::test::Lines(content)) {
      std::vector<Member> members;
      // A line that does not parse leaves members empty, so it is reported here and also shortens
      // the returned list.
      EXPECT_TRUE(vek::test::Members(line, members)) << line;
      for (const Member& m : members)
        if (m.key == key) values.push_back(m.text);
    }
  }
  return values;
}

// Counts without overlap, since the search resumes behind each match: "aa" is found once in "aaa".
// The searched text must not be empty, or the position would never advance.
size_t CountIn(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

TEST(UsageThreads, TwoRecordersParseAtOnceWithTheParserChannel) {
  TempDir dir;
  TempDir traces;
  // Declared after traces, so the variable is restored before the directory it names is removed.
  EnvSetting traceDir("VEKTraceDir", traces.Path().c_str());
  QELSysTraceDestroyManager();
  int created = 0;
  ASSERT_EQ(QELSysTraceCreateManager("-E NONE", &created), 0);
  ASSERT_EQ(QELSysTraceManagerAddStreamTrace("parser.log", "PARSER", 0, 0), 0);
  Activated on;
  constexpr int kEvents = 10000;
  Handed handed[2];
  {
    // The recorders live in an inner block: they end before Values reads what they handed over,
    // while handed itself lives on.
    QELSysUsageBase first(LineConfiguration(dir.Path(), "first.json", handed[0]));
    QELSysUsageBase second(LineConfiguration(dir.Path(), "second.json", handed[1]));
    QELSysUsageBase* recorders[2] = {&first, &second};
    std::latch start(2);
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
      // r is captured by value because the loop goes on changing it; the references stay valid
      // because the threads are joined inside the block.
      threads.emplace_back([&, r] {
        start.arrive_and_wait();
        for (int i = 0; i < kEvents; ++i) {
          void* handle = nullptr;
          recorders[r]->BeginEvent(&handle, "W", "", "", "X", "T");
          recorders[r]->AddField(handle, "n", std::to_string(i).c_str());
          recorders[r]->EndEvent(&handle, i);
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  for (Handed& h : handed) {
    const std::vector<std::string> values = Values(h, "n");
    // Stops the test on a wrong count, which keeps the indexing below within bounds.
    ASSERT_EQ(values.size(), size_t(kEvents));
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(values[size_t(i)], std::to_string(i));
  }
  QELSysTraceDestroyManager();
  std::string log;
  // Gathers every file with "parser" in its name, at any depth, so the counts below span them all.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(traces.Path()))
    if (entry.is_regular_file() && entry.path().filename().string().find("parser") != std::string::npos)
      log += vek::test::ReadFile(entry.path().string());
  EXPECT_EQ(CountIn(log, "Parsing usage line: "), size_t(2 * kEvents));
  // The text depends on the event's fields and on the schema and service set in LineConfiguration;
  // changing any of these means adapting it.
  EXPECT_EQ(CountIn(log, "Parsed 8 item(s) for line r_schemaName=RichClientApps:r_service=Svc:"), size_t(2 * kEvents));
}

TEST(UsageThreads, EventsOfManyThreadsAreWrittenWholeAndInPostingOrder) {
  TempDir dir;
  Activated on;
  Handed handed;
  constexpr int kThreads = 6;
  constexpr int kEvents = 400;
  {
    QELSysUsageConfigure c;
    c.FileLocation() = dir.Path().c_str();
    c.FileBaseName() = "many.json";
    c.SchemaName() = "sudriveclientapps";
    c.SetFileSize(2048);
    c.ForcedAtExit(true);
    c.SetRotateFunc(&Handed::Take, &handed);
    QELSysUsageBase recorder(c);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kEvents; ++i) {
          void* handle = nullptr;
          recorder.BeginEvent(&handle, "cat", "app", "brand", "type", "tenant");
          // Inside the lambda a failed assertion ends only this thread; its missing events then
          // show up in the total.
          ASSERT_NE(handle, nullptr);
          // The value names thread and index, as in "3/17", so the check below can split it at the
          // slash.
          recorder.PushField(handle, VEKUnicodeString("event"), VEKUnicodeString((std::to_string(t) + "/" + std::to_string(i)).c_str()));
          recorder.EndEvent(&handle, -1);
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::map<int, int> next;
  size_t total = 0;
  for (const std::string& value : Values(handed, "event")) {
    const int t = std::stoi(value.substr(0, value.find('/')));
    const int i = std::stoi(value.substr(value.find('/') + 1));
    // A thread's first expected index is 0, from the map's default. Only the order within a thread
    // is checked, as threads may interleave freely. After a gap the expectation moves on: 0, 1, 3,
    // 4 fails only at 3.
    EXPECT_EQ(i, next[t]) << value;
    next[t] = i + 1;
    ++total;
  }
  // Catches events missing from a thread's end, which leave no gap above: 6 * 400 = 2400.
  EXPECT_EQ(total, size_t(kThreads * kEvents));
}

}  // namespace
