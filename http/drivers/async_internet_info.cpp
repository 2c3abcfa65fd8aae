// The Internet driver's per-request context, its status callback and the close functions.
#include "http/drivers/async_internet_info.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <veksys/httptools.h>
#include <veksys/trace.h>

#include "http/client/exit_flags.h"
#include "http/client/http_trace.h"
#include "http/drivers/http_request.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"
#include "trace/channel_gate.h"

namespace {

// Connects asynchronous WinINet requests with the threads that wait for them, through a
// reference-counted context. The request's handles carry the context's address, and the callbacks
// turn notifications into stored handles, an error in lastError and a signalled event. The
// context's state decides which handle slot and which event a notification belongs to, so it has
// to be set before the operation starts. Closing follows the same path: CloseHandleAsync sets the
// closing state, closes the handle and waits a bounded time for its completion. The three events
// come from a process-wide pool and return to it after the request handle has been dealt with.
constexpr HRESULT kMissingInformation = static_cast<HRESULT>(0x80074005u);
constexpr int kDefaultCloseTimeoutMs = 30000;
// A context's channel is opened per request.
vek::trace::ChannelGate g_contextChannelGate;

// Puts a Win32 code into the low 16 bits of an HRESULT: 12002 (0x2EE2) becomes 0x80072EE2. Zero
// gives 0x80070000, which is a failure and not S_OK.
HRESULT FromWin32(DWORD error) { return static_cast<HRESULT>(error | 0x80070000u); }

// The wait for a close that completes later: bounded, since a close whose completion is lost
// would otherwise hold the driver (and its context's mutex) for ever.
int CloseTimeoutMs() {
  std::string value;
  if (!vek::platform::GetEnvironmentValue("VEKHttpCloseHandleTimeout", &value)) return kDefaultCloseTimeoutMs;
  char* end = nullptr;
  const long ms = std::strtol(value.c_str(), &end, 10);
  // The whole value must be a number from 1 to 3600000: "5000" is taken, while "5s", "0",
  // "3600001" and an empty value fall back to 30 seconds.
  if (end == value.c_str() || *end != '\0' || ms <= 0 || ms > 3600000) return kDefaultCloseTimeoutMs;
  return static_cast<int>(ms);
}

unsigned int RequestNumberOf(const AsyncInternetInfo* context) {
  // Lets the trace lines be written without a context; they then show request 0.
  return context != nullptr ? context->requestNumber : 0;
}

// The record of a REQUEST_COMPLETE or HANDLE_CREATED, or null when the information is shorter.
const INTERNET_ASYNC_RESULT* ResultOf(const void* information, DWORD length) {
  // The length is checked before the cast, so no field is read past the end of the information. A
  // longer record is accepted.
  if (information == nullptr || length < sizeof(INTERNET_ASYNC_RESULT)) return nullptr;
  return static_cast<const INTERNET_ASYNC_RESULT*>(information);
}

// Covers the notifications that are only traced. Null means no name is known, and the callback
// then traces "default".
const char* NameOfTracedStatus(DWORD status) {
  switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME: return "INTERNET_STATUS_RESOLVING_NAME";
    case INTERNET_STATUS_NAME_RESOLVED: return "INTERNET_STATUS_NAME_RESOLVED";
    case INTERNET_STATUS_CONNECTING_TO_SERVER: return "INTERNET_STATUS_CONNECTING_TO_SERVER";
    case INTERNET_STATUS_SENDING_REQUEST: return "INTERNET_STATUS_SENDING_REQUEST";
    case INTERNET_STATUS_REQUEST_SENT: return "INTERNET_STATUS_REQUEST_SENT";
    case INTERNET_STATUS_RECEIVING_RESPONSE: return "INTERNET_STATUS_RECEIVING_RESPONSE";
    case INTERNET_STATUS_HANDLE_CLOSING: return "INTERNET_STATUS_HANDLE_CLOSING";
    case INTERNET_STATUS_REDIRECT: return "INTERNET_STATUS_REDIRECT";
    case INTERNET_STATUS_INTERMEDIATE_RESPONSE: return "INTERNET_STATUS_INTERMEDIATE_RESPONSE";
    case INTERNET_STATUS_STATE_CHANGE: return "INTERNET_STATUS_STATE_CHANGE";
    case INTERNET_STATUS_COOKIE_SENT: return "INTERNET_STATUS_COOKIE_SENT";
    case INTERNET_STATUS_COOKIE_RECEIVED: return "INTERNET_STATUS_COOKIE_RECEIVED";
    case INTERNET_STATUS_COOKIE_HISTORY: return "INTERNET_STATUS_COOKIE_HISTORY";
    case INTERNET_STATUS_P3P_HEADER: return "INTERNET_STATUS_P3P_HEADER";
    default: return nullptr;
  }
}

