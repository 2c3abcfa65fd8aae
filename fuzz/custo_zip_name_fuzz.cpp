// The three-part split of a customisation zip name on any name: the parts hold no '_' and joined
// with '_' give back the name; a name with another count of '_' does not split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/custo/custo_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  const bool splits = vek::custo::SplitCustoZipName(name, parts);
  if (splits != (std::count(name.begin(), name.end(), '_') == 2)) std::abort();
  if (splits && std::string(parts[0]) + "_" + std::string(parts[1]) + "_" + std::string(parts[2]) != name) std::abort();
  return 0;
}
