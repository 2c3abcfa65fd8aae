// The callback thread: runs a request for a caller that attached a callback object and hands the
// answer to the object record by record.
#include <veksys/httpworkers.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include <veksys/httpdriver.h>
#include <veksys/locks.h>
#include <veksys/trace.h>

#include "http/client/http_trace.h"
#include "http/workers/async_object_calls.h"

using vek::http::TraceInfo;

namespace {

// Records are awaited in slices so that a stop is seen while the download thread is silent.
constexpr int kTakeSliceMs = 50;
constexpr int32_t kStopped = 210;
constexpr int kModeRead = 1;
constexpr int kModeHead = 3;

bool IsHead(const std::string& verb) {
  return verb.size() == 4 && std::toupper(static_cast<unsigned char>(verb[0])) == 'H' &&
         std::toupper(static_cast<unsigned char>(verb[1])) == 'E' &&
         std::toupper(static_cast<unsigned char>(verb[2])) == 'A' &&
         std::toupper(static_cast<unsigned char>(verb[3])) == 'D';
}

void FreeRecord(VEKHttpBodyRecord* record) {
  if (record == nullptr) return;
  std::free(record->data);
  std::free(record);
}

}  // namespace

VEKThreadHttpCallback::VEKThreadHttpCallback(VEKHttpPool* pool)
    : VEKHttpWorkerThread("HttpCallback", "HTTPCBThread", pool) {}

VEKThreadHttpCallback::~VEKThreadHttpCallback() { FreeQueue(); }

void VEKThreadHttpCallback::FreeQueue() {
  if (VEKHttpBodyQueue* queue = m_queue.exchange(nullptr)) queue->Release();  // frees what is left
}

long VEKThreadHttpCallback::SetQueue(QELSysTSDataQueue* queue) {
  if (queue == nullptr) return E_FAIL;
  auto* counted = static_cast<VEKHttpBodyQueue*>(queue);
  counted->AddRef();
  if (VEKHttpBodyQueue* previous = m_queue.exchange(counted)) previous->Release();
  return 0;
}

long VEKThreadHttpCallback::Go(bool go) {
  if (m_wakeEvent == nullptr) return E_FAIL;
  m_stopped = false;
  if (!go) m_resultDelivered = true;
  return Signal(go);
}

long VEKThreadHttpCallback::Stop() {
  m_go = false;
  m_stopped = true;
  if (m_wakeEvent != nullptr) m_wakeEvent->Set();
  return 0;
}

long VEKThreadHttpCallback::End() {
  m_alive = false;
  m_go = false;
  m_stopped = true;
  m_resultDelivered = true;
  if (m_wakeEvent != nullptr) m_wakeEvent->Set();
  return 0;
}

int VEKThreadHttpCallback::Begin(void*) {
  while (WaitForWork()) {
    VEKHttpDriverBase* driver = m_driver.load();
    const unsigned id = VEKHttpDriver::_DriverID.load();
    TraceInfo(m_trace, "[%08u]\tVEKThreadHttpCallback::Begin", id);
    long result = 0;
    void* object = driver != nullptr ? driver->m_callbackObject : nullptr;
    // A go with false serves nothing: the request was given up before it started.
    if (object != nullptr && m_go) {
      m_resultDelivered = false;
      m_mode = kModeRead;
      if (vek::http::AsyncObjectRunsAsync(object) || driver->m_asyncInFlight) {
        const std::string verb = driver->m_verb;
        const std::string url = driver->m_url;
        if (IsHead(verb)) m_mode = kModeHead;
        driver->m_callbackInRequest = true;
        result = driver->InternalHttpSendDataEx(verb.c_str(), url.c_str(), driver->m_requestFlags, nullptr, nullptr, 0,
                                                static_cast<tagTypeFormat>(driver->m_contentFormat), nullptr, nullptr,
                                                nullptr, nullptr);
        driver->m_callbackInRequest = false;
        driver->InitHeaders();
      } else if (m_queue.load() == nullptr) {
        // The request's own thread goes on with the driver: a request without a download queue
        // is a HEAD request (read directly), answered with one record.
        m_mode = kModeHead;
      }
      VEKHttpBodyQueue* queue = m_queue.load();
      while (m_go && result >= 0) {
        if (m_mode == kModeHead) {
          VEKHttpBodyRecord record{};
          record.contentLength = driver->m_contentLength;
          vek::http::AsyncObjectTakeResult(object, &record);
          m_resultDelivered = true;
          break;
        }
        TraceInfo(m_trace, "[%08u]\tVEKThreadHttpCallback::Begin (ModeRead)", id);
        if (driver->m_directRead) break;
        if (queue == nullptr) {
          result = E_FAIL;
          break;
        }
        void* element = nullptr;
        int taken = 0;
        while ((taken = queue->PopLast(&element, kTakeSliceMs)) == 0 && m_go && m_alive) {
        }
        if (taken != 1 || element == nullptr) {
          if (taken != 0) result = E_FAIL;
          break;
        }
        auto* record = static_cast<VEKHttpBodyRecord*>(element);
        if (record->status == kStopped) {
          FreeRecord(record);
          continue;
        }
        // An error record ends the body as the end record does: nothing follows it.
        const bool last = record->status < 0 || (record->length == 0 && record->data == nullptr);
        const long taken_by_object = vek::http::AsyncObjectTakeResult(object, record);
        if (taken_by_object < 0 || last) {
          m_go = false;
          m_resultDelivered = true;
        }
        std::free(record);  // the data is the callback object's now
      }
      if (queue != nullptr)
        TraceInfo(m_trace, "[%08u]\tVEKThreadHttpCallback::Begin (EXIT THREAD: Queue size = <%d> ; rc = <%x>)", id,
                  queue->GetCurrentLength(), static_cast<unsigned>(result));
      else
        TraceInfo(m_trace, "[%08u]\tVEKThreadHttpCallback::Begin (EXIT THREAD: Queue = NULL ; rc = <%x>)", id,
                  static_cast<unsigned>(result));
      if (!m_resultDelivered && !m_stopped) {
        VEKHttpBodyRecord final{};
        final.status = result < 0 ? static_cast<int32_t>(result) : 0;
        final.contentLength = driver->m_contentLength;
        vek::http::AsyncObjectTakeResult(object, &final);
        m_resultDelivered = true;
      }
    }
    if (VEKHttpBodyQueue* queue = m_queue.load(); queue != nullptr && driver != nullptr) {
      // The request's download thread is done and back in its pool before the release event.
      auto* download = static_cast<VEKThreadHttpDownload*>(driver->m_downloadThread);
      if (download != nullptr && !driver->m_downloadThreadStarted)
        driver->SignalThreads(false, true, false);
      else if (download != nullptr)
        download->StopFor(driver);
      queue->WaitSoleReference();
    }
    FreeQueue();
    VEKHttpDriverBase* served = ForgetDriver();
    if (served != nullptr) {
      // The request this thread ran is over: the next one takes threads of its own.
      served->m_asyncInFlight = false;
    }
    const long put = m_pool != nullptr ? m_pool->Put(this) : E_FAIL;
    if (served != nullptr) {
      served->m_busy = false;
      served->SetRelease();
      served->Release();
    }
    if (put < 0) return E_FAIL;
  }
  return 0;
}
