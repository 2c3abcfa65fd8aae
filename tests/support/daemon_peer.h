// The scripted launcher daemon (tests/support/daemon_peer.py) run as a child: its HTTP and
// closing ports, routes set by the test, every request with its body logged in order.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_peer.h"
#include "tests/support/cloud_peer.h"

namespace vek::test {

class DaemonPeer {
 public:
  struct Request {
    int port = 0;
    std::string line;  // "POST /function", or "drop" for a closed connection
    std::string body;
  };

  // ports: HTTP ports (0 for a free one); drops: ports that close every connection.
  explicit DaemonPeer(const std::vector<int>& ports, const std::vector<int>& drops = {}, bool asNobody = false)
      : m_routes(m_dir.Path() + "/routes.json"), m_log(m_dir.Path() + "/requests.log"),
        m_peer(Arguments(ports, drops, asNobody)) {}

  bool Started() const { return m_peer.Started() && m_peer.Port() > 0; }
  // The port another program holds, when that kept the peer from starting; else 0.
  int BusyPort() const { return m_peer.Port() < 0 ? -m_peer.Port() : 0; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_peer.Port()); }

  // The answer to requests of path whose body holds text, before the path's own route.
  void RouteWhen(const std::string& path, const std::string& text, int status, const std::string& body) {
    Route(path + "\t" + text, status, body);
  }

  void Route(const std::string& path, int status, const std::string& body) {
    m_entries[path] = "{\"status\": " + std::to_string(status) + ", \"body\": " + Quote(body) + "}";
    std::string all = "{";
    for (const auto& [p, e] : m_entries) all += (all.size() > 1 ? ", " : "") + Quote(p) + ": " + e;
    std::ofstream(m_routes + ".tmp") << all << "}";
    std::rename((m_routes + ".tmp").c_str(), m_routes.c_str());
  }

  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    std::ifstream in(m_log);
    std::string row;
    while (std::getline(in, row)) {
      std::istringstream fields(row);
      Request r;
      std::string port, hex;
      std::getline(fields, port, '\t');
      std::getline(fields, r.line, '\t');
      std::getline(fields, hex, '\t');
      r.port = std::atoi(port.c_str());
      for (size_t i = 0; i + 1 < hex.size(); i += 2) r.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      requests.push_back(r);
    }
    return requests;
  }

 private:
  std::vector<std::string> Arguments(const std::vector<int>& ports, const std::vector<int>& drops, bool asNobody) {
    std::ofstream(m_routes) << "{}";
    // The peer must be able to read both files once it has left root.
    std::ofstream(m_log).flush();
    ::chmod(m_dir.Path().c_str(), 0755);
    ::chmod(m_routes.c_str(), 0644);
    ::chmod(m_log.c_str(), 0666);
    std::vector<std::string> argv{CloudPeer::Python(), SupportDirectory() + "/daemon_peer.py", m_routes, m_log};
    for (int port : ports) argv.insert(argv.end(), {"--port", std::to_string(port)});
    for (int port : drops) argv.insert(argv.end(), {"--drop", std::to_string(port)});
    if (asNobody) argv.push_back("--as-nobody");
    return argv;
  }
  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

  TemporaryDirectory m_dir;
  std::string m_routes;
  std::string m_log;
  std::map<std::string, std::string> m_entries;
  ChildPeer m_peer;
};

// Held while a test uses the daemon's fixed ports (or another resource of the whole user, named by
// the lock file): two test programs of this build tree never take it at once.
class FixedPortLock {
 public:
  explicit FixedPortLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~FixedPortLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FixedPortLock(const FixedPortLock&) = delete;
  FixedPortLock& operator=(const FixedPortLock&) = delete;

 private:
  int m_fd;
};

// The fixed ports lie in the kernel's range of outgoing ports, so a connection of another program
// may hold one for a while: a few tries before the test gives up.
inline std::unique_ptr<DaemonPeer> FixedDaemon(const std::vector<int>& ports, const std::vector<int>& drops = {}) {
  std::unique_ptr<DaemonPeer> peer;
  for (int attempt = 0; attempt < 10; ++attempt) {
    peer = std::make_unique<DaemonPeer>(ports, drops);
    if (peer->BusyPort() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return peer;
}

}  // namespace vek::test

// Skips the test when another program holds one of the daemon's fixed ports.
#define START_FIXED_DAEMON(peer)                                                                            \
  ASSERT_TRUE((peer).Started() || (peer).BusyPort() != 0);                                                  \
  if ((peer).BusyPort() != 0) GTEST_SKIP() << "port " << (peer).BusyPort() << " is held by another program"

