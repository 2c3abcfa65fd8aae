// The engines behind the transfers: each is one libcurl multi handle with a queue of jobs, the
// receive time-outs and the notifications, delivered only once libcurl is off the stack. The
// synchronous sessions' engine is driven by the callers themselves, one at a time, while a call of
// theirs waits. The asynchronous sessions' engine runs on the completion thread, except while a
// caller waiting for a completion drives it (then the call needs no thread wake-up either way); such
// a caller keeps a short lease on the role between its calls, so that its next call does not hand
// the role over and back. Work left without a driver goes to the completion thread once the lease
// ends, or at once when another thread posts it.
#include <time.h>

#include <chrono>
#include <condition_variable>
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

}  // namespace

class Engine {
 public:
  // With a thread of its own, or driven by the callers that wait on it.
  explicit Engine(bool ownThread) : m_ownThread(ownThread) {
    m_multi = curl_multi_init();
    if (!ownThread) return;
    HandleObject* thread = nullptr;
    DWORD id = 0;
    if (StartSystemThread(&Engine::Main, this, &thread, &id)) {
      m_started.store(true);
      CloseHandleObject(thread);
    }
  }

  bool Running() const { return m_multi != nullptr && (!m_ownThread || m_started.load()); }
  // The engine's driver now: the completion thread, or a caller driving it.
  bool OnThread() const { return m_threadId.load() == CurrentThreadId(); }
  CURLM* Multi() const { return m_multi; }

  // urgent: the completion engine runs the job without waiting for a lease to end.
  void Post(std::function<void()> job, bool urgent = false) {
    {
      std::lock_guard lock(m_jobsMutex);
      m_jobs.push_back(std::move(job));
    }
    if (!m_ownThread) {
      // A caller-driven engine nobody drives runs the job when it is next driven.
      if (m_threadId.load() != 0 && !OnThread()) curl_multi_wakeup(m_multi);
      return;
    }
    std::lock_guard lock(m_driveMutex);
    if (m_driving) {
      if (!OnThread()) curl_multi_wakeup(m_multi);
      return;
    }
    const DWORD self = CurrentThreadId();
    if (!urgent && m_leaseHolder == self && NowMs() < m_leaseEnd) {
      // The holder is about to wait for this job's work and will drive it then.
      m_leaseEnd = NowMs() + kLeaseMs;
      if (m_idle) m_driveCondition.notify_all();
      return;
    }
    m_urgent = true;
    m_driveCondition.notify_all();
  }

