// The stand-in library of the library manager's tests and a directory of copies of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vek::test {

// The base name that the library manager maps to the stand-in library file.
inline std::string StandInLibrary() { return std::string(VEKSYS_TESTLIB_DIR) + "/library_manager_testlib"; }

// A temporary directory that goes with the object.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veklibmgr-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

  // A copy of the stand-in library as lib<base>.so here; the base name to load it by.
  std::string CopyOfStandIn(const std::string& base) const {
    const std::filesystem::path source = std::string(VEKSYS_TESTLIB_DIR) + "/liblibrary_manager_testlib.so";
    std::filesystem::copy_file(source, std::filesystem::path(m_path) / ("lib" + base + ".so"));
    return m_path + "/" + base;
  }

 private:
  std::string m_path;
};

}  // namespace vek::test
