// The WebSocket driver over the Internet layer: the one-time lookup of the WebSocket functions,
// the upgrade, binary message sends and the close of the WebSocket.
#include "http/drivers/wws_driver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include <veksys/httptools.h>
#include <veksys/httpwebsocket.h>
#include <veksys/librarymanager.h>
#include <veksys/locks.h>
#include <veksys/trace.h>

#include "http/client/http_trace.h"
#include "http/drivers/async_internet_info.h"
#include "http/drivers/inet_caches.h"
#include "platform/inet/internet.h"
#include "platform/system/errors.h"

using vek::http::TraceInfo;
using vek::http::TraceWarning;
namespace inet = vek::platform;

namespace {

constexpr LONG kDllInitFailed = static_cast<LONG>(0x8007045Au);  // ERROR_DLL_INIT_FAILED
// Returned when a wait ended without a request handle and when a write finds no open WebSocket.
constexpr LONG kNoWebSocket = static_cast<LONG>(0x80074005u);
// Code 12163 (0x2F83), ERROR_INTERNET_DISCONNECTED, as an HRESULT.
constexpr LONG kDisconnected = static_cast<LONG>(0x80072F83u);
constexpr DWORD kInvalidOperation = 4317;  // ERROR_INVALID_OPERATION
constexpr unsigned short kNormalClosure = 1000;
constexpr uint32_t kBitChunked = 0x1;

constexpr std::string_view kSidlPath = "/Vorlith/mcs/SidlChunked";
constexpr std::string_view kSidlShortPath = "/Vorlith/SidlChunked";
constexpr std::string_view kSidlWebSocketPath = "/Vorlith/SidlChunkedWS";

// The six functions as found in "wininet", written once before any driver uses them.
struct WebSocketFunctions {
  decltype(&HttpWebSocketCompleteUpgrade) completeUpgrade = nullptr;
  decltype(&HttpWebSocketSend) send = nullptr;
  decltype(&HttpWebSocketReceive) receive = nullptr;
  decltype(&HttpWebSocketClose) close = nullptr;
  decltype(&HttpWebSocketShutdown) shutdown = nullptr;
  decltype(&HttpWebSocketQueryCloseStatus) queryCloseStatus = nullptr;
};
// Written inside the call_once and only read afterwards, so the calls through it need no lock.
WebSocketFunctions g_functions;
std::once_flag g_lookedUp;

// Stores the address even when it is null and tells by its result whether the function was found.
template <typename Function>
bool LookUp(const char* name, Function* out) {
  *out = reinterpret_cast<Function>(VEKThrLibraryManager::GetFunctionAddress("wininet", name).address);
  return *out != nullptr;
}

void LookUpFunctions() {
  WebSocketFunctions& f = g_functions;
  // In this order, stopping at the first one missing.
  const bool all = LookUp("HttpWebSocketCompleteUpgrade", &f.completeUpgrade) && LookUp("HttpWebSocketSend", &f.send) &&
                   LookUp("HttpWebSocketReceive", &f.receive) && LookUp("HttpWebSocketClose", &f.close) &&
                   LookUp("HttpWebSocketShutdown", &f.shutdown) &&
                   LookUp("HttpWebSocketQueryCloseStatus", &f.queryCloseStatus);
  // After a failed lookup some pointers are still null. The public methods that lead to a call
  // through g_functions test this value first and return it, so a null pointer is not called.
  VEKHttpWWSDriver::_Wininet10 = all ? 0 : kDllInitFailed;
}

}  // namespace

// Shared by all drivers of this type. It holds a failure until the first constructor has done the
// lookup.
long VEKHttpWWSDriver::_Wininet10 = E_FAIL;

namespace vek::http {

VEKHttpDriverBase* BuildWinInetWebSocketDriver(const char* clientName, short major, short minor) {
  return new (std::nothrow) VEKHttpWWSDriver(clientName, major, minor);
}

}  // namespace vek::http

