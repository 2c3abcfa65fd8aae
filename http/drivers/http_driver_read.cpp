// The receiving side of the driver base: header queries answered from the stored header block,
// body reading from the network or the download queue, whole and piecewise downloads, and the
// control of the worker threads a request takes.
#include <veksys/httpdriver.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <veksys/dataqueue.h>
#include <veksys/httptools.h>
#include <veksys/httpworkers.h>
#include <veksys/threads.h>
#include <veksys/trace.h>

#include "http/client/http_trace.h"
#include "http/drivers/http_driver_internal.h"
#include "http/drivers/http_request.h"
#include "platform/wait/handles.h"
#include "trace/secret_mask.h"

using vek::http::TraceInfo;

using namespace vek::http;

namespace {

// Each name is lower case and ends in colon and space, so the length of the match is also the
// offset of the value. FindLineStart compares exact bytes, so the stored block must carry its
// header names in lower case too. A null result makes GetResponseHeaders fail with 0x80072F78.
const char* LevelName(unsigned long level) {
  switch (level) {
    case 1: return "content-type: ";
    case 5: return "content-length: ";
    case 9: return "date: ";
    case 11: return "last-modified: ";
    case 23: return "connection: ";
    case 33: return "location: ";
    case 37: return "server: ";
    case 40: return "www-authenticate: ";
    case 41: return "proxy-authenticate: ";
    case 42: return "accept-ranges: ";
    case 43: return "set-cookie: ";
    case 47: return "content-disposition: ";
    case 54: return "etag: ";
    case 63: return "transfer-encoding: ";
    default: return nullptr;
  }
}

// This bit lies outside the 0x0FFFFFFF mask that isolates the query: level 0x20000005 means query
// 5 with the answer as a number.
constexpr unsigned long kQueryNumber = 0x20000000;
constexpr unsigned long kDownloadBlock = 32768;  // the download thread's block, in a 32,769-byte buffer
// The cast through int32_t keeps the value negative where long has 64 bits, which the "result < 0"
// tests of the callers depend on.
constexpr long kMoreThanAnnounced = static_cast<long>(static_cast<int32_t>(0x80080011u));

}  // namespace

