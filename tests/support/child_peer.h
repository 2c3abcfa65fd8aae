// Test peers run as child processes: a program (python3 with a script of tests/support/, nghttpd,
// tinyproxy) started with its own arguments, whose first output line may name its port; the
// child is ended (SIGTERM, then SIGKILL) and reaped with its owner. Also the test CA: keys and
// certificates made at test time with the openssl command in a temporary directory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_sockets.h"

extern char** environ;

namespace vek::test {

// The folder of the support scripts (the source tree's tests/support).
inline std::string SupportDirectory() { return VEKSYS_TEST_SUPPORT_DIR; }

class ChildPeer {
 public:
  // Starts argv[0] (searched in PATH); with readPort, waits (at most 20 s) for the first line of
  // its standard output and takes it as the port.
  explicit ChildPeer(const std::vector<std::string>& argv, bool readPort = true) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
    if (m_pid > 0 && readPort) {
      std::string line;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{m_out, POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) continue;
        char c;
        if (::read(m_out, &c, 1) != 1) break;
        line += c;
      }
      m_port = std::atoi(line.c_str());
    }
  }
  ~ChildPeer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
          m_pid = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
      }
    }
    if (m_out >= 0) ::close(m_out);
  }
  ChildPeer(const ChildPeer&) = delete;
  ChildPeer& operator=(const ChildPeer&) = delete;
  bool Started() const { return m_pid > 0; }
  int Port() const { return m_port; }
  // Reads its standard output line by line (at most 20 s) up to a line that begins with prefix,
  // and gives the rest of that line; empty when the output ended or the time passed first.
  std::string ReadLineAfter(const std::string& prefix) {
    const std::optional<std::string> line =
        ReadLineWhere([&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
    return line ? line->substr(prefix.size()) : std::string();
  }
  // Reads its standard output line by line (at most 20 s) up to a line that holds text; false when
  // the output ended or the time passed first.
  bool ReadUpToLineWith(const std::string& text) {
    return ReadLineWhere([&](const std::string& l) { return l.find(text) != std::string::npos; }).has_value();
  }
  // The rest of its standard output, up to its end (the child closed it) or at most 20 s.
  std::string ReadToEnd() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_out >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{m_out, POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(m_out, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  template <class Match>
  std::optional<std::string> ReadLineWhere(Match match) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_out >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{m_out, POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char c = 0;
      if (::read(m_out, &c, 1) != 1) break;
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (match(line)) return line;
      line.clear();
    }
    return std::nullopt;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_port = 0;
};

// tinyproxy on 127.0.0.1 with its configuration in directory; its port into *port. tinyproxy takes
// no port of the kernel's choosing, so a free one is chosen (firstTry, when not 0, on the first
// start): a program that takes it before tinyproxy binds makes tinyproxy end, and the start is
// tried again on another port. Null, *port 0, when no start succeeded.
inline std::unique_ptr<ChildPeer> StartTinyproxy(const std::string& directory, uint16_t* port, uint16_t firstTry = 0) {
  *port = 0;
  const std::string config = directory + "/tinyproxy.conf";
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint16_t chosen = attempt == 0 ? firstTry : 0;
    if (chosen == 0) {
      Descriptor free = BoundLoopbackSocket(&chosen, false);
    }
    if (chosen == 0) continue;
    // Level Info: tinyproxy then says when it listens; it ends, closing its output, when the bind fails.
    std::ofstream(config) << "Listen 127.0.0.1\nPort " << chosen << "\nAllow 127.0.0.1\nTimeout 30\nLogLevel Info\n"
                          << (::geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "");
    auto proxy = std::make_unique<ChildPeer>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config},
                                             /*readPort=*/false);
    if (!proxy->Started()) return nullptr;
    if (proxy->ReadUpToLineWith("]: listening on fd [")) {
      *port = chosen;
      return proxy;
    }
  }
  return nullptr;
}

// Runs a command line of the test's own making (no outside input), quietly; true on exit 0.
inline bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A temporary directory, removed with its owner.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veksys-peer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A test CA and leaves signed by it: "good" (localhost, 127.0.0.1), "expired" (same names, valid
// only in 2020), "other" (other.example only); and "self", a self-signed leaf for localhost.
// Each leaf is <dir>/<name>.pem with its key <dir>/<name>.key; the CA is CaFile().
class TestCa {
 public:
  TestCa() {
    const std::string d = m_dir.Path();
    if (d.empty()) return;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::ofstream(d + "/ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << d << "/index.txt\nnew_certs_dir = " << d
                                 << "\nserial = " << d << "/serial\ndefault_md = sha256\npolicy = p\n"
                                 << "copy_extensions = copy\nunique_subject = no\n[p]\ncommonName = supplied\n";
    std::ofstream(d + "/index.txt");
    std::ofstream(d + "/serial") << "1000\n";
    std::ofstream(d + "/local.ext") << "subjectAltName = DNS:localhost, IP:127.0.0.1\n";
    std::ofstream(d + "/other.ext") << "subjectAltName = DNS:other.example\n";
    m_ok = RunQuietly("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
                      "/ca.pem -days 2 -subj '/CN=veksys test CA' -addext basicConstraints=critical,CA:TRUE "
                      "-addext keyUsage=critical,keyCertSign,cRLSign") &&
           Leaf("good", "local.ext", "") && Leaf("other", "other.ext", "") &&
           Leaf("expired", "local.ext", "-startdate 20200101000000Z -enddate 20200201000000Z") &&
           RunQuietly("openssl req -x509" + ec + "-keyout " + d + "/self.key -out " + d +
                      "/self.pem -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
  }
  bool Ok() const { return m_ok; }
  std::string CaFile() const { return m_dir.Path() + "/ca.pem"; }
  std::string Cert(const std::string& name) const { return m_dir.Path() + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return m_dir.Path() + "/" + name + ".key"; }
  const std::string& Directory() const { return m_dir.Path(); }

 private:
  bool Leaf(const std::string& name, const std::string& ext, const std::string& dates) {
    const std::string d = m_dir.Path();
    return RunQuietly("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/" +
                      name + ".key -out " + d + "/" + name + ".csr -subj /CN=" +
                      (name == "other" ? "other.example" : "localhost")) &&
           RunQuietly("openssl ca -batch -notext -config " + d + "/ca.cnf -cert " + d + "/ca.pem -keyfile " + d +
                      "/ca.key -in " + d + "/" + name + ".csr -out " + d + "/" + name + ".pem -extfile " + d + "/" +
                      ext + " " + (dates.empty() ? "-days 2" : dates));
  }
  TemporaryDirectory m_dir;
  bool m_ok = false;
};

}  // namespace vek::test