VEKHttpWWSDriver::VEKHttpWWSDriver(const char* userAgent, short major, short minor)
    : VEKHttpWDriver(userAgent, major, minor) {
  // The first driver built does the lookup; others built at the same time wait here until it is
  // done.
  std::call_once(g_lookedUp, LookUpFunctions);
  TraceInfo(m_trace, "[%08u]VEKHttpWWSDriver::VEKHttpWWSDriver (%p)", _DriverID.load(), static_cast<void*>(this));
  // The Internet driver makes its context in its InitData, which this driver replaces: this one's
  // is made here, for the current request number.
  NewContext();
  m_pendingLength = 0;
  m_pendingPiece = nullptr;
}

VEKHttpWWSDriver::~VEKHttpWWSDriver() {
  // Worker threads still reading through the request go before its handles do.
  ReleaseFromClient();
  while (m_references.load() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Without the functions QXHttpOpenRequest gives up at its start, so there is no WebSocket to
  // close.
  if (_Wininet10 < 0) return;
  TraceInfo(m_trace, "[%08u]VEKHttpWWSDriver::~VEKHttpWWSDriver (%p)", _DriverID.load(), static_cast<void*>(this));
  CloseWebSocket();
  TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::ReleaseData (%p)", _DriverID.load(), static_cast<void*>(this));
  std::free(m_pendingPiece);
  m_pendingPiece = nullptr;
  m_pendingLength = 0;
}

// Puts a fresh context in place and drops this driver's reference to the previous one. Without
// memory _InternetInfo ends up null, so callers have to test it, as InitData does.
void VEKHttpWWSDriver::NewContext() {
  if (AsyncInternetInfo* previous = SwapInternetInfo(new (std::nothrow) AsyncInternetInfo(_DriverID)))
    previous->Release();
  if (_InternetInfo == nullptr) return;
  _InternetInfo->closeMode = kInternetCloseAsync;
  _InternetInfo->chunked = false;
  _InternetInfo->webSocket = true;
}

// Must directly follow the call that failed, because it starts from the thread's last error. A
// pending operation is waited for up to the receive time-out; any other error becomes an HRESULT,
// for instance 87 (0x57) gives 0x80070057.
long VEKHttpWWSDriver::WaitIfPending(VEKEvent* event) {
  const DWORD error = inet::GetLastError();
  if (error == ERROR_IO_PENDING) return WaitForCompletion(event, m_receiveTimeout);
  return static_cast<long>(static_cast<int32_t>(error | 0x80070000u));
}

// Closes the WebSocket in order and then the request it grew from. The results of the steps are
// not used: a peer that is already gone must not keep the handles open. It may be called with
// nothing open, and after a failed upgrade it still closes the request handle.
void VEKHttpWWSDriver::CloseWebSocket() {
  AsyncInternetInfo* info = _InternetInfo;
  if (info == nullptr) return;
  if (info->webSocketHandle != nullptr) {
    HINTERNET socket = info->webSocketHandle;
    info->state.store(kInternetStateEnding);
    info->requestCompleteEvent->Reset();
    // Sends our close frame; a pending result is waited for, so the close below starts after it.
    if (!g_functions.shutdown(socket, kNormalClosure, nullptr, 0)) WaitIfPending(info->requestCompleteEvent);
    // Reads up to the peer's close, so nothing sent before it is cut off.
    if (!g_functions.close(socket, kNormalClosure, nullptr, 0)) WaitIfPending(info->requestCompleteEvent);
    unsigned short status = 0;
    char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH];
    DWORD consumed = 0;
    if (!g_functions.queryCloseStatus(socket, &status, reason, sizeof reason, &consumed))
      WaitIfPending(info->requestCompleteEvent);
    // Taken off before the handle is closed, so closing it does not call back into the context.
    inet::InternetSetStatusCallback(socket, nullptr);
    inet::InternetCloseHandle(socket);
    info->webSocketHandle = nullptr;
  }
  CloseHandleRequest(info->requestHandle);
  // Both handle fields are nulled once closed, so a second call, as from the destructor after a
  // new request failed, does not close them twice.
  info->requestHandle = nullptr;
}

