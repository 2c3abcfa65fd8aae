// The driver base: opening a request, sending it whole or in chunks, the resend rule, the option
// table, the process-wide time-outs and the parent window of dialogs.
#include <veksys/httpdriver.h>
#include <veksys/httpworkers.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <veksys/dataqueue.h>
#include <veksys/httpcookies.h>
#include <veksys/httpstreamer.h>
#include <veksys/httptools.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "http/client/registry_values.h"
#include "http/drivers/http_driver_internal.h"
#include "http/workers/async_object_calls.h"
#include "http/drivers/http_request.h"
#include "trace/secret_mask.h"

using namespace vek::http;

namespace {

// Each time-out is atomic by itself, not as a group: a reader running beside QELSysTO can see a
// new connect value together with an old receive value.
std::atomic<unsigned int> g_connectTimeout{0}, g_sendTimeout{0}, g_receiveTimeout{0};
// The policy is read once per process, by the first driver constructed. call_once also orders that
// write before the later reads, which is why the flag below can be a plain bool.
std::once_flag g_policyOnce;
bool g_preventIgnoreCertErrors = false;

// Upper bound of body bytes per write, and so also the size of a chunk: 70000 bytes go out as
// 65515 and then 4485.
constexpr uint64_t kPieceSize = 65515;
// A failed send is sent again at most this often.
constexpr int kMaxResends = 2;

// The machine-wide value is asked first and wins whenever it can be read, even if it is 0; the
// user's value counts only when the machine has none. With neither present the answer is false.
bool ReadPreventIgnoreCertErrors() {
  DWORD value = 0;
  if (ReadDwordValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                     "PreventIgnoreCertErrors", &value) == 0)
    return value != 0;
  if (ReadDwordValue(HKEY_CURRENT_USER, "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                     "PreventIgnoreCertErrors", &value) == 0)
    return value != 0;
  return false;
}

// Removes each "/../" before the query with the segment in front of it; empty when one cannot be
// resolved, so that the URL is refused.
std::string NormalisedUrl(std::string url) {
  for (;;) {
    // Searched again in each round because the erase moves the query. A "/../" behind the '?' is
    // data of the query and stays as it is.
    const size_t query = url.find('?');
    const size_t dots = url.find("/../");
    if (dots == std::string::npos || (query != std::string::npos && dots > query)) return url;
    // Keeps dots - 1 below from wrapping round when the text starts with "/../". It also refuses a
    // short relative path such as "/a/../b", where dots is 2.
    if (dots < 3) return {};
    const size_t slash = url.rfind('/', dots - 1);
    const size_t scheme = url.find("://");
    if (slash == std::string::npos || (scheme != std::string::npos && slash < scheme + 3)) return {};
    url.erase(slash + 1, dots + 4 - (slash + 1));
  }
}

// Names serve the trace messages only. The user name and password ids have no entry and give an
// empty text, so callers can append the result without a check.
const char* OptionName(unsigned long id) {
  switch (id) {
    case VEKHTTP_OPTION_CONNECT_TIMEOUT: return "VEKHTTP_OPTION_CONNECT_TIMEOUT";
    case VEKHTTP_OPTION_SEND_TIMEOUT: return "VEKHTTP_OPTION_SEND_TIMEOUT";
    case VEKHTTP_OPTION_RECEIVE_TIMEOUT: return "VEKHTTP_OPTION_RECEIVE_TIMEOUT";
    case VEKHTTP_OPTION_SECURITY: return "VEKHTTP_OPTION_SECURITY";
    case VEKHTTP_OPTION_LAST_REDIRECT_URL: return "VEKHTTP_OPTION_LAST_REDIRECT_URL";
    case VEKHTTP_OPTION_SET_CALLBACK: return "VEKHTTP_OPTION_SET_CALLBACK";
    case VEKHTTP_OPTION_BODY_MODE: return "VEKHTTP_OPTION_BODY_MODE";
    case VEKHTTP_OPTION_SET_CALLBACK_AUTO_DELETE: return "VEKHTTP_OPTION_SET_CALLBACK_AUTO_DELETE";
    case VEKHTTP_OPTION_SET_PERFO_CALLBACK: return "VEKHTTP_OPTION_SET_PERFO_CALLBACK";
    case VEKHTTP_OPTION_DOWNLOAD_LIMITATION: return "VEKHTTP_OPTION_DOWNLOAD_LIMITATION";
    case VEKHTTP_OPTION_UPLOAD_LIMITATION: return "VEKHTTP_OPTION_UPLOAD_LIMITATION";
    case VEKHTTP_OPTION_REQUEST_ID: return "VEKHTTP_OPTION_REQUEST_ID";
    case VEKHTTP_OPTION_URL_ENCODE_MODE: return "VEKHTTP_OPTION_URL_ENCODE_MODE";
    case VEKHTTP_PARENT_WINDOW_HANDLER: return "VEKHTTP_PARENT_WINDOW_HANDLER";
    case VEKHTTP_KEEP_ERROR_BODY: return "VEKHTTP_KEEP_ERROR_BODY";
    default: return "";
  }
}

// The length an option's value must have: 4, 8, 0 for texts (any), -1 for an unknown id.
int OptionLength(unsigned long id) {
  // SetOptions compares the caller's length with this table before it copies 4 or 8 bytes out of
  // the value, so an entry here must agree with the copy made there. The pointer options count on
  // 8-byte pointers.
  switch (id) {
    case VEKHTTP_OPTION_CONNECT_TIMEOUT:
    case VEKHTTP_OPTION_SEND_TIMEOUT:
    case VEKHTTP_OPTION_RECEIVE_TIMEOUT:
    case VEKHTTP_OPTION_SECURITY:
    case VEKHTTP_OPTION_BODY_MODE:
    case VEKHTTP_OPTION_SET_CALLBACK_AUTO_DELETE:
    case VEKHTTP_OPTION_URL_ENCODE_MODE:
    case VEKHTTP_KEEP_ERROR_BODY: return 4;
    case VEKHTTP_OPTION_LAST_REDIRECT_URL:
    case VEKHTTP_OPTION_SET_CALLBACK:
    case VEKHTTP_OPTION_SET_PERFO_CALLBACK:
    case VEKHTTP_OPTION_DOWNLOAD_LIMITATION:
    case VEKHTTP_OPTION_UPLOAD_LIMITATION:
    case VEKHTTP_OPTION_REQUEST_ID:
    case VEKHTTP_PARENT_WINDOW_HANDLER: return 8;
    case VEKHTTP_OPTION_USERNAME:
    case VEKHTTP_OPTION_PASSWORD:
    case VEKHTTP_OPTION_PROXY_USERNAME:
    case VEKHTTP_OPTION_PROXY_PASSWORD: return 0;
    default: return -1;
  }
}

}  // namespace

namespace vek::http {
ProcessTimeouts GetProcessTimeouts() { return {g_connectTimeout.load(), g_sendTimeout.load(), g_receiveTimeout.load()}; }
}  // namespace vek::http

// Sets the values for the whole process; they are kept apart from the per-driver time-outs that
// SetOptions stores.
void QELSysTO(unsigned int connect, unsigned int send, unsigned int receive) {
  g_connectTimeout = connect;
  g_sendTimeout = send;
  g_receiveTimeout = receive;
}

// Built on first use and never deleted, so it can still be reached while other static objects are
// being destroyed. If the allocation fails the result is null, which the driver's constructor
// checks.
VEKHttpWindowHandler* VEKHttpWindowHandler::getInstance() {
  static VEKHttpWindowHandler* instance = new (std::nothrow) VEKHttpWindowHandler();
  return instance;
}

// No desktop window exists here: without a stored window the dialogs have no parent.
void* VEKHttpWindowHandler::getWindowHandler() const { return m_window; }

VEKHttpDriverBase::VEKHttpDriverBase() : VEKHttpDriverBase(nullptr, 1, 1) {}

// The first argument is not used. The policy and the parent window are copied into the driver
// here, so a window stored later does not reach drivers that already exist.
VEKHttpDriverBase::VEKHttpDriverBase(const char*, short major, short minor) {
  std::call_once(g_policyOnce, [] { g_preventIgnoreCertErrors = ReadPreventIgnoreCertErrors(); });
  m_preventIgnoreCertErrors = g_preventIgnoreCertErrors;
  if (VEKHttpWindowHandler* handler = VEKHttpWindowHandler::getInstance()) m_parentWindow = handler->getWindowHandler();
  m_httpMajor = major;
  m_httpMinor = minor;
  // A version with a major other than 1 and a minor of 2 or more falls back to 1.1: 2.2 becomes
  // 1.1, while 2.0 and 1.2 stay as given.
  if (major != 1 && minor >= 2) m_httpMajor = m_httpMinor = 1;
}

VEKHttpDriverBase::~VEKHttpDriverBase() {
  // The last release of a download queue frees the records left in it.
  if (m_downloadQueue != nullptr) static_cast<VEKHttpBodyQueue*>(m_downloadQueue)->Release();
  FreeAnswerHeaders();
}

// Pointers and lengths are reset together, so this may be called repeatedly: OpenRequest does so
// for each pass and the destructor once more.
void VEKHttpDriverBase::FreeAnswerHeaders() {
  std::free(m_headers);
  std::free(m_rawHeaders);
  std::free(m_requestText);
  m_headers = m_rawHeaders = m_requestText = nullptr;
  m_headersLength = m_rawHeadersLength = m_requestTextLength = 0;
}

// Keeps two copies of the answer's header block: the raw one with the names as received, the other
// with lower-case names for lookups. The block must not point into the old copies, because they
// are freed before it is read.
void VEKHttpDriverBase::StoreAnswerHeaders(const char* block, size_t length) {
  std::free(m_headers);
  std::free(m_rawHeaders);
  m_rawHeaders = CopyText(std::string_view(block, length));
  m_headers = CopyText(std::string_view(block, length));
  // If either copy fails, both lengths become 0, so no length describes a missing buffer. The copy
  // that did succeed stays owned here and is freed later.
  m_rawHeadersLength = m_headersLength = (m_headers != nullptr && m_rawHeaders != nullptr) ? length : 0;
  if (m_headers != nullptr) VEKHttpLowerHeaderNames(m_headers);
}

// Runs once for the first request and again for each followed pass; m_redirectCount and
// m_asyncInFlight tell the two apart. It resolves the URL, resets the state of the previous pass,
// creates the request and adds cookies. Nothing is sent yet: headers may be added until
// SendRequest.
long VEKHttpDriverBase::OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) {
  static const char* const kWhere = "VEKHttpDriverBase::OpenRequest";
  // Flags add up over the passes, and the sum is what AfterSend gets; the opening calls below get
  // only this pass's flags.
  m_requestFlags |= static_cast<int>(flags);
  // A followed redirect keeps the first pass's way of reading: without a download thread (none
  // could be had) it reads directly.
  if (verb != nullptr && std::strcmp(verb, "HEAD") == 0)
    m_directRead = 1;
  else if (m_downloadThread != nullptr || (m_redirectCount == 0 && !m_asyncInFlight))
    m_directRead = 0;
  m_url = NormalisedUrl(url != nullptr ? url : "");
  if (PreModificationOnUrl() < 0)
    return ReturnHR(_DriverID, &m_trace, kWhere, "PreModificationOnUrl", E_INVALIDARG, false);
  // Dropping a default port may join a new "/../": the path is resolved once more.
  if (m_url.find("/../") != std::string::npos) m_url = NormalisedUrl(m_url);
  // Covers a null or empty URL as well as one that NormalisedUrl refused, either before or after
  // the modification.
  if (m_url.empty()) return ReturnHR(_DriverID, &m_trace, kWhere, "PreModificationOnUrl", E_INVALIDARG, false);
  SetLastRedirectUrl(m_url.c_str());
  // Only a first pass takes threads and clears the redirect mark. A followed pass goes on with the
  // threads it already has.
  if (m_redirectCount == 0 && !m_asyncInFlight) {
    m_redirected = 0;
    GetThreads();
  }
  static const char* kAnyType[] = {"*/*", nullptr};
  const char** types = acceptTypes != nullptr ? acceptTypes : kAnyType;
  m_hasBody = false;
  // Clears the bits of the previous pass: 0x10 (sent) and 0x1 (chunked). This has to happen before
  // the headers of the URL and the cookies are added below, since AddDriverHeaders refuses them
  // while 0x10 is set.
  m_requestState = 0;
  m_lastChunkSent = false;
  m_contentLengthState = -2;
  m_contentLength = 0;
  m_bytesRead = 0;
  m_bodyDone = false;
  m_analysed = false;
  if (m_answerState != nullptr) {
    // The old answer state knows whether its connection is finished, so it is asked before its
    // release. The new request then does not start on a connection that has ended.
    if (m_answerState->IsConnectionClosed()) CloseConnection();
    m_answerState->Release();
  }
  m_answerState = new (std::nothrow) VEKHttpRequest();
  FreeAnswerHeaders();
  m_verb = verb != nullptr ? verb : "";
  // m_hasBody makes SendRequest leave the request open for SendRawData and choose chunks when no
  // length is known. PUT additionally drops the accept types, including those the caller passed.
  if (m_verb == "PUT") {
    m_hasBody = true;
    types = nullptr;
  } else if (m_verb == "POST" || m_verb == "PATCH") {
    m_hasBody = true;
  }
  // The value 4 marks https, 3 anything else. Sending and IsResendRequest use it to decide which
  // failures may be repeated.
  m_scheme = StartsWithNoCase(m_url, "https") ? 4 : 3;
  char* host = nullptr;
  char* path = nullptr;
  char* extra = nullptr;
  unsigned short port = 80;
  // host, path and extra are handed over as heap texts. They are freed below on success and on
  // failure, which is why the errors in between are carried in result and not returned at once.
  long result = AnalysePath(m_url.c_str(), &host, &port, &path, &extra);
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\t%s (Host to connect : %s \nPort to connect : %d)", _DriverID.load(), kWhere,
                  host != nullptr ? host : "None", port);
  if (result >= 0) {
    m_port = port;
    if (extra != nullptr && *extra != '\0') result = AddRequestHeaders(extra, VEKHTTP_ADDREQ_COALESCE_COMMA);
    if (result >= 0) result = RequestCreate(m_verb.c_str(), path, m_userAgentLine.c_str(), static_cast<int>(flags), types);
    if (result >= 0) result = QXHttpOpenRequest(m_verb.c_str(), path, types, flags);
    // Called for its trace entry only; the return value is dropped so that control still reaches
    // the frees.
    if (result < 0) ReturnHR(_DriverID, &m_trace, kWhere, "QXHttpOpenRequest | RequestCreate", result, false);
  }
  std::free(host);
  std::free(path);
  std::free(extra);
  if (result >= 0) {
    // Only these two driver types take cookies from the system's store. A failed lookup does not
    // fail the request, which then goes out without them.
    const char kind = GetType();
    if (kind == 'D' || kind == 's') {
      char* cookies = nullptr;
      if (VEKSysGetCookie(m_url.c_str(), nullptr, &cookies, VEKSYS_COOKIE_HEADER) == 0 && cookies != nullptr)
        AddRequestHeaders(cookies, VEKHTTP_ADDREQ_COALESCE_COMMA);
      std::free(cookies);
    }
  }
  if (result < 0) StartThreads(false, 0);
  return result;
}

