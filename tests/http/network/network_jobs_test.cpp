// The background network jobs: the listener's start, stop and completion (also when it cannot
// subscribe), the callbacks it drives from a fake network list, the close-all job, and the
// measure job against the loopback services processor.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <veksys/locks.h>
#include <veksys/networkstate.h>
#include <veksys/sidlcommunication.h>
#include <veksys/sidlmeasures.h>

#include "http/drivers/inet_caches.h"
#include "http/network/network_jobs.h"
#include "platform/inet/inet_network_list.h"
#include "platform/inet/internet.h"
#include "platform/net/net_adapters.h"
#include "platform/net/routes.h"
#include "platform/wait/thread_info.h"
#include "tests/support/probe.h"
#include "tests/support/sidl_peer.h"

namespace vek::http {
namespace {

// Drives the process-wide network jobs through their public start and stop calls and checks what
// they leave behind. A test hands a job an event, waits on it for the job's end and, where it then
// looks at job state, joins the thread first. The jobs, the fake sources and the loopback peer
// outlive a single test, so each test has to end its job and put back the sources or switches it
// changed. The last test runs a separate probe process instead, because it needs a network
// namespace of its own.
constexpr int kWaitMs = 30000;

// Frees the event at scope end, so a job that was given it must have set it, or have been joined,
// before the scope closes.
struct OwnedEvent {
  VEKEvent* event = CreateVEKEvent(0);
  ~OwnedEvent() { delete event; }
};

// Waits until the running listener has subscribed: a wake then reaches it.
bool ListenerSubscribed() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The signal returns how many subscriptions it reached. A start returns before its thread has
  // subscribed, so 0 means the listener isn't there yet and a change made now could be missed.
  while (vek::platform::SignalNetworkChangeForTest() == 0) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Follows one listener through start, ignored second start, stop and restart. The checks build on
// each other, so their order matters.
TEST(NetworkListener, StopsOnlyWhileItRunsAndSignalsItsEndAfterTheStop) {
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), E_FAIL);  // none started yet
  OwnedEvent done;
  ASSERT_EQ(QELSysStartHandleNetworkEventWithEvent(done.event), S_OK);
  ThreadHandleNetworkEvent* first = CurrentListenerJobForTest();
  ASSERT_NE(first, nullptr);
  // A second start while it runs changes nothing.
  OwnedEvent other;
  EXPECT_EQ(QELSysStartHandleNetworkEventWithEvent(other.event), S_OK);
  EXPECT_EQ(CurrentListenerJobForTest(), first);
  ASSERT_TRUE(ListenerSubscribed());
  // A timeout of 0 only polls: any result other than 0 means the event is not set.
  EXPECT_NE(WaitForSingleEvent(done.event, 0), 0) << "ended before its stop";

  EXPECT_EQ(QELSysStopHandleNetworkEvent(), S_OK);
  ASSERT_EQ(WaitForSingleEvent(done.event, kWaitMs), 0);
  // Checked right after the event, without a join, so the job must stop counting as running before
  // it sets its event.
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), E_FAIL);  // it ended
  EXPECT_NE(WaitForSingleEvent(other.event, 0), 0);   // the event of the start that did nothing

  // The next start joins and replaces the ended one.
  ASSERT_EQ(QELSysStartHandleNetworkEvent(), S_OK);
  EXPECT_NE(CurrentListenerJobForTest(), nullptr);
  // Read with no wait for the thread, so the start itself must already have marked the job as
  // running.
  EXPECT_TRUE(CurrentListenerJobForTest()->m_running.load());
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), S_OK);
  JoinNetworkJobsForTest();
  // The ended job object stays in place until the next start replaces it, which is why it can
  // still be read after the join.
  EXPECT_FALSE(CurrentListenerJobForTest()->m_running.load());
}

// Leaves out the wait for the subscription on purpose: the stop may arrive before the thread has
// subscribed, and must not be lost then.
TEST(NetworkListener, AStopRightAfterTheStartEndsIt) {
  OwnedEvent done;
  ASSERT_EQ(QELSysStartHandleNetworkEventWithEvent(done.event), S_OK);
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), S_OK);
  EXPECT_EQ(WaitForSingleEvent(done.event, kWaitMs), 0);
}