  void Run(const std::function<void()>& job) {
    if (OnThread()) {
      job();
      return;
    }
    if (!m_ownThread) {
      // On the caller's own thread, as the engine's driver for the moment.
      std::unique_lock lock(m_driveMutex);
      ++m_wanted;
      curl_multi_wakeup(m_multi);
      m_driveCondition.wait(lock, [&] { return !m_driving; });
      --m_wanted;
      Take();
      lock.unlock();
      job();
      lock.lock();
      Give();
      return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCondition;
    bool done = false;
    Post(
        [&] {
          job();
          std::lock_guard lock(doneMutex);
          done = true;
          doneCondition.notify_one();
        },
        true);
    std::unique_lock lock(doneMutex);
    doneCondition.wait(lock, [&] { return done; });
  }

  // A caller-driven engine only: drives it until done() holds, or waits while another caller
  // drives it (that one's rounds move every transfer of the engine, this caller's too).
  void Drive(const std::function<bool()>& done) {
    std::unique_lock lock(m_driveMutex);
    m_sleepers.fetch_add(1);
    for (;;) {
      if (done()) break;
      if (m_driving || m_wanted != 0) {
        m_driveCondition.wait(lock);
        continue;
      }
      Take();
      m_sleepers.fetch_sub(1);
      lock.unlock();
      for (;;) {
        RoundAndWake();
        if (done() || m_wanted.load() != 0) break;
        Wait();
      }
      lock.lock();
      m_sleepers.fetch_add(1);
      Give();
    }
    m_sleepers.fetch_sub(1);
  }

  // The completion engine only, for a caller about to wait: drives it until done() holds or
  // timeoutMs pass, so that the transfers and the callbacks run on the caller's thread. While
  // another thread drives, the caller waits for done() or the role (the completion thread is asked
  // to step aside after its round). True when done() held.
  bool DriveFor(const std::function<bool()>& done, int64_t timeoutMs) {
    if (OnThread()) return done();  // from a callback: the driver cannot wait for itself
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Whole milliseconds left, rounded up: the drive never ends before its time-out.
    const auto leftMs = [&] {
      return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };
    const DWORD self = CurrentThreadId();
    std::unique_lock lock(m_driveMutex);
    m_sleepers.fetch_add(1);
    bool finished = false;
    for (;;) {
      if (done()) {
        finished = true;
        break;
      }
      if (Clock::now() >= deadline) break;
      if (m_driving) {
        // The completion thread gives the role up after its round; another caller keeps it to
        // the end of its own call, its rounds moving this caller's transfers too.
        const bool completionThread = m_threadId.load() == m_completionThreadId;
        if (completionThread) {
          m_wanted.fetch_add(1);
          curl_multi_wakeup(m_multi);
        }
        m_driveCondition.wait_until(lock, deadline, [&] { return !m_driving || done(); });
        if (completionThread) m_wanted.fetch_sub(1);
        continue;
      }
      Take();
      m_sleepers.fetch_sub(1);
      lock.unlock();
      for (;;) {
        RoundAndWake();
        if (done()) {
          finished = true;
          break;
        }
        const int64_t left = leftMs();
        if (left <= 0) break;
        Wait(left);
      }
      lock.lock();
      m_sleepers.fetch_add(1);
      // The role stays lent to this caller for its next call; the completion thread takes it once
      // the lease ends with work left, or when another thread posts work.
      m_driving = false;
      m_threadId.store(0);
      m_leaseHolder = self;
      m_leaseEnd = NowMs() + kLeaseMs;
      m_lastLease = m_leaseEnd;
      if (m_sleepers.load() > 1 || (m_idle && HasWork())) m_driveCondition.notify_all();
      if (finished) break;
    }
    m_sleepers.fetch_sub(1);
    return finished;
  }

  void Queue(Delivery delivery) { m_deliveries.push_back(std::move(delivery)); }

  bool Add(const std::shared_ptr<Request>& request) {
    if (curl_multi_add_handle(m_multi, request->easy) != CURLM_OK) return false;
    m_active[request->easy] = request;
    m_activeCount.store(m_active.size());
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
    m_activeCount.store(m_active.size());
  }

 private:
  // How long a caller that drove keeps the role lent between its calls.
  static constexpr int64_t kLeaseMs = 20;

  static void Main(void* self) {
    auto* engine = static_cast<Engine*>(self);
    engine->m_completionThreadId.store(CurrentThreadId());
    std::unique_lock lock(engine->m_driveMutex);
    for (;;) {
      if (!engine->TakeForCompletionThread(lock)) continue;
      lock.unlock();
      for (;;) {
        engine->Round();
        if (engine->m_wanted.load() != 0 || !engine->HasWork()) break;
        engine->Wait();
      }
      lock.lock();
      engine->Give();
    }
  }

  // A caller's round: those waiting for their own call learn of its end after every round.
  void RoundAndWake() {
    Round();
    if (m_sleepers.load() != 0) {
      std::lock_guard wake(m_driveMutex);
      m_driveCondition.notify_all();
    }
  }

  // The completion thread, not driving: waits for its turn; true once it holds the role
  // (m_driveMutex held through lock).
  bool TakeForCompletionThread(std::unique_lock<std::mutex>& lock) {
    const auto waitMs = [&](int64_t ms) {
      m_driveCondition.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(1, ms)));
    };
    if (m_driving || m_wanted.load() != 0) {
      // A caller drives or is about to: it lends the role back, or posts, when it is done.
      waitMs(kLeaseMs);
      return false;
    }
    const int64_t now = NowMs();
    if (!m_urgent && m_leaseHolder != 0 && now < m_leaseEnd) {
      waitMs(m_leaseEnd - now);
      return false;
    }
    m_leaseHolder = 0;
    if (!HasWork()) {
      m_urgent = false;
      // Callers that drove lately may lend the role again soon: a look every lease keeps them from
      // waking this thread for it; otherwise asleep until work is posted.
      if (now - m_lastLease < 1000) {
        waitMs(kLeaseMs);
      } else {
        m_idle = true;
        m_driveCondition.wait_for(lock, std::chrono::seconds(10));
        m_idle = false;
      }
      return false;
    }
    m_urgent = false;
    Take();
    return true;
  }

  bool HasWork() {
    if (m_activeCount.load() != 0) return true;
    std::lock_guard lock(m_jobsMutex);
    return !m_jobs.empty();
  }

  // The driver's role (m_driveMutex held).
  void Take() {
    m_driving = true;
    m_threadId.store(CurrentThreadId());
  }
  void Give() {
    m_driving = false;
    m_threadId.store(0);
    m_driveCondition.notify_all();
  }

  // One round: the jobs, libcurl's work, the ended transfers, the time-outs, the notifications.
  void Round() {
    {
      std::lock_guard lock(m_jobsMutex);
      m_running.swap(m_jobs);
    }
    for (auto& job : m_running) job();
    m_running.clear();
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
    // The layer's time-outs are whole seconds or more: a look every 50 ms is close enough.
    const int64_t now = m_active.empty() ? 0 : NowMs();
    if (now >= m_nextTimeOutCheck) {
      m_nextTimeOutCheck = now + 50;
      std::vector<std::shared_ptr<Request>> active;
      active.reserve(m_active.size());
      for (auto& [easy, request] : m_active) active.push_back(request);
      for (auto& request : active) CheckTimeOut(request.get(), now);
    }
    Deliver();
    m_retired.clear();
  }

  // Until libcurl has work, a job comes, the next time-out check, or limitMs (when not negative).
  void Wait(int64_t limitMs = -1) {
    {
      std::lock_guard lock(m_jobsMutex);
      if (!m_jobs.empty()) return;
    }
    long timeout = -1;
    curl_multi_timeout(m_multi, &timeout);
    // Wake at least every 250 ms while transfers run, for the time-outs the layer keeps.
    if (timeout < 0 || timeout > 250) timeout = m_active.empty() ? 10000 : 250;
    if (limitMs >= 0 && timeout > limitMs) timeout = static_cast<long>(limitMs);
    int ready = 0;
    curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(timeout), &ready);
  }

  void Deliver() {
    while (!m_deliveries.empty()) {
      // The queue keeps a spare's room, so that it does not grow anew in every round.
      std::vector<Delivery> batch;
      batch.swap(m_deliveries);
      m_deliveries.swap(m_spareDeliveries);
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
      batch.clear();
      if (batch.capacity() > m_spareDeliveries.capacity()) m_spareDeliveries.swap(batch);
    }
  }

  const bool m_ownThread;
  CURLM* m_multi = nullptr;
  std::atomic<bool> m_started{false};
  std::atomic<DWORD> m_threadId{0};  // the driver's, 0 while nobody drives
  std::atomic<DWORD> m_completionThreadId{0};
  std::mutex m_jobsMutex;
  std::vector<std::function<void()>> m_jobs;
  std::vector<std::function<void()>> m_running;  // the driver's
  // The driver's role of a caller-driven engine.
  std::mutex m_driveMutex;
  std::condition_variable m_driveCondition;
  bool m_driving = false;
  std::atomic<int> m_wanted{0};    // callers waiting to run a job as the driver, or for the role
  std::atomic<int> m_sleepers{0};  // callers waiting in Drive or DriveFor
  // The completion engine's lease of the role to the caller that drove last, and the thread's state.
  DWORD m_leaseHolder = 0;
  int64_t m_leaseEnd = 0;
  int64_t m_lastLease = 0;
  bool m_urgent = false;  // work posted by a thread other than the lease holder
  bool m_idle = false;    // the completion thread asleep until notified
  std::atomic<size_t> m_activeCount{0};  // m_active's size, for threads without the role
  // The driver's own (the completion thread, or the caller driving now).
  std::vector<Delivery> m_deliveries;
  std::vector<Delivery> m_spareDeliveries;  // empty, with room
  std::unordered_map<CURL*, std::shared_ptr<Request>> m_active;
  std::vector<std::shared_ptr<Request>> m_retired;
  int64_t m_nextTimeOutCheck = 0;
};

