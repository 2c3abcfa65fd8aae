// Free TCP ports, found by declaring a real listener on each candidate.
#include <veksys/netinfo.h>
#include <veksys/sockets.h>

namespace {

constexpr int kProbeBacklog = 10;
constexpr unsigned int kLastPort = 65535;
const char kLoopback[] = "127.0.0.1";

// Declares a probe listener on port and closes it again: whether it listened, and the port it
// reported (the system's choice for port 0).
bool ProbePort(unsigned int port, const char* host, unsigned int* reported) {
  VEKSocketConnector probe(static_cast<unsigned short>(port), kProbeBacklog, VEKSocketFamilyIPv4);
  const bool listened = probe.Declare(host) == VEKSockOK;
  *reported = static_cast<unsigned int>(probe.GetPort());
  return listened;
}

// Each round goes on from the port the last probe reported, so start itself is skipped: 5000 tries
// 5001 first, then 5002 if 5001 is refused and reported back. A start of 0 leaves the choice to
// the system.
unsigned int Search(unsigned int start, const char* host) {
  unsigned int p = start;
  for (;;) {
    // The cast wraps 65535 + 1 to 0, so a start of 65535 also asks the system to choose.
    const unsigned int candidate = p == 0 ? 0 : static_cast<unsigned short>(p + 1);
    unsigned int port = 0;
    if (ProbePort(candidate, host, &port)) return port;
    if (port == kLastPort) return port;
    // Port 0 already left the choice open and another round would repeat it, so 0 reports that
    // nothing was found.
    if (candidate == 0) return 0;
    p = port;
  }
}

}  // namespace

QELSysNetstatInfo::QELSysNetstatInfo() : m_startPort(0) {}

QELSysNetstatInfo::~QELSysNetstatInfo() { m_startPort = 0; }

QELSysNetstatInfo& QELSysNetstatInfo::operator=(const QELSysNetstatInfo& other) {
  m_startPort = other.m_startPort;
  return *this;
}

unsigned int QELSysNetstatInfo::GetFreePort() { return Search(m_startPort, nullptr); }

unsigned int QELSysNetstatInfo::GetLocalFreePort() { return Search(m_startPort, kLoopback); }

// The start stays in the object, so later GetFreePort and GetLocalFreePort calls search from it
// too; the port found is not stored.
unsigned int QELSysNetstatInfo::GetNextFreePort(unsigned int start) {
  m_startPort = start;
  return GetFreePort();
}

unsigned int QELSysNetstatInfo::GetNextLocalFreePort(unsigned int start) {
  m_startPort = start;
  return GetLocalFreePort();
}

// The second argument is ignored, and the stored start port plays no part.
bool QELSysNetstatInfo::IsPortNumberFree(unsigned int port, int) {
  unsigned int reported = 0;
  return ProbePort(port, nullptr, &reported);
}

bool QELSysNetstatInfo::IsLocalPortNumberFree(unsigned int port, int) {
  unsigned int reported = 0;
  return ProbePort(port, kLoopback, &reported);
}
