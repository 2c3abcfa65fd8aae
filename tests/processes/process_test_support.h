// Shared pieces of the process tests: a temporary directory, file reading, the helper's path and
// the "SysProc" trace messages of a probe's standard error.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vek::test {

class ProcessTempDir {
 public:
  ProcessTempDir() {
    char pattern[] = "/tmp/veksys-proc-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) m_path = pattern;
  }
  ~ProcessTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ProcessTempDir(const ProcessTempDir&) = delete;
  ProcessTempDir& operator=(const ProcessTempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string ChildProbePath() { return std::string(VEKSYS_PROBE_DIR) + "/child_probe"; }

// The messages of the "[SysProc]" lines: the text after the thread id (and, for errors, after the
// source position).
inline std::vector<std::string> SysProcMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const size_t channel = line.find("][SysProc][");
    if (channel == std::string::npos) continue;
    const size_t idEnd = line.find(']', channel + 11);
    if (idEnd == std::string::npos || idEnd + 1 >= line.size()) continue;
    std::string message = line.substr(idEnd + 1);
    // Errors carry "(file : line) " where other lines have one blank.
    message = message.starts_with("(") ? message.substr(message.find(") ") + 2) : message.substr(1);
    messages.push_back(message);
  }
  return messages;
}

}  // namespace vek::test
