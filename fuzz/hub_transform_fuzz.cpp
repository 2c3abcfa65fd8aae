// The hub's URL rewriting on any text: an accepted URL becomes plain http with a marked host, and
// rewriting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <veksys/communicationhub.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  const std::string original = url;
  std::vector<std::string> headers;
  bool changed = false;
  if (QELTransformUrlForHub(url, headers, &changed) != 0) {
    if (url != original || !headers.empty()) std::abort();
    return 0;
  }
  if (url.rfind("http://", 0) != 0) std::abort();
  if (headers.size() != (original.rfind("http://", 0) == 0 ? 1u : 0u)) std::abort();
  const std::string once = url;
  bool again = true;
  if (QELTransformUrlForHub(url, headers, &again) != 0 || url != once || again) std::abort();
  return 0;
}