char VEKHttpWWSDriver::GetType() { return 'Z'; }

// Maps the two chunked channel paths to the WebSocket one and leaves other paths alone.
// "/Vorlith/mcs/SidlChunked?x=1" becomes "/Vorlith/SidlChunkedWS?x=1"; anything in front of the
// channel's path is dropped. A null path gives an empty one.
std::string VEKHttpWWSDriver::UpgradePath(const char* path) {
  const std::string_view text = path != nullptr ? path : "";
  for (std::string_view channel : {kSidlPath, kSidlShortPath}) {
    const size_t at = text.find(channel);
    if (at == std::string_view::npos) continue;
    // What follows the channel's path (its query or sub-path) is kept.
    return std::string(kSidlWebSocketPath).append(text.substr(at + channel.size()));
  }
  return std::string(text);
}

// The header text is not used: the upgrade request has already been sent by QXHttpOpenRequest, so
// there is nothing left to add it to.
long VEKHttpWWSDriver::AddRequestHeaders(const char*, unsigned long) {
  if (_Wininet10 < 0) return _Wininet10;
  // The Internet driver's BeginSendRequest marks a body of unknown length as chunked before it
  // adds its Transfer-Encoding field here: on a WebSocket such a body goes as one fragmented
  // message, which CloseRequest ends.
  if ((m_requestState & kBitChunked) != 0) m_pieces = true;
  m_requestState &= ~kBitChunked;
  return 0;
}

// Nothing to send at this point, since QXHttpOpenRequest sends the request as part of the upgrade.
long VEKHttpWWSDriver::QXHttpSendRequestEx(INTERNET_BUFFERSA*) {
  if (_Wininet10 < 0) return _Wininet10;
  return 0;
}

// Sends and reads nothing: it only tells whether the connection and request handles are still
// there.
long VEKHttpWWSDriver::FinalizeRequest() {
  if (_Wininet10 < 0) return _Wininet10;
  if (_InternetInfo != nullptr && _InternetInfo->connectionHandle != nullptr && _InternetInfo->requestHandle != nullptr)
    return 0;
  return ReturnHR(_DriverID, &m_trace, "VEKHttpWWSDriver::FinalizeRequest", "(ERROR_INTERNET_DISCONNECTED)", kDisconnected,
                  false);
}

