// Arbitrary error streams, whole and at every shorter length the input's first byte picks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud/sidl/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % (size);
  // Copies of exact length, so any read past the stream is caught.
  std::vector<uint8_t> whole(data + 1, data + size);
  vek::sidl::ErrorStream out;
  vek::sidl::ParseErrorStream(whole.data(), whole.size(), out);
  std::vector<uint8_t> part(data + 1, data + 1 + (cut < whole.size() ? cut : whole.size()));
  vek::sidl::ParseErrorStream(part.data(), part.size(), out);
  return 0;
}
