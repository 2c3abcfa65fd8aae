// Helper process for the argument store, which is filled once per process. VEK_ARGS_PROBE picks the
// mode: "table" fills the store from the process's own command line and looks up the names listed
// (blank-separated) in VEK_ARGS_NAMES; "fresh" walks the store from its first use; "argv" prints what
// the command-line readers return; "race" fills the store while another thread queries it.
#include <veksys/cmdargs.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void PrintOption(const char* name) {
  int hasValue = -7;
  int tag = -7;
  VEKUnicodeString value("<untouched>");
  const HRESULT hr = QELSysTSGetArg(name, hasValue, tag, value);
  if (hr == S_OK) {
    std::printf("%s %d %d [%s]\n", name, hasValue, tag, static_cast<const char*>(value));
  } else {
    std::printf("%s 0x%08X\n", name, static_cast<unsigned int>(hr));
  }
}

void PrintResult(const char* step, HRESULT hr) { std::printf("%s 0x%08X\n", step, static_cast<unsigned int>(hr)); }

int Table() {
  int argc = 0;
  char** argv = nullptr;
  QELSysGetCmdLineArgs(argc, argv);
  std::string names = std::getenv("VEK_ARGS_NAMES") != nullptr ? std::getenv("VEK_ARGS_NAMES") : "";
  for (char* name = std::strtok(names.data(), " "); name != nullptr; name = std::strtok(nullptr, " ")) {
    PrintOption(name);
  }
  return 0;
}

int Fresh(int argc, char** argv) {
  PrintOption("object");  // no store yet
  PrintResult("reset-absent", QELSysTSResetArg("object"));
  PrintOption("object");  // the store exists now, empty
  const VEKUnicodeString added("early");
  PrintResult("add", QELSysTSAddArg("added", &added));
  PrintResult("set", QELSysTSSetArg(argc, argv));
  PrintOption("added");  // the parse dropped it
  PrintOption("object");
  char help[] = "-help";
  char* other[] = {argv[0], help};
  PrintResult("set-again", QELSysTSSetArg(2, other));
  PrintOption("help");
  return 0;
}

int Argv(int argc, char** argv) {
  int count = 0;
  char** kept = nullptr;
  QELSysGetCmdLineArgs(count, kept);
  int againCount = 0;
  char** again = nullptr;
  QELSysGetCmdLineArgs(againCount, again);
  std::printf("count %d same %d null-ended %d\n", count == argc ? 1 : 0, again == kept && againCount == count,
              kept != nullptr && kept[count] == nullptr);
  for (int i = 1; i < count; ++i) std::printf("[%s]\n", kept[i]);
  int strings = 0;
  VEKUnicodeString* fresh = QELSysGetCmdLineArgs(strings);
  bool equal = strings == argc && fresh != nullptr;
  for (int i = 0; equal && i < strings; ++i) equal = fresh[i] == argv[i];
  delete[] fresh;
  std::printf("strings %d\n", equal ? 1 : 0);
  PrintOption("object");  // the reader handed its arguments to the store
  return 0;
}

// The reader must see the store either before the fill or complete: the first and the last option
// of the command line together, never the first alone.
int Race(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string first = argv[1] + 1;
  const std::string last = argv[argc - 1] + 1;
  std::atomic<bool> started{false};
  int partial = 0;
  int complete = 0;
  std::thread reader([&] {
    started = true;
    for (;;) {
      int hasValue = 0;
      VEKUnicodeString value;
      const bool sawFirst = QELSysTSGetArg(first.c_str(), hasValue, value) == S_OK;
      const bool sawLast = QELSysTSGetArg(last.c_str(), hasValue, value) == S_OK;
      if (sawFirst && !sawLast) ++partial;
      if (sawFirst && sawLast && ++complete == 100) return;
    }
  });
  while (!started) std::this_thread::yield();
  QELSysTSSetArg(argc, argv);
  reader.join();
  std::printf("partial %d\n", partial);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("VEK_ARGS_PROBE");
  if (mode == nullptr) return 2;
  if (std::strcmp(mode, "table") == 0) return Table();
  if (std::strcmp(mode, "fresh") == 0) return Fresh(argc, argv);
  if (std::strcmp(mode, "argv") == 0) return Argv(argc, argv);
  if (std::strcmp(mode, "race") == 0) return Race(argc, argv);
  return 2;
}