// Chunked bodies carry no length: the one a caller set would contradict the framing.
void RemoveContentLength(HINTERNET handle, AsyncInternetInfo* context) {
  // A notification can arrive before requestHandle is stored, so the handle it came with stands
  // in.
  HINTERNET request = context->requestHandle != nullptr ? context->requestHandle : handle;
  // Replacing a header with an empty value removes it; the length -1 says that the text ends at
  // its terminator.
  vek::platform::HttpAddRequestHeadersW(request, u"Content-Length:", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_REPLACE);
}

void Signal(VEKEvent* event) {
  // An event is null when it could not be made; the notification then passes without waking
  // anybody.
  if (event != nullptr) event->Set();
}

// The events of ended contexts, reset, for the next ones: three per request would otherwise be
// made and closed again for every request. No notification reaches a context once its handles
// are closed, so none can set an event after it was given back.
class EventPool {
 public:
  VEKEvent* Take() {
    {
      // The inner block ends the lock before an event has to be created, so a slow creation does
      // not hold up other requests.
      std::lock_guard lock(m_mutex);
      if (!m_free.empty()) {
        VEKEvent* event = m_free.back();
        m_free.pop_back();
        return event;
      }
    }
    return CreateVEKEvent(0);
  }
  void Give(VEKEvent* event) {
    if (event == nullptr) return;
    // An event that cannot be reset might still be set and would wake its next user too early, so
    // it is deleted instead of kept.
    if (event->Reset() != 0) {
      std::lock_guard lock(m_mutex);
      // The limit of 96 events serves 32 contexts with three events each; what a larger burst
      // leaves over is deleted.
      if (m_free.size() < kKept) {
        m_free.push_back(event);
        return;
      }
    }
    delete event;
  }

 private:
  static constexpr size_t kKept = 96;
  std::mutex m_mutex;
  std::vector<VEKEvent*> m_free;
};

EventPool& Events() {
  // Being never destroyed, the pool can still take events from contexts that end while the process
  // shuts down.
  static auto* pool = new EventPool();  // kept to the end of the process
  return *pool;
}

void OnHandleCreated(AsyncInternetInfo* context, const INTERNET_ASYNC_RESULT* result) {
  if (result == nullptr) {
    context->lastError.store(kMissingInformation);
  } else if (result->dwResult != 0) {
    HINTERNET created = reinterpret_cast<HINTERNET>(result->dwResult);
    const int32_t state = context->state.load();
    // dwResult carries the new handle, and the state tells whose it is: the connection while
    // connecting, the request while sending. In other states it is not stored.
    if (state == kInternetStateConnecting) {
      context->connectionHandle = created;
    } else if (state == kInternetStateSending) {
      context->requestHandle = created;
    }
  } else {
    context->lastError.store(FromWin32(result->dwError));
  }
  // Signalled on failure too, so that the waiting thread wakes and finds the reason in lastError,
  // which was written before.
  Signal(context->handleCreatedEvent);
}

