// Length-header blocks: any bytes give a result, never a crash or a read past the block; a
// success yields exactly the announced length, and a block made of the output comes back to it.
#include <veksys/compress.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* out = nullptr;
  size_t length = 0;
  const HRESULT hr = VEKSysUncompressEx(data ? data : reinterpret_cast<const uint8_t*>(""), size, &out, &length);
  if (hr == S_OK) {
    if (!out) std::abort();
    const uint32_t announced = (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4];
    if (length != announced) std::abort();
    std::vector<unsigned char> block(VEKSysCompressBound(static_cast<unsigned>(length)));
    size_t blockLength = block.size();
    if (VEKSysCompressEx(out, length, 6, block.data(), &blockLength) != S_OK) std::abort();
    void* back = nullptr;
    size_t backLength = 0;
    if (VEKSysUncompressEx(block.data(), blockLength, &back, &backLength) != S_OK || backLength != length ||
        (length && std::memcmp(back, out, length) != 0)) {
      std::abort();
    }
    std::free(back);
  }
  std::free(out);
  return 0;
}
