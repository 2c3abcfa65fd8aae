// Runs a helper program from VEKSYS_PROBE_DIR as a real child process with an environment of
// its own, and collects its exit status and both output streams.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vek::test {

struct ProbeResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// env entries are "NAME=value"; they are added to (or replace) the parent's environment, and
// names listed in unset are removed from it. A name starting with '/' is the program's full path
// (a probe copied elsewhere or under another name).
inline ProbeResult RunProbe(const std::string& name, const std::vector<std::string>& args = {},
                            const std::vector<std::string>& env = {},
                            const std::vector<std::string>& unset = {}) {
  ProbeResult result;
  const std::string path = !name.empty() && name[0] == '/' ? name : std::string(VEKSYS_PROBE_DIR) + "/" + name;

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : unset) drop = drop || u == key;
    for (const auto& n : env) drop = drop || n.substr(0, n.find('=')) == key;
    if (!drop) envStore.push_back(entry);
  }
  for (const auto& n : env) envStore.push_back(n);
  std::vector<char*> envp;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "spawn failed: " + path;
    return result;
  }

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// A probe left running while the test acts: its output is read line by line as it comes, and
// closing its input (Finish) tells it to end.
class RunningProbe {
 public:
  explicit RunningProbe(const std::string& name, const std::vector<std::string>& args = {}) {
    const std::string path = std::string(VEKSYS_PROBE_DIR) + "/" + name;
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
      close(inPipe[0]);
      close(inPipe[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    m_in = inPipe[1];
    m_out = outPipe[0];
  }
  RunningProbe(const RunningProbe&) = delete;
  RunningProbe& operator=(const RunningProbe&) = delete;
  ~RunningProbe() { Finish(); }

  bool Started() const { return m_pid > 0; }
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
      if (m_out < 0 || left <= 0) return std::nullopt;
      pollfd ready{m_out, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
      if (ready.revents == 0) continue;
      char buffer[512];
      const ssize_t n = read(m_out, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      m_pending.append(buffer, static_cast<size_t>(n));
    }
  }
  // The next line without its newline, however long it takes; what is left (empty once the
  // probe has ended its output) when the output ends first.
  std::string ReadLine() {
    if (std::optional<std::string> line = Line(INT32_MAX)) return *line;
    std::string rest;
    rest.swap(m_pending);
    return rest;
  }
  // Sends one line to the probe's input.
  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return m_in >= 0 && write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Closes the probe's input without waiting: it ends when it reads the end.
  void CloseInput() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }
  // Closes the probe's input and waits for it: its exit code, -1 when it did not exit normally.
  // Its output is read to the end first, never closed under it: a probe writing its last lines
  // must neither block on a full pipe nor die of SIGPIPE.
  int Finish() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
    if (m_out >= 0) {
      char sink[512];
      for (;;) {
        const ssize_t n = read(m_out, sink, sizeof sink);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      close(m_out);
    }
    m_out = -1;
    if (m_pid <= 0) return m_exitCode;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exitCode;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_exitCode = -1;
  std::string m_pending;
};

}  // namespace vek::test
