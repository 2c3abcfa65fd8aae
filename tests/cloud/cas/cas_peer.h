// The scripted CAS and content server of the sign-in tests, and the process's cookie dump folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>

#include "platform/system/environ.h"
#include "tests/support/child_peer.h"

namespace vek::test::cas {

using vek::test::ChildPeer;

// The cookie dump directory is read once per process: every sign-in of this program dumps here.
inline const std::string& DumpFolder() {
  // The local static runs this lambda once, on first use, so later calls return the same path even
  // after a test has deleted and recreated the folder.
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "veksys-cas-dump-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real path. On failure the result is empty, which the fixtures check in
    // SetUp.
    if (::mkdtemp(pattern.data()) == nullptr) return std::string();
    vek::platform::SetEnvironmentValue("GXR_HBV_JSESSION_DIR", pattern.c_str());
    return pattern;
  }();
  return folder;
}

// Get and Post take their output pointers in different orders, so the two calls cannot share one
// argument list. A null body becomes an empty text, so callers cannot tell it from an empty
// answer.
inline std::string Fetch(const std::string& url, const std::string& post = std::string(), bool isPost = false) {
  VEKHttpClient client;
  char* body = nullptr;
  int length = 0, keep = 0;
  if (isPost)
    client.Post(url.c_str(), 0x400000, post.data(), post.size(), VEKHTTP_FORMAT_FORM, &keep, &body, &length);
  else
    client.Get(url.c_str(), 0x400000, &body, &length, &keep);
  std::string text(body != nullptr ? std::string(body, static_cast<size_t>(length)) : std::string());
  std::free(body);
  return text;
}

// m_child must stay declared before m_base: members are initialised in declaration order, and
// m_base is built from the child's port.
class Peer {
 public:
  explicit Peer(const vek::test::TestCa* ca = nullptr)
      : m_child(ca == nullptr ? std::vector<std::string>{"python3", vek::test::SupportDirectory() + "/cas_peer.py"}
                              : std::vector<std::string>{"python3", vek::test::SupportDirectory() + "/cas_peer.py",
                                                         "--cert", ca->Cert("good"), "--key", ca->Key("good")}),
        m_base(std::string(ca == nullptr ? "http" : "https") + "://" + (ca == nullptr ? "127.0.0.1" : "localhost") +
               ":" + std::to_string(m_child.Port())) {}
  bool Started() const { return m_child.Started() && m_child.Port() > 0; }
  const std::string& Base() const { return m_base; }
  // Takes key=value lines separated by newlines. The answer is dropped, so a setting that did not
  // arrive shows up only in a later expectation.
  void Config(const std::string& lines) { Fetch(m_base + "/_config", lines, true); }
  std::string Log() { return Fetch(m_base + "/_log"); }
  int Posts() {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find("POST "); at != std::string::npos; at = log.find("POST ", at + 1)) ++count;
    return count;
  }

 private:
  ChildPeer m_child;
  std::string m_base;
};

}  // namespace vek::test::cas
