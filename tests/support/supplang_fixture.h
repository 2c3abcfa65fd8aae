// Supported-languages files for tests: a temporary directory holding NLS/SUPPLANG_K9 with the
// given text, found through VEKReffilesPath or QELSysNLSInstallPath; removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vek::test {

// A small file in the product's layout: header text, the section, a trailer.
inline const char* const kSupplangSample =
    "Supported languages\n"
    "*BEGIN*\n"
    "English x en_US.1252 1252\n"
    "English x en_US.UTF-8 UTF-8\n"
    "Japanese x ja_JP 932\n"
    "German x de_DE 1252\n"
    "Korean x ko_KR 949\n"
    "Dutch x nl_NL\n"
    "*END*\n"
    "Trailer x xx_XX 1252\n";

class SupplangFile {
 public:
  explicit SupplangFile(const std::string& content) {
    char dir[] = "/tmp/veksys-supplang-XXXXXX";
    if (mkdtemp(dir) != nullptr) m_dir = dir;
    std::filesystem::create_directories(m_dir + "/NLS");
    Write(content);
  }
  ~SupplangFile() {
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  }
  SupplangFile(const SupplangFile&) = delete;
  SupplangFile& operator=(const SupplangFile&) = delete;

  void Write(const std::string& content) const {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out << content;
  }
  const std::string& Dir() const { return m_dir; }
  std::string Path() const { return m_dir + "/NLS/SUPPLANG_K9"; }
  // Environment entries that make the library find this file.
  std::string ReffilesEntry() const { return "VEKReffilesPath=" + m_dir; }
  std::string InstallPathEntry() const { return "QELSysNLSInstallPath=" + Path(); }

 private:
  std::string m_dir;
};

}  // namespace vek::test