TEST(NetworkListener, AListenerThatCannotSubscribeEndsAtOnce) {
  vek::platform::SetNetworkSubscriptionFailureForTest(true);
  OwnedEvent done;
  ASSERT_EQ(QELSysStartHandleNetworkEventWithEvent(done.event), S_OK);
  // The wait has to finish before the failure switch is reset. Otherwise a slow thread could still
  // subscribe and run on with nobody stopping it.
  const int waited = WaitForSingleEvent(done.event, kWaitMs);  // no stop was sent
  vek::platform::SetNetworkSubscriptionFailureForTest(false);
  EXPECT_EQ(waited, 0);
  JoinNetworkJobsForTest();
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), E_FAIL);
}

// The system refuses the thread of the start made from this thread while it lives.
struct RefusedThreadStart {
  RefusedThreadStart() { vek::platform::RefuseThreadStartsForTest(1); }
  ~RefusedThreadStart() { vek::platform::RefuseThreadStartsForTest(0); }
};

TEST(RefusedThread, AListenerWithoutAThreadSignalsItsEndAndCannotBeStopped) {
  OwnedEvent done;
  {
    RefusedThreadStart refused;
    // The start reports S_OK even though no thread came up; only the event tells the caller that
    // the job is over.
    EXPECT_EQ(QELSysStartHandleNetworkEventWithEvent(done.event), S_OK);
  }
  // No thread exists that could set the event later, so it must be set by the time the start
  // returns; hence the timeout of 0.
  EXPECT_EQ(WaitForSingleEvent(done.event, 0), 0) << "not set by the start";
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), E_FAIL) << "a stop of a listener that never ran";

  // The next start runs one.
  OwnedEvent again;
  ASSERT_EQ(QELSysStartHandleNetworkEventWithEvent(again.event), S_OK);
  ASSERT_TRUE(ListenerSubscribed());
  EXPECT_EQ(QELSysStopHandleNetworkEvent(), S_OK);
  EXPECT_EQ(WaitForSingleEvent(again.event, kWaitMs), 0);
  JoinNetworkJobsForTest();
}

// Guards the two fakes below: the test changes them while the listener's thread reads them.
std::mutex g_fakeLock;
std::vector<vek::platform::NetworkAdapter> g_adapters;
bool g_route = true;

bool FakeAdapters(std::vector<vek::platform::NetworkAdapter>* adapters) {
  std::lock_guard lock(g_fakeLock);
  *adapters = g_adapters;
  return true;
}
bool FakeRoute() {
  std::lock_guard lock(g_fakeLock);
  return g_route;
}

