// The network list over the adapter list and the default routes, and its listener: one thread on
// a NETLINK_ROUTE socket in the link, address and route groups, woken to stop by an eventfd.
#include "platform/inet/inet_network_list.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/net/net_adapters.h"
#include "platform/net/routes.h"
#include "platform/system/errors.h"

namespace vek::platform {
namespace {

// Index 3, kind 1 and the address 02:00:00:00:00:01 give 00000003-0001-0000-0000-020000000001. The
// length is capped at the six bytes left in Data4, and a shorter address leaves zeros. The id has
// to come out the same on each read, as ReportNetworkChanges matches networks by it.
GUID IdOf(const NetworkAdapter& adapter, uint16_t kind) {
  GUID id{};
  id.Data1 = static_cast<uint32_t>(adapter.index);
  id.Data2 = kind;
  const unsigned length = std::min(adapter.physicalLength, 6u);
  std::memcpy(id.Data4 + 2, adapter.physical, length);
  return id;
}

DWORD ConnectivityOf(const NetworkAdapter& adapter, unsigned defaultRoutes) {
  if (!adapter.up) return NLM_CONNECTIVITY_DISCONNECTED;
  bool v4 = false, v6 = false;
  for (const NetworkAdapterAddress& address : adapter.unicast) {
    if (IsLoopbackAddress(address) || IsLinkLocalAddress(address)) continue;
    // The families carry the Windows numbers: IPv6 is 23 there, but 10 on Linux.
    if (address.family == 2) v4 = true;
    if (address.family == 23) v6 = true;
  }
  DWORD value = 0;
  if (v4) value |= NLM_CONNECTIVITY_IPV4_LOCALNETWORK;
  if (v4 && (defaultRoutes & kRouteFamilyIPv4) != 0) value |= NLM_CONNECTIVITY_IPV4_INTERNET;
  if (v6) value |= NLM_CONNECTIVITY_IPV6_LOCALNETWORK;
  if (v6 && (defaultRoutes & kRouteFamilyIPv6) != 0) value |= NLM_CONNECTIVITY_IPV6_INTERNET;
  return value != 0 ? value : NLM_CONNECTIVITY_IPV4_NOTRAFFIC;
}

// The pointer leads into state, so it holds only while that state lives and is unchanged.
const NetworkEntry* Find(const NetworkListState& state, const GUID& id) {
  for (const NetworkEntry& network : state.networks)
    if (network.networkId == id) return &network;
  return nullptr;
}

}  // namespace

bool ReadNetworkList(NetworkListState* state) {
  *state = NetworkListState();
  std::vector<NetworkAdapter> adapters;
  if (!ReadNetworkAdapters(&adapters)) return false;
  bool anyUp = false;
  unsigned defaultRoutes = 0;
  bool routesAsked = false;
  try {
    for (const NetworkAdapter& adapter : adapters) {
      if (adapter.loopback) continue;
      // Only asked once an interface may use it: a machine with none spares the dumps.
      if (adapter.up && !routesAsked) {
        // An unanswered dump says nothing of the routes: taking it for none would report the
        // internet lost.
        if (!ReadDefaultRouteFamilies(&defaultRoutes)) {
          *state = NetworkListState();
          return false;
        }
        // One answer serves all interfaces of this read, so their connectivity rests on the same
        // view of the routes.
        routesAsked = true;
      }
      NetworkEntry network;
      network.networkId = IdOf(adapter, 0);
      network.name = adapter.name;
      network.description = adapter.name;
      network.up = adapter.up;
      network.connectivity = ConnectivityOf(adapter, defaultRoutes);
      NetworkConnectionEntry connection;
      connection.connectionId = IdOf(adapter, 1);
      connection.adapterId = IdOf(adapter, 2);
      connection.connectivity = network.connectivity;
      network.connections.push_back(connection);
      if (adapter.up) {
        anyUp = true;
        // The no-traffic bits are left out so that one idle interface does not mark a machine that
        // another one connects; they come back below only if nothing else was found.
        state->connectivity |= network.connectivity & ~(NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC);
      }
      state->networks.push_back(std::move(network));
    }
  } catch (const std::bad_alloc&) {
    *state = NetworkListState();
    return false;
  }
  // Up interfaces without a usable address give "no traffic"; with none up the value stays 0,
  // disconnected.
  if (state->connectivity == 0 && anyUp) state->connectivity = NLM_CONNECTIVITY_IPV4_NOTRAFFIC;
  return true;
}

// Reads the whole list anew on each call. An interface that is down is found as well, and *network
// is untouched on false.
bool FindNetwork(const GUID& id, NetworkEntry* network) {
  NetworkListState state;
  if (!ReadNetworkList(&state)) return false;
  const NetworkEntry* found = Find(state, id);
  if (found == nullptr) return false;
  *network = *found;
  return true;
}

// Defined here, outside the class, so that the class's virtual table is emitted with this file.
NetworkEventSink::~NetworkEventSink() = default;

// Compares names and connectivity only. An interface going up or down still shows, since a down
// one has connectivity 0 and an up one never has.
void ReportNetworkChanges(const NetworkListState& before, const NetworkListState& after, NetworkEventSink& sink) {
  for (const NetworkEntry& old : before.networks)
    if (Find(after, old.networkId) == nullptr) sink.NetworkDeleted(old.networkId);
  for (const NetworkEntry& now : after.networks)
    if (Find(before, now.networkId) == nullptr) sink.NetworkAdded(now.networkId);
  for (const NetworkEntry& now : after.networks) {
    const NetworkEntry* old = Find(before, now.networkId);
    // An added network was told above; its first connectivity gets no call of its own.
    if (old == nullptr) continue;
    if (old->name != now.name) sink.NetworkPropertyChanged(now.networkId, NLM_NETWORK_PROPERTY_CHANGE_NAME);
    if (old->connectivity != now.connectivity) {
      sink.NetworkConnectivityChanged(now.networkId, now.connectivity);
      for (const NetworkConnectionEntry& connection : now.connections)
        sink.NetworkConnectionConnectivityChanged(connection.connectionId, connection.connectivity);
    }
  }
  if (before.connectivity != after.connectivity) sink.ConnectivityChanged(after.connectivity);
}

// What the listener and its thread share. Subscribe fills state before the thread exists; from
// then on only the thread touches it, so it needs no lock. The sink is borrowed, not owned.
struct NetworkEventListener::Impl {
  NetworkEventSink* sink = nullptr;
  int socket = -1;
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  NetworkListState state;