namespace {

// Created on first use and kept for the life of the process (the completion thread never ends).
struct Engines {
  Engines() {
    curl_global_init(CURL_GLOBAL_ALL);
    completion = new Engine(true);
    callers = new Engine(false);
  }
  Engine* completion;
  Engine* callers;
};

Engines& TheEngines() {
  static Engines* engines = new Engines();
  return *engines;
}

}  // namespace

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Engine& EngineFor(bool async) { return async ? *TheEngines().completion : *TheEngines().callers; }
bool EnginesRunning() { return TheEngines().completion->Running() && TheEngines().callers->Running(); }

bool OnCompletionThread() { return TheEngines().completion->OnThread(); }
void RunOn(Engine& engine, const std::function<void()>& job) { engine.Run(job); }
void PostTo(Engine& engine, std::function<void()> job) { engine.Post(std::move(job)); }
void DriveUntil(Engine& engine, const std::function<bool()>& done) { engine.Drive(done); }
bool DriveCompletionsFor(const std::function<bool()>& done, int64_t timeoutMs) {
  return TheEngines().completion->DriveFor(done, timeoutMs);
}
void QueueDelivery(Delivery delivery) { TheEngines().completion->Queue(std::move(delivery)); }
bool StartTransfer(const std::shared_ptr<Request>& request) { return request->engine->Add(request); }

void RemoveTransfer(Request* request) { request->engine->Remove(request); }

void EndTransfer(Request* request, DWORD error) {
  request->engine->Remove(request);
  TransferDone(request, static_cast<CURLcode>(-static_cast<int>(error)));
}

void SetMaxConnectionsPerServer(long count) {
  for (Engine* engine : {TheEngines().completion, TheEngines().callers})
    engine->Run([&] { curl_multi_setopt(engine->Multi(), CURLMOPT_MAX_HOST_CONNECTIONS, count); });
}

}  // namespace vek::platform::inet
