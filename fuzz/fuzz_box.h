// A directory of the fuzz process's own under the temporary directory, made empty at first use
// and removed at exit, for targets that write files and check that nothing lands beside them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzbox {

// <temporary directory>/<name>_<pid>/box, created; the same path at every call of one process.
inline const std::filesystem::path& Root(const char* name) {
  static const std::filesystem::path root = [name] {
    std::filesystem::path p = std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p / "box");
    return p;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return root;
}

}  // namespace fuzzbox