long VEKHttpDriverBase::AddRequestHeaders(const char* headers, unsigned long modifiers) {
  return AddDriverHeaders(headers, modifiers, false);
}

// Shared way in for header lines. Null counts as nothing to add and succeeds; after the send has
// begun the lines are refused, as they could no longer reach the server.
long VEKHttpDriverBase::AddDriverHeaders(const char* lines, unsigned long modifiers, bool asText) {
  if (lines == nullptr) return 0;
  if (m_requestState & 0x10)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriverBase::AddRequestHeaders", "sent", E_INVALIDARG, false);
  if (asText) return MergeHeaderLines(lines, modifiers);
  return NewAddHeaders(VEKUnicodeString(lines), modifiers);
}

// Sends a body held in memory. For a verb with a body and a flag other than 1 it returns with the
// request still open: the caller adds data with SendRawData and ends with an empty call, which
// reads the answer. Otherwise the answer's status is read here.
long VEKHttpDriverBase::SendRequest(const char* data, uint64_t size, int flag) {
  static const char* const kWhere = "VEKHttpDriverBase::SendRequest";
  m_resends = 0;
  for (;;) {
    // The last argument asks for chunks: with a body, flag 0 and no Content-Length header, the end
    // of the body can be told to the server only by chunking.
    long result = (m_hasBody && flag == 0 && !HasHeader("Content-Length")) ? BeginSendRequest(1, size, 1)
                                                                           : BeginSendRequest(flag, size, 0);
    if (result < 0) {
      StartThreads(false, 0);
      return ReturnHR(_DriverID, &m_trace, kWhere, "BeginSendRequest", result, false);
    }
    m_requestState |= 0x10;
    m_requestClosed = false;
    const bool sent = data != nullptr && size != 0;
    if (sent) {
      result = SendRawData(data, size);
      // Without https a failed write ends the call at once. With https it goes on to
      // IsResendRequest, because the cause may be one a dialog can settle.
      if (result < 0 && m_scheme != 4) {
        StartThreads(false, 0);
        return ReturnHR(_DriverID, &m_trace, kWhere, "SendRawData", result, false);
      }
    }
    if (result >= 0) {
      // More data may follow, so neither the request is closed nor an answer awaited.
      if (m_hasBody && flag != 1) return 0;
      result = CloseRequest();
      if (result >= 0) {
        m_requestClosed = true;
        int status = 0;
        result = AfterSend(m_url.c_str(), m_verb.c_str(), &status, m_requestFlags, nullptr, nullptr, nullptr, nullptr);
        // An answer that is followed (a redirect, an authentication retry) is not read: the
        // download thread is the final answer's.
        if (!IsHttpRedirect(status) && status != 401 && status != 407) {
          if (result < 0) {
            // A body verb that sent no data starts no thread for its answer. In the other cases a
            // callback object selects StartThreads, and a driver without one uses StartDLThread.
            if (sent) StartThreads(false, 0);
          } else if (!(m_hasBody && !sent)) {
            result = m_callbackObject != nullptr ? StartThreads(true, result) : StartDLThread(true, result);
          }
        }
      }
    }
    if (result >= 0) return result;
    long error = result;
    const long verdict = IsResendRequest(error);
    if (verdict != 0) return verdict;
    // The next pass gets a fresh answer, so the analysis of the failed one must not count for it.
    m_analysed = false;
  }
}

