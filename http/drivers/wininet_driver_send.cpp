// The Internet driver's request flow: the wait for calls that complete later, sending, body
// writes, the end of a send, the answer's headers, body reads, dialogs, cancel and the
// per-request context.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <veksys/httptools.h>
#include <veksys/locks.h>
#include <veksys/trace.h>

#include "http/client/http_trace.h"
#include "http/drivers/async_internet_info.h"
#include "http/drivers/http_request.h"
#include "http/drivers/inet_caches.h"
#include "http/drivers/wininet_driver.h"
#include "platform/inet/internet.h"
#include "platform/system/errors.h"

using vek::http::TraceInfo;
using vek::http::TraceWarning;
namespace inet = vek::platform;

namespace {

// The HRESULT form of Win32 error 12163: 0x2F83 in the low word, facility 7 above it and the
// failure bit on top. It is negative, so a < 0 test sees it as a failure.
constexpr LONG kDisconnected = static_cast<LONG>(0x80072F83u);
// Added to the operation's own time-out in WaitForCompletion: a time-out of 30000 ms gives a wait
// limit of 35000 ms.
constexpr uint32_t kCompletionGraceMs = 5000;
// The value the event wait gives when its time is up. WaitForCompletion turns it into
// ERROR_INTERNET_TIMEOUT, so this number does not reach callers.
constexpr int kWaitTimedOut = 1001;
constexpr DWORD kDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                               FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;  // 7
// Bits of m_requestState. This one is set by BeginSendRequest and tested by CloseRequest to decide
// whether a closing chunk is due; CloseRequest sets the whole word back to 0 when the request
// ends.
constexpr uint32_t kBitChunked = 0x1;
constexpr uint32_t kBitSent = 0x10;
constexpr uint32_t kBitCredentialsSet = 0x10000000;

// The condition passed to InternetDriveUntil. The zero time-out makes it a poll, so the driving
// loop can go on running transfers on this thread between two tests.
BOOL EventSet(void* event) { return WaitForSingleEvent(static_cast<VEKEvent*>(event), 0) == 0 ? inet::TRUE : inet::FALSE; }

}  // namespace

// Takes the context that is current when the call is made. Code that can run beside Cancel passes
// the context it holds to the other overload instead, because Cancel sets the member to null.
long VEKHttpWDriver::WaitForCompletion(VEKEvent* event, uint32_t timeoutMs) {
  return WaitForCompletion(_InternetInfo, event, timeoutMs);
}

long VEKHttpWDriver::WaitForCompletion(AsyncInternetInfo* context, VEKEvent* event, uint32_t timeoutMs) {
  // Added in 64 bits so that a huge time-out cannot wrap to a short one. 0xFFFFFFFF ms plus the
  // grace is 4294972295, which is then cut to INT_MAX (2147483647), the most the int limit can
  // carry.
  const uint64_t total = static_cast<uint64_t>(timeoutMs) + kCompletionGraceMs;
  const int limit = total > INT_MAX ? INT_MAX : static_cast<int>(total);
  // The layer's transfers and callbacks run on this thread while it waits: the completion needs no
  // hand-over to the completion thread and back. What is left of the wait, if any, is the event's.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  int rc = 0;
  // When the drive sees the event set, rc stays 0 and the second wait is skipped. Otherwise the
  // event gets whatever time the drive did not use up.
  if (event == nullptr || !inet::InternetDriveUntil(&EventSet, event, static_cast<DWORD>(limit))) {
    // Rounded up, so 0.4 ms left still waits 1 ms instead of turning into a poll. A deadline
    // already passed gives 0, which tests the event once more without blocking.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    rc = WaitForSingleEvent(event, left <= 0 ? 0 : static_cast<int>(left));
  }
  // Done on a time-out as well, so that the next operation on this context starts from a clear
  // event.
  if (event != nullptr) event->Reset();
  // A signalled event means that the call has finished, not that it succeeded: the outcome is the
  // error recorded in the context, 0 for success.
  if (rc == 0) return context != nullptr ? context->lastError.load() : E_FAIL;
  if (rc == kWaitTimedOut) return ERROR_INTERNET_TIMEOUT;
  return rc;
}

