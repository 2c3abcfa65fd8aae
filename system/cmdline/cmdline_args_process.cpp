// The process's own command line: the narrow array read once and handed to the argument store, and
// a fresh array of strings on every call.
#include <veksys/cmdargs.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/process/process_args.h"
#include "system/cmdline/cmdline_parse_windows.h"

namespace {

// The kernel keeps the arguments already split, as the bytes of the process's narrow text; the
// Windows splitting rules are for command-line texts that callers hand in.
struct KeptCommandLine {
  int argc = 0;
  char** argv = nullptr;
};

}  // namespace

void QELSysGetCmdLineArgs(int& argc, char**& argv) {
  static std::once_flag once;
  static KeptCommandLine kept;
  try {
    std::call_once(once, [] {
      std::vector<std::string> arguments;
      if (!vek::platform::ReadProcessArguments(arguments)) return;
      vek::system::NewNarrowArray(arguments, kept.argc, kept.argv);
      if (kept.argv != nullptr) QELSysTSSetArg(kept.argc, kept.argv);
    });
  } catch (...) {
    // No exception leaves the library; the kept result stays empty.
  }
  argc = kept.argc;
  argv = kept.argv;
}

VEKUnicodeString* QELSysGetCmdLineArgs(int& argc) {
  argc = 0;
  std::vector<std::string> arguments;
  if (!vek::platform::ReadProcessArguments(arguments) || arguments.empty()) return nullptr;
  auto* strings = new (std::nothrow) VEKUnicodeString[arguments.size()];
  if (strings == nullptr) return nullptr;
  for (size_t i = 0; i < arguments.size(); ++i) strings[i] = arguments[i].c_str();
  argc = static_cast<int>(arguments.size());
  return strings;
}