void OnRequestComplete(QELSysTrace* trace, HINTERNET handle, AsyncInternetInfo* context,
                       const INTERNET_ASYNC_RESULT* result) {
  vek::http::TraceInfo(trace,
                       "[%08u]\tVEKHttpWDriver::inetCallBackFn[Handle=%p] (INTERNET_STATUS_REQUEST_COMPLETE: "
                       "pRes=<%p>, dwError=<%d> dwResult=<%p>)",
                       context->requestNumber, handle, result, result != nullptr ? static_cast<int>(result->dwError) : 0,
                       result != nullptr ? reinterpret_cast<void*>(result->dwResult) : nullptr);
  // A nonzero dwError is kept before the state is looked at, so whichever thread is woken below
  // can read it.
  if (result == nullptr) {
    context->lastError.store(kMissingInformation);
  } else if (result->dwError != 0) {
    context->lastError.store(FromWin32(result->dwError));
  }
  switch (context->state.load()) {
    case kInternetStateQuerying:
      // While querying, dwResult is the success flag: 1 clears an error stored just above, and
      // another value must leave lastError as a failure.
      if (result != nullptr && result->dwResult == 1) {
        context->lastError.store(S_OK);
      } else if (context->lastError.load() == S_OK) {
        // A failed query whose record names no error: the thread's own, never a success.
        const DWORD error = vek::platform::GetLastError();
        context->lastError.store(error != 0 ? FromWin32(error) : E_FAIL);
      }
      // A finished query wakes its waiter in the same way as a finished send.
      [[fallthrough]];
    case kInternetStateSending:
      // Set before the event, so a thread woken by it finds the flag already true.
      context->requestComplete.store(true);
      Signal(context->requestCompleteEvent);
      break;
    case kInternetStateEnding:
    case kInternetStateReading:
      // These states wake the waiter but leave requestComplete alone.
      Signal(context->requestCompleteEvent);
      break;
    case kInternetStateClosing:
      // CloseHandleAsync waits for this event; it set the closing state before it closed the
      // handle.
      Signal(context->handleClosedEvent);
      break;
    default:
      break;
  }
}

void OnResponseReceived(QELSysTrace* trace, HINTERNET handle, AsyncInternetInfo* context, const void* information,
                        DWORD length) {
  // The information must be exactly one DWORD, the byte count of this notification. With another
  // length the total stays unchanged and a warning is traced.
  if (information != nullptr && length == sizeof(DWORD)) {
    DWORD size = 0;
    // Copied rather than cast, since the untyped pointer promises no alignment.
    std::memcpy(&size, information, sizeof size);
    context->receivedBytes.fetch_add(size);
    vek::http::TraceInfo(trace, "[%08u]\tVEKHttpWDriver::inetCallBackFn[Handle=%p] (INTERNET_STATUS_RESPONSE_RECEIVED size=<%d>)",
                         context->requestNumber, handle, static_cast<int>(size));
    return;
  }
  vek::http::TraceWarning(trace,
                          "[%08u]\tVEKHttpWDriver::inetCallBackFn[Handle=%p] (Error INTERNET_STATUS_RESPONSE_RECEIVED "
                          "SizeRecvData=%lld or wrong size=%ld)",
                          context->requestNumber, handle, static_cast<long long>(context->receivedBytes.load()),
                          static_cast<long>(length));
}

void TraceStatus(QELSysTrace* trace, HINTERNET handle, AsyncInternetInfo* context, const char* name) {
  vek::http::TraceInfo(trace, "[%08u]\tVEKHttpWDriver::inetCallBackFn[Handle=%p] (%s)", context->requestNumber, handle,
                       name);
}

}  // namespace

AsyncInternetInfoBase::~AsyncInternetInfoBase() = default;

AsyncInternetInfo::AsyncInternetInfo(unsigned int requestId) : requestNumber(requestId) {
  vek::trace::CreateGatedChannel(&trace, "InternetInfo", g_contextChannelGate);
  vek::http::TraceInfo(trace, "[%08u]AsyncInternetInfo::AsyncInternetInfo", requestNumber);
  requestCompleteEvent = Events().Take();
  handleClosedEvent = Events().Take();
  handleCreatedEvent = Events().Take();
}

