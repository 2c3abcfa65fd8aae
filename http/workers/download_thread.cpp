// The download thread: reads the body of the current request from the network in 32 KB blocks
// into the request's bounded queue, so reading and consuming overlap.
#include <veksys/httpworkers.h>

#include <cstdlib>

#include <veksys/httpdriver.h>
#include <veksys/locks.h>
#include <veksys/trace.h>

#include "http/client/http_trace.h"

using vek::http::TraceError;
using vek::http::TraceInfo;

namespace {

constexpr uint32_t kBlockSize = 32768;
// A full queue is retried in slices of this length so that stop and end are seen in time.
constexpr int kPushSliceMs = 50;
constexpr int32_t kStopped = 210;

VEKHttpBodyRecord* NewRecord(int32_t status, uint32_t length, char* data, uint64_t total) {
  auto* record = static_cast<VEKHttpBodyRecord*>(std::calloc(1, sizeof(VEKHttpBodyRecord)));
  if (record == nullptr) return nullptr;
  record->status = status;
  record->length = length;
  record->data = data;
  record->total = total;
  return record;
}

}  // namespace

VEKThreadHttpDownload::VEKThreadHttpDownload(VEKHttpPool* pool)
    : VEKHttpWorkerThread("HttpDownload", "HTTPDLThread", pool) {}

VEKThreadHttpDownload::~VEKThreadHttpDownload() {
  if (VEKHttpBodyQueue* queue = m_queue.exchange(nullptr)) queue->Release();
  if (QELSysHTTPPerfInfoCB* callback = m_performanceCallback.exchange(nullptr)) callback->Release();
}

long VEKThreadHttpDownload::SetDriver(VEKHttpDriverBase* driver) {
  if (driver != nullptr) m_hasCallback = driver->m_callbackObject != nullptr;
  return VEKHttpWorkerThread::SetDriver(driver);
}

QELSysTSDataQueue* VEKThreadHttpDownload::CreateInputQueue(QELSysTSDataQueue* previous) {
  // A queue and its two semaphores per request cost more than emptying the one before.
  auto* queue = static_cast<VEKHttpBodyQueue*>(previous);
  if (queue != nullptr && !queue->ClearIfSoleReference()) {
    queue->Release();  // its last release frees the records left in it
    queue = nullptr;
  }
  if (queue == nullptr) queue = VEKHttpBodyQueue::Create(VEKHttpDownloadQueueSize());
  if (queue == nullptr) return nullptr;
  queue->AddRef();  // one for the thread, one for the caller
  if (VEKHttpBodyQueue* previous = m_queue.exchange(queue)) previous->Release();
  TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::GetInputQueue (Queue=<0x%p>)", VEKHttpDriver::_DriverID.load(),
            static_cast<void*>(queue));
  return queue;
}

long VEKThreadHttpDownload::SetPerformanceCallback(QELSysHTTPPerfInfoCB* callback) {
  if (callback != nullptr) callback->AddRef();
  if (QELSysHTTPPerfInfoCB* previous = m_performanceCallback.exchange(callback)) previous->Release();
  return 0;
}

long VEKThreadHttpDownload::Go(bool go) { return Signal(go); }

long VEKThreadHttpDownload::Stop() {
  m_go = false;
  if (m_wakeEvent != nullptr) m_wakeEvent->Set();
  return 0;
}

long VEKThreadHttpDownload::End() {
  m_alive = false;
  if (m_wakeEvent != nullptr) m_wakeEvent->Set();
  return 0;
}

bool VEKThreadHttpDownload::Push(VEKHttpBodyRecord* record, bool whileStopped) {
  VEKHttpBodyQueue* queue = m_queue.load();
  for (;;) {
    const int pushed = queue->PushFirst(record, kPushSliceMs);
    if (pushed == 1) return true;
    if (pushed < 0 || !m_alive || (!whileStopped && !m_go)) break;
    if (whileStopped) {
      // The stop record gets one slice more; a reader that stopped reading leaves it out.
      if (queue->PushFirst(record, 0) == 1) return true;
      break;
    }
  }
  std::free(record->data);
  std::free(record);
  return false;
}

