// The loopback SIDL server (sidl_peer.py) as the cloud tests drive it: its URLs, the requests it
// recorded (with the services processor's decoded request) and its reset.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/httpclient.h>

#include "tests/support/child_peer.h"

namespace vek::test {

struct SidlRecord {
  std::string method, path;
  std::vector<std::string> headers;
  std::string body;  // hex as recorded
  // The services processor's request: kind, byte count, zero and other bytes sent, trigger.
  long long kind = -1, count = 0, zeros = 0, others = 0;
  std::string trigger;
};

class SidlServicesPeer {
 public:
  SidlServicesPeer() : m_child({"python3", SupportDirectory() + "/sidl_peer.py"}) {}
  int Port() const { return m_child.Port(); }
  std::string Base(const std::string& scenario) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + "/" + scenario;
  }
  std::string Fetch(const std::string& path) const {
    VEKHttpClient client;
    char* body = nullptr;
    int length = 0;
    client.Get(Base(path).c_str(), 0, &body, &length, nullptr);
    std::string text = body != nullptr ? std::string(body, size_t(length)) : std::string();
    std::free(body);
    return text;
  }
  std::vector<SidlRecord> Requests() const {
    std::vector<SidlRecord> out;
    std::istringstream in(Fetch("__requests"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("R ", 0) == 0) {
        SidlRecord r;
        const size_t space = line.find(' ', 2);
        r.method = line.substr(2, space - 2);
        r.path = line.substr(space + 1);
        out.push_back(r);
      } else if (out.empty()) {
        continue;
      } else if (line.rfind("H ", 0) == 0) {
        out.back().headers.push_back(line.substr(2));
      } else if (line.rfind("B ", 0) == 0) {
        out.back().body = line.substr(2);
      } else if (line.rfind("S ", 0) == 0) {
        std::istringstream s(line.substr(2));
        SidlRecord& r = out.back();
        s >> r.kind >> r.count >> r.zeros >> r.others >> r.trigger;
      }
    }
    return out;
  }
  void Reset() const { Fetch("__reset"); }

 private:
  ChildPeer m_child;
};

}  // namespace vek::test
