// Archive bytes in a memory lock bytes through the zip entry functions: every entry's
// information and Unicode name, and its extraction into a fresh directory that holds a link
// leading out; nothing may appear beside it or through the link.
#include <veksys/zipentry.h>

#include <unistd.h>
#include <unzip.h>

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

namespace {

const fs::path& Root() { return fuzzbox::Root("zip_entries_fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path box = Root() / "box";
  const fs::path out = box / "out";
  std::error_code ec;
  const fs::path outside = Root() / "outside";
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  fs::create_directories(outside, ec);
  // A link inside the destination that leads out, for names that walk through it.
  fs::create_directory_symlink(outside, out / "link", ec);
  VEKILockBytes* lockBytes = nullptr;
  std::vector<unsigned char> copy(data, data + size);
  if (FAILED(QELCreateMemILockBytes(&lockBytes, copy.empty() ? nullptr : copy.data(), copy.size(), 0))) return 0;
  void* handle = nullptr;
  if (SUCCEEDED(OpenForUnzip(&handle, lockBytes))) {
    VEKUnicodeString text;
    text.BuildFromUTF8(out.c_str(), out.string().size());
    QELSysPath destination(text);
    int entries = 0;
    for (int rc = unzGoToFirstFile_w(handle); rc == UNZ_OK && entries < 64; rc = unzGoToNextFile_w(handle)) {
      ++entries;
      unz_file_info64 info;
      std::vector<char> name(4096);
      std::vector<unsigned char> extra(1024);
      if (unzGetCurrentFileInfo_w(handle, &info, name.data(), name.size(), extra.data(), extra.size(), nullptr, 0) !=
          UNZ_OK) {
        continue;
      }
      VEKUnicodeString decoded;
      const unsigned long nameLength = info.size_filename < name.size() ? info.size_filename : name.size();
      const unsigned long extraLength = info.size_file_extra < extra.size() ? info.size_file_extra : extra.size();
      ZipEntryNameToUnicode(decoded, handle, info.flag, name.data(), nameLength, extraLength, extra.data());
      unz64_file_pos position;
      unzGetFilePos_w(handle, &position);
      int folders = entries % 2, overwrite = 1;
      ExtractFileInZip(destination, handle, &folders, &overwrite, nullptr);
    }
    CloseUnzFile(handle);
  }
  lockBytes->Release();
  for (const auto& item : fs::directory_iterator(Root()))
    if (item.path() != box && item.path() != outside) std::abort();
  if (!fs::is_empty(outside)) std::abort();
  for (const auto& item : fs::directory_iterator(box))
    if (item.path() != out) std::abort();
  return 0;
}