long VEKThreadHttpDownload::ReadBlock(uint64_t& total, bool& ended) {
  const unsigned id = VEKHttpDriver::_DriverID.load();
  VEKHttpDriverBase* driver = m_driver.load();
  QELSysHTTPPerfInfoCB* performance = m_performanceCallback.load();
  // Not zeroed: only the byte after the data is read beyond it, and that one is set below.
  char* buffer = static_cast<char*>(std::malloc(kBlockSize + 1));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::RealDownload (Allocated Buffer=<0x%p>)", id,
            static_cast<void*>(buffer));
  uint64_t length = 0;
  long result = 0;
  while (length < kBlockSize) {
    unsigned long read = 0;
    if (performance != nullptr) performance->ReadStarted(VEKHttpDriver::NowMs());
    result = driver != nullptr ? driver->QXInternetReadFileNetwork(&length, &buffer,
                                                                   static_cast<unsigned long>(kBlockSize - length), read)
                               : E_FAIL;
    if (performance != nullptr) performance->ReadEnded(VEKHttpDriver::NowMs());
    if (result < 0) break;
    TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::RealDownload (Status: Request receive (%d Bytes))", id,
              static_cast<int>(read));
    if (read == 0) {
      ended = true;
      break;
    }
  }
  const auto blockLength = static_cast<uint32_t>(length);
  buffer[blockLength] = '\0';
  total += blockLength;
  if (blockLength == 0) {
    TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::RealDownload (Delete Buffer=<0x%p>)", id,
              static_cast<void*>(buffer));
    std::free(buffer);
    buffer = nullptr;
  }
  if (result < 0) {
    if (buffer != nullptr) {
      TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::RealDownload (Before Error Size=<%u Bytes>, total pushed=<%lld Bytes>)",
                id, blockLength, static_cast<long long>(total));
      VEKHttpBodyRecord* data = NewRecord(0, blockLength, buffer, total);
      if (data == nullptr) {
        std::free(buffer);
        return E_OUTOFMEMORY;
      }
      if (!Push(data, false)) return result;
    }
    TraceError(m_trace, __FILE__, __LINE__, "[%08u]\tVEKThreadHttpDownload::RealDownload (Error=<0x%X>)", id,
               static_cast<unsigned>(result));
    VEKHttpBodyRecord* error = NewRecord(static_cast<int32_t>(result), 0, nullptr, total);
    if (error == nullptr) return E_OUTOFMEMORY;
    Push(error, false);
    return result;
  }
  VEKHttpBodyRecord* data = NewRecord(0, blockLength, buffer, total);
  if (data == nullptr) {
    std::free(buffer);
    return E_OUTOFMEMORY;
  }
  TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::RealDownload (Push in Queue Size=<%u Bytes>, total pushed=<%lld Bytes>)",
            id, blockLength, static_cast<long long>(total));
  if (!Push(data, false)) return 0;
  if (ended && blockLength != 0) {
    VEKHttpBodyRecord* last = NewRecord(0, 0, nullptr, total);
    if (last == nullptr) return E_OUTOFMEMORY;
    Push(last, false);
  }
  return 0;
}

long VEKThreadHttpDownload::Serve() {
  const unsigned id = VEKHttpDriver::_DriverID.load();
  TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::DownloadThread", id);
  long result = 0;
  uint64_t total = 0;
  if (VEKHttpBodyQueue* queue = m_queue.load()) {
    bool ended = false;
    while (m_go && !ended && result >= 0) result = ReadBlock(total, ended);
    if (!m_go && !ended && result >= 0) {
      TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::DownloadThread (RealDownload Stoped)", id);
      if (VEKHttpBodyRecord* stop = NewRecord(kStopped, 0, nullptr, total))
        Push(stop, true);
      else
        TraceError(m_trace, __FILE__, __LINE__,
                   "[%08u]\tVEKThreadHttpDownload::DownloadThread (RealDownload Stoped NO CB STOP (out of memory))", id);
    }
    TraceInfo(m_trace, "[%08u]\tVEKThreadHttpDownload::DownloadThread (EXIT THREAD: Queue size = <%d> ; Total Size read = <%lld> ; rc = <%x>)",
              id, queue->GetCurrentLength(), static_cast<long long>(total), static_cast<unsigned>(result));
  }
  QELSysHTTPPerfInfoCB* performance = m_performanceCallback.exchange(nullptr);
  if (performance != nullptr) {
    performance->RequestEnded(VEKHttpDriver::NowMs(), 0, 0);
    performance->Release();
  }
  VEKHttpBodyQueue* queue = m_queue.exchange(nullptr);
  const bool hasCallback = m_hasCallback.exchange(false);
  VEKHttpDriverBase* driver = ForgetDriver();
  // Back in the pool before the release event: the facade that waits for it finds no thread
  // still serving its driver. The queue goes after the put: the callback thread, which sets
  // the release event for requests with a callback object, waits for that. Nothing of this
  // object is touched after the put: another driver may take it at once.
  const long put = m_pool != nullptr ? m_pool->Put(this) : E_FAIL;
  if (queue != nullptr) queue->Release();
  if (driver != nullptr) {
    if (!hasCallback) {
      // Busy is cleared before the event is set: a WaitForRelease that still sees busy then
      // always gets the event (a stale one is reset when the next request starts a thread).
      driver->m_busy = false;
      driver->SetRelease();
    }
    driver->Release();
  }
  return put < 0 ? E_FAIL : 0;
}

long VEKThreadHttpDownload::ServeHere() {
  m_go = true;
  return Serve();
}

int VEKThreadHttpDownload::Begin(void*) {
  while (WaitForWork())
    if (Serve() < 0) return E_FAIL;
  return 0;
}
