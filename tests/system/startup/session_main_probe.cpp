// The main initialisation in a process of its own. "flags N": the three-argument form with N and a
// heap argument array that the probe itself frees after QELSysMainFinalize; "noarg": the form that
// reads the process's own arguments, finalised twice; "race": both forms from several threads at
// once. Prints what the argument store and the watchdog received.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <veksys/cmdargs.h>
#include <veksys/session.h>

#include "trace/watchdog_internal.h"

namespace {

void PrintStore() {
  int hasValue = 0;
  VEKUnicodeString value("<none>");
  const HRESULT hr = QELSysTSGetArg("object", hasValue, value);
  std::printf("store 0x%08X [%s]\n", static_cast<unsigned>(hr), static_cast<const char*>(value));
}

void PrintWatchDog(char** callerArgv) {
  const vek::trace::WatchDogCallsForTest calls = vek::trace::WatchDogCallsSoFarForTest();
  std::string args;
  for (int i = 1; i < calls.argc; ++i) args += std::string(" ") + calls.argv[i];
  std::printf("watchdog init=%d finalize=%d argc=%d own=%d args=[%s]\n", calls.initializeCalls, calls.finalizeCalls,
              calls.argc, calls.argv != nullptr && calls.argv != callerArgv ? 1 : 0, args.c_str());
}

char* HeapCopy(const char* text) {
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}

int WithFlags(int flags) {
  const char* texts[] = {"host", "-object", "caller"};
  char** argv = new char*[4];
  for (int i = 0; i < 3; ++i) argv[i] = HeapCopy(texts[i]);
  argv[3] = nullptr;
  QELSysMainInitialize(3, argv, flags);
  QELSysMainFinalize();
  // Still the caller's: reading and freeing them is an error under the address sanitizer if the
  // finalisation freed them.
  std::printf("caller %s %s %s\n", argv[0], argv[1], argv[2]);
  for (int i = 0; i < 3; ++i) delete[] argv[i];
  delete[] argv;
  PrintStore();
  PrintWatchDog(argv);  // the watchdog's arguments outlive the caller's array
  return 0;
}

int NoArguments() {
  QELSysMainInitialize();
  PrintStore();
  PrintWatchDog(nullptr);
  QELSysMainFinalize();
  QELSysMainFinalize();
  PrintWatchDog(nullptr);
  return 0;
}

int Race() {
  char program[] = "host";
  char option[] = "-object";
  char value[] = "raced";
  char* argv[] = {program, option, value, nullptr};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        QELSysMainInitialize();
      } else {
        QELSysMainInitialize(3, argv, 3);
      }
      QELSysMainFinalize();
    });
  }
  for (std::thread& t : threads) t.join();
  const vek::trace::WatchDogCallsForTest calls = vek::trace::WatchDogCallsSoFarForTest();
  std::printf("race init=%d finalize=%d\n", calls.initializeCalls, calls.finalizeCalls);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "flags" && argc > 2) return WithFlags(std::atoi(argv[2]));
  if (mode == "noarg") return NoArguments();
  if (mode == "race") return Race();
  std::printf("unknown mode\n");
  return 2;
}
