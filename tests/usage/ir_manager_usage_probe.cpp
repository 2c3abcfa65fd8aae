// The IR usage recorder in a process of its own, since its activation, mode, separator and stream
// are settled once per process. Prints the identity values, then the result of every call
// ("begin=0" ...), on the fixed clock of the tests: real time kReal, the monotonic counter kCounter.
//   ir_manager_usage_probe plain | short | scheduled | setting | copy | restart | stepback | threads
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <veksys/irmanagerusage.h>
#include <veksys/usage.h>

#include "platform/system/clock.h"

namespace {

constexpr int64_t kReal = 1798000000123456;  // microseconds since 1970
constexpr int64_t kCounter = 5000000000;     // nanoseconds
constexpr int64_t kSecond = 1000000;         // microseconds
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 25;

void Print(const char* what, HRESULT result) {
  std::printf("%s=%X\n", what, static_cast<unsigned>(result));
  std::fflush(stdout);
}

// One event of workbench W, brand B and the field k=v that lasts microseconds.
void Event(QELSysIRManagerUsage& usage, int64_t microseconds, const char* label = "") {
  Print((std::string("begin") + label).c_str(), usage.BeginEvent("W", "", "B"));
  Print((std::string("add") + label).c_str(), usage.AddField("k", "v"));
  vek::platform::AdvanceClockOverride(microseconds);
  Print((std::string("end") + label).c_str(), usage.EndEvent());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  vek::platform::SetClockOverride({kReal, kCounter, 0});
  const VEKUnicodeString user = QELSysGetUserName(), host = QELSysGetHostName(-1), upid = QELSysGetUpId();
  std::printf("user=%s host=%s upid=%s\n", user.ConvertToChar(), host.ConvertToChar(), upid.ConvertToChar());
  if (mode == "setting") sSetIRManagerUsageSettingActivation(true);
  QELSysIRManagerUsage usage;
  if (mode == "plain" || mode == "setting") {
    Print("first", usage.AddField("k", "v"));
    Event(usage, 2 * kSecond);
  } else if (mode == "short") {
    Event(usage, kSecond - 1);
  } else if (mode == "scheduled") {
    Event(usage, 2 * kSecond);
    QELSysIRManagerUsage other;
    Print("begin2", other.BeginEvent("X", "App", ""));
    Print("end2", other.EndEvent());
  } else if (mode == "copy") {
    Print("begin", usage.BeginEvent("W", "", "B"));
    Print("add", usage.AddField("k", "v"));
    QELSysIRManagerUsage assigned;
    assigned = usage;
    QELSysIRManagerUsage copied(usage);
    Print("add", usage.AddField("only", "original"));
    vek::platform::AdvanceClockOverride(2 * kSecond);
    Print("end", usage.EndEvent());
    Print("end", assigned.EndEvent());
    Print("end", copied.EndEvent());
    Print("again", usage.EndEvent());
    Print("late", usage.AddField("k", "v"));
  } else if (mode == "restart") {
    Print("begin", usage.BeginEvent("Old", "", ""));
    Print("add", usage.AddField("dropped", "1"));
    Event(usage, 2 * kSecond);
  } else if (mode == "threads") {
    // Recorders of their own on several threads at once, each ending its events at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        QELSysIRManagerUsage own;
        for (int i = 0; i < kEventsPerThread; ++i) {
          own.BeginEvent("T", "", "");
          own.AddField("k", "v");
          own.EndEvent();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  } else if (mode == "stepback") {
    Print("begin", usage.BeginEvent("W", "", "B"));
    // The wall clock steps back an hour while two seconds pass.
    vek::platform::SetClockOverride({kReal - 3600 * kSecond, kCounter + 2000000000, 0});
    Print("end", usage.EndEvent());
  } else {
    std::printf("unknown mode\n");
    return 2;
  }
  return 0;
}
