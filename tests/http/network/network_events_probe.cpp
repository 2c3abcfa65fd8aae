// Drives the network-event notifications over a fake network list, so that a test reads the
// trace lines from this process's standard error. "notifications" calls each notification once;
// "listener" runs the listener, takes the network away and stops it ("stopped" once it ended).
// "late" writes a line while the channel is not configured ("off"), attaches it, asks for it
// from four threads at once ("one" when they all got the same channel) and writes again.
// The callbacks print their calls on standard output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/locks.h>
#include <veksys/networkstate.h>
#include <veksys/trace.h>

#include "http/network/network_events.h"
#include "platform/inet/inet_network_list.h"
#include "platform/net/net_adapters.h"
#include "platform/net/routes.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<vek::platform::NetworkAdapter> g_adapters;
bool g_route = true;
int g_disconnections = 0;
bool g_quiet = false;

bool Adapters(std::vector<vek::platform::NetworkAdapter>* adapters) {
  std::lock_guard lock(g_lock);
  *adapters = g_adapters;
  return true;
}
bool Route() {
  std::lock_guard lock(g_lock);
  return g_route;
}

vek::platform::NetworkAdapter Eth0() {
  vek::platform::NetworkAdapter adapter;
  adapter.name = "eth0";
  adapter.index = 2;
  adapter.up = true;
  const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x02};
  std::memcpy(adapter.physical, mac, 6);
  adapter.physicalLength = 6;
  vek::platform::NetworkAdapterAddress address;
  address.family = 2;
  const unsigned char lan[4] = {192, 168, 1, 5};
  std::memcpy(address.bytes, lan, 4);
  adapter.unicast.push_back(address);
  return adapter;
}

class Printing : public QELSysNetworkEventCallback {
 public:
  HRESULT OnInternetConnected() override { return Print("InternetConnected"); }
  HRESULT OnNetworkDisconnected() override {
    Print("NetworkDisconnected");
    std::lock_guard lock(g_lock);
    ++g_disconnections;
    g_changed.notify_all();
    return S_OK;
  }
  HRESULT OnNetworkConnected() override { return Print("NetworkConnected"); }
  HRESULT OnInternetDisconnected() override { return Print("InternetDisconnected"); }

 private:
  static HRESULT Print(const char* what) {
    if (g_quiet) return S_OK;
    std::printf("A.%s\n", what);
    std::fflush(stdout);
    return S_OK;
  }
};

int Notifications() {
  vek::http::NetworkEventTraceSink sink;
  sink.ConnectivityChanged(0x60);
  sink.ConnectivityChanged(0);
  const GUID eth0 = {2, 0, 0, {0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x02}};
  GUID connection = eth0;
  connection.Data2 = 1;
  sink.NetworkAdded(eth0);
  sink.NetworkAdded(GUID{9, 0, 0, {}});
  sink.NetworkDeleted(eth0);
  sink.NetworkConnectivityChanged(eth0, 0x1);
  sink.NetworkPropertyChanged(eth0, 8);
  sink.NetworkPropertyChanged(eth0, 4);
  sink.NetworkConnectionConnectivityChanged(connection, 0x20);
  sink.NetworkConnectionPropertyChanged(connection, 1);
  return 0;
}

int Listener() {
  {
    std::lock_guard lock(g_lock);
    g_route = false;
  }
  VEKEvent* done = CreateVEKEvent(0);
  if (QELSysStartHandleNetworkEventWithEvent(done) != S_OK) return 2;
  // The listener counts as subscribed once a wake reaches it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (vek::platform::SignalNetworkChangeForTest() == 0) {
    if (std::chrono::steady_clock::now() > limit) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(g_lock);
    g_adapters.clear();
  }
  vek::platform::SignalNetworkChangeForTest();
  {
    std::unique_lock lock(g_lock);
    if (!g_changed.wait_for(lock, std::chrono::seconds(30), [] { return g_disconnections > 0; })) return 4;
  }
  if (QELSysStopHandleNetworkEvent() != S_OK) return 5;
  if (WaitForSingleEvent(done, 30000) != 0) return 6;
  std::printf("stopped\n");
  delete done;
  return 0;
}

int Late() {
  vek::http::NetworkEventTraceSink sink;
  const GUID eth0 = {2, 0, 0, {0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x02}};
  sink.NetworkDeleted(eth0);
  if (vek::http::NetworkEventTrace() == nullptr) std::printf("off\n");
  if (QELSysTraceManagerAddStreamTrace("STDERR", vek::http::kNetworkEventTraceName, 0, 0) != 0) return 2;
  QELSysTrace* seen[4] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 4) std::this_thread::yield();
      seen[i] = vek::http::NetworkEventTrace();
    });
  }
  for (std::thread& thread : threads) thread.join();
  bool one = seen[0] != nullptr;
  for (QELSysTrace* trace : seen) one = one && trace == seen[0];
  if (one && vek::http::NetworkEventTrace() == seen[0]) std::printf("one\n");
  sink.NetworkDeleted(eth0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_adapters = {Eth0()};
  vek::platform::SetNetworkAdapterSourceForTest(&Adapters);
  vek::platform::SetDefaultRouteSourceForTest(&Route);
  static Printing printing;
  QELSysAddCallbackToNetworkEvent(&printing);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "notifications") return Notifications();
  if (mode == "late") return Late();
  if (mode == "listener") {
    g_quiet = true;  // only the end is printed
    return Listener();
  }
  return 1;
}
