// Helper process: fills the argument store from its own arguments while allocation number
// VEK_ARGS_FAIL_AT (counted from 0) of the fill fails, then prints the result of looking up each name listed
// (blank-separated) in VEK_ARGS_NAMES: "name ok" or "name <hex code>".
#include <veksys/cmdargs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/failing_allocations.h"

int main(int argc, char** argv) {
  const char* failAt = std::getenv("VEK_ARGS_FAIL_AT");
  const char* names = std::getenv("VEK_ARGS_NAMES");
  if (failAt == nullptr || names == nullptr) return 2;
  std::string list = names;
  // The store and its lock exist before the failures start; the fill then empties the store.
  QELSysTSResetArg("warm-up");
  vek::test::FailAllocations(std::atoi(failAt), 1);
  const HRESULT set = QELSysTSSetArg(argc, argv);
  vek::test::FailAllocations(0, 0);
  std::printf("set 0x%08X\n", static_cast<unsigned int>(set));
  for (char* name = std::strtok(list.data(), " "); name != nullptr; name = std::strtok(nullptr, " ")) {
    int hasValue = 0;
    VEKUnicodeString value;
    const HRESULT hr = QELSysTSGetArg(name, hasValue, value);
    if (hr == S_OK) {
      std::printf("%s ok\n", name);
    } else {
      std::printf("%s 0x%08X\n", name, static_cast<unsigned int>(hr));
    }
  }
  return 0;
}
