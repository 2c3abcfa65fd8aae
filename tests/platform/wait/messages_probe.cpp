// Registers names until the id range is used up, in a process of its own: prints how many were
// registered, the last id, and the result and last error of the first refused one.
#include <cstdio>
#include <string>

#include "platform/system/errors.h"
#include "platform/wait/messages.h"

int main() {
  int registered = 0;
  uint32_t last = 0;
  for (int i = 0;; ++i) {
    const uint32_t id = vek::platform::RegisterWindowMessageA(("ProbeMessage" + std::to_string(i)).c_str());
    if (id == 0) break;
    last = id;
    ++registered;
  }
  std::printf("registered %d last 0x%X\n", registered, last);
  std::printf("refused error %u\n", vek::platform::GetLastError());
  std::printf("known 0x%X\n", vek::platform::RegisterWindowMessageA("probemessage7"));
  return 0;
}