// Sends a body that the streamer produces piece by piece. Unlike the memory version it always
// completes the request, and it rewinds the streamer before the body has to go out again.
long VEKHttpDriverBase::SendRequest(VEKSysHttpStreamer* streamer) {
  static const char* const kWhere = "VEKHttpDriverBase::SendRequest";
  if (streamer == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "iStreamer", E_INVALIDARG, false);
  streamer->SetDriver(this);
  m_resends = 0;
  for (;;) {
    uint64_t total = 0;
    long result = streamer->GetSize(&total);
    if (result < 0) {
      StartThreads(false, 0);
      return ReturnHR(_DriverID, &m_trace, kWhere, "Stream", result, false);
    }
    // S_FALSE is a success code that means the size is not known: the body is then chunked and
    // announced with size 0. Any other success uses the total as its length.
    const int chunked = result == S_FALSE ? 1 : 0;
    result = BeginSendRequest(1, chunked ? 0 : total, chunked);
    if (result < 0) {
      StartThreads(false, 0);
      return ReturnHR(_DriverID, &m_trace, kWhere, "BeginSendRequest", result, false);
    }
    m_requestState |= 0x10;
    m_requestClosed = false;
    for (;;) {
      // Set anew for each call, so a Stream that leaves the state untouched simply gets called
      // again.
      int state = VEKSysHttpStreamer::kMore;
      const long streamed = streamer->Stream(&state);
      if (streamed < 0 || state == VEKSysHttpStreamer::kFailed) {
        // The body broke off in the middle, so the connection cannot carry another request and is
        // closed. A resulting E_FAIL is final in IsResendRequest, while an Internet code may still
        // lead to a resend.
        CloseConnection();
        result = streamed < 0 ? streamed : E_FAIL;
        ReturnHR(_DriverID, &m_trace, kWhere, "Stream", result, false);
        break;
      }
      if (state == VEKSysHttpStreamer::kDone) break;
    }
    int status = 0;
    // Ends a chunked body with the empty chunk, unless SendRawData has already written it. A
    // second one would be read as the start of the next request.
    if (result >= 0 && (m_requestState & 0x1) && !m_lastChunkSent) {
      unsigned long written = 0;
      result = QXHttpInternetWriteFile("0\r\n\r\n", 5, written);
      if (result >= 0) m_lastChunkSent = true;
    }
    if (result >= 0) result = CloseRequest();
    if (result >= 0) {
      m_requestClosed = true;
      result = AfterSend(m_url.c_str(), m_verb.c_str(), &status, m_requestFlags, nullptr, nullptr, nullptr, nullptr);
      // A redirect sends the body again, from its first byte.
      if (IsHttpRedirect(status) || status == 401 || status == 407) {
        streamer->Rewind();
      } else if (result >= 0) {
        result = StartDLThread(true, result);
      }
    }
    if (result >= 0) return result;
    long error = result;
    const long verdict = IsResendRequest(error);
    if (verdict != 0) {
      StartThreads(false, 0);
      return verdict;
    }
    streamer->Rewind();
    m_analysed = false;
    // Without this reset a repeated chunked body would go out with no closing chunk, and the
    // server would wait for more.
    m_lastChunkSent = false;
  }
}