long VEKHttpWWSDriver::InitData() {
  if (_Wininet10 < 0) return _Wininet10;
  // A cancelled request took its context along.
  if (_InternetInfo == nullptr) NewContext();
  // Covers a failed allocation in NewContext as well as a context whose events could not be made.
  if (_InternetInfo == nullptr || _InternetInfo->requestCompleteEvent == nullptr ||
      _InternetInfo->handleClosedEvent == nullptr || _InternetInfo->handleCreatedEvent == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWWSDriver::InitData", "CreateEvent ", E_INVALIDARG, false);
  // The context is reused from request to request, so signals left by the previous one are
  // cleared; a later wait would otherwise return at once.
  _InternetInfo->requestCompleteEvent->Reset();
  _InternetInfo->handleClosedEvent->Reset();
  _InternetInfo->handleCreatedEvent->Reset();
  std::free(m_pendingPiece);
  m_pendingPiece = nullptr;
  m_pendingLength = 0;
  return 0;
}

// Keeps the context and the handles. The WebSocket is closed by the next QXHttpOpenRequest or by
// the destructor.
long VEKHttpWWSDriver::ReleaseData() {
  if (_Wininet10 < 0) return _Wininet10;
  TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::ReleaseData (%p)", _DriverID.load(), static_cast<void*>(this));
  return 0;
}

// Runs the whole upgrade: opens the request, sends it, reads the answer and exchanges the request
// for a WebSocket handle. The verb passed in is ignored, as an upgrade is a GET. Each of the
// layer's calls may finish at once or report ERROR_IO_PENDING, and then the matching event of the
// context is waited for.
long VEKHttpWWSDriver::QXHttpOpenRequest(const char*, char* path, const char** acceptTypes, unsigned long flags) {
  if (_Wininet10 < 0) return _Wininet10;
  const std::string target = UpgradePath(path);
  TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest (Host to connect : %s Port to connect : %d)",
            _DriverID.load(), m_host != nullptr ? m_host : "", static_cast<int>(m_serverPort));
  // Each request starts out as one whole binary message; AddRequestHeaders switches to fragments
  // when the body's length is unknown.
  m_requestState &= ~kBitChunked;
  m_hasBody = true;
  m_pieces = false;
  m_bufferType = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
  AsyncInternetInfo* info = _InternetInfo;
  if (info == nullptr || info->connectionHandle == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWWSDriver::WSHttpOpenRequest", "_InternetInfo->_Hdl == NULL",
                    kDisconnected, false);
  // The WebSocket of the driver's previous request closes first.
  CloseWebSocket();

  info->state.store(kInternetStateSending);
  // Reset before the call, not after it: the handle may be announced from another thread before
  // the call returns, and that signal would be lost.
  info->handleCreatedEvent->Reset();
  // The context goes along as the callback value, which is how a callback finds the events and
  // handles of this request.
  HINTERNET request = inet::HttpOpenRequestA(info->connectionHandle, "GET", target.c_str(), nullptr, nullptr,
                                             acceptTypes, static_cast<DWORD>(flags), reinterpret_cast<DWORD_PTR>(info));
  if (request == nullptr) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING)
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest (HttpOpenRequestA Error 0x%x)",
                                _DriverID, error);
    TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest : Request is null (wait)", _DriverID.load());
    const long waited = WaitForCompletion(info->handleCreatedEvent, m_receiveTimeout);
    if (waited != 0) return waited;
    // After the wait the handle is taken from the context, since the call itself returned null.
    request = info->requestHandle;
    if (request == nullptr) return kNoWebSocket;
  }
  info->requestHandle = request;
  QELSysSetHdlRequest(request, &m_trace, _DriverID);

  // The layer bounds the upgrade and every later send and receive by the request's time-outs.
  const std::pair<DWORD, uint32_t> timeouts[] = {{INTERNET_OPTION_RECEIVE_TIMEOUT, m_receiveTimeout},
                                                 {INTERNET_OPTION_SEND_TIMEOUT, m_sendTimeout},
                                                 {INTERNET_OPTION_CONNECT_TIMEOUT, m_connectTimeout}};
  for (auto [option, value] : timeouts) {
    // The option is read through a pointer, so the value needs a variable of exactly this type.
    DWORD ms = value;
    if (!inet::InternetSetOptionA(request, option, &ms, sizeof ms))
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest (InternetSetOption failed err==%d)",
                                _DriverID, inet::GetLastError());
  }
  // Set before the request is sent, so that the completion of the send is reported to it.
  if (inet::InternetSetStatusCallback(request, &wsCallBackFn) == INTERNET_INVALID_STATUS_CALLBACK)
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWWSDriver::QXHttpOpenRequest (InternetSetStatusCallback Error 0x%x)",
                              _DriverID, inet::GetLastError());
  // Has to be set before the send: it makes the layer ask for the WebSocket upgrade in the request
  // it sends.
  if (!inet::InternetSetOptionA(request, INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
    return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest (InternetSetOption failed err==%d)",
                              _DriverID, inet::GetLastError());

  long result = 0;
  // Held over the send and the wait for its completion, and released on each way out, the early
  // return included.
  info->mutex.Lock();
  info->state.store(kInternetStateEnding);
  info->requestCompleteEvent->Reset();
  if (inet::HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
    TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::QXHttpSendRequestEx (Success)", _DriverID.load());
  } else {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      info->mutex.Unlock();
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWWSDriver::QXHttpSendRequestEx (HttpSendRequestExA Error 0x%x)", _DriverID,
                                error);
    }
    result = WaitForCompletion(info->requestCompleteEvent, m_receiveTimeout);
  }
  info->mutex.Unlock();
  if (result != 0) return result;

  DWORD status = 0;
  DWORD statusLength = sizeof status;
  // This makes sure that an answer can be read. The number itself is not compared; completeUpgrade
  // below decides whether the connection changed over.
  if (!inet::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusLength, nullptr)) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING)
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWWSDriver::QXHttpOpenRequest - Receive Handshake (InternetReadFile Error 0x%x)",
                                _DriverID, error);
  }
  // The upgrade's answer is the request's answer for the header queries.
  char* headers = nullptr;
  uint64_t headersLength = 0;
  // A failure here does not end the upgrade, it only leaves no headers to store. The buffer is
  // freed below in both cases.
  if (GetRawHeaders(info, HTTP_QUERY_RAW_HEADERS_CRLF, &headers, &headersLength, &m_trace, _DriverID) == 0)
    StoreAnswerHeaders(headers, static_cast<size_t>(headersLength));
  std::free(headers);

  info->state.store(kInternetStateEnding);
  // Used a second time, now for the WebSocket handle, so the signal of the request handle must be
  // gone first.
  info->handleCreatedEvent->Reset();
  HINTERNET socket = g_functions.completeUpgrade(request, reinterpret_cast<DWORD_PTR>(info));
  if (socket == nullptr) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING)
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest (HttpWebSocketCompleteUpgrade Error 0x%x)",
                                _DriverID, error);
    TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest : WSRequest is null (wait)", _DriverID.load());
    const long waited = WaitForCompletion(info->handleCreatedEvent, m_receiveTimeout);
    if (waited != 0) return waited;
    // As with the request, a pending upgrade leaves the new handle in the context.
    socket = info->webSocketHandle;
  }
  // From here on QXHttpInternetWriteFile can send, and CloseWebSocket knows what to close.
  info->webSocketHandle = socket;
  if (socket == nullptr)
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWWSDriver::WSHttpOpenRequest (HttpWebSocketCompleteUpgrade failed err==%d)",
                              _DriverID, static_cast<DWORD>(E_FAIL));
  m_contentLengthState = -3;  // a WebSocket: no body length
  // The WebSocket is a handle of its own and gets the callback separately from the request.
  if (inet::InternetSetStatusCallback(socket, &wsCallBackFn) == INTERNET_INVALID_STATUS_CALLBACK)
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWWSDriver::QXInternetOpen (InternetSetStatusCallback Error 0x%x)",
                              _DriverID, inet::GetLastError());
  return 0;
}

