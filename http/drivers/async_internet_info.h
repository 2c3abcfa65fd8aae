// The per-request context of the Internet driver: the context value of its connection and request
// handles, through which the status callback hands completions back to the driver thread that
// waits on one of its three events; and the functions that close handles in this scheme.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/internetnumbers.h>
#include <veksys/locks.h>
#include <veksys/wintypes.h>

class QELSysTrace;
class VEKHttpRequest;

class VEK_API AsyncInternetInfoBase {
 public:
  virtual ~AsyncInternetInfoBase();
};

// What the context waits for (state).
enum AsyncInternetState : int32_t {
  kInternetStateNone = 0,
  kInternetStateConnecting = 1,
  kInternetStateSending = 2,  // opening a request, sending it, writing the body
  kInternetStateEnding = 3,   // ending the request; sending a WebSocket message, the upgrade
  kInternetStateReading = 4,
  kInternetStateClosing = 5,
  kInternetStateQuerying = 6,  // asking for available data
};

// Close modes.
constexpr DWORD kInternetCloseSync = 1;  // refused: no close waits on the caller's own thread
constexpr DWORD kInternetCloseAsync = 2;

// Reference-counted, one reference at construction. The driver holds mutex across each call of
// the Internet layer; the callback writes the handles, lastError and the flags and then signals
// an event, after which the waiting thread reads them.
class VEK_API AsyncInternetInfo : public AsyncInternetInfoBase {
 public:
  explicit AsyncInternetInfo(unsigned int requestId);
  AsyncInternetInfo(const AsyncInternetInfo&) = delete;
  AsyncInternetInfo& operator=(const AsyncInternetInfo&) = delete;

  int32_t AddRef() { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The holder that takes the count from 1 to 0 deletes the context; answers the count left.
  int32_t Release();
  // Takes a reference on request (null clears) and drops the one held before.
  void SetRequest(VEKHttpRequest* request);

  std::atomic<int32_t> references{1};
  DWORD closeMode = 0;
  HINTERNET connectionHandle = nullptr;
  HINTERNET requestHandle = nullptr;
  HINTERNET webSocketHandle = nullptr;
  std::atomic<int32_t> state{kInternetStateNone};
  std::atomic<uint64_t> receivedBytes{0};
  bool chunked = false;
  VEKMutex mutex;
  VEKEvent* requestCompleteEvent = nullptr;
  VEKEvent* handleClosedEvent = nullptr;
  VEKEvent* handleCreatedEvent = nullptr;
  QELSysTrace* trace = nullptr;  // channel "InternetInfo"
  std::atomic<HRESULT> lastError{S_OK};
  bool webSocket = false;
  VEKHttpRequest* request = nullptr;
  unsigned int requestNumber = 0;
  std::atomic<bool> requestComplete{false};

 protected:
  // Closes the request handle unless it has meanwhile become a session or connection handle.
  ~AsyncInternetInfo() override;
};

// Closes handle by the context's close mode: 0 for a null handle; E_FAIL without context, for the
// refused synchronous mode and for any other mode; else CloseHandleAsync's result.
VEK_API HRESULT FuncCloseHandle(QELSysTrace** trace, HINTERNET& handle, AsyncInternetInfo* context);
// Closes handle under the context's mutex and waits for a close that completes later, at most
// the close time-out (VEKHttpCloseHandleTimeout milliseconds, 30 s by default): 0 when it closed
// at once, the completion's error, 0x80072EE2 when the wait ran out, the close's own error as an
// HRESULT. handle is null afterwards, except after that last failure. E_FAIL without context or
// handle-closed event.
VEK_API HRESULT CloseHandleAsync(QELSysTrace** trace, HINTERNET& handle, AsyncInternetInfo* context);
// For handles without context: removes the status callback, closes, nulls handle; 0.
VEK_API HRESULT CloseHandleAsyncNoCB(QELSysTrace** trace, HINTERNET& handle);

// The status callback of every handle of the Internet driver; context is the AsyncInternetInfo
// (or 0). Ignores everything once HTTPOnExit ran.
VEK_API void inetCallBackFn(HINTERNET handle, DWORD_PTR context, DWORD status, void* information, DWORD length);
// The status callback of the WebSocket driver's request and WebSocket handles: a created handle
// becomes the context's connection, request or WebSocket handle by the state (1, 2, 3); a
// completion signals the request-complete event in states 2 to 4, the handle-closed event in 5.
// Ignores everything once HTTPOnExit ran.
VEK_API void wsCallBackFn(HINTERNET handle, DWORD_PTR context, DWORD status, void* information, DWORD length);