// On success *out is a new block for the caller. Once the arguments are accepted, *out is null and
// *length 0 until an answer is ready, so failures leave them empty. A look-up is not a pure read:
// asking for content-length or transfer-encoding can set the length state that Download and
// DownloadEx act on later.
long VEKHttpDriverBase::GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                                           const char* name) {
  static const char* const kWhere = "VEKHttpDriverBase::GetResponseHeaders";
  if (m_headers == nullptr || out == nullptr || length == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "ResponseHeader...", E_INVALIDARG, false);
  *out = nullptr;
  *length = 0;
  const unsigned long query = level & 0x0FFFFFFF;
  const bool number = (level & kQueryNumber) != 0;
  auto give = [&](std::string_view text) -> long {
    *out = CopyText(text);
    if (*out == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "line", false);
    *length = text.size();
    return 0;
  };
  // The number is handed out as four raw bytes in host order, not as text, so the caller must read
  // *out as a 32-bit value.
  auto giveNumber = [&](uint32_t value) -> long {
    *out = static_cast<char*>(std::malloc(4));
    if (*out == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "line", false);
    std::memcpy(*out, &value, 4);
    *length = 4;
    return 0;
  };
  const std::string_view block(m_headers, m_headersLength);
  if (query == 22) return give(block);
  if (query == 128) return give(std::string_view(m_rawHeaders != nullptr ? m_rawHeaders : "", m_rawHeadersLength));
  int status = 0;
  // For "HTTP/1.1 404 Not Found" the first space is at offset 8 and the three characters after it
  // give 404. A block that does not start with "HTTP/1." leaves status at 0, which fails query 19
  // and gives an empty text for query 20.
  if (query == 19 || query == 20) {
    const size_t space = block.find(' ');
    if (block.compare(0, 7, "HTTP/1.") == 0 && space != std::string_view::npos) {
      char digits[4] = {};
      if (std::sscanf(m_headers + space + 1, "%3s", digits) == 1) status = std::atoi(digits);
    }
  }
  if (query == 20) return give(status == 200 ? "OK" : status == 201 ? "Created" : "");
  if (query == 19) {
    if (status <= 0) return ReturnHR(_DriverID, &m_trace, kWhere, "VEKHTTP_QUERY_STATUS_CODE", 0x80072F78, false);
    if (number) return giveNumber(static_cast<uint32_t>(status));
    return give(std::to_string(status));
  }
  std::string named;
  std::string_view wanted;
  // A free name gets the table's form: "ETag" becomes "etag: ". A name that already holds a colon
  // is only lower-cased, so with "ETag:" the returned value begins with the space after the colon.
  if (query == 65535) {
    if (name == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "default", 0x80072F78, false);
    named = name;
    if (named.find(':') == std::string::npos) named.append(": ");
    for (char& c : named) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    wanted = named;
  } else if (const char* header = LevelName(query)) {
    wanted = header;
  } else {
    return ReturnHR(_DriverID, &m_trace, kWhere, "default", 0x80072F78, false);
  }
  // Names count at a line's start only, so a value that mentions a header name is no header.
  const size_t occurrence = index != nullptr ? static_cast<size_t>(*index) : 0;
  const char* line = FindLineStart(m_headers + 0, m_headersLength, wanted, occurrence);
  // An absent header returns its code without a trace and leaves *index as it was, which is how a
  // loop over repeated headers ends.
  if (line == nullptr) return static_cast<long>(static_cast<int32_t>(0x80072F76u));
  const char* value = line + wanted.size();
  const char* end = value;
  const char* limit = m_headers + m_headersLength;
  while (end < limit && *end != '\r' && *end != '\n') ++end;
  // The value must be closed by CR or LF inside the block; a last line cut off before its line end
  // is refused, and *index does not move.
  if (end >= limit) return ReturnHR(_DriverID, &m_trace, kWhere, "CRLF", 0x80072F78, false);
  // Stepping the index lets the caller repeat the call with the same variable, for instance to
  // fetch one set-cookie line after the other.
  if (index != nullptr) ++*index;
  const std::string_view text(value, static_cast<size_t>(end - value));
  if (query == 5) {
    unsigned long long announced = 0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] == ' ') ++digits;
    const size_t first = digits;
    // At most 19 digits are taken, because 9,999,999,999,999,999,999 still fits an unsigned 64-bit
    // value while 20 digits may overflow it.
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits - first < 19; ++digits)
      announced = announced * 10 + static_cast<unsigned>(text[digits] - '0');
    // Only a numeric query records the length; the text form changes no state. State -2 becomes
    // -4, which Download and DownloadEx read as "length known". m_contentLength keeps all 64 bits
    // while the caller gets the low 32: 5,000,000,000 is returned as 705,032,704.
    if (digits > first && number) {
      m_contentLength = announced;
      if (m_contentLengthState == -2) m_contentLengthState = -4;
      return giveNumber(static_cast<uint32_t>(announced));
    }
  }
  // State -1 marks a chunked body. Both this step and the content-length one start from -2 only,
  // so whichever header is queried first decides the state.
  if (query == 63 && text.find("chunked") != std::string_view::npos && m_contentLengthState == -2)
    m_contentLengthState = -1;
  return give(text);
}

// Works on the caller's buffer, without a copy. The trace is written before the names are lowered,
// so it shows them as they stood on entry.
long VEKHttpDriverBase::GetRawResponseHeaders(char** headers, uint64_t* length) {
  if (headers == nullptr || length == nullptr || *headers == nullptr) return -1;
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpDriverBase::GetRawResponseHeaders (%s)", _DriverID.load(),
                  vek::trace::MaskMessage(std::string_view(*headers, *length)).c_str());
  VEKHttpLowerHeaderNames(*headers);
  return 0;
}

// This call and QXInternetReadFile form a pair and must take the same route: on the queue route
// the query leaves the piece in m_pendingPiece and the read picks it up there.
long VEKHttpDriverBase::QXInternetQueryDataAvailable(unsigned long& available) {
  return m_directRead ? QXInternetQueryDataAvailableNetwork(available) : QXInternetQueryDataAvailableDLThread(available);
}

long VEKHttpDriverBase::QXInternetReadFile(uint64_t* length, char** buffer, unsigned long toRead,
                                           unsigned long& read) {
  return m_directRead ? QXInternetReadFileNetwork(length, buffer, toRead, read)
                      : QXInternetReadFileDLThread(length, buffer, toRead, read);
}

