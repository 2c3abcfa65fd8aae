// The Content-Disposition file name reader on any header: a name it gives is one plain component
// of the header's tail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/custo/custo_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  std::string name;
  if (vek::custo::ContentDispositionFileName(header, &name)) {
    if (name.empty() || name == "." || name == "..") std::abort();
    for (const char c : name)
      if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    if (header.size() < name.size() || header.substr(header.size() - name.size()) != name) std::abort();
  }
  return 0;
}
