// The bundle handler over a file of arbitrary bytes: open, iterate, read every entry's content and
// extract the whole bundle into a fresh directory; nothing may appear beside it.
#include <veksys/bundlehandler.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/bundleindex.h>
#include <veksys/path.h>
#include <veksys/unicodestring.h>

#include "fuzz/fuzz_box.h"

namespace fs = std::filesystem;

namespace {

VEKUnicodeString Text(const std::string& utf8) {
  VEKUnicodeString s;
  s.BuildFromUTF8(utf8.data(), utf8.size());
  return s;
}

const fs::path& Root() { return fuzzbox::Root("bundle_handler_fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path box = Root() / "box";
  const fs::path file = box / "in.bnd";
  const fs::path out = box / "out";
  fs::remove_all(out);
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  {
    QELSysBundleHandlerImpl handler;
    const QELSysPath dest(Text(out.string()));
    if (SUCCEEDED(handler.OpenBundle(QELSysPath(Text(file.string())), &dest, &dest))) {
      QELSysIndexEntry* entry = nullptr;
      std::vector<char> buffer;
      for (handler.GetFirstIndex(entry); entry != nullptr; handler.GetNextIndex(entry)) {
        // The handler refuses sizes the file cannot hold; the fuzzer's own buffer stays small.
        const uint64_t want = entry->GetRawSize() < (1u << 24) ? entry->GetRawSize() : (1u << 24);
        buffer.assign(want, 0);
        char* p = buffer.data();
        handler.GetContentForIndex(p, entry, want);
      }
      handler.ExtractFileAll(dest);
    }
  }
  for (const auto& item : fs::directory_iterator(Root()))
    if (item.path() != box) std::abort();
  for (const auto& item : fs::directory_iterator(box))
    if (item.path() != file && item.path() != out) std::abort();
  return 0;
}