long VEKHttpDriverBase::QXInternetQueryDataAvailableDLThread(unsigned long& available) {
  available = 0;
  if (m_downloadQueue == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriverBase::QXInternetQueryDataAvailableDLThread",
                    "(ERROR_INTERNET_DISCONNECTED)", 0x80072F83, false);
  void* element = nullptr;
  if (m_downloadQueue->PopLast(&element, -1) != 1 || element == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriverBase::QXInternetQueryDataAvailableDLThread",
                    "Queue is nullptr", -4, false);
  // The popped record and its data now belong to this method. The record is freed at once; the
  // data is either freed on a negative status or moved to m_pendingPiece.
  auto* record = static_cast<VEKHttpBodyRecord*>(element);
  const int32_t status = record->status;
  char* data = record->data;
  const uint32_t pieceLength = record->length;
  std::free(record);
  if (status < 0) {
    std::free(data);
    return status;
  }
  // A length without data is a broken record; accepting it would make the later memcpy read from
  // null.
  if (pieceLength != 0 && data == nullptr) return E_FAIL;
  // A piece that was announced but never read is dropped here, so each query must be followed by
  // its read before the next one.
  std::free(m_pendingPiece);
  m_pendingPiece = data;
  m_pendingLength = pieceLength;
  // An empty record yields 0 available bytes, which GetBody takes as the end of the body.
  available = pieceLength;
  return 0;
}

// Appends the whole pending piece and does not look at the requested size. The caller must have
// made room for *length plus the announced bytes, as GetBody does before it calls. After a query
// that announced 0 there may be no piece, and the call then fails.
long VEKHttpDriverBase::QXInternetReadFileDLThread(uint64_t* length, char** buffer, unsigned long,
                                                   unsigned long& read) {
  read = 0;
  if (m_pendingPiece == nullptr || length == nullptr || buffer == nullptr || *buffer == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriverBase::QXInternetReadFileDLThread",
                    "(ERROR_INTERNET_DISCONNECTED)", 0x80072F83, false);
  std::memcpy(*buffer + *length, m_pendingPiece, m_pendingLength);
  *length += m_pendingLength;
  read = static_cast<unsigned long>(m_pendingLength);
  std::free(m_pendingPiece);
  m_pendingPiece = nullptr;
  m_pendingLength = 0;
  return 0;
}