// Takes the body from the callback object, either as one whole or in pieces. Each record's buffer
// belongs to this function once fetched and is freed on every path, also when fetching fails.
long VEKHttpDriverBase::SendRequestAsync(int flag) {
  static const char* const kWhere = "VEKHttpDriverBase::SendRequestAsync";
  void* object = m_callbackObject;
  if (object == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "no callback object", E_FAIL, false);
  if (!AsyncObjectSendsPieces(object)) {
    VEKHttpBodyRecord whole{};
    long result = AsyncObjectNextPiece(object, &whole);
    if (result < 0) {
      std::free(whole.data);
      return ReturnHR(_DriverID, &m_trace, kWhere, "GetNextPiece", result, false);
    }
    result = SendRequest(whole.data, whole.data != nullptr ? whole.length : 0, flag);
    std::free(whole.data);
    return result;
  }
  // Opens the request without data, so that a body verb stays open for the pieces that follow.
  long result = SendRequest(nullptr, 0, 0);
  if (result < 0) return result;
  for (;;) {
    VEKHttpBodyRecord piece{};
    result = AsyncObjectNextPiece(object, &piece);
    if (result < 0) {
      std::free(piece.data);
      StartThreads(false, 0);
      return ReturnHR(_DriverID, &m_trace, kWhere, "GetNextPiece", result, false);
    }
    // A record without a buffer counts as length 0 whatever length it states, and so ends the body
    // too.
    const uint64_t length = piece.data != nullptr ? piece.length : 0;
    result = SendRawData(piece.data, length);
    std::free(piece.data);
    // The piece of length 0 ends the body (its SendRawData closes the request).
    if (length == 0 || result < 0) return result;
  }
}