// Prepares the context and upload state for a request. A fresh context is built unless a redirect
// can go on with the present one; in both cases a piece left over from an earlier upload is freed.
long VEKHttpWDriver::InitData() {
  // A redirect keeps the context of its request; a cancelled one has none left to keep.
  if (m_redirected == 0 || _InternetInfo == nullptr) {
    // The swap hands over the driver's reference to the old context, so it has to be released
    // here. With nothrow a failed allocation installs null, and the old context is still released.
    if (AsyncInternetInfo* previous = SwapInternetInfo(new (std::nothrow) AsyncInternetInfo(_DriverID)))
      previous->Release();
    if (_InternetInfo == nullptr)
      return ReturnHR(_DriverID, &m_trace, "VEKHttpWDriver::InitData", "Cannot create InternetInfo", E_FAIL, false);
    // The context gets the same answer state whose connection-closed flag BeginSendRequest clears
    // before a send and reads after it.
    _InternetInfo->SetRequest(m_answerState);
    if (m_answerState != nullptr) m_answerState->SetConnectionClosed(false);
    _InternetInfo->closeMode = kInternetCloseAsync;
    m_uploadLimit = m_downloadLimit = 0;
    if (_InternetInfo->requestCompleteEvent == nullptr || _InternetInfo->handleClosedEvent == nullptr ||
        _InternetInfo->handleCreatedEvent == nullptr)
      return ReturnHR(_DriverID, &m_trace, "VEKHttpWDriver::InitData", "CreateEvent ", E_INVALIDARG, false);
    // A new context's events come clear, and no handle knows the context yet.
  } else {
    // The kept context may still carry signals from the request that was redirected; without the
    // resets a later wait could end at once on a stale one.
    _InternetInfo->requestCompleteEvent->Reset();
    _InternetInfo->handleClosedEvent->Reset();
    _InternetInfo->handleCreatedEvent->Reset();
  }
  ReleaseData();
  m_pendingLength = 0;
  m_pendingPiece = nullptr;
  return 0;
}

// Frees the piece and clears its pointer and length together, so a repeated call, as from InitData
// after Cancel, frees null and does no harm. The piece must come from the malloc family.
long VEKHttpWDriver::ReleaseData() {
  std::free(m_pendingPiece);
  m_pendingPiece = nullptr;
  m_pendingLength = 0;
  return 0;
}