// Collects the body by alternating query and read until a query announces 0 bytes; with flag
// 0x1000 it stops after one piece. A non-zero *length on entry is the exact size expected. On
// success the caller owns *body.
long VEKHttpDriverBase::GetBody(int flags, uint64_t* length, char** body) {
  static const char* const kWhere = "VEKHttpDriverBase::GetBody";
  if (length == nullptr || body == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "E_INVALIDARG", E_INVALIDARG, false);
  // After the end of the body was seen, a further call succeeds and leaves *length and *body
  // untouched, so the caller must have set them beforehand.
  if (m_bodyDone) return 0;
  const uint64_t expected = *length;
  uint64_t capacity = expected != 0 ? expected : 65535;
  // The extra byte, here and in the realloc below, is for the terminating NUL and is not counted
  // in capacity.
  char* buffer = static_cast<char*>(std::malloc(capacity + 1));
  if (buffer == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "*oBody", false);
  uint64_t total = 0;
  bool first = true;
  for (;;) {
    unsigned long available = 0;
    // The free part of the buffer is on offer only during the query. It is withdrawn right after,
    // since the buffer may be moved by realloc or freed further down.
    m_bodyTarget = buffer + total;
    m_bodyRoom = capacity - total;
    long result = QXInternetQueryDataAvailable(available);
    m_bodyTarget = nullptr;
    m_bodyRoom = 0;
    if (result < 0) {
      // A failure after a successful query loses the partial body and returns the error. A failure
      // of the very first query counts as "no data": -8 for most verbs, while HEAD goes on with an
      // empty body.
      if (!first) {
        std::free(buffer);
        return ReturnHR(_DriverID, &m_trace, kWhere, "QueryDataAvailable", result, false);
      }
      ReturnHR(_DriverID, &m_trace, kWhere, "(NODATA)", result, false);
      m_bodyDone = true;
      if (m_verb != "HEAD") {
        std::free(buffer);
        *body = nullptr;
        *length = 0;
        return -8;
      }
      break;
    }
    first = false;
    if (available == 0) {
      m_bodyDone = true;
      break;
    }
    // A body in memory never grows past the download limit when one is set.
    if (m_downloadLimit != 0 && total + available > m_downloadLimit) {
      // The test runs before the read, so excess bytes are never stored: with a limit of 1000, 900
      // bytes held and 200 announced, the transfer is cancelled at once.
      std::free(buffer);
      Cancel();
      m_bodyDone = true;
      return ReturnHR(_DriverID, &m_trace, kWhere, "download limit", kMoreThanAnnounced, false);
    }
    if (total + available > capacity) {
      // Doubling keeps the number of reallocations low, and a larger need wins: with capacity
      // 65,535, 65,000 bytes held and 1,000 more announced, the buffer grows to 131,070.
      uint64_t grown = capacity * 2 > total + available ? capacity * 2 : total + available;
      char* bigger = static_cast<char*>(std::realloc(buffer, grown + 1));
      if (bigger == nullptr) {
        // A failed realloc leaves the old block allocated, so it has to be freed here.
        std::free(buffer);
        return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "*oBody", false);
      }
      buffer = bigger;
      capacity = grown;
    }
    // One piece of the download thread is handed on as it is: its block has room for the
    // terminating NUL (32,769 bytes for at most 32,768), so no copy is made.
    if ((flags & 0x1000) && expected == 0 && total == 0 && !m_directRead && m_pendingPiece != nullptr &&
        available == m_pendingLength && available <= kDownloadBlock) {
      if (m_performanceCallback != nullptr) m_performanceCallback->ReadStarted(NowMs());
      std::free(buffer);
      buffer = m_pendingPiece;
      total = m_pendingLength;
      // Ownership has passed to buffer. If the pointer stayed, the next query would free memory
      // that the caller holds.
      m_pendingPiece = nullptr;
      m_pendingLength = 0;
      if (m_performanceCallback != nullptr) m_performanceCallback->ReadEnded(NowMs());
      break;
    }
    if (m_performanceCallback != nullptr) m_performanceCallback->ReadStarted(NowMs());
    unsigned long read = 0;
    // The read appends at total and advances it, which is why both are passed by address.
    result = QXInternetReadFile(&total, &buffer, available, read);
    if (m_performanceCallback != nullptr) m_performanceCallback->ReadEnded(NowMs());
    if (result < 0) {
      std::free(buffer);
      return ReturnHR(_DriverID, &m_trace, kWhere, "ReadFile", result, false);
    }
    // m_bodyDone stays false here, so the next call fetches the next piece.
    if (flags & 0x1000) break;
  }
  buffer[total] = '\0';
  // An empty body is reported as a null pointer with length 0, not as an allocated empty string.
  if (total == 0) {
    std::free(buffer);
    buffer = nullptr;
  }
  // Only a whole download closes the connection here; for pieces more may follow, and DownloadEx
  // closes after the last one.
  if (!(flags & 0x1000) && m_headers != nullptr) {
    std::string_view connection;
    if (FirstHeaderValue(m_headers, m_headersLength, "connection: ", &connection) &&
        (connection.find("Close") != std::string_view::npos || connection.find("close") != std::string_view::npos))
      CloseConnection();
  }
  // With 500 bytes expected and 480 received the body is discarded and -4 returned. An expected
  // size of 0 switches this check off.
  if (expected != 0 && total != expected) {
    std::free(buffer);
    *body = nullptr;
    *length = 0;
    return ReturnHR(_DriverID, &m_trace, kWhere, "LenResponse != Size", -4, false);
  }
  *body = buffer;
  *length = total;
  return 0;
}