// With data it writes to the open request; with null or size 0 it ends the body, closes the
// request and evaluates the answer. Failed writes are returned without a resend, since earlier
// pieces are not kept here.
long VEKHttpDriverBase::SendRawData(const char* data, uint64_t size) {
  static const char* const kWhere = "VEKHttpDriverBase::SendRawData";
  const bool chunked = (m_requestState & 0x1) != 0;
  if (data != nullptr && size != 0) {
    std::string block;
    for (uint64_t at = 0; at < size; at += kPieceSize) {
      const uint64_t piece = size - at < kPieceSize ? size - at : kPieceSize;
      const char* bytes = data + at;
      uint64_t count = piece;
      if (chunked) {
        // Large enough for any 64-bit size: 16 hex digits, CR, LF and the closing zero take 19
        // bytes. A full piece of 65515 bytes gets the line "ffeb".
        char line[24];
        const int n = std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(piece));
        block.assign(line, static_cast<size_t>(n));
        block.append(bytes, piece).append("\r\n");
        bytes = block.data();
        count = block.size();
      }
      if (m_performanceCallback != nullptr) m_performanceCallback->WriteStarted(NowMs());
      unsigned long written = 0;
      const long result = QXHttpInternetWriteFile(bytes, count, written);
      // Reported before the result is checked, so each start has its end even when the write
      // fails.
      if (m_performanceCallback != nullptr) m_performanceCallback->WriteEnded(NowMs());
      if (result < 0) return result;
    }
    return 0;
  }
  if (chunked) {
    unsigned long written = 0;
    const long result = QXHttpInternetWriteFile("0\r\n\r\n", 5, written);
    if (result < 0) return result;
    m_lastChunkSent = true;
  }
  long result = CloseRequest();
  if (result < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "CloseRequest", result, false);
  m_requestClosed = true;
  int status = 0;
  result = AfterSend(m_url.c_str(), m_verb.c_str(), &status, m_requestFlags, nullptr, nullptr, nullptr, nullptr);
  if (result < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "CloseRequest", result, false);
  if (!IsHttpRedirect(status) && status != 401 && status != 407)
    result = m_callbackObject != nullptr ? StartThreads(true, 0) : StartDLThread(true, 0);
  // Without a callback object a failed status is the result itself, as a negative number: 404
  // returns -404. It takes precedence over the outcome of starting the thread.
  if (m_callbackObject == nullptr && vek::http::IsFailedAnswer(status, GetType())) return -status;
  return result < 0 ? result : 0;
}