// Records the callbacks in order. They arrive on the listener's thread while the test waits on its
// own, so the list is only touched under the lock.
class Waiting : public QELSysNetworkEventCallback {
 public:
  HRESULT OnInternetConnected() override { return Add("InternetConnected"); }
  HRESULT OnNetworkDisconnected() override { return Add("NetworkDisconnected"); }
  HRESULT OnNetworkConnected() override { return Add("NetworkConnected"); }
  HRESULT OnInternetDisconnected() override { return Add("InternetDisconnected"); }
  // Waits until count calls were made; the calls so far.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock lock(m_lock);
    // After 30 s without enough calls this returns what has come so far, so a missing callback
    // shows up as a failed comparison and not as a hang.
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_lines.size() >= count; });
    return m_lines;
  }

 private:
  HRESULT Add(const char* what) {
    std::lock_guard lock(m_lock);
    m_lines.push_back(what);
    m_changed.notify_all();
    return S_OK;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// Moves the fake machine from internet to nothing, to local network only, and back to internet,
// waking the listener after each change and expecting just the calls for that step.
TEST(NetworkListener, CallbacksRunOnTheListenersThreadAsTheNetworkListChanges) {
  vek::platform::NetworkAdapter eth0;
  eth0.name = "eth0";
  eth0.index = 2;
  eth0.up = true;
  vek::platform::NetworkAdapterAddress lan;
  lan.family = 2;
  const unsigned char bytes[4] = {10, 1, 2, 3};
  std::memcpy(lan.bytes, bytes, 4);
  eth0.unicast.push_back(lan);
  // Replaces both answers under one lock. The adapter stays listed and is merely down when address
  // is false; up with an address but no route means network without internet.
  const auto set = [&](bool address, bool route) {
    std::lock_guard lock(g_fakeLock);
    g_adapters = {eth0};
    if (!address) g_adapters[0].up = false;  // an up link without address would be "no traffic" only
    g_route = route;
  };
  set(true, true);
  // The fakes go in before the start, so the listener's first look already sees them and not the
  // real machine.
  vek::platform::SetNetworkAdapterSourceForTest(&FakeAdapters);
  vek::platform::SetDefaultRouteSourceForTest(&FakeRoute);
  ResetNetworkEventsForTest();
  Waiting waiting;
  ASSERT_EQ(QELSysAddCallbackToNetworkEvent(&waiting), S_OK);

  OwnedEvent done;
  ASSERT_EQ(QELSysStartHandleNetworkEventWithEvent(done.event), S_OK);
  ASSERT_TRUE(ListenerSubscribed());
  set(false, false);
  vek::platform::SignalNetworkChangeForTest();
  // Comparing the whole list also shows that starting, and the wakes sent while everything was
  // connected, made no calls. On a full loss the internet call comes before the network call.
  EXPECT_EQ(waiting.WaitFor(2), (std::vector<std::string>{"InternetDisconnected", "NetworkDisconnected"}));
  set(true, false);
  vek::platform::SignalNetworkChangeForTest();
  EXPECT_EQ(waiting.WaitFor(3).size(), 3u);
  EXPECT_EQ(waiting.WaitFor(3).back(), "NetworkConnected");
  set(true, true);
  vek::platform::SignalNetworkChangeForTest();
  ASSERT_EQ(waiting.WaitFor(4).size(), 4u);
  EXPECT_EQ(waiting.WaitFor(4).back(), "InternetConnected");

  EXPECT_EQ(QELSysStopHandleNetworkEvent(), S_OK);
  // The listener must have ended before the sources are reset and before waiting, a local object
  // it calls into, goes away.
  EXPECT_EQ(WaitForSingleEvent(done.event, kWaitMs), 0);
  vek::platform::SetNetworkAdapterSourceForTest(nullptr);
  vek::platform::SetDefaultRouteSourceForTest(nullptr);
  ResetNetworkEventsForTest();
  // Four lines are already there, so this returns at once; it checks that the shutdown added no
  // fifth call.
  EXPECT_EQ(waiting.WaitFor(4).size(), 4u);
}

// Asks for the handle's type only to see whether the query succeeds: it fails once the handle is
// closed.
bool IsOpen(HINTERNET handle) {
  DWORD type = 0, size = sizeof type;
  return vek::platform::InternetQueryOptionA(handle, INTERNET_OPTION_HANDLE_TYPE, &type, &size) == vek::platform::TRUE;
}

TEST(CloseAllJob, ClosesTheCachedConnectionsInItsOwnThread) {
  using namespace vek::platform;
  const char* agent = "veksys-network-jobs-test";
  HINTERNET session = InternetOpenA(agent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  ASSERT_NE(session, nullptr);
  HINTERNET connections[2];
  for (int i = 0; i < 2; ++i) {
    // Ports 8080 and 8081 give the cache two separate entries, so the job has to close more than
    // one.
    connections[i] = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(8080 + i), nullptr, nullptr,
                                      INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connections[i], nullptr);
    ASSERT_EQ(QELSysSetConnection("127.0.0.1", 8080 + i, session, connections[i], 1), S_OK);
  }
  EXPECT_EQ(QELSysHttpCancelConnection(), S_OK);
  // The close-all start takes no event, so joining is the way to know that the handles have been
  // dealt with.
  JoinNetworkJobsForTest();
  ThreadHttpCancelConnection* first = CurrentCancelJobForTest();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->m_running.load());
  for (HINTERNET connection : connections) EXPECT_FALSE(IsOpen(connection));
  // The cache must forget the entry too; otherwise a later request would be handed a closed
  // handle.
  EXPECT_EQ(QELSysGetConnection("127.0.0.1", 8080, session, 2), nullptr);
  EXPECT_TRUE(IsOpen(session));  // sessions are not the job's

  // Once it ended, the next start runs another job.
  HINTERNET again = InternetConnectA(session, "127.0.0.1", 8080, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_EQ(QELSysSetConnection("127.0.0.1", 8080, session, again, 3), S_OK);
  EXPECT_EQ(QELSysHttpCancelConnection(), S_OK);
  JoinNetworkJobsForTest();
  EXPECT_FALSE(IsOpen(again));
  InternetCloseHandle(session);
}

// One peer, built at first use and shared by the measure tests, so each test calls Reset first to
// keep earlier requests out of its counts.
vek::test::SidlServicesPeer& Peer() {
  static vek::test::SidlServicesPeer peer;
  return peer;
}

int Pings() {
  int pings = 0;
  // Matching only the start of the path also counts pings to addresses with added instructions,
  // such as /services/delay=2@1/fail=2.3.4.5.
  for (const vek::test::SidlRecord& r : Peer().Requests())
    if (r.path.find("/services") == 0 && r.kind == 2) ++pings;
  return pings;
}

TEST(MeasureJob, StoresLatencyDownloadAndUploadOfTheBackupServer) {
  Peer().Reset();
  std::string backup = Peer().Base("services");
  ASSERT_EQ(QELSysHTTPCommunication::SetBackupSIDLServerUrl(backup.data()), S_OK);
  OwnedEvent done;
  ASSERT_EQ(VEKHttpCheckNetworkAllWithEvent(done.event), S_OK);
  ASSERT_EQ(WaitForSingleEvent(done.event, 120000), 0);
  JoinNetworkJobsForTest();

  QELSysHTTPCommunicationInfo* info = QELSysHTTPCommunicationInfo::GetQELSysHTTPCommunicationInfo();
  // loss starts at 7 so that the 0 expected below must have been written by the call.
  uint64_t latency = 0, loss = 7, download = 0, upload = 0;
  EXPECT_EQ(info->GetM1Latency(latency, loss), S_OK);
  EXPECT_EQ(loss, 0u);
  // A loopback latency may round down to 0, so only the all-ones value is ruled out.
  EXPECT_NE(latency, ~uint64_t(0));
  EXPECT_EQ(info->GetM1Download(download), S_OK);
  EXPECT_GT(download, 0u);
  EXPECT_EQ(info->GetM1Upload(upload), S_OK);
  EXPECT_GT(upload, 0u);
  EXPECT_EQ(Pings(), 5);
  // The job gave back the reference it took: one AddRef now gives 2.
  EXPECT_EQ(info->AddRef(), 2);
  info->Release();
  EXPECT_EQ(CurrentMeasureJobForTest()->GetThreadReturnCode(), S_OK);
}

TEST(MeasureJob, ASecondStartWhileOneRunsStartsNothingAndAFailedPingIsStored) {
  Peer().Reset();
  // The first ping takes 2 s: long enough to find the job running; every ping of the first job
  // fails from the second one on.
  std::string backup = Peer().Base("services/delay=2@1/fail=2.3.4.5");
  ASSERT_EQ(QELSysHTTPCommunication::SetBackupSIDLServerUrl(backup.data()), S_OK);
  OwnedEvent done, second;
  ASSERT_EQ(VEKHttpCheckNetworkAllWithEvent(done.event), S_OK);
  ThreadComputeNetworkLatency* first = CurrentMeasureJobForTest();
  ASSERT_NE(first, nullptr);
  // A start that does nothing still returns S_OK; the unchanged job pointer and the unset event
  // are what show it.
  EXPECT_EQ(VEKHttpCheckNetworkAllWithEvent(second.event), S_OK);
  EXPECT_EQ(VEKHttpCheckNetworkAll(), S_OK);
  EXPECT_EQ(CurrentMeasureJobForTest(), first);
  ASSERT_EQ(WaitForSingleEvent(done.event, 120000), 0);
  JoinNetworkJobsForTest();
  // Since it was never set, the same event can serve the next start below.
  EXPECT_NE(WaitForSingleEvent(second.event, 0), 0);  // its job never ran
  EXPECT_EQ(Pings(), 5);
  uint64_t latency = 0, loss = 0;
  EXPECT_EQ(QELSysHTTPCommunicationInfo::GetQELSysHTTPCommunicationInfo()->GetM1Latency(latency, loss), E_FAIL);
  // Pings 2 to 5 fail, 4 of 5, which gives 80 percent. The loss is filled in even though the call
  // returns E_FAIL.
  EXPECT_EQ(loss, 80u);

  // Ended, it is replaced by the next start.
  EXPECT_EQ(VEKHttpCheckNetworkAllWithEvent(second.event), S_OK);
  EXPECT_NE(CurrentMeasureJobForTest(), nullptr);
  ASSERT_EQ(WaitForSingleEvent(second.event, 120000), 0);
  JoinNetworkJobsForTest();
}

TEST(RefusedThread, AMeasureJobWithoutAThreadSignalsItsEndAndMeasuresNothing) {
  Peer().Reset();
  std::string backup = Peer().Base("services");
  ASSERT_EQ(QELSysHTTPCommunication::SetBackupSIDLServerUrl(backup.data()), S_OK);
  OwnedEvent done;
  {
    RefusedThreadStart refused;
    EXPECT_EQ(VEKHttpCheckNetworkAllWithEvent(done.event), S_OK);
  }
  EXPECT_EQ(WaitForSingleEvent(done.event, 0), 0) << "not set by the start";
  // The refused start must not fall back to measuring on the caller's thread.
  EXPECT_EQ(Pings(), 0);

  // Nothing is left that counts as running: the next start measures.
  OwnedEvent again;
  ASSERT_EQ(VEKHttpCheckNetworkAllWithEvent(again.event), S_OK);
  ASSERT_EQ(WaitForSingleEvent(again.event, 120000), 0);
  JoinNetworkJobsForTest();
  // Exactly one run of five pings: the refused measurement was dropped, not made up for later.
  EXPECT_EQ(Pings(), 5);
}

}  // namespace
}  // namespace vek::http

