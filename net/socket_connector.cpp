// The listening side: declaring one or two listening sockets on a port, waiting and accepting.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <veksys/sockets.h>

#include "net/socket_records.h"
#include "platform/net/sockets.h"
#include "platform/wait/thread_info.h"

using vek::net::ListenRecord;
using vek::net::ToNetwork;
namespace platform = vek::platform;

namespace {


// Takes a null chain as an empty one, so callers need no check. The pointer to the freed record
// stays with the caller, which has to reset it, as Declare does with first->next.
void FreeChain(ListenRecord* record) {
  while (record != nullptr) {
    ListenRecord* next = record->next;
    // Closed, not shut down: a copy's duplicate shares the socket, and a shutdown would end
    // the other connector's listening too.
    platform::CloseSocketHandle(record->handle);
    delete record;
    record = next;
  }
}

// A copy of the chain whose records own duplicates of the listening sockets.
ListenRecord* CopyChain(const ListenRecord* source) {
  ListenRecord* head = nullptr;
  // tail points at the link to fill next, first head and then the next field of the newest copy,
  // so the copies keep the source's order and the first record needs no special case.
  ListenRecord** tail = &head;
  for (; source != nullptr; source = source->next) {
    auto* copy = new (std::nothrow) ListenRecord(*source);
    // Out of memory the chain ends early. When even the first record fails the result is null, and
    // the connector then answers VEKSockNoRecord.
    if (copy == nullptr) break;
    copy->next = nullptr;
    copy->handle = platform::DuplicateSocket(source->handle);
    // A listener whose duplicate failed is marked so that Select passes over it or, for the first
    // record, answers VEKSockNotListening. A source that had no socket keeps its state.
    if (source->handle >= 0 && copy->handle < 0) {
      copy->state = VEKSockStateListenFailed;
      copy->pending = 0;
    } else if (copy->pending == source->handle && source->handle >= 0) {
      copy->pending = copy->handle;
    }
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

// Puts a bound socket to listening: 0, or the state it ends in.
int StartListening(ListenRecord* record) {
  if (!platform::ListenSocket(record->handle, record->backlog)) {
    // The message is printed before the socket is closed, because closing may change errno.
    std::perror("VEKSocketConnector::Declare : listen");
    platform::CloseSocketHandle(record->handle);
    record->handle = -1;
    return record->state = VEKSockStateListenFailed;
  }
  uint16_t bound = 0;
  const int step = platform::ReadBoundPort(record->handle, &bound);
  if (step != 0) {
    std::perror(step == 1 ? "VEKSocketConnector::DECLARE : getsockname()" : "VEKSocketConnector::DECLARE : getnameinfo()");
    platform::CloseSocketHandle(record->handle);
    record->handle = -1;
    return record->state = VEKSockStateAddressUnreadable;
  }
  // Kept in network order. A requested port of 0 is replaced here by the one the system assigned,
  // which is how GetPort can report it.
  record->port = bound;
  platform::LocalHostName(record->hostName, sizeof record->hostName);
  platform::SetCloseOnExec(record->handle);
  record->thread = platform::CurrentThreadId();
  return record->state = VEKSockStateListening;
}

}  // namespace

// Only stores the settings; no socket is opened before Declare. Without memory m_record stays
// null, which each method checks for.
VEKSocketConnector::VEKSocketConnector(unsigned short port, int backlog, int family)
    : m_record(new (std::nothrow) ListenRecord) {
  VEKSocketStartup();
  if (m_record == nullptr) return;
  m_record->port = ToNetwork(port);
  m_record->backlog = backlog;
  m_record->familyFilter = family;
}

VEKSocketConnector::VEKSocketConnector(const VEKSocketConnector& other) : m_record(CopyChain(other.m_record)) {}

VEKSocketConnector& VEKSocketConnector::operator=(const VEKSocketConnector& other) {
  if (&other == this) return *this;
  // The assigned connector closes its own listeners even when the copy came out short or null for
  // want of memory.
  ListenRecord* copy = CopyChain(other.m_record);
  FreeChain(m_record);
  m_record = copy;
  return *this;
}

VEKSocketConnector::~VEKSocketConnector() { FreeChain(m_record); }

// Binds up to two of the resolved addresses, then builds one record per socket and starts them
// listening. The result is that of the first record. A failure before the records are filled
// leaves handle at -1, so Select and Accept answer VEKSockNotListening.
int VEKSocketConnector::Declare(const char* host) {
  if (m_record == nullptr) return VEKSockNoRecord;
  ListenRecord* first = m_record;
  // A repeated declaration starts from the requested port again with the old sockets closed.
  FreeChain(first->next);
  first->next = nullptr;
  platform::CloseSocketHandle(first->handle);
  first->handle = -1;
  // 0 means that no connection is waiting; the old value could name a socket closed just above.
  first->pending = 0;
  first->state = VEKSockStateDeclaring;

  // Room enough for the longest port, 65535, and its terminator.
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(ToNetwork(first->port)));
  std::vector<VEKSocketAddress> entries;
  if (platform::ResolveStreamAddresses(host, service, VEKSocketFamilyAny, true, &entries) != 0)
    return VEKSockDeclareFailed;

  int bound[2] = {-1, -1};
  int count = 0;
  const VEKSocketAddress* last = nullptr;
  for (VEKSocketAddress& entry : entries) {
    if (count == 2) break;
    if (first->familyFilter != VEKSocketFamilyAny && first->familyFilter != entry.family) continue;
    last = &entry;
    const int socket = platform::OpenStreamSocket(entry.family);
    // An address that cannot be opened, set up or bound is passed over; Declare fails only when
    // none is left.
    if (socket < 0) {
      std::perror("VEKSocketConnector::Declare : socket");
      continue;
    }
    // Reuse lets a port in TIME_WAIT be bound again; Linux still refuses a live listener's port.
    // IPv6-only lets the IPv4 address take the same port.
    if (!platform::SetReuseAddress(socket, true) ||
        (entry.family == VEKSocketFamilyIPv6 && !platform::SetIPv6Only(socket))) {
      std::perror("VEKSocketConnector::Declare : setsockopt");
      platform::CloseSocketHandle(socket);
      continue;
    }
    // With port 0 the second address takes the port the system gave the first, so one port
    // names both listeners.
    uint16_t port = first->port;
    // For example, if the first socket was given port 40000, the second is bound to 40000 too
    // instead of getting a number of its own.
    if (count == 1 && port == 0) platform::ReadBoundPort(bound[0], &port);
    platform::SetAddressPort(&entry, port);
    if (!platform::BindSocket(socket, entry)) {
      platform::CloseSocketHandle(socket);
      continue;
    }
    bound[count++] = socket;
  }
  if (count == 0) {
    // Saved because fprintf may change errno, then put back for perror and the caller.
    const int error = errno;
    std::fprintf(stderr, "VEKSocketConnector::Declare : error %d, handles %d %d, family %d\n", error, bound[0],
                 bound[1], last != nullptr ? last->family : -1);
    errno = error;
    std::perror("VEKSocketConnector::Declare : bind");
    return VEKSockBindFailed;
  }

  first->handle = bound[0];
  if (count == 2) {
    // Copied before either record starts listening, so the second takes over the backlog, family
    // filter and port; StartListening then fills in its own state.
    auto* second = new (std::nothrow) ListenRecord(*first);
    if (second == nullptr) {
      // Without a record nothing would own this socket, so it is closed and the connector goes on
      // with the first address alone.
      platform::CloseSocketHandle(bound[1]);
    } else {
      second->handle = bound[1];
      second->next = nullptr;
      first->next = second;
    }
  }
  const int result = StartListening(first);
  // The condition itself starts the second listener, whatever became of the first. The second
  // record is dropped only if both failed; one that failed alone stays chained with handle -1, and
  // Select leaves it out.
  if (first->next != nullptr && StartListening(first->next) != VEKSockStateListening && result != 0) {
    FreeChain(first->next);
    first->next = nullptr;
  }
  return result;
}

int VEKSocketConnector::DeclareAs(const char* service, unsigned short* port, int declare, const char* protocol) {
  if (m_record == nullptr) return VEKSockNoRecord;
  if (service == nullptr) return VEKSockBadArgument;
  uint16_t networkPort = 0;
  if (!platform::ServicePort(service, protocol, &networkPort)) return VEKSockUnknownService;
  // Already in network order, as the record keeps it, so only the caller's copy is converted. The
  // port is stored even when declare is 0, and a later Declare uses it.
  m_record->port = networkPort;
  if (port != nullptr) *port = ToNetwork(networkPort);
  return declare != 0 ? Declare(nullptr) : VEKSockOK;
}

// Answers the poll's own result: above 0 when a listener is ready, 0 on a time-out. A null or
// negative timeout waits without limit.
int VEKSocketConnector::Select(const int* timeoutMs) {
  if (m_record == nullptr) return VEKSockNoRecord;
  if (m_record->handle == -1 || m_record->state != VEKSockStateListening) return VEKSockNotListening;
  int handles[2] = {m_record->handle, -1};
  int count = 1;
  ListenRecord* second = m_record->next;
  if (second != nullptr && second->handle >= 0 && second->state == VEKSockStateListening) handles[count++] = second->handle;
  bool ready[2] = {false, false};
  const int timeout = timeoutMs == nullptr ? -1 : (*timeoutMs < 0 ? -1 : *timeoutMs);
  const int rc = platform::PollReadable(handles, count, timeout, ready);
  if (rc < 1) return rc;
  // The second wins when both are ready, as the records are examined in order.
  if (ready[0]) m_record->pending = handles[0];
  // Noted in the first record, where Accept looks, even though the socket belongs to the second. A
  // connection on the first is not lost: it stays queued and the next poll reports it again.
  if (count == 2 && ready[1]) m_record->pending = handles[1];
  return rc;
}

// Takes the connection an earlier Select found, or waits without limit for one. The new object is
// kept nowhere here, so the caller has to delete it.
int VEKSocketConnector::Accept(VEKSockets** accepted) {
  if (m_record == nullptr) return VEKSockNoRecord;
  if (accepted == nullptr) return VEKSockBadArgument;
  *accepted = nullptr;
  if (m_record->handle == -1 || m_record->state != VEKSockStateListening) return VEKSockNotListening;
  if (m_record->pending == 0 && Select(nullptr) < 1) {
    errno = 0;
    return VEKSockAcceptFailed;
  }
  const int handle = platform::AcceptSocket(m_record->pending);
  if (handle < 0) {
    errno = 0;
    return VEKSockAcceptFailed;
  }
  // Cleared so that the next Accept polls both listeners again instead of blocking on this one.
  m_record->pending = 0;
  VEKSockets* made = NewVEKSockets(handle, this);
  if (made == nullptr) {
    platform::CloseSocketHandle(handle);
    return VEKSockAcceptFailed;
  }
  *accepted = made;
  return VEKSockOK;
}

// Prefers the socket with a waiting connection. With two listeners and no family filter it gives
// the higher handle: 5 and 6 give 6, and a failed second at -1 gives the first.
int VEKSocketConnector::GetHandler() {
  if (m_record == nullptr) return -1;
  if (m_record->pending != 0) return m_record->pending;
  const ListenRecord* second = m_record->next;
  if (m_record->familyFilter == VEKSocketFamilyAny && second != nullptr)
    return m_record->handle > second->handle ? m_record->handle : second->handle;
  return m_record->state == VEKSockStateListening ? m_record->handle : -1;
}

int VEKSocketConnector::GetPort() { return m_record == nullptr ? 65535 : ToNetwork(m_record->port); }

// Shows the first record only; a failed second listener does not appear here.
int VEKSocketConnector::GetState() const { return m_record == nullptr ? VEKSockNoRecord : m_record->state; }

// Passing the connector makes the new object start as accepted and connected, with its port taken
// from GetPort.
VEKSockets* VEKSocketConnector::NewVEKSockets(int handle, VEKSocketConnector* connector) {
  return new (std::nothrow) VEKSockets(handle, connector);
}