// Decides what follows a failed pass: 0 means send again, anything else is the caller's final
// result. Success as input gives 1, so it cannot be mistaken for a request to repeat.
long VEKHttpDriverBase::IsResendRequest(long& error) {
  if (error == 0) return 1;
  // Only Internet codes are mapped; the library's own failures (E_FAIL, E_OUTOFMEMORY, -7) stay.
  if (error < 0 && (static_cast<uint32_t>(error) & 0xFFFF0000u) != 0x80070000u) return error;
  // The low 16 bits hold the Internet code: 0x80072EFD gives 12029. A bare positive code passes
  // too and gets the same prefix.
  const long code = error & 0xFFFF;
  // The cast through int32_t keeps the value negative where long has 64 bits; otherwise the
  // callers' tests for result < 0 would miss it.
  const long mapped = static_cast<long>(static_cast<int32_t>(0x80070000u | static_cast<uint32_t>(code)));
  // Every pass that would repeat the send counts; past the bound the error is the result.
  auto again = [&]() -> long {
    // With code 12032 on every pass, m_resends goes 0, 1, 2 and the third failure returns
    // 0x80072F00: three sends in all.
    if (m_resends >= kMaxResends) {
      error = mapped;
      return mapped;
    }
    ++m_resends;
    return 0;
  };
  auto dialog = [&]() -> long {
    // An answer of 0 means try again, still within the bound. Any other answer replaces the
    // original error.
    const long answer = DisplayDlg(static_cast<unsigned long>(code));
    if (answer == 0) return again();
    error = answer;
    return answer;
  };
  if (code == 12032) return again();
  if (m_scheme != 4) {
    if (code == 12166 || code == 12167 || code == 12168) return dialog();
  } else {
    switch (code) {
      case 12014: case 12039: case 12041: case 12042: case 12044: case 12052: return dialog();
      case 12037: case 12038: case 12045: case 12055: case 12057: case 12170:
        // The policy forbids overriding these errors, so no dialog is shown and a fixed error is
        // returned. The codes in the case above still reach the dialog.
        if (m_preventIgnoreCertErrors) {
          error = static_cast<long>(static_cast<int32_t>(0x800720DDu));
          return error;
        }
        return dialog();
      default: break;
    }
  }
  error = mapped;
  return mapped;
}