// Reads each credential in two steps, first its size and then its value, and sets it on the
// request handle. It needs both handles open, which BeginSendRequest checks before calling.
long VEKHttpWDriver::AddAuthentication() {
  static const char* const kWhere = "VEKHttpWDriver::AddAuthentication";
  if (_InternetInfo == nullptr) return E_FAIL;
  if ((m_requestState & kBitCredentialsSet) == 0) return 0;
  const DWORD options[] = {INTERNET_OPTION_USERNAME, INTERNET_OPTION_PASSWORD};
  const char* const messages[] = {"[%08u]\tVEKHttpWDriver::AddAuthentication (InternetSetOptionA Error 0x%x)",
                                  "[%08u]\tVEKHttpWDriver::AddAuthentication (InternetSetOptionA (2) Error 0x%x)"};
  for (int i = 0; i < 2; ++i) {
    DWORD size = 0;
    // A size query is expected to fail with ERROR_INSUFFICIENT_BUFFER. Other outcomes count as no
    // value and skip just this option, so a missing user name does not keep the password from
    // being tried.
    if (inet::InternetQueryOptionA(_InternetInfo->connectionHandle, options[i], nullptr, &size) ||
        inet::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      continue;  // nothing set
    std::string value(size, '\0');
    if (!inet::InternetQueryOptionA(_InternetInfo->connectionHandle, options[i], value.data(), &size)) continue;
    const bool set = inet::InternetSetOptionA(_InternetInfo->requestHandle, options[i], value.data(), size) != 0;
    // Taken directly after the set call, before another call can replace the thread's last error.
    const DWORD error = inet::GetLastError();
    std::memset(value.data(), 0, value.size());
    if (!set) return ReturnGetLastError(&m_trace, false, messages[i], _DriverID, error);
  }
  (void)kWhere;
  return 0;
}

// Picks chunked or counted sending, completes the headers, copies credentials to the request
// handle, then sends until IsResendRequest ends the loop. The body follows through
// QXHttpInternetWriteFile, and CloseRequest ends the request.
long VEKHttpWDriver::BeginSendRequest(int, uint64_t totalSize, int chunked) {
  static const char* const kWhere = "VEKHttpWDriver::BeginSendRequest";
  // Arms CloseRequest again: while this flag is true it returns 0 without doing its work.
  m_requestClosed = false;
  if (_InternetInfo == nullptr || _InternetInfo->connectionHandle == nullptr || _InternetInfo->requestHandle == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "ERROR_INTERNET_DISCONNECTED", kDisconnected, false);
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  // A chunked request without a body takes the counted branch. In the chunked branch dwBufferTotal
  // stays 0, since the framing carries the length.
  if (m_hasBody && chunked) {
    m_requestState |= kBitChunked;
    _InternetInfo->chunked = true;
    // A failure to add the line is traced and the send goes on. REPLACE keeps a single
    // Transfer-Encoding line when the request is sent again.
    if (AddOwnHeaders("Transfer-Encoding: chunked\r\n", HTTP_ADDREQ_FLAG_REPLACE) < 0)
      TraceWarning(m_trace, "[%08u]\t%s (AddRequestHeaders Transfer-Encoding)", _DriverID.load(), kWhere);
  } else {
    // The layer counts a body in 32 bits: a longer one would go out cut short.
    if (totalSize > 0xFFFFFFFFull)
      return ReturnHR(_DriverID, &m_trace, kWhere, "dwBufferTotal", E_INVALIDARG, false);
    // The cast loses nothing after the check above: 4294967295 passes, while 4294967296, which
    // would become 0, has been refused.
    buffers.dwBufferTotal = static_cast<DWORD>(totalSize);
  }
  m_contentLength = totalSize;
  if (AddOwnHeaders("Proxy-Connection: Keep-Alive\r\n", HTTP_ADDREQ_FLAG_COALESCE) < 0)
    TraceWarning(m_trace, "[%08u]\t%s (AddRequestHeaders PROXYALIVE)", _DriverID.load(), kWhere);
  // Must come before the send, so that the request handle has the user name and password when the
  // request goes out.
  long result = AddAuthentication();
  if (result < 0) return result;
  // AddOwnHeaders normally writes to this table, so the table is joined after both calls above;
  // joined earlier, their lines would miss the request.
  if (!m_headerTable.empty()) {
    size_t size = 0;
    for (const auto& [name, value] : m_headerTable) size += name.size() + value.size() + 4;
    std::string joined;
    joined.reserve(size);  // one allocation, not one per doubling
    for (const auto& [name, value] : m_headerTable) joined.append(name).append(": ").append(value).append("\r\n");
    // Credential and cookie values are masked by the trace writer.
    TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::BeginSendRequest (Headers=<%s>)", _DriverID.load(), joined.c_str());
    // The length -1 tells the layer to measure the NUL-terminated string itself. ADD with REPLACE
    // overwrites a header of the same name and adds it when there is none.
    if (!inet::HttpAddRequestHeadersA(_InternetInfo->requestHandle, joined.c_str(), static_cast<DWORD>(-1),
                                      HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::BeginSendRequest (HttpAddRequestHeadersA Error 0x%x)",
                                _DriverID, inet::GetLastError());
  }
  // The resend rule bounds the passes; a security-channel failure on a closed connection is
  // retried as a forced retry on the first such pass only.
  bool firstClosedPass = true;
  for (;;) {
    // Cleared on every pass, so that the test after the send speaks of this pass and not of an
    // earlier connection.
    if (m_answerState != nullptr) m_answerState->SetConnectionClosed(false);
    result = QXHttpSendRequestEx(&buffers);
    if (m_answerState != nullptr && m_answerState->IsConnectionClosed()) {
      TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::BeginSendRequest RESEND ON CONNECTION CLOSED", _DriverID.load());
      // Comparing the low 16 bits matches the bare code as well as its HRESULT: 0x80072F7D &
      // 0xFFFF is 0x2F7D, which is 12157.
      if (firstClosedPass && (result & 0xFFFF) == ERROR_INTERNET_SECURITY_CHANNEL_ERROR) {
        result = ERROR_INTERNET_FORCE_RETRY;
        TraceWarning(m_trace, "[%08u]\tVEKHttpWDriver::BeginSendRequest : RETRY KRYPTOAPI CONNECTION ONLY ONCE",
                     _DriverID.load());
      }
      // Used up by the first closed pass whatever its error was. If that pass failed for another
      // reason, a channel error on a second closed pass keeps its own code.
      firstClosedPass = false;
    }
    // A non-zero answer ends the loop; zero sends again with the same buffers.
    if (IsResendRequest(result) != 0) break;
  }
  if (result >= 0) {
    m_requestState |= kBitSent;
    return 0;
  }
  return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::BeginSendRequest (HttpSendRequestExA Error 0x%x)",
                            _DriverID, static_cast<DWORD>(result));
}

// Starts the send and, when it completes later, waits for it. A failure that comes without
// requestComplete being set is turned into ERROR_INTERNET_FORCE_RETRY, which BeginSendRequest
// passes to IsResendRequest. The context's mutex is held from the start of the send to the end of
// the wait.
long VEKHttpWDriver::QXHttpSendRequestEx(INTERNET_BUFFERSA* buffers) {
  AsyncInternetInfo* info = _InternetInfo;
  if (info == nullptr) return kDisconnected;
  // Cleared before the send, since both tests below read it to learn whether this send completed.
  info->requestComplete.store(false);
  info->mutex.Lock();
  info->state.store(kInternetStateSending);
  // Must precede the call: a completion may arrive before the call returns, and a later reset
  // would erase its signal and leave the wait to run into its time-out.
  info->requestCompleteEvent->Reset();
  long result = 0;
  // The context pointer goes along as the call's context value, which the layer hands back to its
  // status callback.
  if (!inet::HttpSendRequestExA(info->requestHandle, buffers, nullptr, 0, reinterpret_cast<DWORD_PTR>(info))) {
    DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      if (!info->requestComplete.load()) {
        TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::QXHttpSendRequestEx Wininet Sync Connection Retry", _DriverID.load());
        error = ERROR_INTERNET_FORCE_RETRY;
      }
      info->mutex.Unlock();
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::QXHttpSendRequestEx (HttpSendRequestExA Error 0x%x)",
                                _DriverID, error);
    }
    result = WaitForCompletion(info->requestCompleteEvent, m_connectTimeout);
    // A time-out is left as it is, because the send may still be going on. For other results a
    // missing completion mark means a forced retry, even when the wait itself gave 0.
    if (result != ERROR_INTERNET_TIMEOUT && !info->requestComplete.load()) {
      TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::QXHttpSendRequestEx Wininet Async Connection Retry", _DriverID.load());
      result = ERROR_INTERNET_FORCE_RETRY;
    }
  }
  info->mutex.Unlock();
  return result;
}