// The order matters: closing needs the trace channel, the mutex and handleClosedEvent, so the
// channel and the events go only after it. The connection and WebSocket handles are just cleared
// here, not closed.
AsyncInternetInfo::~AsyncInternetInfo() {
  vek::http::TraceInfo(trace, "[%08u]AsyncInternetInfo::~AsyncInternetInfo", requestNumber);
  if (requestHandle != nullptr) {
    // A handle value now listed as a connection is no longer this context's request, so it is
    // reported and left open.
    if (IsHdlInSessionConnection(requestHandle, &trace, requestNumber)) {
      vek::http::TraceWarning(trace, "[%08u]VEKHttpWDriver::~AsyncInternetInfo (RequestHandle=<0x%p> has change of type)",
                              requestNumber, requestHandle);
    } else {
      // Has to come before the close, because FuncCloseHandle can set requestHandle to null
      // through its reference parameter.
      QELSysDelHdlRequest(requestHandle, &trace, requestNumber);
      FuncCloseHandle(&trace, requestHandle, this);
    }
  }
  QELSysTraceDestroy__(&trace);
  closeMode = 0;
  connectionHandle = nullptr;
  requestHandle = nullptr;
  webSocketHandle = nullptr;
  state.store(kInternetStateNone);
  // The request handle has been dealt with above, so the pool may pass these events on to another
  // context.
  Events().Give(requestCompleteEvent);
  Events().Give(handleClosedEvent);
  Events().Give(handleCreatedEvent);
  requestCompleteEvent = handleClosedEvent = handleCreatedEvent = nullptr;
  SetRequest(nullptr);
}

int32_t AsyncInternetInfo::Release() {
  // fetch_sub returns the old count: 2 gives left = 1, and 1 gives 0 and deletes. The
  // acquire-release order makes the other owners' writes visible before the destructor runs.
  const int32_t left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  // Returns the local value because the object may be gone.
  return left;
}

void AsyncInternetInfo::SetRequest(VEKHttpRequest* next) {
  // Taking the new reference first keeps the object alive when the same request is set again.
  if (next != nullptr) next->AddRef();
  VEKHttpRequest* previous = request;
  request = next;
  if (previous != nullptr) {
    // The closed mark belongs to the use that ends here and is cleared while the reference still
    // holds the request.
    previous->SetConnectionClosed(false);
    previous->Release();
  }
}

HRESULT FuncCloseHandle(QELSysTrace** trace, HINTERNET& handle, AsyncInternetInfo* context) {
  const unsigned int number = RequestNumberOf(context);
  QELSysTrace* channel = trace != nullptr ? *trace : nullptr;
  vek::http::TraceInfo(channel, "[%08u]\tFuncCloseHandle (mode=%d) (%p)", number,
                       context != nullptr ? static_cast<int>(context->closeMode) : 0, handle);
  // Nothing to close counts as success, even without a context.
  if (handle == nullptr) return S_OK;
  if (context == nullptr) return ReturnHR(number, trace, "FuncCloseHandle", "Invalid argument", E_FAIL, false);
  if (context->closeMode == kInternetCloseAsync) return CloseHandleAsync(trace, handle, context);
  // This mode closes nothing: the attempt is logged as an error, the handle stays as it was, and
  // the caller gets E_FAIL.
  if (context->closeMode == kInternetCloseSync) {
    vek::http::TraceError(channel, __FILE__, __LINE__, "[%08u]\tCloseHandleSync FAILED (NO MORE SYNC) (%p)", number,
                          handle);
  }
  return E_FAIL;
}