  // Also cleans up after a Subscribe that failed halfway, hence the tests for -1. The thread must
  // have been joined before, as destroying a joinable std::thread ends the process.
  ~Impl() {
    if (socket >= 0) ::close(socket);
    if (wake >= 0) ::close(wake);
  }

  // Drains the socket: true when something may have changed.
  bool Drain() {
    // Aligned for nlmsghdr because the buffer holds netlink messages, which start with that
    // header.
    alignas(nlmsghdr) unsigned char buffer[16384];
    bool changed = false;
    for (;;) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        unsigned changes = 0;
        // A buffer the decoder refuses is taken as a change: asking again costs less than missing one.
        if (!DecodeNetworkChanges(buffer, static_cast<size_t>(got), &changes) || changes != 0) changed = true;
        // Reads on until the socket is empty, so a burst of notifications leads to one new reading
        // of the list.
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == ENOBUFS) {  // notifications were lost
        changed = true;
        continue;
      }
      return changed;
    }
  }

  void Check() {
    NetworkListState now;
    if (!ReadNetworkList(&now)) return;  // keep the last state: an unreadable list is no change
    ReportNetworkChanges(state, now, *sink);
    // Replaced only after the report, which needs the old state; the next check compares against
    // this one.
    state = std::move(now);
  }

  void Run() {
    pollfd waits[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    while (!stopping.load(std::memory_order_acquire)) {
      // Waits without a time limit, so only a notification, a wake or a signal gets the thread
      // going again.
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool check = false;
      if ((waits[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        // Reading sets the eventfd back to zero; left unread, it would make poll return at once
        // each time. Several wakes before the read become one check.
        if (::read(wake, &count, sizeof count) == sizeof count) check = true;
      }
      // Asked again after the wait, so that the wake sent by Stop ends the loop without a last
      // report.
      if (stopping.load(std::memory_order_acquire)) break;
      // POLLERR counts too, because lost notifications show up as a socket error, which Drain
      // turns into a change.
      if ((waits[0].revents & (POLLIN | POLLERR)) != 0 && Drain()) check = true;
      if (check) Check();
    }
  }
};

namespace {

// Guards the list and, through it, the eventfds: a listener leaves the list under this lock before
// it is destroyed, so a test wake never writes to a closed one.
std::mutex g_runningLock;
std::vector<NetworkEventListener::Impl*>& Running() {
  static auto* running = new std::vector<NetworkEventListener::Impl*>();  // kept to the end of the process
  return *running;
}
std::atomic<bool> g_failSubscription{false};

// Only an interrupted write is repeated. A full counter refuses the write too, but is then
// readable already, so the thread wakes all the same.
void Wake(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// To be called right after the failing call, before another one changes errno.
HRESULT LastErrorResult() { return errno > 0 ? HRESULT_FROM_WIN32(LastErrorFromErrno(errno)) : E_FAIL; }

}  // namespace

NetworkEventListener::NetworkEventListener(std::unique_ptr<Impl> impl, uint32_t cookie)
    : m_impl(std::move(impl)), m_cookie(cookie) {}

HRESULT NetworkEventListener::Subscribe(NetworkEventSink* sink, std::unique_ptr<NetworkEventListener>* listener) {
  if (sink == nullptr || listener == nullptr) return E_POINTER;
  // A listener the caller still holds here is stopped and destroyed first, even if the new
  // subscription then fails.
  listener->reset();
  if (g_failSubscription.load()) return E_FAIL;
  std::unique_ptr<Impl> impl(new (std::nothrow) Impl());
  if (!impl) return E_OUTOFMEMORY;
  impl->sink = sink;
  impl->socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (impl->socket < 0) return LastErrorResult();
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(impl->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return LastErrorResult();
  // The port id was left 0 for the kernel to choose at bind; reading the address back gives the
  // one that becomes the cookie.
  socklen_t length = sizeof address;
  if (::getsockname(impl->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return LastErrorResult();
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) return LastErrorResult();
  // Read after the socket joined the groups, so that no change falls between the two.
  (void)ReadNetworkList(&impl->state);
  listener->reset(new (std::nothrow) NetworkEventListener(std::move(impl), address.nl_pid));
  return *listener ? S_OK : E_OUTOFMEMORY;
}

HRESULT NetworkEventListener::Run() {
  if (!m_impl || m_impl->thread.joinable()) return E_FAIL;
  // The thread gets a plain pointer; m_impl outlives it because the destructor joins the thread
  // first.
  Impl* running = m_impl.get();
  try {
    running->thread = std::thread([running] { running->Run(); });
  } catch (const std::system_error&) {
    return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);  // no thread could be made
  }
  std::lock_guard lock(g_runningLock);
  try {
    Running().push_back(running);
  } catch (const std::bad_alloc&) {
    // Test wakes then miss it; rtnetlink still reaches it.
  }
  return S_OK;
}

HRESULT NetworkEventListener::Start(NetworkEventSink* sink, std::unique_ptr<NetworkEventListener>* listener) {
  const HRESULT subscribed = Subscribe(sink, listener);
  if (subscribed != S_OK) return subscribed;
  const HRESULT started = (*listener)->Run();
  // Closes the socket and the eventfd again, so the caller holds either a running listener or
  // null.
  if (started != S_OK) listener->reset();
  return started;
}

void NetworkEventListener::Stop() {
  if (!m_impl || !m_impl->thread.joinable()) return;
  {
    // The lock covers only the removal and is released before the join: a sink call still running
    // may need it, and would otherwise never finish.
    std::lock_guard lock(g_runningLock);
    auto& running = Running();
    running.erase(std::remove(running.begin(), running.end(), m_impl.get()), running.end());
  }
  // Set before the wake: the other way round, the thread could use up the wake, still see false
  // and wait again, and the join would hang.
  m_impl->stopping.store(true, std::memory_order_release);
  Wake(m_impl->wake);
  m_impl->thread.join();
}

NetworkEventListener::~NetworkEventListener() { Stop(); }

int SignalNetworkChangeForTest() {
  std::lock_guard lock(g_runningLock);
  for (NetworkEventListener::Impl* impl : Running()) Wake(impl->wake);
  return static_cast<int>(Running().size());
}

// Read at the start of Subscribe, so it affects new subscriptions only; running listeners go on.
void SetNetworkSubscriptionFailureForTest(bool fail) { g_failSubscription.store(fail); }

}  // namespace vek::platform