// Sends the bytes exactly as given. Chunk framing is up to the caller, as the closing chunk in
// CloseRequest shows.
long VEKHttpWDriver::QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) {
  static const char* const kWhere = "VEKHttpWDriver::QXHttpInternetWriteFile";
  written = 0;
  AsyncInternetInfo* info = _InternetInfo;
  if (info == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "(No _InternetInfo)", kDisconnected, false);
  // The layer's call takes a 32-bit count, so a larger block is refused here before the cast could
  // shorten it.
  if (size > 0xFFFFFFFFull) return ReturnHR(_DriverID, &m_trace, kWhere, "iLen", E_INVALIDARG, false);
  info->mutex.Lock();
  info->state.store(kInternetStateSending);
  info->requestCompleteEvent->Reset();
  m_written = 0;
  long result = 0;
  if (!inet::InternetWriteFile(info->requestHandle, data, static_cast<DWORD>(size), &m_written)) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      info->mutex.Unlock();
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWDriver::QXHttpInternetWriteFile (InternetWriteFile Data Error 0x%x)",
                                _DriverID, error);
    }
    result = WaitForCompletion(info->requestCompleteEvent, m_sendTimeout);
  }
  // Filled after a failed wait too, so the result has to be tested before this count is relied on.
  written = m_written;
  info->mutex.Unlock();
  TraceInfo(m_trace, "[%08u]\t%s (error=<0x%x>)", _DriverID.load(), kWhere, static_cast<unsigned>(result));
  return result;
}