namespace vek::http {
namespace {

TEST(NetworkListenerOwnNamespace, AVethWithAnAddressAndADefaultRouteIsOnTheInternetUntilTheRouteGoes) {
  const vek::test::ProbeResult r =
      vek::test::RunProbe("network_namespace_probe", {}, {"QELSysTrace=-E NetworkEventTrace"});
  // The probe returns a different nonzero code for each step that fails, so the exit code tells
  // where it stopped.
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A skip also exits with 0, so it has to be recognised by its text before the output is
  // compared.
  if (r.out.rfind("skip:", 0) == 0) GTEST_SKIP() << r.out;
  // 60 is local connectivity (20) plus internet (40), in hex. The probe clears the callback flags
  // before each change, so losing the route shows up as NetworkConnected alone. "sent 0" means
  // that connectivity was worked out without sending a packet.
  EXPECT_EQ(r.out,
            "reached 60\ncalls: NetworkConnected InternetConnected\nreached 20\ncalls: NetworkConnected\nsent 0\n")
      << r.err;
  // The whole listener saw the same changes, and traced them.
  EXPECT_NE(r.err.find("EVENT: New machine connectivity : 00000060 IPv4 local connectivity | IPv4 internet "
                       "connectivity"),
            std::string::npos)
      << r.err;
  // The newline right after the text rules out a line that goes on to list internet connectivity
  // as well.
  EXPECT_NE(r.err.find("EVENT: New machine connectivity : 00000020 IPv4 local connectivity\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("EVENT: Network added : {"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vek::http
