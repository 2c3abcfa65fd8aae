// The unpacker on any packed file: it never crashes, and whatever the frames name, nothing is made
// outside the target directory (a sibling directory beside it must stay empty).
#include <veksys/archivepack.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Place {
  std::string root, target, outside, packed;
  Place() {
    char templ[] = "/tmp/archive_unpack_fuzz.XXXXXX";
    root = mkdtemp(templ);
    target = root + "/target";
    outside = root + "/outside";
    packed = root + "/packed.cu";
    std::filesystem::create_directory(outside);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place place;
  namespace fs = std::filesystem;
  fs::remove_all(place.target);
  fs::create_directory(place.target);
  // A link inside the target that leads out, for names that walk through it.
  fs::create_directory_symlink(place.outside, place.target + "/link");
  if (FILE* file = std::fopen(place.packed.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  QELSysArchiveUnpackA(place.target.c_str(), place.packed.c_str());
  for (const auto& entry : fs::directory_iterator(place.root)) {
    const std::string name = entry.path().filename().string();
    if (name != "target" && name != "outside" && name != "packed.cu") abort();
  }
  if (!fs::is_empty(place.outside)) abort();
  return 0;
}
