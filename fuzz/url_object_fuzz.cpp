// The URL object on any text: a valid object's rebuilt text parses again, and from then on the
// rebuilt text stays the same (the first rebuild may lower-case a scheme and so change its port).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <veksys/urlobj.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const VEKSysURLObj url(text);
  const std::string rebuilt(static_cast<std::string_view>(url));
  if (!url.IsValid()) {
    if (!rebuilt.empty()) std::abort();
    return 0;
  }
  if (rebuilt.empty()) return 0;  // no host: nothing to rebuild
  const VEKSysURLObj copy(url);
  if (!copy.IsValid()) std::abort();
  const VEKSysURLObj second(copy);
  if (!second.IsValid() || static_cast<std::string_view>(second) != static_cast<std::string_view>(copy)) std::abort();
  if (!(second == copy)) std::abort();
  if (url.GetPort().empty()) std::abort();
  return 0;
}
