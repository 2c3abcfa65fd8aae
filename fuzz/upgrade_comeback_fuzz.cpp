// The comeback datagram reader on any bytes, NULs included: accepts only what names the launcher's
// event, and never reads past the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <memory>

#include "cloud/upgrade/launcher_comeback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the end is caught.
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const bool accepted = vek::upgrade::ReadComebackDatagram(copy.get(), size);
  if (accepted && (::memmem(copy.get(), size, "257", 3) == nullptr ||
                   ::memmem(copy.get(), size, "Panorvia Launcher", 17) == nullptr))
    std::abort();
  return 0;
}