// Tells the layer that the body is complete and waits for the end of the request. CloseRequest
// calls it before it reads the answer's headers.
long VEKHttpWDriver::QXHttpEndRequest() {
  static const char* const kWhere = "VEKHttpWDriver::QXHttpEndRequest";
  AsyncInternetInfo* info = _InternetInfo;
  if (info == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "_InternetInfo == NULL", E_FAIL, false);
  TraceInfo(m_trace, "[%08u]\t%s (Before HttpEndRequest)", _DriverID.load(), kWhere);
  info->mutex.Lock();
  info->state.store(kInternetStateEnding);
  info->requestCompleteEvent->Reset();
  long result = 0;
  if (!inet::HttpEndRequestW(info->requestHandle, nullptr, 0, 0)) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      info->mutex.Unlock();
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::QXHttpEndRequest (HttpEndRequest LastChunk Error 0x%x)",
                                _DriverID, error);
    }
    // Uses the context picked up at the start, so the recorded error is read from there even if
    // the driver's member has changed during the wait.
    result = WaitForCompletion(info, info->requestCompleteEvent, m_receiveTimeout);
  }
  info->mutex.Unlock();
  // Called after the unlock, so the callback does not run under the context's mutex. A wait that
  // failed gets here as well; a call that failed at once has already returned.
  if (m_performanceCallback != nullptr) m_performanceCallback->RequestSent(NowMs(), 0, 0);
  TraceInfo(m_trace, "[%08u]\t%s (After HttpEndRequest 0x%x)", _DriverID.load(), kWhere, static_cast<unsigned>(result));
  return result;
}