HRESULT CloseHandleAsync(QELSysTrace** trace, HINTERNET& handle, AsyncInternetInfo* context) {
  const unsigned int number = RequestNumberOf(context);
  QELSysTrace* channel = trace != nullptr ? *trace : nullptr;
  // Without a context or its event there is nothing to wait on, so a handle that is not null is
  // refused and stays open.
  if (context == nullptr || context->handleClosedEvent == nullptr) {
    vek::http::TraceInfo(channel, "[%08u]\tCloseHandleAsync (%p)", number, handle);
    if (handle == nullptr) return S_OK;
    return ReturnHR(number, trace, "CloseHandleAsync", "Invalid argument", E_FAIL, false);
  }
  // The handle is read and cleared under the mutex: a cancel and the download thread may close
  // the same request handle at once, and only one of them closes it.
  context->mutex.Lock();
  vek::http::TraceInfo(channel, "[%08u]\tCloseHandleAsync (%p)", number, handle);
  if (handle == nullptr) {
    context->mutex.Unlock();
    return S_OK;
  }
  // State and event are prepared before the close, because the completion may arrive on another
  // thread before InternetCloseHandle returns. The state routes it to handleClosedEvent, and the
  // reset drops an old signal that would end the wait early.
  context->state.store(kInternetStateClosing);
  context->handleClosedEvent->Reset();
  HRESULT result = S_OK;
  // A true result means the handle is closed already, so there is no wait and the result stays
  // S_OK.
  if (!vek::platform::InternetCloseHandle(handle)) {
    const DWORD error = vek::platform::GetLastError();
    // Only a pending close is waited for. After another error the handle keeps its value, loses
    // its callback, and the mutex is released before returning.
    if (error != ERROR_IO_PENDING) {
      vek::platform::InternetSetStatusCallbackW(handle, nullptr);
      context->mutex.Unlock();
      return ReturnHR(number, trace, "CloseHandleAsync", "InternetCloseHandle", static_cast<LONG>(error), false);
    }
    const int timeoutMs = CloseTimeoutMs();
    // The mutex stays locked during the wait. The callbacks in this file do not take it, so the
    // completion can still come in; a callback that locked it would block until the timeout.
    if (WaitForSingleEvent(context->handleClosedEvent, timeoutMs) == 0) {
      context->handleClosedEvent->Reset();
      // The callback wrote lastError before it set the event, so this is the outcome of the close.
      result = context->lastError.load();
      vek::http::TraceInfo(channel, "[%08u]\tCloseHandleAsync (%p) (Error=%X)", number, handle,
                           static_cast<unsigned>(result));
    } else {
      // The caller gets 0x80072EE2, yet the handle is still detached and cleared below, so nobody
      // closes it a second time.
      result = FromWin32(ERROR_INTERNET_TIMEOUT);
      vek::http::TraceError(channel, __FILE__, __LINE__, "[%08u]\tCloseHandleAsync (%p) (no completion after %d ms)",
                            number, handle, timeoutMs);
    }
  }
  // No notification of the closed handle may reach the context after this point.
  vek::platform::InternetSetStatusCallbackW(handle, nullptr);
  vek::http::TraceInfo(channel, "[%08u]\tCloseHandleAsync InternetSetStatusCallback set to NULL (%p)", number, handle);
  // Clears the caller's variable, usually a member of the context; a second closer waiting on the
  // mutex then finds null and returns S_OK.
  handle = nullptr;
  context->mutex.Unlock();
  return result;
}

HRESULT CloseHandleAsyncNoCB(QELSysTrace** /*trace*/, HINTERNET& handle) {
  if (handle == nullptr) return S_OK;
  // With no context to wait on, the callback is removed first so that the close notifies nobody.
  // The result of the close is not passed on.
  vek::platform::InternetSetStatusCallbackW(handle, nullptr);
  vek::platform::InternetCloseHandle(handle);
  handle = nullptr;
  return S_OK;
}

