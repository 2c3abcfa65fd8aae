// The bounded LZ4 block decode over arbitrary blocks: the first three bytes give the decoded size
// (below 1 MiB), the rest is the block, each in a buffer of exactly its size. A block it accepts
// decodes to exactly that size; what the entry points compress decodes back, through both decoders,
// and refuses to decode once cut by a byte.
#include <veksys/lz4.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/compress/lz4_block.h"

namespace {

std::unique_ptr<char[]> Exact(const uint8_t* bytes, size_t n) {
  std::unique_ptr<char[]> copy(new char[n ? n : 1]);
  if (n) std::memcpy(copy.get(), bytes, n);
  return copy;
}

void CheckRoundTrip(const char* source, int size) {
  std::vector<char> block(QELSysLZ4CompressBound(size));
  const int n = QELSysLz4Compress(source, block.data(), size);
  if (n <= 0 || n > static_cast<int>(block.size())) std::abort();
  std::vector<char> back(size + 1);
  if (QELSysLz4Uncompress(block.data(), back.data(), size) != n || std::memcmp(back.data(), source, size) != 0)
    std::abort();
  const auto exact = Exact(reinterpret_cast<const uint8_t*>(block.data()), n);
  if (vek::codecs::Lz4DecodeBlock(exact.get(), n, back.data(), size) != size ||
      std::memcmp(back.data(), source, size) != 0)
    std::abort();
  if (vek::codecs::Lz4DecodeBlock(exact.get(), n - 1, back.data(), size) >= 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int decodedSize = (data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF;
  const size_t blockSize = size - 3;
  const auto block = Exact(data + 3, blockSize);
  std::unique_ptr<char[]> out(new char[decodedSize ? decodedSize : 1]);
  const int decoded = vek::codecs::Lz4DecodeBlock(block.get(), static_cast<int>(blockSize), out.get(), decodedSize);
  if (decoded >= 0 && decoded != decodedSize) std::abort();
  if (decoded >= 0) CheckRoundTrip(out.get(), decodedSize);
  CheckRoundTrip(block.get(), static_cast<int>(blockSize));
  return 0;
}
