// A temporary directory for one test, removed with everything in it; and its Windows form.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fs/fs_seam.h"
#include "platform/fs/path_map.h"

namespace vektest {

class FsTempDir {
 public:
  FsTempDir() {
    char pattern[] = "/tmp/veksys-fs-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    vek::platform::ResetFsSeam();
  }
  ~FsTempDir() {
    std::error_code ignored;
    // Read-only leftovers must not keep the tree.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
    vek::platform::ResetFsSeam();
    vek::platform::ResetPathMappings();
  }
  FsTempDir(const FsTempDir&) = delete;
  FsTempDir& operator=(const FsTempDir&) = delete;

  const std::string& Native() const { return path_; }
  std::string Native(const std::string& name) const { return path_ + "/" + name; }
  // "C:\tmp\veksys-fs-...\name" through the default drive table.
  std::string Windows(const std::string& name = "") const {
    std::string out = "C:" + path_ + (name.empty() ? "" : "/" + name);
    for (char& c : out)
      if (c == '/') c = '\\';
    return out;
  }

 private:
  std::string path_;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vektest