long VEKHttpWWSDriver::SendRawData(const char* data, uint64_t size) {
  if (_Wininet10 < 0) return _Wininet10;
  // The end of the body: the common close and answer handling.
  if (data == nullptr || size == 0) return VEKHttpDriverBase::SendRawData(data, size);
  // A body goes as one message, not cut into the pieces of an HTTP body write.
  if (m_performanceCallback != nullptr) m_performanceCallback->WriteStarted(NowMs());
  // The count is not passed on: a write that succeeds has taken the whole body.
  unsigned long written = 0;
  const long result = QXHttpInternetWriteFile(data, size, written);
  if (m_performanceCallback != nullptr) m_performanceCallback->WriteEnded(NowMs());
  return result < 0 ? result : 0;
}

// Sends the data as one message or one fragment and waits until the layer is done with it. Null
// data with size 0 is allowed, and CloseRequest uses it to end a fragmented message.
long VEKHttpWWSDriver::QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) {
  static const char* const kWhere = "VEKHttpWWSDriver::QXHttpInternetWriteFile";
  written = 0;
  if (_Wininet10 < 0) return _Wininet10;
  AsyncInternetInfo* info = _InternetInfo;
  if (info == nullptr || info->webSocketHandle == nullptr) {
    TraceWarning(m_trace, "[%08u]\tVEKHttpWWSDriver::QXHttpInternetWriteFile : No Websocket Session open.",
                 _DriverID.load());
    return kNoWebSocket;
  }
  // The WebSocket functions count a message in 32 bits.
  if (size > 0xFFFFFFFFull) return ReturnHR(_DriverID, &m_trace, kWhere, "iLen", E_INVALIDARG, false);
  TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::QXHttpInternetWriteFile (Sending %zd)", _DriverID.load(),
            static_cast<size_t>(size));
  // Clears the signal of the previous operation, which would otherwise end the wait below before
  // this send is complete.
  info->requestCompleteEvent->Reset();
  // Chosen anew for each write from m_pieces. The value stays behind afterwards and tells
  // CloseRequest whether a fragment was the last thing sent.
  m_bufferType = m_pieces ? WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
  long result = 0;
  info->mutex.Lock();
  info->state.store(kInternetStateEnding);
  if (!g_functions.send(info->webSocketHandle, static_cast<WINHTTP_WEB_SOCKET_BUFFER_TYPE>(m_bufferType),
                        const_cast<char*>(data), static_cast<DWORD>(size))) {
    // Read before Unlock and the trace calls, which may change the thread's last error.
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      info->mutex.Unlock();
      if (error == kInvalidOperation)
        TraceWarning(m_trace,
                     "[%08u]\tVEKHttpWWSDriver::QXHttpInternetWriteFile (HttpWebSocketSend Error ERROR_INVALID_OPERATION)",
                     _DriverID.load());
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWWSDriver::QXHttpInternetWriteFile (HttpWebSocketSend Error 0x%x)",
                                _DriverID, error);
    }
    TraceInfo(m_trace, "[%08u]\t%s (Wait for RequestCompleteEvent)", _DriverID.load(), kWhere);
    // The caller's buffer is still in use while the send is pending, so the method does not return
    // before completion or the time-out.
    result = WaitForCompletion(info->requestCompleteEvent, m_receiveTimeout);
  }
  info->mutex.Unlock();
  if (result != 0) return result;
  // Set only once the send has succeeded; on each failure above it stays 0.
  written = static_cast<unsigned long>(size);
  FinalizeRequest();
  return 0;
}

