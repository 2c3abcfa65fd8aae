// Archive bytes in a multi-buffer through the zip archive object in mode 3: the listing, every
// entry opened and read, and ExtractAll into a fresh directory that holds a link leading out;
// nothing may appear beside it or through the link.
#include <veksys/zipfile.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/memlockbytes.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>

#include "fuzz/fuzz_box.h"

namespace fs = std::filesystem;

// Every failed open, read or extraction counts as a pass; the run aborts only when something turns
// up outside the out directory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = fuzzbox::Root("zip_archive_fuzz");
  const fs::path box = root / "box";
  const fs::path out = box / "out";
  const fs::path outside = root / "outside";
  std::error_code ec;
  // out is rebuilt for each input, so nothing extracted earlier can be taken for this run's.
  // remove_all deletes the link itself and not what it points to.
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  fs::create_directories(outside, ec);
  fs::create_directory_symlink(outside, out / "link", ec);
  QELSysMultiBuffer* buffer = nullptr;
  if (FAILED(QELSysCreateMultiBuffer(&buffer, 1024, 0x2))) return 0;
  unsigned long long written = 0;
  if (size != 0) buffer->CopyTo(0, data, size, &written);
  QELSysZipFile* zip = nullptr;
  QELSysMakeZipFile(&zip);
  if (SUCCEEDED(zip->OpenZip(buffer, VEKSysZipRead, 0))) {
    char16_t** names = nullptr;
    unsigned count = 0;
    unsigned long long *sizes = nullptr, *compressed = nullptr;
    long long* times = nullptr;
    if (SUCCEEDED(zip->BrowseZip(names, &count, &sizes, &compressed, &times))) {
      std::vector<char> piece(65536);
      for (unsigned i = 0; i < count; ++i) {
        if (SUCCEEDED(zip->OpenFileInZip(names[i], 0, 0))) {
          fz_info_s info;
          zip->GetCurrentInfo(&info);
          unsigned long long got = 0;
          // At most 64 reads of up to 65536 bytes, 4 MiB an entry, keep a highly compressed entry
          // from using up the run; a failure or a read of zero bytes ends it sooner.
          for (int reads = 0; reads < 64; ++reads) {
            if (FAILED(zip->ReadBufferInZip(piece.data(), piece.size(), &got)) || got == 0) break;
          }
          zip->CloseFileInZip();
        }
        // A successful BrowseZip hands over each name and the four arrays, so they are freed here.
        delete[] names[i];
      }
      delete[] names;
      delete[] sizes;
      delete[] compressed;
      delete[] times;
    }
    VEKUnicodeString text;
    text.BuildFromUTF8(out.c_str(), out.string().size());
    QELSysPath destination(text);
    unsigned extracted = 0;
    zip->ExtractAll(destination, 0xFF, &extracted);
  }
  zip->Close(0);
  delete zip;
  buffer->Release();
  for (const auto& item : fs::directory_iterator(root))
    if (item.path() != box && item.path() != outside) std::abort();
  for (const auto& item : fs::directory_iterator(box))
    if (item.path() != out) std::abort();
  // Checked through the link's target: outside is not cleared between runs, so whatever lands in
  // it stays visible.
  if (!fs::is_empty(outside)) std::abort();
  return 0;
}