// Finishes the request in a fixed order: closing chunk, end of the send, answer headers,
// AfterSend, and then the threads that read the body if the status calls for it. A later step
// relies on the earlier ones, so the first failure goes through fail and ends the sequence.
long VEKHttpWDriver::CloseRequest() {
  static const char* const kWhere = "VEKHttpWDriver::CloseRequest";
  // A repeated call returns 0 even when the first one failed, until BeginSendRequest clears the
  // flag.
  if (m_requestClosed) return 0;
  m_requestClosed = true;
  // Clears m_requestState, so it must not run before the chunk test below has read kBitChunked.
  auto endState = [&] {
    if (!RequestUnderway()) InitHeaders();
    m_requestState = 0;
  };
  if (_InternetInfo == nullptr || _InternetInfo->connectionHandle == nullptr || _InternetInfo->requestHandle == nullptr) {
    endState();
    return ReturnHR(_DriverID, &m_trace, kWhere, "ERROR_INTERNET_DISCONNECTED", kDisconnected, false);
  }
  // The shared way out after a failed step. It starts the threads with the error unless reading is
  // direct or one of them is already running, then ends the request state.
  auto fail = [&](const char* what, long error, long threadError) {
    if (!m_directRead && !m_downloadThreadStarted && !m_callbackThreadStarted) StartThreads(false, threadError);
    endState();
    return ReturnHR(_DriverID, &m_trace, kWhere, what, error, false);
  };
  long result = 0;
  // Needed when the body went out chunked and its end has not been written yet; the flag keeps a
  // second end marker off the connection.
  if ((m_requestState & kBitChunked) != 0 && !m_lastChunkSent) {
    unsigned long written = 0;
    // A chunk of size zero ends a chunked body: "0", CRLF and an empty line, 5 bytes in all.
    result = QXHttpInternetWriteFile("0\r\n\r\n", 5, written);
    if (result != 0) return fail("QXHttpInternetWriteFile", result, 0);
    m_lastChunkSent = true;
  }
  result = QXHttpEndRequest();
  // Tested against 0 and not for a negative value, because the bare 12002 of a time-out is
  // positive.
  if (result != 0) return fail("QXHttpEndRequest", result, result);
  char* headers = nullptr;
  uint64_t length = 0;
  result = GetRawResponseHeaders(&headers, &length);
  if (result != 0) {
    // GetRawHeaders sets the pointer to null before it does anything else, so this is harmless
    // when no buffer was made.
    std::free(headers);
    return fail("GetRawResponseHeaders", result, result);
  }
  StoreAnswerHeaders(headers, static_cast<size_t>(length));
  std::free(headers);
  int status = 0;
  result = AfterSend(m_url.c_str(), m_verb.c_str(), &status, m_requestFlags, nullptr, nullptr, nullptr, nullptr);
  if (result < 0) return fail("AfterSend", result, result);
  endState();
  // With m_requestOpen set, 401, 407 and redirects count as error answers. Without it, 401 returns
  // at once, 407 is an error answer, and a 302 goes on to have its body read.
  const bool authentication = status == 401 || status == 407;
  bool errorAnswer;
  if (!m_requestOpen) {
    if (status == 401) return 0;
    errorAnswer = status == 407;
  } else {
    errorAnswer = authentication || IsHttpRedirect(status);
  }
  // A kept error body lets a 401 or 407 go on to the threads, but a redirect counted as an error
  // answer stops here regardless. So with m_requestOpen set, 407 with m_keepErrorBody 1 starts the
  // threads, while 302 does not.
  if (errorAnswer && (m_keepErrorBody == 0 || IsHttpRedirect(status))) return 0;
  if (!m_directRead && !m_downloadThreadStarted && !m_callbackThreadStarted) {
    DWORD buffered = 0;
    // Recorded before StartThreads, so that the started threads find the number of body bytes the
    // layer already holds.
    if (inet::InternetBodyInHand(_InternetInfo->requestHandle, &buffered)) m_bodyInHand = buffered;
    StartThreads(true, 0);
  }
  return 0;
}

// Asks for the size first and then for the text, both under the context's mutex so that they
// belong to the same request state. On success the caller owns the buffer and releases it with
// free.
long VEKHttpWDriver::GetRawHeaders(AsyncInternetInfo* context, DWORD level, char** out, uint64_t* length,
                                   QELSysTrace** trace, unsigned int requestId) {
  static const char* const kWhere = "VEKHttpWDriver::GetRawHeaders";
  if (out != nullptr) *out = nullptr;
  if (length != nullptr) *length = 0;
  if (context == nullptr || context->requestHandle == nullptr)
    return ReturnHR(requestId, trace, kWhere, "ERROR_INTERNET_DISCONNECTED", kDisconnected, false);
  if (out == nullptr || length == nullptr) return ReturnHR(requestId, trace, kWhere, "E_INVALIDARG", E_INVALIDARG, false);
  context->mutex.Lock();
  DWORD size = 0;
  if (inet::HttpQueryInfoA(context->requestHandle, level, nullptr, &size, nullptr) ||
      inet::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    const DWORD error = inet::GetLastError();
    context->mutex.Unlock();
    return ReturnGetLastError(trace, false, "[%08u]\tVEKHttpWDriver::GetRawHeaders (HttpQueryInfoA Error 0x%x)",
                              requestId, error);
  }
  // One byte more than the reported size, which leaves room for the final NUL. A reported 200
  // gives 201 bytes, and got starts at 201.
  char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (buffer == nullptr) {
    context->mutex.Unlock();
    return ReturnOUTOFMEMORY(requestId, trace, kWhere, "buffer", false);
  }
  DWORD got = size + 1;
  if (!inet::HttpQueryInfoA(context->requestHandle, level, buffer, &got, nullptr)) {
    // Saved before the unlock and the free, either of which could change the thread's last error.
    const DWORD error = inet::GetLastError();
    context->mutex.Unlock();
    std::free(buffer);
    return ReturnGetLastError(trace, false, "[%08u]\tVEKHttpWDriver::GetRawHeaders (HttpQueryInfoA (2) Error 0x%x)",
                              requestId, error);
  }
  context->mutex.Unlock();
  // After a successful query got is the text length without its NUL, so this index lies inside the
  // buffer.
  buffer[got] = '\0';
  // Credential and cookie values are masked by the trace writer.
  TraceInfo(trace != nullptr ? *trace : nullptr, "[%08u]\t%s (Len=%u Headers=<%s>)", requestId, kWhere,
            static_cast<unsigned>(got), buffer);
  *out = buffer;
  *length = got;
  return 0;
}

