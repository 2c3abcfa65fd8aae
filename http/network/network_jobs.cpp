// The background network jobs and their starts, the listener's stop, the callback table and the
// dispatch. Starts, stops and the two flags share one lock: unguarded, two starts at once could
// hand a completion event to the wrong job or start a job twice.
#include "http/network/network_jobs.h"

#include <algorithm>
#include <mutex>
#include <new>

#include <veksys/locks.h>
#include <veksys/networkstate.h>
#include <veksys/sidlcommunication.h>
#include <veksys/sidlmeasures.h>
#include <veksys/trace.h>

#include "http/drivers/inet_caches.h"
#include "http/network/network_events.h"
#include "platform/inet/inet_network_list.h"

namespace vek::http {
namespace {

constexpr unsigned kMaxCallbacks = 5;

struct Jobs {
  std::mutex lock;
  ThreadComputeNetworkLatency* measure = nullptr;
  ThreadHttpCancelConnection* cancel = nullptr;
  ThreadHandleNetworkEvent* listener = nullptr;
  // Both start true: the machine counts as connected until the listener reports otherwise.
  bool network = true;
  bool internet = true;
};

Jobs& TheJobs() {
  static Jobs* jobs = new Jobs();  // the last thread objects stay to the end of the process
  return *jobs;
}

std::mutex g_callbackLock;  // registrations only: the dispatch reads the published slots
std::atomic<QELSysNetworkEventCallback*> g_callbacks[kMaxCallbacks];
std::atomic<unsigned> g_callbackCount{0};

// The start pattern under the jobs lock: nothing while the slot's job runs; a finished one is
// joined and replaced. The new object counts as running from its start, so that a second start
// before its body began does not take it for finished.
template <class Job, class Make>
HRESULT StartJob(Job*& slot, Make make) {
  if (slot != nullptr && slot->m_running.load(std::memory_order_acquire)) return S_OK;
  if (slot != nullptr) {
    slot->Join();
    delete slot;
    slot = nullptr;
  }
  Job* job = make();
  if (job == nullptr) return S_OK;
  slot = job;
  job->m_running.store(true, std::memory_order_release);
  if (job->Run(0) != 0) {
    // No thread will run the body: the job ends here as the body would, so that a caller waiting
    // for its completion is woken and a stop finds nothing running.
    slot = nullptr;
    VEKEvent* done = nullptr;
    if constexpr (requires { job->m_completion; }) done = job->m_completion;
    delete job;
    if (done != nullptr) done->Set();
  }
  return S_OK;
}

HRESULT StartListener(VEKEvent* done) {
  Jobs& jobs = TheJobs();
  std::lock_guard lock(jobs.lock);
  return StartJob(jobs.listener, [done]() -> ThreadHandleNetworkEvent* {
    auto* job = new (std::nothrow) ThreadHandleNetworkEvent();
    if (job == nullptr) return nullptr;
    job->m_completion = done;
    // Made here rather than in the body, so that a stop right after the start reaches it.
    job->m_stop = CreateVEKEvent(0);
    return job;
  });
}

HRESULT StartMeasures(VEKEvent* done) {
  Jobs& jobs = TheJobs();
  std::lock_guard lock(jobs.lock);
  return StartJob(jobs.measure, [done]() -> ThreadComputeNetworkLatency* {
    auto* job = new (std::nothrow) ThreadComputeNetworkLatency();
    if (job != nullptr) job->m_completion = done;
    return job;
  });
}

enum class Call { kInternetConnected, kNetworkDisconnected, kNetworkConnected, kInternetDisconnected };

void CallEach(Call call) {
  const unsigned count = std::min(g_callbackCount.load(std::memory_order_acquire), kMaxCallbacks);
  for (unsigned i = 0; i < count; ++i) {
    QELSysNetworkEventCallback* callback = g_callbacks[i].load(std::memory_order_acquire);
    if (callback == nullptr) return;  // a null registration ends the dispatch here
    switch (call) {
      case Call::kInternetConnected: (void)callback->OnInternetConnected(); break;
      case Call::kNetworkDisconnected: (void)callback->OnNetworkDisconnected(); break;
      case Call::kNetworkConnected: (void)callback->OnNetworkConnected(); break;
      case Call::kInternetDisconnected: (void)callback->OnInternetDisconnected(); break;
    }
  }
}

}  // namespace

ThreadComputeNetworkLatency::ThreadComputeNetworkLatency()
    : VEKThreads("ThreadComputeNetworkLatency", nullptr, -1, 0, 0) {}

int ThreadComputeNetworkLatency::Begin(void*) {
  m_running.store(true, std::memory_order_release);
  // No URL: the channel measures the server the application named as the backup one.
  auto* channel = new (std::nothrow) QELSysHTTPCommunication(1);
  HRESULT result = E_OUTOFMEMORY;
  if (channel != nullptr) {
    QELSysHTTPCommunicationInfo* info = QELSysHTTPCommunicationInfo::GetQELSysHTTPCommunicationInfo();
    info->AddRef();
    uint64_t loss = 0, latency = 0, download = 0, upload = 0;
    // The three run in this order whatever their results; the latency is handed to the rate
    // measures, which do not use it.
    result = channel->Ping(5, loss, latency);
    info->SetM1Latency(latency, loss, result);
    result = channel->Download(latency, download);
    info->SetM1Download(download, result);
    result = channel->Upload(latency, upload);
    info->SetM1Upload(upload, result);
    info->Release();
  }
  VEKEvent* done = m_completion;
  m_completion = nullptr;
  m_running.store(false, std::memory_order_release);
  if (done != nullptr) done->Set();
  delete channel;
  return result;
}

ThreadHttpCancelConnection::ThreadHttpCancelConnection() : VEKThreads("ThreadHttpCancelConnection", nullptr, -1, 0, 0) {}

int ThreadHttpCancelConnection::Begin(void*) {
  m_running.store(true, std::memory_order_release);
  QELSysCleanAllconnection();
  m_running.store(false, std::memory_order_release);
  return 0;
}

ThreadHandleNetworkEvent::ThreadHandleNetworkEvent() : VEKThreads("ThreadHandleNetworkEvent", nullptr, -1, 0, 0) {}

ThreadHandleNetworkEvent::~ThreadHandleNetworkEvent() { delete m_stop; }

int ThreadHandleNetworkEvent::Begin(void*) {
  m_running.store(true, std::memory_order_release);
  if (m_stop != nullptr) {
    NetworkEventTraceSink sink;
    std::unique_ptr<vek::platform::NetworkEventListener> listener;
    // A refused subscription ends the body at once: nothing would ever be reported to wait for.
    if (vek::platform::NetworkEventListener::Subscribe(&sink, &listener) == S_OK) {
      if (QELSysTrace* trace = NetworkEventTrace()) {
        for (const GUID* id : {&kNetworkConnectionEventsId, &kNetworkEventsId, &kNetworkListManagerEventsId})
          trace->Info("Got back %d cookie for riid %S", static_cast<int>(listener->Cookie()), GuidText(*id).c_str());
      }
    }
    // The lines above come before any report, as the reports start here.
    if (listener && listener->Run() == S_OK) {
      (void)WaitForSingleEvent(m_stop, -1);
      listener->Stop();
    }
  }
  {
    std::lock_guard lock(TheJobs().lock);  // against a stop that is setting it
    delete m_stop;
    m_stop = nullptr;
  }
  VEKEvent* done = m_completion;
  m_completion = nullptr;
  m_running.store(false, std::memory_order_release);
  // The object may be replaced from here on: only the copy is used.
  if (done != nullptr) done->Set();
  return 0;
}

void DispatchNetworkConnectivity(DWORD connectivity) {
  Call calls[4];
  int count = 0;
  {
    Jobs& jobs = TheJobs();
    std::lock_guard lock(jobs.lock);
    if (connectivity == vek::platform::NLM_CONNECTIVITY_DISCONNECTED) {
      if (jobs.network) {
        calls[count++] = Call::kInternetDisconnected;
        calls[count++] = Call::kNetworkDisconnected;
      }
      jobs.network = jobs.internet = false;
    } else {
      const auto local = [&] {
        if (!jobs.network) calls[count++] = Call::kNetworkConnected;
        jobs.network = true;
      };
      const auto internet = [&] {
        local();
        if (!jobs.internet) calls[count++] = Call::kInternetConnected;
        jobs.internet = true;
      };
      using namespace vek::platform;
      if ((connectivity & (NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV4_LOCALNETWORK)) != 0) local();
      if ((connectivity & NLM_CONNECTIVITY_IPV4_INTERNET) != 0) internet();
      if ((connectivity & (NLM_CONNECTIVITY_IPV6_SUBNET | NLM_CONNECTIVITY_IPV6_LOCALNETWORK)) != 0) local();
      if ((connectivity & NLM_CONNECTIVITY_IPV6_INTERNET) != 0) internet();
    }
  }
  // Outside the lock: a callback may start or stop a job itself.
  for (int i = 0; i < count; ++i) CallEach(calls[i]);
}

ThreadComputeNetworkLatency* CurrentMeasureJobForTest() {
  std::lock_guard lock(TheJobs().lock);
  return TheJobs().measure;
}

ThreadHttpCancelConnection* CurrentCancelJobForTest() {
  std::lock_guard lock(TheJobs().lock);
  return TheJobs().cancel;
}

ThreadHandleNetworkEvent* CurrentListenerJobForTest() {
  std::lock_guard lock(TheJobs().lock);
  return TheJobs().listener;
}

void ResetNetworkEventsForTest() {
  std::lock_guard callbackLock(g_callbackLock);
  for (auto& slot : g_callbacks) slot.store(nullptr);
  g_callbackCount.store(0);
  std::lock_guard lock(TheJobs().lock);
  TheJobs().network = TheJobs().internet = true;
}

void JoinNetworkJobsForTest() {
  VEKThreads* jobs[3];
  {
    std::lock_guard lock(TheJobs().lock);
    jobs[0] = TheJobs().measure;
    jobs[1] = TheJobs().cancel;
    jobs[2] = TheJobs().listener;
  }
  // Outside the lock: the listener's body takes it on its way out.
  for (VEKThreads* job : jobs)
    if (job != nullptr) job->Join();
}

}  // namespace vek::http