// The base only traces, and its 0 lets OpenRequest go on to QXHttpOpenRequest. The path is masked
// because it can carry secrets in its query.
long VEKHttpDriverBase::RequestCreate(const char* verb, const char* path, const char*, int flags, const char**) {
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpDriverBase::RequestCreate (verb=<%s> path=<%s> flags=<%x>)", _DriverID.load(),
                  verb != nullptr ? verb : "", path != nullptr ? vek::trace::MaskMessage(path).c_str() : "", flags);
  return 0;
}

// Shows nothing and answers 0, which IsResendRequest takes as consent to send again.
long VEKHttpDriverBase::DisplayDlg(unsigned long error) {
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpDriverBase::DisplayDlg (error=<%lu>)", _DriverID.load(), error);
  return 0;
}

// Checks the id first, then the value, then the length, so the copies below can rely on them. The
// last redirect URL can only be read.
long VEKHttpDriverBase::SetOptions(unsigned long id, const void* value, uint64_t length) {
  static const char* const kWhere = "VEKHttpDriverBase::SetOptions";
  const int wanted = OptionLength(id);
  if (wanted < 0 || id == VEKHTTP_OPTION_LAST_REDIRECT_URL)
    return ReturnHR(_DriverID, &m_trace, kWhere, "(E_INVALIDARG 2)", E_INVALIDARG, false);
  // A null value is accepted for the callback only, where it means no object; the length must
  // still be 8.
  if ((value == nullptr && id != VEKHTTP_OPTION_SET_CALLBACK) || length == 0) {
    if (m_trace != nullptr) m_trace->Warning("[%08u]\t%s (E_INVALIDARG value for %s)", _DriverID.load(), kWhere, OptionName(id));
    return E_INVALIDARG;
  }
  if (wanted != 0 && length != static_cast<uint64_t>(wanted)) {
    const std::string what = std::string("(E_INVALIDARG iLen for ") + OptionName(id);
    return ReturnHR(_DriverID, &m_trace, kWhere, what.c_str(), E_INVALIDARG, false);
  }
  // Copied by memcpy because the caller's buffer need not be aligned for the type.
  auto u32 = [&] { uint32_t v; std::memcpy(&v, value, 4); return v; };
  auto u64 = [&] { uint64_t v; std::memcpy(&v, value, 8); return v; };
  switch (id) {
    case VEKHTTP_OPTION_CONNECT_TIMEOUT: m_connectTimeout = u32(); break;
    case VEKHTTP_OPTION_SEND_TIMEOUT: m_sendTimeout = u32(); break;
    case VEKHTTP_OPTION_RECEIVE_TIMEOUT: m_receiveTimeout = u32(); break;
    // The text ends at its first zero byte or at length, whichever comes first: "abc" passed with
    // length 4 stores three characters, and an unterminated buffer is not overrun.
    case VEKHTTP_OPTION_USERNAME: m_userName.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), length)); break;
    case VEKHTTP_OPTION_PASSWORD: m_password.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), length)); break;
    case VEKHTTP_OPTION_PROXY_USERNAME: m_proxyUserName.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), length)); break;
    case VEKHTTP_OPTION_PROXY_PASSWORD: m_proxyPassword.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), length)); break;
    // Flags are only added; passing 0 does not clear those set earlier.
    case VEKHTTP_OPTION_SECURITY: m_securityFlags |= u32(); break;
    case VEKHTTP_OPTION_SET_CALLBACK: {
      // The value is the object itself.
      void* object = const_cast<void*>(value);
      // The new reference is taken before the old one is released, so setting the same object
      // again cannot destroy it in between.
      AsyncObjectAddRef(object);
      AsyncObjectRelease(m_callbackObject);
      m_callbackObject = object;
      break;
    }
    case VEKHTTP_OPTION_BODY_MODE: m_bodyMode = static_cast<int>(u32()); break;
    case VEKHTTP_OPTION_SET_CALLBACK_AUTO_DELETE: m_callbackAutoDelete = static_cast<int>(u32()); break;
    case VEKHTTP_OPTION_SET_PERFO_CALLBACK: {
      // Here the value points to eight bytes that hold the pointer, unlike the callback above.
      // Eight zero bytes remove the current callback.
      auto* callback = reinterpret_cast<QELSysHTTPPerfInfoCB*>(u64());
      if (callback != nullptr) callback->AddRef();
      if (m_performanceCallback != nullptr) m_performanceCallback->Release();
      m_performanceCallback = callback;
      break;
    }
    case VEKHTTP_OPTION_DOWNLOAD_LIMITATION: m_downloadLimit = u64(); break;
    case VEKHTTP_OPTION_UPLOAD_LIMITATION: m_uploadLimit = u64(); break;
    // Only the low 32 bits of the id are kept.
    case VEKHTTP_OPTION_REQUEST_ID: _DriverID = static_cast<uint32_t>(u64()); break;
    case VEKHTTP_OPTION_URL_ENCODE_MODE: m_urlEncodeMode = u32(); break;
    case VEKHTTP_PARENT_WINDOW_HANDLER: m_parentWindow = reinterpret_cast<void*>(u64()); break;
    case VEKHTTP_KEEP_ERROR_BODY: m_keepErrorBody = static_cast<int>(u32()); break;
    default: break;
  }
  return 0;
}