long VEKHttpWDriver::GetRawResponseHeaders(char** headers, uint64_t* length) {
  // The request's headers are read for the trace alone.
  if (m_trace != nullptr) {
    char* request = nullptr;
    uint64_t requestLength = 0;
    // The result matters just for freeing: a failure leaves request null and does not affect the
    // answer's headers read below.
    if (GetRawHeaders(_InternetInfo, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS, &request,
                      &requestLength, &m_trace, _DriverID) == 0)
      std::free(request);
  }
  return GetRawHeaders(_InternetInfo, HTTP_QUERY_RAW_HEADERS_CRLF, headers, length, &m_trace, _DriverID);
}

// Asks how many bytes can be read next, waiting when the layer answers later. It works on its own
// reference to the context throughout, so a context taken away by Cancel stays alive until this
// call is done with it.
long VEKHttpWDriver::QXInternetQueryDataAvailableNetwork(unsigned long& available) {
  static const char* const kWhere = "VEKHttpWDriver::QXInternetQueryDataAvailableNetwork";
  available = 0;
  // Runs on the download thread: a Cancel may take the context away meanwhile.
  AsyncInternetInfo* info = HoldInternetInfo();
  if (info == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "ERROR_INTERNET_DISCONNECTED", kDisconnected, false);
  info->mutex.Lock();
  // Checked under the mutex, because Cancel and a timed-out read set the handle to null while
  // holding it.
  if (info->requestHandle == nullptr) {
    info->mutex.Unlock();
    // Unlock comes before Release on every way out: the release may drop the last reference, and
    // the mutex goes with the context.
    info->Release();
    return ReturnHR(_DriverID, &m_trace, kWhere, "ERROR_INTERNET_DISCONNECTED", kDisconnected, false);
  }
  info->state.store(kInternetStateQuerying);
  info->requestCompleteEvent->Reset();
  m_available = 0;
  long result = 0;
  if (!inet::InternetQueryDataAvailable(info->requestHandle, &m_available, 0, reinterpret_cast<DWORD_PTR>(info))) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      info->mutex.Unlock();
      info->Release();
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWDriver::QXInternetQueryDataAvailableNetwork (NODATA <Ox%x>)", _DriverID,
                                error);
    }
    // Passes the held context. The driver's member may be null after a Cancel, and the other
    // overload would then report E_FAIL in place of the recorded error.
    result = WaitForCompletion(info, info->requestCompleteEvent, m_receiveTimeout);
  }
  available = m_available;
  info->mutex.Unlock();
  info->Release();
  return result;
}