HRESULT VEKHttpCheckNetworkAll() { return vek::http::StartMeasures(nullptr); }

HRESULT VEKHttpCheckNetworkAllWithEvent(VEKEvent* done) { return vek::http::StartMeasures(done); }

HRESULT QELSysHttpCancelConnection() {
  using vek::http::ThreadHttpCancelConnection;
  auto& jobs = vek::http::TheJobs();
  std::lock_guard lock(jobs.lock);
  return vek::http::StartJob(jobs.cancel, [] { return new (std::nothrow) ThreadHttpCancelConnection(); });
}

HRESULT QELSysStartHandleNetworkEvent() { return vek::http::StartListener(nullptr); }

HRESULT QELSysStartHandleNetworkEventWithEvent(VEKEvent* done) { return vek::http::StartListener(done); }

HRESULT QELSysStopHandleNetworkEvent() {
  auto& jobs = vek::http::TheJobs();
  std::lock_guard lock(jobs.lock);
  if (jobs.listener == nullptr || jobs.listener->m_stop == nullptr) return E_FAIL;
  jobs.listener->m_stop->Set();
  return S_OK;
}

HRESULT QELSysAddCallbackToNetworkEvent(QELSysNetworkEventCallback* callback) {
  std::lock_guard lock(vek::http::g_callbackLock);
  const unsigned count = vek::http::g_callbackCount.load(std::memory_order_relaxed);
  if (count >= vek::http::kMaxCallbacks) return E_FAIL;
  vek::http::g_callbacks[count].store(callback, std::memory_order_release);
  vek::http::g_callbackCount.store(count + 1, std::memory_order_release);
  return S_OK;
}
