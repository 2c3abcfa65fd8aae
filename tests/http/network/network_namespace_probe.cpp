// Started as root: moves to a network namespace of its own (prints "skip: <reason>" when it
// cannot), runs a network-list listener and the network-event listener on the real rtnetlink
// source, then brings up one end of a veth pair with an address and a default route ("reached 60"
// once the machine's connectivity shows it), removes the route ("reached 20"), and prints how
// many packets the interface sent ("sent <n>"). Before each change the callback flags are cleared
// by a dispatch of 0, so that the callbacks the change brings ("calls: ...") show that the whole
// listener saw it too.
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <sched.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/locks.h>
#include <veksys/networkstate.h>

#include "http/network/network_jobs.h"
#include "platform/inet/inet_network_list.h"

extern char** environ;

namespace {

class LastConnectivity : public vek::platform::NetworkEventSink {
 public:
  void ConnectivityChanged(DWORD value) override {
    std::lock_guard lock(m_lock);
    m_value = value;
    m_changed.notify_all();
  }
  void NetworkAdded(const GUID&) override {}
  void NetworkDeleted(const GUID&) override {}
  void NetworkConnectivityChanged(const GUID&, DWORD) override {}
  void NetworkPropertyChanged(const GUID&, DWORD) override {}
  void NetworkConnectionConnectivityChanged(const GUID&, DWORD) override {}
  void NetworkConnectionPropertyChanged(const GUID&, DWORD) override {}

  bool WaitFor(DWORD value) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_value == value; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  DWORD m_value = 0;
};

class Calls : public QELSysNetworkEventCallback {
 public:
  HRESULT OnInternetConnected() override { return Add("InternetConnected"); }
  HRESULT OnNetworkDisconnected() override { return Add("NetworkDisconnected"); }
  HRESULT OnNetworkConnected() override { return Add("NetworkConnected"); }
  HRESULT OnInternetDisconnected() override { return Add("InternetDisconnected"); }

  // Clears the flags (the calls that brings are dropped).
  void Clear() {
    vek::http::DispatchNetworkConnectivity(0);
    std::lock_guard lock(m_lock);
    m_calls.clear();
  }
  // The calls until last came (at most 30 s).
  std::string WaitFor(const std::string& last) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return m_calls.size() >= last.size() && m_calls.compare(m_calls.size() - last.size(), last.size(), last) == 0;
    });
    return m_calls;
  }

 private:
  HRESULT Add(const char* what) {
    std::lock_guard lock(m_lock);
    m_calls += std::string(" ") + what;
    m_changed.notify_all();
    return S_OK;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_calls;
};

// Runs ip with the given arguments: its exit status, -1 when it could not be started.
int Ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "ip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteFile(const char* path, const char* text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// The packets the interface sent, from its link statistics in this namespace; -1 when unknown.
long long SentPackets(const char* name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return -1;
  long long sent = -1;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || entry->ifa_data == nullptr) continue;
    if (std::strcmp(entry->ifa_name, name) == 0)
      sent = static_cast<const rtnl_link_stats*>(entry->ifa_data)->tx_packets;
  }
  ::freeifaddrs(list);
  return sent;
}

}  // namespace

int main() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::printf("skip: unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
    return 0;
  }
  if (Ip({"link", "show"}) != 0) {
    std::printf("skip: no ip command\n");
    return 0;
  }
  // Without IPv6 the kernel sends nothing of its own (no address checks, no router queries), so
  // the packet count is the library's.
  WriteFile("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
  WriteFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");

  LastConnectivity last;
  static Calls calls;
  QELSysAddCallbackToNetworkEvent(&calls);
  std::unique_ptr<vek::platform::NetworkEventListener> listener;
  if (vek::platform::NetworkEventListener::Start(&last, &listener) != S_OK) return 2;
  VEKEvent* done = CreateVEKEvent(0);
  if (QELSysStartHandleNetworkEventWithEvent(done) != S_OK) return 3;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (vek::platform::SignalNetworkChangeForTest() < 2) {
    if (std::chrono::steady_clock::now() > limit) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  calls.Clear();
  if (Ip({"link", "add", "vek0", "type", "veth", "peer", "name", "vek1"}) != 0) {
    std::printf("skip: no veth link type\n");
    return 0;
  }
  if (Ip({"addr", "add", "10.77.0.1/24", "dev", "vek0"}) != 0 || Ip({"link", "set", "vek1", "up"}) != 0 ||
      Ip({"link", "set", "vek0", "up"}) != 0 ||
      Ip({"route", "add", "default", "via", "10.77.0.2", "dev", "vek0"}) != 0)
    return 5;
  if (last.WaitFor(0x60)) std::printf("reached 60\n");
  std::printf("calls:%s\n", calls.WaitFor(" InternetConnected").c_str());
  calls.Clear();
  if (Ip({"route", "del", "default"}) != 0) return 6;
  if (last.WaitFor(0x20)) std::printf("reached 20\n");
  std::printf("calls:%s\n", calls.WaitFor(" NetworkConnected").c_str());

  listener->Stop();
  if (QELSysStopHandleNetworkEvent() != S_OK || WaitForSingleEvent(done, 30000) != 0) return 7;
  delete done;
  std::printf("sent %lld\n", SentPackets("vek0"));
  return 0;
}
