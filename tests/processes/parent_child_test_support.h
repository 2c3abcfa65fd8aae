// Shared pieces of the parent/child protocol tests: a FIFO that collects the probes' event lines,
// a temporary HOME (so that application cards land in a folder of the test's own), and a probe
// started without waiting.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/processes/process_test_support.h"

extern char** environ;

namespace vek::test {

inline std::string PcProbePath() { return std::string(VEKSYS_PROBE_DIR) + "/parent_child_probe"; }

// Lines written by probes into a FIFO. The test holds a write end too, so the read end never
// sees an end of file and a wait blocks in poll until a line or the deadline.
class EventFifo {
 public:
  explicit EventFifo(const std::string& directory) : m_path(directory + "/events") {
    if (::mkfifo(m_path.c_str(), 0600) != 0) return;
    m_read = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_write = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~EventFifo() {
    if (m_read >= 0) ::close(m_read);
    if (m_write >= 0) ::close(m_write);
  }
  EventFifo(const EventFifo&) = delete;
  EventFifo& operator=(const EventFifo&) = delete;
  const std::string& Path() const { return m_path; }

  // The first line not yet taken that starts with prefix, waiting up to timeoutMs; taken.
  std::optional<std::string> Take(const std::string& prefix, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].rfind(prefix, 0) == 0) {
          std::string line = m_lines[i];
          m_lines.erase(m_lines.begin() + static_cast<long>(i));
          return line;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return std::nullopt;
    }
  }
  // Whether a line starting with prefix came (without waiting beyond what arrived).
  bool Seen(const std::string& prefix) {
    ReadMore(0);
    for (const std::string& line : m_lines)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  bool ReadMore(int timeoutMs) {
    pollfd ready{m_read, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) < 0 && errno != EINTR) return false;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(m_read, buffer, sizeof buffer)) > 0) m_pending.append(buffer, static_cast<size_t>(n));
    for (size_t end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
      m_lines.push_back(m_pending.substr(0, end));
      m_pending.erase(0, end + 1);
    }
    return true;
  }

  std::string m_path;
  int m_read = -1;
  int m_write = -1;
  std::string m_pending;
  std::vector<std::string> m_lines;
};

// HOME pointed at a temporary directory for the test's life; the XDG folder settings that would
// move Documents elsewhere are removed meanwhile.
class TemporaryHome {
 public:
  TemporaryHome() {
    Keep("HOME");
    Keep("XDG_DOCUMENTS_DIR");
    Keep("XDG_CONFIG_HOME");
    ::setenv("HOME", m_dir.Path().c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~TemporaryHome() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  const std::string& Path() const { return m_dir.Path(); }
  std::string CardFolder() const { return m_dir.Path() + "/Documents/.QELSysProcess"; }

 private:
  void Keep(const char* name) {
    const char* value = std::getenv(name);
    m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  ProcessTempDir m_dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Starts the probe with arguments (the current environment), not waiting: its pid, or -1.
inline pid_t SpawnPcProbe(const std::vector<std::string>& args) {
  std::vector<std::string> store{PcProbePath()};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawn(&pid, store[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The exit code of a spawned probe (-1 when it did not exit normally).
inline int WaitProbe(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number after key in line ("... key=N ..." or "... key N ..."), -1 when absent.
inline int NumberAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
}

}  // namespace vek::test