// Reads up to size bytes to the place *offset marks in the caller's buffer and moves *offset on by
// what arrived. The caller must have room for size bytes from there on.
long VEKHttpWDriver::QXInternetReadFileNetwork(uint64_t* offset, char** body, unsigned long size, unsigned long& read) {
  static const char* const kWhere = "VEKHttpWDriver::QXInternetReadFileNetwork";
  read = 0;
  // Runs on the download thread: a Cancel may take the context away meanwhile.
  AsyncInternetInfo* info = body == nullptr || offset == nullptr || *body == nullptr ? nullptr : HoldInternetInfo();
  if (info == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "_InternetInfo == NULL || oBody == NULL || ioLenResponse == NULL",
                    E_FAIL, false);
  // Matters where unsigned long has 64 bits: a larger request is cut to what one call can take,
  // and read tells how much really came.
  const DWORD toRead = size > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<DWORD>(size);
  info->mutex.Lock();
  info->state.store(kInternetStateReading);
  info->requestCompleteEvent->Reset();
  m_read = 0;
  long result = 0;
  // With *offset at 4096 and 1000 bytes received, the data lies at 4096 to 5095, read becomes 1000
  // and *offset 5096.
  if (!inet::InternetReadFile(info->requestHandle, *body + *offset, toRead, &m_read)) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      info->mutex.Unlock();
      info->Release();
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::QXInternetReadFileNetwork (Error 0x%x)",
                                _DriverID, error);
    }
    result = WaitForCompletion(info, info->requestCompleteEvent, m_receiveTimeout);
  }
  // On this way out read stays 0 and *offset does not move. The handle is set to null, so a later
  // availability query on this context answers kDisconnected.
  if (result == ERROR_INTERNET_TIMEOUT) {
    // The read is still pending on the caller's buffer: closing the request cancels it before
    // the buffer can go away.
    CloseHandleRequest(info->requestHandle, info);
    info->requestHandle = nullptr;
    info->mutex.Unlock();
    info->Release();
    return result;
  }
  info->mutex.Unlock();
  info->Release();
  read = m_read;
  *offset += m_read;
  return result;
}

// Ignores its arguments and lets the layer's own dialog ask for credentials, as after a wrong
// password. A 0 result means that the request should be sent again.
long VEKHttpWDriver::Authenticate(const char*, int, char*, uint64_t) {
  if (_InternetInfo == nullptr) return E_FAIL;
  const DWORD answer = inet::InternetErrorDlg(m_parentWindow, _InternetInfo->requestHandle,
                                              ERROR_INTERNET_INCORRECT_PASSWORD, kDialogFlags, nullptr);
  // An answer of 0 from the dialog is not taken as success here, unlike in DisplayDlg.
  if (answer == ERROR_INTERNET_FORCE_RETRY) return 0;
  return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::Authenticate (InternetErrorDlg Error 0x%x)",
                            _DriverID, answer);
}

// Works without a context too: the dialog then gets a null request handle.
long VEKHttpWDriver::DisplayDlg(unsigned long error) {
  const DWORD answer = inet::InternetErrorDlg(m_parentWindow, _InternetInfo != nullptr ? _InternetInfo->requestHandle : nullptr,
                                              static_cast<DWORD>(error), kDialogFlags, nullptr);
  if (answer == 0 || answer == ERROR_INTERNET_FORCE_RETRY) return 0;
  return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpDriverBase::DisplayDlg (InternetErrorDlg Error 0x%x)",
                            _DriverID, answer);
}

// Stops the request from another thread: the context is detached first, its request handle closed
// next, and the driver's reference dropped last.
long VEKHttpWDriver::Cancel() {
  VEKHttpDriver::Cancel();
  // Taken away first: a download thread still reading holds its own reference, and one that
  // comes later finds no context.
  if (AsyncInternetInfo* info = SwapInternetInfo(nullptr)) {
    // Closed before the mutex is taken. A reading thread holds that mutex through its wait, and
    // closing the handle is what ends its pending call; locking first could block here for the
    // whole receive time-out.
    CloseHandleRequest(info->requestHandle, info);
    // Getting the mutex means that a reader holding it has finished its call, so the handle is not
    // set to null in the middle of one.
    info->mutex.Lock();
    info->requestHandle = nullptr;
    info->mutex.Unlock();
    // Drops the reference that the swap handed over. A download thread that holds its own keeps
    // the context alive until it releases it.
    info->Release();
  }
  ReleaseData();
  return 0;
}

// Closes the request handle alone; the context and its connection handle stay in place.
long VEKHttpWDriver::CloseConnection() {
  if (_InternetInfo == nullptr) return E_FAIL;
  // The connection stays cached for the next request.
  CloseHandleRequest(_InternetInfo->requestHandle);
  // With the handle null, BeginSendRequest and GetRawHeaders answer kDisconnected until another
  // request is opened.
  _InternetInfo->requestHandle = nullptr;
  return 0;
}
