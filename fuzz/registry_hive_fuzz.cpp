// The registry store's hive file parser on arbitrary bytes; a parsed hive must serialise back to
// a file that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/registry/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto hive = vek::platform::registry::ParseHive(data, size, "boot");
  if (!hive) return 0;
  const auto bytes = vek::platform::registry::SerializeHive(*hive);
  if (!vek::platform::registry::ParseHive(bytes.data(), bytes.size(), "boot")) std::abort();
  return 0;
}