// Ends the body. After fragments such as "ab" and "cd" it sends an empty message, so the peer sees
// one message "abcd"; after a whole message there is nothing left to send.
long VEKHttpWWSDriver::CloseRequest() {
  if (_Wininet10 < 0) return _Wininet10;
  long result = 0;
  // Worked out before the fields below are changed. It is true only if a fragment really went out,
  // so a chunked body without data sends no end.
  const bool fragmentOpen = _InternetInfo != nullptr && _InternetInfo->webSocketHandle != nullptr &&
                            m_bufferType == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE;
  // Cleared before the write, because QXHttpInternetWriteFile picks the buffer type from this
  // flag; left set, the closing write would be just another fragment.
  m_pieces = false;
  if (fragmentOpen) {
    // An empty message ends the fragmented one.
    m_bufferType = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    unsigned long written = 0;
    result = QXHttpInternetWriteFile(nullptr, 0, written);
  }
  TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::CloseRequest (Launch Downloading)", _DriverID.load());
  if (fragmentOpen && m_callbackObject == nullptr)
    TraceInfo(m_trace, "[%08u]\tVEKHttpWWSDriver::FinalizeRequest (Introduce copy of AsyncObj)", _DriverID.load());
  m_directRead = 0;
  // A lost end of message is a failed send, not a success.
  return result < 0 ? result : 0;
}
