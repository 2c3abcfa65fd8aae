// The web logon tests' loopback CAS server: the scripted CAS peer as the process's CAS address, and
// the command-line credentials the form sign-in takes.
#pragma once

#include <cstdlib>
#include <string>

#include <veksys/cmdargs.h>
#include <veksys/unicodestring.h>

#include "platform/system/environ.h"
#include "tests/cloud/cas/cas_peer.h"

namespace vek::test::logon {

class CasServer : public vek::test::cas::Peer {
 public:
  CasServer() {
    vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", Base().c_str());
    Reset();
  }
  // Forgets the answers and the log; a new ticket-granting cookie, so that the cookies of earlier
  // sign-ins on 127.0.0.1 do not count.
  void Reset() {
    vek::test::cas::Fetch(Base() + "/_reset", "", true);
    m_tgt = "TGT-" + Base().substr(Base().rfind(':') + 1) + "-" + std::to_string(++m_resets);
    Config("tgt=CASTGC=" + m_tgt + "\npost_cookies=CASTGC=" + m_tgt + "; Path=/");
  }
  ~CasServer() { vek::platform::SetEnvironmentValue("TYARROWINER_CAS_URL", nullptr); }
  const std::string& Tgt() const { return m_tgt; }
  // Requests of the log that start with prefix ("POST /cas/login").
  int Count(const std::string& prefix) {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
      if (at == 0 || log[at - 1] == '\n') ++count;
    return count;
  }

 private:
  std::string m_tgt;
  int m_resets = 0;
};

// The credentials of the form sign-in, as the command line would give them.
inline void SetCommandLineCredentials(const char* user, const char* password) {
  const VEKUnicodeString u(user), p(password);
  QELSysTSAddArg("User", &u);
  QELSysTSAddArg("Password", &p);
}

}  // namespace vek::test::logon
