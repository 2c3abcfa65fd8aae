// The list-file decoder on arbitrary content, in a heap block of exactly its size: every name
// stored lies within the content, and no more names are stored than the item has room for.
#include <veksys/resourcelist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::unique_ptr<char[]> content(new char[size ? size : 1]);
  if (size) std::memcpy(content.get(), data, size);
  QELSysRscListFilesItemImpl item;
  const int stored = vek::storage::DecodeListFile(content.get(), size, item);
  if (stored != item.GetNbFiles()) std::abort();
  uint64_t bytes = 0;
  for (int i = 0; i < stored; ++i) bytes += 4 + static_cast<uint64_t>(item.GetFileList()[i].GetLengthInByte());
  // A name's UTF-8 bytes may grow by replacement characters, never past three per byte.
  if (stored > 0 && (size < 4 || bytes > 4 + 3 * (size - 4))) std::abort();
  item.Sort();
  return 0;
}
