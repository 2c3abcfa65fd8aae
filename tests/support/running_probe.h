// A probe started without waiting, whose output lines the test reads as they come and whose
// standard input the test closes to end it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vek::test {

class RunningProbe {
 public:
  RunningProbe(const std::string& name, const std::vector<std::string>& args) {
    const std::string path = std::string(VEKSYS_PROBE_DIR) + "/" + name;
    std::vector<std::string> store{path};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_input = in[1];
    m_output = out[0];
  }
  ~RunningProbe() { Finish(); }
  RunningProbe(const RunningProbe&) = delete;
  RunningProbe& operator=(const RunningProbe&) = delete;

  // The next whole line of its output, waiting up to timeoutMs; nothing when it ended first.
  std::optional<std::string> Line(int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t end = m_pending.find('\n');
      if (end != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (m_output < 0 || left <= 0) return std::nullopt;
      pollfd ready{m_output, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
      char buffer[512];
      const ssize_t n = read(m_output, buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      if (n > 0) m_pending.append(buffer, static_cast<size_t>(n));
    }
  }

  // Closes its input, which tells it to end; its last lines can still be read.
  void CloseInput() {
    if (m_input >= 0) close(m_input);
    m_input = -1;
  }

  // Closes its input (it then ends) and waits; its exit code, -1 when it did not exit normally.
  int Finish() {
    if (m_input >= 0) close(m_input);
    m_input = -1;
    int status = 0;
    if (m_pid > 0) {
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      m_pid = -1;
      m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (m_output >= 0) close(m_output);
    m_output = -1;
    return m_code;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  int m_code = -1;
  std::string m_pending;
};

}  // namespace vek::test
