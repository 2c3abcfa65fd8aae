// The bundle index built from arbitrary serialized buffers: the first byte picks the version (0 to
// 4), the rest is the buffer, in a heap block of exactly its size. Every name read is looked up, in
// its folder and without; a table built whole serializes and reads back with the same entries.
#include <veksys/bundleindex.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <veksys/unicodestring.h>

namespace {

VEKUnicodeString Utf8(const char* bytes, uint32_t n) {
  VEKUnicodeString text;
  text.BuildFromUTF8(bytes, n);
  return text;
}

std::string BytesOf(const VEKUnicodeString& text) {
  size_t size = 0;
  text.ConvertToUTF8(nullptr, &size);
  std::string bytes(size, '\0');
  text.ConvertToUTF8(bytes.data(), &size);
  bytes.resize(size);
  return bytes;
}

// A lookup gives an entry whose name bytes are the name's UTF-8 form, or none.
void CheckLookups(const QELSysBundleIndexTable& table) {
  uint32_t n = 0;
  table.GetNbFile(n);
  for (uint32_t i = 0; i < n; ++i) {
    QELSysIndexEntry* entry = nullptr;
    if (table.GetElem(entry, i) != S_OK || !entry) std::abort();
    const VEKUnicodeString name = Utf8(entry->GetFileName2(), entry->GetFileNameSizeB());
    const std::string bytes = BytesOf(name);
    const QELSysPathEntry* folder = entry->GetPathEntry();
    const VEKUnicodeString folderText =
        folder ? Utf8(folder->GetRelativePath(), folder->GetRelativePathSizeB()) : VEKUnicodeString();
    for (const VEKUnicodeString* asked : {static_cast<const VEKUnicodeString*>(nullptr), &folderText}) {
      QELSysIndexEntry* found = nullptr;
      const HRESULT hr = table.GetIndexEntryForName(found, name, asked);
      if ((hr == RSC_E_NOT_FOUND) != (found == nullptr)) std::abort();
      if (found && (found->GetFileNameSizeB() != bytes.size() ||
                    std::memcmp(found->GetFileName2(), bytes.data(), bytes.size()) != 0))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const char version = static_cast<char>(data[0] % 5);
  const size_t n = size - 1;
  std::unique_ptr<char[]> buffer(new char[n ? n : 1]);
  if (n) std::memcpy(buffer.get(), data + 1, n);
  HRESULT hr = S_OK;
  QELSysBundleIndexTable table(n ? buffer.get() : nullptr, static_cast<uint32_t>(n), version, &hr);
  CheckLookups(table);
  uint32_t count = 0;
  if (FAILED(hr) || table.GetNbFile(count) != S_OK) return 0;

  uint32_t serializedSize = 0;
  if (table.GetSerializedBufferSize(serializedSize) != S_OK) std::abort();
  std::unique_ptr<char[]> written(new char[serializedSize]);
  char* out = written.get();
  if (table.GetSerializedBuffer(out) != S_OK) std::abort();
  HRESULT again = E_FAIL;
  QELSysBundleIndexTable back(written.get(), serializedSize, version, &again);
  uint32_t backCount = 0;
  if (again != S_OK || back.GetNbFile(backCount) != S_OK || backCount != count) std::abort();
  for (uint32_t i = 0; i < count; ++i) {
    QELSysIndexEntry *a = nullptr, *b = nullptr;
    table.GetElem(a, i);
    back.GetElem(b, i);
    if (a->GetFileNameSizeB() != b->GetFileNameSizeB() ||
        std::memcmp(a->GetFileName2(), b->GetFileName2(), a->GetFileNameSizeB()) != 0 ||
        a->GetOffset() != b->GetOffset() || (a->GetPathEntry() == nullptr) != (b->GetPathEntry() == nullptr))
      std::abort();
  }
  return 0;
}
