// The completion thread: one libcurl multi handle, a queue of jobs from the callers, the
// receive time-outs, and the notifications, delivered only once libcurl is off the stack.
#include <time.h>

#include <deque>
#include <unordered_map>

#include "platform/inet/inet_objects.h"
#include "platform/system/errors.h"
#include "platform/wait/handles.h"
#include "platform/wait/thread_info.h"

namespace vek::platform::inet {
namespace {

struct DeliveryMark {
  explicit DeliveryMark(Object& o) : object(o) { object.delivering.fetch_add(1); }
  ~DeliveryMark() { object.delivering.fetch_sub(1); }
  Object& object;
};

class Engine {
 public:
  Engine() {
    curl_global_init(CURL_GLOBAL_ALL);
    m_multi = curl_multi_init();
    HandleObject* thread = nullptr;
    DWORD id = 0;
    if (StartSystemThread(&Engine::Main, this, &thread, &id)) {
      m_threadId = id;
      CloseHandleObject(thread);
    }
  }

  bool Running() const { return m_multi != nullptr && m_threadId != 0; }
  bool OnThread() const { return CurrentThreadId() == m_threadId; }
  CURLM* Multi() const { return m_multi; }

  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    curl_multi_wakeup(m_multi);
  }

  void Run(const std::function<void()>& job) {
    if (OnThread()) {
      job();
      return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCondition;
    bool done = false;
    Post([&] {
      job();
      std::lock_guard lock(doneMutex);
      done = true;
      doneCondition.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCondition.wait(lock, [&] { return done; });
  }

  void Queue(Delivery delivery) { m_deliveries.push_back(std::move(delivery)); }

  bool Add(const std::shared_ptr<Request>& request) {
    if (curl_multi_add_handle(m_multi, request->easy) != CURLM_OK) return false;
    m_active[request->easy] = request;
    return true;
  }

  void Remove(Request* request) {
    if (request->easy == nullptr) return;
    {
      std::lock_guard lock(request->mutex);
      request->removed = true;
    }
    auto found = m_active.find(request->easy);
    if (found == m_active.end()) return;
    curl_multi_remove_handle(m_multi, request->easy);
    // The object may be released with the entry: keep it until the caller is done with it.
    m_retired.push_back(std::move(found->second));
    m_active.erase(found);
  }

 private:
  static void Main(void* self) { static_cast<Engine*>(self)->Loop(); }

  void Loop() {
    for (;;) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(m_mutex);
        jobs.swap(m_jobs);
      }
      for (auto& job : jobs) job();
      int running = 0;
      curl_multi_perform(m_multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = m_active.find(message->easy_handle);
        if (found == m_active.end()) continue;
        std::shared_ptr<Request> request = found->second;
        Remove(request.get());
        TransferDone(request.get(), message->data.result);
      }
      const int64_t now = NowMs();
      std::vector<std::shared_ptr<Request>> active;
      active.reserve(m_active.size());
      for (auto& [easy, request] : m_active) active.push_back(request);
      for (auto& request : active) CheckTimeOut(request.get(), now);
      Deliver();
      m_retired.clear();
      {
        std::lock_guard lock(m_mutex);
        if (!m_jobs.empty()) continue;
      }
      long timeout = -1;
      curl_multi_timeout(m_multi, &timeout);
      // Wake at least every 250 ms while transfers run, for the time-outs the layer keeps.
      if (timeout < 0 || timeout > 250) timeout = m_active.empty() ? 10000 : 250;
      int ready = 0;
      curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(timeout), &ready);
    }
  }

  void Deliver() {
    while (!m_deliveries.empty()) {
      std::vector<Delivery> batch;
      batch.swap(m_deliveries);
      for (auto& delivery : batch) {
        // Counted before the closed test: a close waits for what got past it.
        DeliveryMark mark(*delivery.object);
        if (delivery.object->closed.load()) continue;
        if (delivery.status == INTERNET_STATUS_RESPONSE_RECEIVED) {
          Notify(*delivery.object, delivery.context, delivery.status, &delivery.number, sizeof(DWORD));
        } else {
          Notify(*delivery.object, delivery.context, delivery.status, &delivery.result, sizeof delivery.result);
        }
      }
    }
  }

  CURLM* m_multi = nullptr;
  DWORD m_threadId = 0;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_jobs;
  std::vector<Delivery> m_deliveries;
  std::unordered_map<CURL*, std::shared_ptr<Request>> m_active;
  std::vector<std::shared_ptr<Request>> m_retired;
};

// Created on first use and kept for the life of the process (its thread never ends).
Engine& TheEngine() {
  static Engine* engine = new Engine();
  return *engine;
}

}  // namespace

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool OnCompletionThread() { return TheEngine().OnThread(); }
void RunOnCompletionThread(const std::function<void()>& job) { TheEngine().Run(job); }
void PostToCompletionThread(std::function<void()> job) { TheEngine().Post(std::move(job)); }
void QueueDelivery(Delivery delivery) { TheEngine().Queue(std::move(delivery)); }
bool StartTransfer(const std::shared_ptr<Request>& request) { return TheEngine().Add(request); }
CURLM* Multi() { return TheEngine().Multi(); }

void RemoveTransfer(Request* request) { TheEngine().Remove(request); }

void EndTransfer(Request* request, DWORD error) {
  TheEngine().Remove(request);
  TransferDone(request, static_cast<CURLcode>(-static_cast<int>(error)));
}

void SetMaxConnectionsPerServer(long count) {
  RunOnCompletionThread([&] { curl_multi_setopt(TheEngine().Multi(), CURLMOPT_MAX_HOST_CONNECTIONS, count); });
}

}  // namespace vek::platform::inet