// A null value asks for the size, which comes back in length. Otherwise length must match exactly;
// a larger buffer is refused as well. Security flags, limits, credentials and callbacks cannot be
// read back.
long VEKHttpDriverBase::GetOptions(unsigned long id, void* value, uint64_t* length) {
  static const char* const kWhere = "VEKHttpDriverBase::GetOptions";
  if (length == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "(E_INVALIDARG ioLen)", E_INVALIDARG, false);
  uint64_t needed = 4;
  switch (id) {
    case VEKHTTP_OPTION_CONNECT_TIMEOUT: case VEKHTTP_OPTION_SEND_TIMEOUT: case VEKHTTP_OPTION_RECEIVE_TIMEOUT:
    case VEKHTTP_OPTION_BODY_MODE: case VEKHTTP_OPTION_URL_ENCODE_MODE: case VEKHTTP_KEEP_ERROR_BODY: break;
    case VEKHTTP_OPTION_LAST_REDIRECT_URL: case VEKHTTP_PARENT_WINDOW_HANDLER: needed = 8; break;
    default: return ReturnHR(_DriverID, &m_trace, kWhere, "(E_INVALIDARG id)", E_INVALIDARG, false);
  }
  if (value == nullptr) {
    *length = needed;
    return 0;
  }
  if (*length != needed) {
    const std::string what = std::string("(E_INVALIDARG iLen for ") + OptionName(id);
    return ReturnHR(_DriverID, &m_trace, kWhere, what.c_str(), E_INVALIDARG, false);
  }
  uint32_t word = 0;
  switch (id) {
    case VEKHTTP_OPTION_CONNECT_TIMEOUT: word = m_connectTimeout; break;
    case VEKHTTP_OPTION_SEND_TIMEOUT: word = m_sendTimeout; break;
    case VEKHTTP_OPTION_RECEIVE_TIMEOUT: word = m_receiveTimeout; break;
    case VEKHTTP_OPTION_BODY_MODE: word = static_cast<uint32_t>(m_bodyMode); break;
    case VEKHTTP_OPTION_URL_ENCODE_MODE: word = m_urlEncodeMode; break;
    case VEKHTTP_KEEP_ERROR_BODY: word = static_cast<uint32_t>(m_keepErrorBody); break;
    // The value must point to a constructed VEKUnicodeString, as it is assigned to; eight raw
    // bytes will not do.
    case VEKHTTP_OPTION_LAST_REDIRECT_URL:
      *static_cast<VEKUnicodeString*>(value) = VEKUnicodeString(m_lastRedirectUrl.c_str());
      return 0;
    case VEKHTTP_PARENT_WINDOW_HANDLER: std::memcpy(value, &m_parentWindow, 8); return 0;
    default: break;
  }
  std::memcpy(value, &word, 4);
  return 0;
}
