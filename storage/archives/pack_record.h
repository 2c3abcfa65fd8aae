// The custom pack record, [L][type][p + 1][path NUL][d][data] with values little-endian, as the
// pack class saves it and the packer builds it in place. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/bundles/bundle_bytes.h"

namespace vek::storage {

// The record's bytes besides the path and the data: its length, type, path field size, the path's
// NUL and the data length.
inline constexpr uint64_t kPackRecordFixed = 17;

// The record up to its data at record: L, type, p + 1, the path with its NUL, d. Returns 17 + p,
// the offset of the data.
inline size_t StorePackRecordHead(unsigned char* record, uint32_t recordLength, uint32_t type, const char* path,
                                  uint32_t pathLength, uint32_t dataLength) {
  StoreLe32(record, recordLength);
  StoreLe32(record + 4, type);
  StoreLe32(record + 8, pathLength + 1);
  if (pathLength > 0) std::memcpy(record + 12, path, pathLength);
  record[12 + pathLength] = '\0';
  StoreLe32(record + 13 + pathLength, dataLength);
  return kPackRecordFixed + pathLength;
}

// Records keep forward slashes only.
inline void ForwardSlashes(char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] == '\\') text[i] = '/';
}

}  // namespace vek::storage
