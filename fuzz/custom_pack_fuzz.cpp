// A custom pack record rebuilt from any bytes: a rebuilt record saves back to the same bytes.
#include <veksys/archivepack.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  QELSysArchiveCustomPack pack;
  if (pack.BuildFromData(bytes.data(), bytes.size()) != 0) return 0;
  size_t length = 0;
  if (!pack.GetRelativePath()) return 0;
  if (pack.SaveToData(&length, nullptr) != 0) abort();
  std::vector<unsigned char> again(length);
  if (pack.SaveToData(nullptr, again.data()) != 0) abort();
  // The first field is recomputed and the path's last byte is written as its NUL; the rest comes
  // back as it was.
  uint32_t field = 0;
  std::memcpy(&field, bytes.data() + 8, 4);  // little-endian host
  if (field > 0) bytes[12 + field - 1] = 0;
  if (again.size() != bytes.size() || std::memcmp(again.data() + 4, bytes.data() + 4, size - 4) != 0) abort();
  QELSysArchiveCustomPack copy(pack);
  if (copy.GetData(nullptr) != pack.GetData(nullptr)) abort();
  return 0;
}