// Passes the known length on as the exact size to expect; in any other state it passes 0, and
// GetBody then starts with its default buffer and accepts any size.
long VEKHttpDriverBase::Download(uint64_t* length, char** body) {
  if (length == nullptr || body == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriverBase::Download", "E_INVALIDARG", E_INVALIDARG, false);
  *length = m_contentLengthState == -4 ? m_contentLength : 0;
  return GetBody(0, length, body);
}

// Meant to be called repeatedly until *done is 1; entering with *done already 1 is refused.
long VEKHttpDriverBase::DownloadEx(int flags, uint64_t* length, char** body, int* done) {
  static const char* const kWhere = "VEKHttpDriverBase::DownloadEx";
  if (length == nullptr || body == nullptr || done == nullptr || *done == 1)
    return ReturnHR(_DriverID, &m_trace, kWhere, "E_INVALIDARG", E_INVALIDARG, false);
  const bool piece = (flags & 0x1000) != 0;
  const bool announced = m_contentLengthState == -4;
  *length = announced ? m_contentLength : 0;
  *done = 0;
  // A piece is shorter than the whole body as a rule, so the announced length must not reach
  // GetBody's exact-size check.
  if (piece || m_contentLengthState == -1) *length = 0;
  long result = GetBody(flags, length, body);
  if (result < 0) {
    if (m_trace != nullptr) m_trace->Error(__FILE__, __LINE__, "[%08u]\t%s (Error 0x%x)", _DriverID.load(), kWhere, static_cast<unsigned>(result));
    return result;
  }
  if (m_contentLengthState == -1) {
    // A chunked body has no total to count towards, so only an empty result ends it. After a whole
    // chunked download a second call finds m_bodyDone set, keeps *length at 0 and reports the end.
    if (*length == 0) *done = 1;
  } else {
    // The running sum ends a piecewise download without an extra empty call: with 50,000 bytes
    // announced, pieces of 32,768 and 17,232 set *done on the second.
    m_bytesRead += *length;
    if (piece && announced && m_bytesRead > m_contentLength) {
      // More bytes than announced end the transfer with an error, yet *body and *length still
      // describe the last piece.
      Cancel();
      *done = 1;
      result = ReturnHR(_DriverID, &m_trace, kWhere, "(Error 0x80080011)", kMoreThanAnnounced, false);
    } else if (*length == 0 || (piece && announced && m_bytesRead >= m_contentLength)) {
      *done = 1;
    }
  }
  if (*done == 1) {
    if (m_performanceCallback != nullptr) m_performanceCallback->RequestEnded(NowMs(), 0, 0);
    if (piece && m_answerState != nullptr && m_answerState->IsConnectionClosed()) CloseConnection();
  }
  return result;
}

namespace {

enum ThreadState { kStateUnknown = 0, kStateRunning = 1, kStateEnded = 2 };

// A thread runs while its handle is not signalled (the exit code still 259).
ThreadState IsThreadRunning(QELSysTrace** trace, VEKThreads* thread) {
  // A null thread or handle becomes WAIT_FAILED and so the unknown state. The wait has a time-out
  // of 0, so this only polls and does not block.
  void* handle = thread != nullptr ? QELSysGetThreadHandle(*thread) : nullptr;
  const DWORD waited = handle != nullptr ? vek::platform::WaitForObject(static_cast<vek::platform::Handle>(handle), 0)
                                         : vek::platform::WAIT_FAILED;
  if (waited == vek::platform::WAIT_TIMEOUT || waited == vek::platform::WAIT_OBJECT_0) {
    const ThreadState state = waited == vek::platform::WAIT_TIMEOUT ? kStateRunning : kStateEnded;
    TraceInfo(*trace, "[%08u]\tVEKHttpDriverBase::IsThreadRunning (Ret=<%d>)", VEKHttpDriver::_DriverID.load(),
              static_cast<int>(state));
    return state;
  }
  TraceInfo(*trace, "[%08u]\tVEKHttpDriverBase::IsThreadRunning (Ret=<0>, Error=<%d>)", VEKHttpDriver::_DriverID.load(),
            ERROR_INVALID_HANDLE);
  return kStateUnknown;
}

VEKThreadHttpDownload* AsDownload(void* thread) { return static_cast<VEKThreadHttpDownload*>(thread); }
VEKThreadHttpCallback* AsCallback(void* thread) { return static_cast<VEKThreadHttpCallback*>(thread); }

// Takes the pointer by reference so that the driver's field is null once its reference is given
// up. The queue must really be a VEKHttpBodyQueue, because the cast is not checked.
void ReleaseQueue(QELSysTSDataQueue*& queue) {
  if (queue != nullptr) static_cast<VEKHttpBodyQueue*>(queue)->Release();
  queue = nullptr;
}

}  // namespace

void VEKHttpDriverBase::LetThreadsGo(bool keepCallbackRequest) {
  // A thread taken for the previous request and never started goes back without work; one that
  // still serves it is stopped. Either sets the release event once it has let the driver go.
  // A request that a callback thread serves may be kept running for its callback object.
  if (keepCallbackRequest && m_callbackThreadStarted) return;  // the thread still uses the pointers
  // SignalThreads with go false hands an unstarted thread back, and also marks the driver busy so
  // that a following WaitForRelease covers that thread.
  if (m_downloadThread != nullptr) {
    if (m_downloadThreadStarted)
      AsDownload(m_downloadThread)->StopFor(this);
    else
      SignalThreads(false, true, false);
  }
  if (m_callbackThread != nullptr) {
    if (m_callbackThreadStarted)
      AsCallback(m_callbackThread)->StopFor(this);
    else
      SignalThreads(false, false, true);
  }
  // The fields are cleared last, since SignalThreads reaches the threads through them and sets the
  // started flags that are reset here.
  m_downloadThread = m_callbackThread = nullptr;
  m_downloadThreadStarted = m_callbackThreadStarted = false;
}

void VEKHttpDriverBase::SignalThreads(bool go, bool download, bool callback) {
  // Busy before the go: the facade's WaitForRelease then waits for the thread's release. An
  // event left set by the previous request's thread is no release of this one.
  m_busy = true;
  // The reset has to come before Go: a thread that finishes at once would otherwise have its
  // release wiped out, and the waiter would miss it.
  ResetWait();
  // Started before the go: the callback thread runs the request and asks for its threads again.
  if (download && m_downloadThread != nullptr) {
    m_downloadThreadStarted = true;
    AsDownload(m_downloadThread)->Go(go);
  }
  if (callback && m_callbackThread != nullptr) {
    m_callbackThreadStarted = true;
    AsCallback(m_callbackThread)->Go(go);
  }
}

// Takes the pool threads for a new request and ties them to this driver without starting them;
// StartThreads does that later. Threads of the previous request must be gone first, as the fields
// are overwritten here.
long VEKHttpDriverBase::GetThreads() {
  static const char* const kWhere = "VEKHttpDriverBase::GetThreads";
  VEKHttpPoolManager* manager = VEKHttpPoolManager::GetInstance();
  if (manager == nullptr) {
    m_directRead = 1;
    return E_FAIL;
  }
  // A request that a callback thread serves runs on to its end record for its object, so it
  // is waited for, not stopped; a transfer that nobody reads any more is stopped first.
  LetThreadsGo(true);
  WaitForRelease();
  LetThreadsGo(false);
  if (!m_directRead) {
    auto* download = manager->GetDownloadThread();
    if (download == nullptr) {
      // Later reads go straight to the network, although this call itself reports the failure.
      m_directRead = 1;
      return ReturnHR(_DriverID, &m_trace, kWhere, "NO DL THREAD!!!!!!!", E_FAIL, false);
    }
    m_downloadThread = download;
    download->SetDriver(this);
    m_downloadQueue = download->CreateInputQueue(m_downloadQueue);  // takes over our reference
  }
  // A HEAD request with a callback object is answered by the callback thread too (one record).
  if (m_callbackObject != nullptr) {
    auto* callback = manager->GetCallbackThread();
    // The download thread taken above stays in m_downloadThread and is returned by the next
    // LetThreadsGo.
    if (callback == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "NO CB THREAD", E_FAIL, false);
    m_callbackThread = callback;
    callback->SetDriver(this);
    // The queue goes to the callback thread before the driver drops its own reference. From then
    // on m_downloadQueue is null, and the queue route of this driver fails instead of competing
    // for records.
    if (m_downloadQueue != nullptr) callback->SetQueue(m_downloadQueue);
    ReleaseQueue(m_downloadQueue);
  }
  return 0;
}

long VEKHttpDriverBase::StartDLThread(bool go, long status) {
  // The value is used up by one start, whatever the outcome, so a later start cannot mistake it
  // for its own body.
  const int64_t inHand = m_bodyInHand;
  m_bodyInHand = -1;
  if (m_directRead) {
    // The callback thread, when it serves this request, sets the release event itself.
    if (!m_callbackThreadStarted && !m_downloadThreadStarted) SetRelease();
    return 0;
  }
  if (m_downloadThreadStarted || !IsResendRequestSimple(status)) return 0;
  if (m_downloadThread == nullptr) return E_FAIL;
  if (VEKHttpPoolManager::GetInstance() == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriverBase::StartDLThread", "(no pool thread)", 0x80072F83, false);
  auto* download = AsDownload(m_downloadThread);
  if (IsThreadRunning(&m_trace, download) == kStateRunning) {
    download->SetPerformanceCallback(m_performanceCallback);
    // A body held whole, read by this thread that waits for it anyway: the download's blocks,
    // records, traces and release are the thread's own, without two hand-overs. Only while the
    // records fit the queue (a block each, and the end record), so that no push waits.
    if (go && inHand >= 0 && m_callbackObject == nullptr &&
        static_cast<uint64_t>(inHand) / kDownloadBlock + 2 <= static_cast<uint64_t>(VEKHttpDownloadQueueSize())) {
      // The same preparation as in SignalThreads, with ServeHere in place of Go. For a body of
      // 100,000 bytes the test above counts 100,000 / 32,768 + 2 = 5 records: four blocks and the
      // end record.
      m_busy = true;
      ResetWait();
      m_downloadThreadStarted = true;
      download->ServeHere();
      return 0;
    }
    SignalThreads(go, true, false);
    return 0;
  }
  // The thread is no longer known to run, so it is detached from the driver before it returns to
  // the pool, and reading switches to the network.
  download->SetDriver(nullptr);
  VEKHttpPoolManager::GetInstance()->PutDownloadThread(download);
  m_downloadThread = nullptr;
  m_directRead = 1;
  // Direct reading can replace the thread only when the caller reads the body itself; a callback
  // thread was given the download queue in GetThreads.
  return m_callbackObject != nullptr ? E_FAIL : 0;
}

long VEKHttpDriverBase::StartCBThread(bool go, long status) {
  // While a started thread still serves the request, the release event is that thread's to set.
  if (!go && !m_downloadThreadStarted && !m_callbackThreadStarted && m_callbackThread == nullptr) SetRelease();
  if (m_callbackThreadStarted || !IsResendRequestSimple(status)) return 0;
  // Without a callback object there is nothing to start, but a thread that is held all the same is
  // an inconsistent state and reported.
  if (m_callbackObject == nullptr) return m_callbackThread == nullptr ? 0 : E_FAIL;
  if (m_callbackThread == nullptr) return E_FAIL;
  auto* callback = AsCallback(m_callbackThread);
  if (IsThreadRunning(&m_trace, callback) == kStateRunning) {
    SignalThreads(go, false, true);
    return 0;
  }
  // Detached and returned like a download thread, but always with an error, because callbacks have
  // no direct route to fall back on.
  callback->SetDriver(nullptr);
  if (VEKHttpPoolManager* manager = VEKHttpPoolManager::GetInstance()) manager->PutCallbackThread(callback);
  m_callbackThread = nullptr;
  return E_FAIL;
}

// The download side comes first, and its failure keeps the callback thread from being started.
long VEKHttpDriverBase::StartThreads(bool go, long status) {
  const long result = StartDLThread(go, status);
  if (result < 0) return result;
  return StartCBThread(go, status);
}

// Asks both threads to stop but keeps the pointers and started flags, unlike LetThreadsGo. A
// missing thread gives E_FAIL and does not keep the other one from being stopped.
long VEKHttpDriverBase::StopThreads() {
  if (m_directRead && m_callbackThread == nullptr) return 0;
  long result = 0;
  if (!m_directRead) {
    if (m_downloadThread == nullptr)
      result = E_FAIL;
    else
      AsDownload(m_downloadThread)->StopFor(this);
  }
  if (m_callbackObject != nullptr) {
    if (m_callbackThread == nullptr)
      result = E_FAIL;
    else
      AsCallback(m_callbackThread)->StopFor(this);
  }
  return result;
}

// The facade goes away: nothing will read its own request any more; one that a callback thread
// serves finishes for its callback object.
long VEKHttpDriverBase::ReleaseFromClient() {
  LetThreadsGo(true);
  return 0;
}

// True means the threads may start. Only a status whose low 16 bits are 0x2F00 says no, such as
// 0x80072F00, while 0x80072F78 passes; the start methods then return 0 without starting anything.
// Status 0 or a missing answer state passes too.
bool VEKHttpDriverBase::IsResendRequestSimple(long status) {
  if (m_answerState == nullptr || status == 0) return true;
  return (status & 0xFFFF) != 0x2F00;
}