void inetCallBackFn(HINTERNET handle, DWORD_PTR contextValue, DWORD status, void* information, DWORD length) {
  // Tested before the context is touched: once callbacks are off, its memory may no longer be
  // valid.
  if (handle == nullptr || vek::http::CallbacksAreOff()) return;
  auto* context = reinterpret_cast<AsyncInternetInfo*>(contextValue);
  QELSysTrace* trace = nullptr;
  // Each notification opens a channel of its own, released at the end; a return added in between
  // would skip that.
  VEKHttpTraceOpen(&trace);
  vek::http::TraceInfo(trace, "[%08u]\tVEKHttpWDriver::inetCallBackFn[Handle=%p] (status=<%X>)",
                       RequestNumberOf(context), handle, static_cast<unsigned>(status));
  if (context != nullptr) {
    // Every notification starts from success, so lastError describes the latest one only. The
    // handlers below store their error before they signal.
    context->lastError.store(S_OK);
    switch (status) {
      case INTERNET_STATUS_HANDLE_CREATED:
        OnHandleCreated(context, ResultOf(information, length));
        break;
      case INTERNET_STATUS_REQUEST_COMPLETE:
        OnRequestComplete(trace, handle, context, ResultOf(information, length));
        break;
      case INTERNET_STATUS_CONNECTED_TO_SERVER:
        // The length may have been added to the headers at different moments, so a chunked request
        // removes it here as well as at proxy detection.
        if (context->chunked) RemoveContentLength(handle, context);
        break;
      case INTERNET_STATUS_DETECTING_PROXY:
        TraceStatus(trace, handle, context, "INTERNET_STATUS_DETECTING_PROXY");
        if (context->chunked) RemoveContentLength(handle, context);
        // Proxy detection starts a new attempt, so a closed mark from an earlier connection no
        // longer applies.
        if (context->request != nullptr) context->request->SetConnectionClosed(false);
        break;
      case INTERNET_STATUS_CLOSING_CONNECTION:
      case INTERNET_STATUS_CONNECTION_CLOSED:
        TraceStatus(trace, handle, context,
                    status == INTERNET_STATUS_CLOSING_CONNECTION ? "INTERNET_STATUS_CLOSING_CONNECTION"
                                                                 : "INTERNET_STATUS_CONNECTION_CLOSED");
        // Both the start and the end of closing set the mark on the request, which may outlive
        // this context.
        if (context->request != nullptr) context->request->SetConnectionClosed(true);
        break;
      case INTERNET_STATUS_RESPONSE_RECEIVED:
        OnResponseReceived(trace, handle, context, information, length);
        break;
      default:
        if (const char* name = NameOfTracedStatus(status)) {
          TraceStatus(trace, handle, context, name);
        } else {
          // An unknown status changes nothing beyond the reset of lastError and leaves a trace
          // line.
          TraceStatus(trace, handle, context, "default");
        }
        break;
    }
  }
  QELSysTraceDestroy__(&trace);
}

// The WebSocket counterpart of inetCallBackFn: it handles new handles and completions, traces
// nothing and ignores other statuses apart from resetting lastError. Here a missing context ends
// the call at once.
void wsCallBackFn(HINTERNET handle, DWORD_PTR contextValue, DWORD status, void* information, DWORD length) {
  auto* context = reinterpret_cast<AsyncInternetInfo*>(contextValue);
  if (handle == nullptr || context == nullptr || vek::http::CallbacksAreOff()) return;
  context->lastError.store(S_OK);
  const INTERNET_ASYNC_RESULT* result = ResultOf(information, length);
  // Read once, so that the whole notification is judged by one state even if another thread
  // changes it meanwhile.
  const int32_t state = context->state.load();
  if (status == INTERNET_STATUS_HANDLE_CREATED) {
    if (result != nullptr) {
      HINTERNET created = reinterpret_cast<HINTERNET>(result->dwResult);
      if (state == kInternetStateConnecting) context->connectionHandle = created;
      if (state == kInternetStateSending) context->requestHandle = created;
      // In the ending state the new handle is the WebSocket itself, a case inetCallBackFn does not
      // have.
      if (state == kInternetStateEnding) context->webSocketHandle = created;
    }
    Signal(context->handleCreatedEvent);
  } else if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    if (result == nullptr) {
      context->lastError.store(kMissingInformation);
    } else if (result->dwError != 0) {
      context->lastError.store(FromWin32(result->dwError));
    }
    // Completions of sending, ending and reading share one event, and a completed close has its
    // own. In other states no thread is woken.
    if (state == kInternetStateSending || state == kInternetStateEnding || state == kInternetStateReading)
      Signal(context->requestCompleteEvent);
    else if (state == kInternetStateClosing)
      Signal(context->handleClosedEvent);
  }
}
