// Runs one life-cycle scenario in a process of its own, so that the registry starts clean (apart from
// the library's built-in registrations), and prints what the callbacks saw as "LC ..." lines.
#include <veksys/lifecycle.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/probe_check.h"

namespace {

char kContext[] = "CTX";

void Say(const char* line) {
  std::printf("LC %s\n", line);
  std::fflush(stdout);
}
void SayResult(const char* what, int result) {
  std::printf("LC %s %d\n", what, result);
  std::fflush(stdout);
}

// Records of the scenarios, each with callbacks of its own: records that share an initialisation
// callback compare equal in the priority list.
const char* const kNames[] = {"A00A", "A002", "A003", "A001", "A005", "A003b", "N1", "N2", "L", "K", "M", "R"};
enum : int { kA00A, kA002, kA003, kA001, kA005, kA003b, kN1, kN2, kL, kK, kM, kR };

template <int Id>
void Init(void* context) {
  std::printf("LC init %s %s\n", kNames[Id], context != nullptr ? static_cast<const char*>(context) : "-");
  std::fflush(stdout);
}
template <int Id>
void State(int state) {
  std::printf("LC state %s %d\n", kNames[Id], state);
  std::fflush(stdout);
}
template <int Id>
void Sys(int code) {
  std::printf("LC sys %s %d\n", kNames[Id], code);
  std::fflush(stdout);
}
template <int Id>
int Register(QELSysLifeCyclePriorFlag priority) {
  return QELSysLifeCycleGlobalFactoryPrivate(priority, Init<Id>, State<Id>, Sys<Id>);
}

int Order() {
  Register<kA00A>(0xA00A);
  Register<kA002>(0xA002);
  Register<kA003>(0xA003);
  Register<kA001>(0xA001);
  Register<kA005>(0xA005);
  Register<kA003b>(0xA003);
  QELSysLifeCycleGlobalFactory(Init<kN1>, State<kN1>, Sys<kN1>);
  Register<kN2>(0x10);
  SayResult("refused", QELSysLifeCycleGlobalFactory(nullptr, State<kN1>, Sys<kN1>));
  SayResult("dispatch", QELSysLifeCycleDispatchInitializationEx(kContext));
  SayResult("again", QELSysLifeCycleDispatchInitialization());
  SayResult("late", Register<kL>(0x20));
  QELSysLifeCycleStruct* k = QELSysLifeCycleGlobalFactoryInternal("ignored", Init<kK>, State<kK>, nullptr, 0x30);
  SayResult("check", QELSysLifeCycleGlobalFactoryInternalCheck(k));
  SayResult("check-again", QELSysLifeCycleGlobalFactoryInternalCheck(k));
  SayResult("check-null", QELSysLifeCycleGlobalFactoryInternalCheck(nullptr));
  QELSysLifeCycleDispatchStateChange(5);
  QELSysLifeCycleDispatchSystemCall(7);
  Say("finalize");
  QELSysLifeCycleDispatchFinalization();
  Say("finalize-again");
  QELSysLifeCycleDispatchFinalization();
  SayResult("after", QELSysLifeCycleDispatchInitialization());
  SayResult("late-after", Register<kM>(0x40));
  return 0;
}

std::string Lib(const std::string& dir, const char* name) { return dir + "/lifecycle_" + name + "_testlib"; }

int Dynamic(const std::string& dir) {
  QELSysLifeCycleGlobalFactory(Init<kN1>, State<kN1>, Sys<kN1>);
  void* alpha = nullptr;
  void* beta = nullptr;
  SayResult("early", QELSysLifeCycleDynamicLoad(Lib(dir, "alpha").c_str(), &alpha));
  // libveksys.so itself, found in its own directory by its base name: already loaded, so even before
  // initialisation the answer is its handle.
  void* self = nullptr;
  SayResult("self", QELSysLifeCycleDynamicLoad("veksys", &self));
  vek::test::Check(self != nullptr, "the library's own handle");
  SayResult("dispatch", QELSysLifeCycleDispatchInitializationEx(kContext));
  SayResult("noplace", QELSysLifeCycleDynamicLoad(Lib(dir, "alpha").c_str(), nullptr));
  SayResult("load-alpha", QELSysLifeCycleDynamicLoad(Lib(dir, "alpha").c_str(), &alpha));
  SayResult("load-beta", QELSysLifeCycleDynamicLoad(Lib(dir, "beta").c_str(), &beta));
  void* again = nullptr;
  SayResult("again-alpha", QELSysLifeCycleDynamicLoad(Lib(dir, "alpha").c_str(), &again));
  vek::test::Check(again == alpha && alpha != nullptr, "a loaded library answers its own handle");
  auto name = reinterpret_cast<const char* (*)()>(QELSysLifeCycleDynamicGetFunction(alpha, "LifecycleTestlibName"));
  vek::test::Check(name != nullptr && std::strcmp(name(), "alpha") == 0, "entry point of alpha");
  vek::test::Check(QELSysLifeCycleDynamicGetFunction(alpha, "Missing") == nullptr, "missing entry point");
  vek::test::Check(QELSysLifeCycleDynamicGetFunction(nullptr, "LifecycleTestlibName") == nullptr, "null module");
  vek::test::Check(QELSysLifeCycleDynamicGetFunction(alpha, nullptr) == nullptr, "null name");
  SayResult("missing", QELSysLifeCycleDynamicLoad(Lib(dir, "missing").c_str(), &again));
  QELSysLifeCycleDispatchStateChange(3);
  QELSysLifeCycleDispatchSystemCall(4);
  Say("finalize");
  QELSysLifeCycleDispatchFinalization();
  return vek::test::g_failures != 0;
}

int Unload(const std::string& dir) {
  void* alpha = nullptr;
  void* beta = nullptr;
  SayResult("dispatch", QELSysLifeCycleDispatchInitializationEx(kContext));
  SayResult("load-alpha", QELSysLifeCycleDynamicLoad(Lib(dir, "alpha").c_str(), &alpha));
  SayResult("load-beta", QELSysLifeCycleDynamicLoad(Lib(dir, "beta").c_str(), &beta));
  SayResult("unload-alpha", QELSysLifeCycleDynamicUnload(&alpha));
  vek::test::Check(alpha == nullptr, "unload clears the handle");
  SayResult("unload-null", QELSysLifeCycleDynamicUnload(&alpha));
  int notOurs = 0;
  void* foreign = &notOurs;
  SayResult("unload-foreign", QELSysLifeCycleDynamicUnload(&foreign));
  vek::test::Check(foreign == &notOurs, "an unknown handle stays");
  // beta: unloaded, then loaded again: its old records go, the new ones are initialised once.
  SayResult("unload-beta", QELSysLifeCycleDynamicUnload(&beta));
  SayResult("reload-beta", QELSysLifeCycleDynamicLoad(Lib(dir, "beta").c_str(), &beta));
  QELSysLifeCycleDispatchStateChange(3);
  Say("finalize");
  QELSysLifeCycleDispatchFinalization();  // alpha is gone: none of its callbacks may run
  return vek::test::g_failures != 0;
}

// Loads through the search path by base name alone (the test sets LD_LIBRARY_PATH).
int SearchPath() {
  void* alpha = nullptr;
  SayResult("dispatch", QELSysLifeCycleDispatchInitialization());
  SayResult("load-alpha", QELSysLifeCycleDynamicLoad("lifecycle_alpha_testlib", &alpha));
  void* again = nullptr;
  SayResult("loaded-alpha", QELSysLifeCycleDynamicLoad("lifecycle_alpha_testlib", &again));
  vek::test::Check(alpha != nullptr && again == alpha, "already loaded by base name");
  return vek::test::g_failures != 0;
}

// A nested dispatch from a callback gets -1; a registration made by a callback is initialised once.
void NestedInit(void*) {
  SayResult("nested", QELSysLifeCycleDispatchInitialization());
  QELSysLifeCycleGlobalFactory(Init<kR>, State<kR>, nullptr);
}
void NestedState(int state) { SayResult("nested-state", state); }

int Nested() {
  QELSysLifeCycleGlobalFactory(NestedInit, NestedState, nullptr);
  Register<kN1>(0x10);
  SayResult("dispatch", QELSysLifeCycleDispatchInitialization());
  Say("finalize");
  QELSysLifeCycleDispatchFinalization();
  return 0;
}

// N threads register and dispatch at once: one dispatch wins, every callback runs exactly once.
constexpr int kRecords = 48;
std::atomic<int> g_initCount[kRecords * 2];
std::atomic<int> g_stateCount[kRecords * 2];

template <int I>
void CountInit(void*) { g_initCount[I].fetch_add(1); }
template <int I>
void CountState(int state) {
  if (state == 0) g_stateCount[I].fetch_add(1);
}

using InitFn = void (*)(void*);
using StateFn = void (*)(int);
template <size_t... I>
constexpr std::pair<InitFn, StateFn> CounterAt(size_t i, std::index_sequence<I...>) {
  constexpr InitFn inits[] = {CountInit<I>...};
  constexpr StateFn states[] = {CountState<I>...};
  return {inits[i], states[i]};
}
std::pair<InitFn, StateFn> Counter(size_t i) { return CounterAt(i, std::make_index_sequence<kRecords * 2>{}); }

int Threads() {
  constexpr int kThreads = 16;
  // Half the records exist before the race (priority and normal ones), the rest are registered by the
  // racing threads while others dispatch.
  for (int i = 0; i < kRecords; ++i) {
    auto [init, state] = Counter(i);
    QELSysLifeCycleGlobalFactoryPrivate(i % 2 == 0 ? static_cast<QELSysLifeCyclePriorFlag>(0xA000 + i) : 0, init,
                                        state, nullptr);
  }
  std::atomic<int> winners{0}, losers{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int j = t; j < kRecords; j += kThreads) {
        auto [init, state] = Counter(kRecords + j);
        QELSysLifeCycleGlobalFactoryPrivate(j % 3 == 0 ? 0xA100 : 0, init, state, nullptr);
      }
      (QELSysLifeCycleDispatchInitialization() == 0 ? winners : losers).fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  vek::test::Check(winners.load() == 1 && losers.load() == kThreads - 1, "exactly one dispatch");
  for (int i = 0; i < kRecords * 2; ++i) vek::test::Check(g_initCount[i].load() == 1, "every record initialised once");
  // Finalisation from several threads at once: each state-change callback still runs once.
  std::latch finish(4);
  std::vector<std::thread> finals;
  for (int t = 0; t < 4; ++t)
    finals.emplace_back([&] {
      finish.arrive_and_wait();
      QELSysLifeCycleDispatchFinalization();
    });
  for (auto& th : finals) th.join();
  for (int i = 0; i < kRecords * 2; ++i) vek::test::Check(g_stateCount[i].load() == 1, "every record finalised once");
  SayResult("winners", winners.load());
  return vek::test::g_failures != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const std::string dir = argc > 2 ? argv[2] : "";
  if (scenario == "order") return Order();
  if (scenario == "dynamic") return Dynamic(dir);
  if (scenario == "unload") return Unload(dir);
  if (scenario == "search-path") return SearchPath();
  if (scenario == "nested") return Nested();
  if (scenario == "threads") return Threads();
  std::printf("unknown scenario %s\n", scenario.c_str());
  return 2;
}
