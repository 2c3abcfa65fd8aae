// A scripted JSON service peer (tests/support/cloud_peer.py) run as a child: routes set by the test
// (path with query -> status, body, headers), every request line and its headers logged.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/child_peer.h"

namespace vek::test {

class CloudPeer {
 public:
  // With ca, the peer speaks TLS for localhost with the CA's leaf certificate `leaf`.
  explicit CloudPeer(const TestCa* ca = nullptr, const std::string& leaf = "good")
      : m_routes(m_dir.Path() + "/routes.json"),
        m_log(m_dir.Path() + "/requests.log"),
        m_tls(ca != nullptr),
        m_peer((WriteEmpty(m_routes), Command(m_routes, m_log, ca, leaf))) {}
  bool Started() const { return m_peer.Started() && m_peer.Port() > 0; }
  std::string Base() const {
    return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(m_peer.Port());
  }

  void Route(const std::string& path, int status, const std::string& body,
             const std::map<std::string, std::string>& headers = {}) {
    RouteEntry(path, status, "\"body\": " + Quote(body), headers);
  }
  // The body is the bytes of file, read at each request.
  void RouteFile(const std::string& path, int status, const std::string& file,
                 const std::map<std::string, std::string>& headers = {}) {
    RouteEntry(path, status, "\"file\": " + Quote(file), headers);
  }
  // The length of the whole file is announced, its first `bytes` sent, then the connection closed.
  void RouteFileCut(const std::string& path, int status, const std::string& file, size_t bytes,
                    const std::map<std::string, std::string>& headers = {}) {
    RouteEntry(path, status, "\"file\": " + Quote(file) + ", \"cut\": " + std::to_string(bytes), headers);
  }
  // The body goes chunked, one chunk per piece, each flushed on its own.
  void RoutePieces(const std::string& path, int status, const std::vector<std::string>& pieces,
                   const std::map<std::string, std::string>& headers = {}) {
    std::string list = "\"pieces\": [";
    for (size_t i = 0; i < pieces.size(); ++i) list += (i == 0 ? "" : ", ") + Quote(pieces[i]);
    RouteEntry(path, status, list + "]", headers);
  }

  void RouteEntry(const std::string& path, int status, const std::string& bodyField,
                  const std::map<std::string, std::string>& headers) {
    std::string entry = "{\"status\": " + std::to_string(status) + ", " + bodyField + ", \"headers\": {";
    bool first = true;
    for (const auto& [name, value] : headers) {
      entry += (first ? "" : ", ") + Quote(name) + ": " + Quote(value);
      first = false;
    }
    m_entries[path] = entry + "}}";
    std::string all = "{";
    first = true;
    for (const auto& [p, e] : m_entries) {
      all += (first ? "" : ", ") + Quote(p) + ": " + e;
      first = false;
    }
    std::ofstream(m_routes + ".tmp") << all << "}";
    std::rename((m_routes + ".tmp").c_str(), m_routes.c_str());
  }

  // The request lines received so far ("GET /path HTTP/1.1"), in order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Log());
    std::string row;
    const std::string key = "{\"line\": \"";
    while (std::getline(in, row)) {
      if (row.compare(0, key.size(), key) != 0) continue;
      lines.push_back(row.substr(key.size(), row.find('"', key.size()) - key.size()));
    }
    return lines;
  }
  // The whole log: request lines and headers as JSON lines.
  std::string Log() const {
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

 private:
  static void WriteEmpty(const std::string& path) { std::ofstream(path) << "{}"; }
  static std::vector<std::string> Command(const std::string& routes, const std::string& log, const TestCa* ca,
                                          const std::string& leaf) {
    std::vector<std::string> command{Python(), SupportDirectory() + "/cloud_peer.py", routes, log};
    if (ca != nullptr) command.insert(command.end(), {"--cert", ca->Cert(leaf), "--key", ca->Key(leaf)});
    return command;
  }
  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\n' || c == '\r') {
        out += c == '\n' ? "\\n" : "\\r";
        continue;
      }
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  TemporaryDirectory m_dir;
  std::string m_routes;
  std::string m_log;
  bool m_tls;
  std::map<std::string, std::string> m_entries;
  ChildPeer m_peer;
};

}  // namespace vek::test
