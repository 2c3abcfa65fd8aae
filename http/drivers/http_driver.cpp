// The common driver logic: verbs as one send routine, redirects and authentication retries, the
// analysis of an answer's status line and headers, credentials, the caller's header table, URL
// rewriting for the communication hub, the request trace and the release event.
#include <veksys/httpdriver.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

#include <veksys/cmdargs.h>
#include <veksys/codepage.h>
#include <veksys/communicationhub.h>
#include <veksys/environ.h>
#include <veksys/filefunctions.h>
#include <veksys/httpcookies.h>
#include <veksys/httptools.h>
#include <veksys/librarymanager.h>
#include <veksys/locks.h>
#include <veksys/networkstate.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>
#include <veksys/username.h>

#include "http/client/user_agent.h"
#include "http/drivers/http_request.h"
#include "http/drivers/http_driver_internal.h"
#include "http/workers/async_object_calls.h"
#include "platform/inet/inet_headers.h"
#include "trace/secret_mask.h"

std::atomic<uint32_t> VEKHttpDriver::_DriverID{0};

QELSysHTTPPerfInfoCB::~QELSysHTTPPerfInfoCB() = default;

// fetch_sub hands back the count before the call, so a count of 1 becomes 0 and the object deletes
// itself. A caller must not use the object after giving up its reference.
int32_t QELSysHTTPPerfInfoCB::Release() {
  const int32_t left = m_references.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

namespace vek::http {

// Converts in two passes: the first, with a null buffer, asks for the size; the second receives
// the buffer's capacity in size and leaves the written length there, to which the string is cut. A
// reported size of 10 gives a buffer of 34 bytes; a reported size of 0 ends with an empty string.
std::string Utf8Of(const VEKUnicodeString& text) {
  size_t size = 0;
  text.ConvertToUTF8(nullptr, &size);
  if (size == 0) return {};
  std::string out(size * 3 + 4, '\0');
  size = out.size();
  text.ConvertToUTF8(out.data(), &size);
  out.resize(size);
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // The casts to unsigned char are needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char above 0x7F can be.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The host of an absolute URL, lower-cased, without user information and port.
std::string HostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 literal contains colons itself, so it is cut after its bracket and not at the first
  // colon: "[::1]:80" gives "[::1]". Without a closing bracket the host comes out empty.
  if (!rest.empty() && rest[0] == '[') {
    rest = rest.substr(0, rest.find(']') + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string host(rest);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// Answers a pointer into block at the start of the line that begins with name, counting matches
// from 0, or null. The comparison is exact in case, so callers look for lower-case names in a
// block whose names were lowered first. Nothing is read past length, and an empty name matches
// every line.
const char* FindLineStart(const char* block, size_t length, std::string_view name, size_t occurrence) {
  size_t seen = 0;
  const char* end = block + length;
  for (const char* line = block; line < end;) {
    // The first byte decides most lines without a call.
    if (static_cast<size_t>(end - line) >= name.size() && (name.empty() || *line == name[0]) &&
        std::memcmp(line, name.data(), name.size()) == 0) {
      if (seen++ == occurrence) return line;
    }
    const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (next == nullptr) break;
    line = next + 1;
  }
  return nullptr;
}

// name has to include the colon and the blank after it, since the value starts right behind it.
// The view points into block and is valid only as long as block is; a null value merely asks
// whether the line is there.
bool FirstHeaderValue(const char* block, size_t length, std::string_view name, std::string_view* value) {
  const char* line = FindLineStart(block, length, name, 0);
  if (line == nullptr) return false;
  const char* start = line + name.size();
  const char* end = start;
  const char* limit = block + length;
  while (end < limit && *end != '\r' && *end != '\n') ++end;
  if (value != nullptr) *value = std::string_view(start, static_cast<size_t>(end - start));
  return true;
}

}  // namespace vek::http

using namespace vek::http;

namespace {

// Guards the two global connect time-out variables below: they are written only inside the
// call_once of the constructor, so each constructor may read them afterwards without a lock.
std::once_flag g_driverOnce;
std::mutex g_traceMutex;
unsigned int g_globalConnectTimeout = 0;
bool g_hasGlobalConnectTimeout = false;

// FormatLine uses the format number as the index, so the order of these lines must stay in step
// with the numbers 0 to 5.
const char* const kFormatLines[] = {
    "Content-Type: application/x-www-form-urlencoded\r\n",
    "Content-Type: text/HTML\r\n",
    "Content-Type: text/plain\r\n",
    "Content-Type: text/xml\r\n",
    "Content-Type: text/xml;charset=utf-8\r\n",
    "Content-Type: application/octetstream\r\n",
};

// Null tells the caller to add no Content-Type line. A number outside 0 to 5 that is neither of
// the two special formats falls back to text/plain, which also keeps the index within the table.
const char* FormatLine(int format) {
  if (format >= 0 && format <= 5) return kFormatLines[format];
  if (format == VEKHTTP_FORMAT_NO_BODY || format == VEKHTTP_FORMAT_NO_TYPE) return nullptr;
  return "Content-Type: text/plain\r\n";
}

bool FormatAllowsBody(int format) { return format != VEKHTTP_FORMAT_NO_BODY; }

std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Removes the lines naming credentials or cookies from a block of header lines.
std::string WithoutCrossHostLines(const char* lines) {
  std::string out;
  if (lines == nullptr) return out;
  std::string_view rest(lines);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    // Each line is taken with its line feed, and a last line without one reaches to the end, so
    // the lines that stay are copied unchanged: "A: 1\r\nCookie: x\r\nB: 2" leaves "A: 1\r\nB: 2".
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    if (StartsWithNoCase(line, "Authorization:") || StartsWithNoCase(line, "Proxy-Authorization:") ||
        StartsWithNoCase(line, "Cookie:"))
      continue;
    out.append(line);
  }
  return out;
}

}  // namespace

// Mixes the lower-cased bytes by xor and multiplication, in the manner of FNV-1a. It must fold
// case exactly as CaseBlindEqual does; otherwise "Content-Type" and "content-type" would compare
// equal but land in different buckets, and a lookup would miss the entry.
size_t VEKHttpDriver::CaseBlindHash::operator()(const std::string& name) const {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : name) {
    hash ^= static_cast<unsigned char>(std::tolower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

bool VEKHttpDriver::CaseBlindEqual::operator()(const std::string& a, const std::string& b) const {
  // The sizes are compared first because the prefix test alone would take "Accept-Language" for
  // "Accept".
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

VEKHttpDriver::VEKHttpDriver() {
  // The environment is read once per process, by the first driver built; a later change of the
  // variable has no effect. Text without leading digits parses as 0 and still counts as set.
  std::call_once(g_driverOnce, [] {
    VEKUnicodeString value;
    if (QELGetEnvInt("VEKHttpGlobalConnectTimeout", &value)) {
      g_globalConnectTimeout = static_cast<unsigned int>(std::strtoul(Utf8Of(value).c_str(), nullptr, 10));
      g_hasGlobalConnectTimeout = true;
    }
  });
  {
    // Drivers may be built in several threads at once; the lock lets one constructor at a time
    // open its trace and create its event.
    std::lock_guard<std::mutex> lock(g_traceMutex);
    VEKHttpTraceOpen(&m_trace);
    m_releaseEvent = CreateVEKEvent(1);
  }
  // Later assignments win: the process-wide time-out replaces the member's default unless it is 0,
  // and the environment value, when set, replaces both, even with 0. Send and receive know no
  // environment value.
  const ProcessTimeouts timeouts = GetProcessTimeouts();
  if (timeouts.connect != 0) m_connectTimeout = timeouts.connect;
  if (g_hasGlobalConnectTimeout) m_connectTimeout = g_globalConnectTimeout;
  if (timeouts.send != 0) m_sendTimeout = timeouts.send;
  if (timeouts.receive != 0) m_receiveTimeout = timeouts.receive;
  // With a load factor of 1 and room for eight, a request with up to eight header names fills the
  // table without a rehash.
  m_headerTable.max_load_factor(1.0f);
  m_headerTable.reserve(8);
}

// Gives back what the driver holds: its references on the performance callback, the callback
// object and the answer state, its own trace and event, and the pending piece, which must come
// from malloc because free takes it.
VEKHttpDriver::~VEKHttpDriver() {
  QELSysTraceDestroy__(&m_trace);
  if (m_performanceCallback != nullptr) m_performanceCallback->Release();
  vek::http::AsyncObjectRelease(m_callbackObject);
  if (m_answerState != nullptr) m_answerState->Release();
  delete m_releaseEvent;
  std::free(m_pendingPiece);
}

// The call that takes the count from 1 to 0 deletes the driver, so a caller that gets 0 back holds
// a dead pointer.
int32_t VEKHttpDriver::Release() {
  const int32_t left = m_references.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// Taken from the steady clock, which a change of the system time does not move. Only the
// difference of two values has a meaning; a single one is no time of day.
uint64_t VEKHttpDriver::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

long VEKHttpDriver::Get(const char* url, int flags, char** body, int* length, int* keepAlive) {
  // Each verb starts a new chain of follow-up requests. InternalHttpSendDataEx counts redirects
  // and authentication retries in this member and stops at 10, so a count left from an earlier
  // request would shorten this one's allowance.
  m_redirectCount = 0;
  return HttpSendData("GET", url, flags, nullptr, nullptr, 0, VEKHTTP_FORMAT_NO_BODY, keepAlive, body, length,
                      nullptr);
}

long VEKHttpDriver::Delete(const char* url, int flags, char** body, int* length, int* keepAlive) {
  m_redirectCount = 0;
  return HttpSendData("DELETE", url, flags, nullptr, nullptr, 0, VEKHTTP_FORMAT_NO_BODY, keepAlive, body, length,
                      nullptr);
}

long VEKHttpDriver::Link(const char* url, int flags, char** body, int* length, int* keepAlive) {
  m_redirectCount = 0;
  return HttpSendData("LINK", url, flags, nullptr, nullptr, 0, VEKHTTP_FORMAT_NO_BODY, keepAlive, body, length,
                      nullptr);
}

long VEKHttpDriver::Options(const char* url, int flags) {
  if (url == nullptr) return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::Options", "E_INVALIDARG", E_INVALIDARG, false);
  m_redirectCount = 0;
  return HttpSendData("OPTIONS", url, flags, nullptr, nullptr, 0, VEKHTTP_FORMAT_NO_BODY, nullptr, nullptr, nullptr,
                      nullptr);
}

long VEKHttpDriver::GetSegment(const char* url, int flags, int mode, long start, uint64_t size, char** body,
                               int* length, int* keepAlive) {
  char lines[2048];
  // Mode 0 takes size as a number of bytes, and since the last position of a range is inclusive, 1
  // is subtracted: start 100 and size 50 ask for "bytes=100-149".
  if (mode == 0) {
    std::snprintf(lines, sizeof lines, "%s%s%ld-%zd%s", "Accept-Ranges: bytes\r\n", "Range: bytes=", start,
                  static_cast<ssize_t>(static_cast<uint64_t>(start) + size - 1), "\r\n");
  } else if (mode == 2) {
    // Mode 2 puts size into the range as it is. Start 100 and size 200 ask for "bytes=100-200";
    // start 0 leaves the first position out, and "bytes=-200" means the last 200 bytes in HTTP.
    if (start != 0)
      std::snprintf(lines, sizeof lines, "%s%s%ld-%zd%s", "Accept-Ranges: bytes\r\n", "Range: bytes=", start,
                    static_cast<ssize_t>(size), "\r\n");
    else
      std::snprintf(lines, sizeof lines, "%s%s-%zd%s", "Accept-Ranges: bytes\r\n", "Range: bytes=",
                    static_cast<ssize_t>(size), "\r\n");
  } else {
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::GetSegment", "E_INVALIDARG", E_INVALIDARG, false);
  }
  m_redirectCount = 0;
  return HttpSendData("GET", url, flags, lines, nullptr, 0, VEKHTTP_FORMAT_NO_BODY, keepAlive, body, length, nullptr);
}

long VEKHttpDriver::Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer,
                         int* keepAlive, char** body, int* length) {
  m_redirectCount = 0;
  return HttpSendData("POST", url, flags, nullptr, nullptr, 0, format, keepAlive, body, length, streamer);
}

long VEKHttpDriver::Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                         int* keepAlive, char** body, int* length) {
  m_redirectCount = 0;
  return HttpSendData("POST", url, flags, nullptr, data, size, format, keepAlive, body, length, nullptr);
}

long VEKHttpDriver::Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                        int* keepAlive, char** body, int* length) {
  m_redirectCount = 0;
  return HttpSendData("PUT", url, flags, nullptr, data, size, format, keepAlive, body, length, nullptr);
}

long VEKHttpDriver::Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format,
                          int* keepAlive, char** body, int* length) {
  m_redirectCount = 0;
  return HttpSendData("PATCH", url, flags, nullptr, data, size, format, keepAlive, body, length, nullptr);
}

long VEKHttpDriver::Head(const char* url, int flags, _stat64* info) {
  if (url == nullptr || info == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::Head", "E_INVALIDARG", E_INVALIDARG, false);
  // The pointer value 1 is a marker, not an address: the caller wants only the result of the
  // request. It must never be written through, so both the clearing here and the filling below
  // depend on this flag.
  const bool wanted = info != reinterpret_cast<_stat64*>(1);
  if (wanted) *info = _stat64{};
  m_redirectCount = 0;
  // The header table is emptied at the end of the send; the answer's headers stay until the next
  // request opens.
  long result = HttpSendDataEx("HEAD", url, flags, nullptr, nullptr, 0, VEKHTTP_FORMAT_NO_BODY, nullptr, nullptr,
                               nullptr, nullptr);
  if (result < 0 || !wanted) return result;
  char* value = nullptr;
  uint64_t length = 0;
  // A caller that asked for the information gets E_FAIL when the answer names no length, even
  // though the request itself succeeded.
  if (GetResponseHeaders(&value, &length, nullptr, 5, nullptr) < 0 || value == nullptr) {
    std::free(value);
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::Head", "Content-Length", E_FAIL, false);
  }
  // Stays 0 when the text holds no number, so an unreadable length is treated like a length of 0
  // and gives the second of the two modes below.
  unsigned long long size = 0;
  std::sscanf(value, "%llu", &size);
  std::free(value);
  info->st_size = static_cast<int64_t>(size);
  info->st_mode = size != 0 ? 0x8180 : 0x4180;
  return result;
}

// The base class has no transport. Operations that need one answer E_NOTIMPL until a concrete
// driver provides them; AfterSend, for example, passes GetBody's error on when a body is wanted.
long VEKHttpDriver::SendRequestAsync(int) { return E_NOTIMPL; }
long VEKHttpDriver::FinalizeRequest() { return E_NOTIMPL; }
long VEKHttpDriver::Download(uint64_t*, char**) { return E_NOTIMPL; }
long VEKHttpDriver::DownloadEx(int, uint64_t*, char**, int*) { return E_NOTIMPL; }
// The thread functions answer 0 instead of an error, so the common send routine can call them on a
// driver that runs no threads.
long VEKHttpDriver::GetThreads() { return 0; }
long VEKHttpDriver::StartDLThread(bool, long) { return 0; }
long VEKHttpDriver::StartCBThread(bool, long) { return 0; }
long VEKHttpDriver::StartThreads(bool, long) { return 0; }
long VEKHttpDriver::StopThreads() { return 0; }
long VEKHttpDriver::ReleaseFromClient() { return E_NOTIMPL; }
long VEKHttpDriver::AddHeaders(const char*, unsigned long, uint64_t*, char**) { return 0; }
long VEKHttpDriver::CloseConnection() { return E_NOTIMPL; }
long VEKHttpDriver::QXInternetQueryDataAvailable(unsigned long&) { return E_NOTIMPL; }
long VEKHttpDriver::QXInternetReadFile(uint64_t*, char**, unsigned long, unsigned long&) { return E_NOTIMPL; }
long VEKHttpDriver::GetBody(int, uint64_t*, char**) { return E_NOTIMPL; }

long VEKHttpDriver::Cancel() {
  StopThreads();
  return 0;
}

// The pointer leads into the member string and holds only until the URL is set again; null stands
// for no redirect URL.
const char* VEKHttpDriver::GetLastRedirectUrl() {
  return m_lastRedirectUrl.empty() ? nullptr : m_lastRedirectUrl.c_str();
}

long VEKHttpDriver::SetLastRedirectUrl(const char* url) {
  if (url == nullptr)
    m_lastRedirectUrl.clear();
  else
    m_lastRedirectUrl = url;
  return 0;
}

// Puts the description of the current request back to its idle state. The caller's header table
// survives while RequestUnderway answers true, so headers added beforehand are not lost when this
// runs in the middle of a request.
long VEKHttpDriver::InitHeaders() {
  m_url.clear();
  m_verb.clear();
  m_requestFlags = 0;
  m_contentFormat = VEKHTTP_FORMAT_NO_BODY;
  m_asyncInFlight = false;
  m_bodyMode = 1;
  m_requestOpen = false;
  if (!RequestUnderway()) m_headerTable.clear();
  return 0;
}

bool VEKHttpDriver::HasHeader(const char* name) const { return m_headerTable.count(name) != 0; }

// Used when a follow-up request goes to another host, so that credentials and cookies meant for
// the first host do not go along. It covers the header table; WithoutCrossHostLines does the same
// for the extra header lines.
void VEKHttpDriver::DropCrossHostHeaders() {
  for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) m_headerTable.erase(name);
}

bool VEKHttpDriver::IsHttpRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 303 is answered with a GET; only 307 and 308 keep the method and body.
bool VEKHttpDriver::IsHttpRedirectSameMethod(int status) { return status == 307 || status == 308; }

// A thread that ends a request has to clear m_busy before it calls this. WaitForRelease resets the
// event after waking and then looks at m_busy again; if that were still set, it would go back to
// waiting for a signal already used up.
void VEKHttpDriver::SetRelease() {
  if (m_releaseEvent != nullptr) m_releaseEvent->Set();
}

void VEKHttpDriver::ResetWait() {
  if (m_releaseEvent != nullptr) m_releaseEvent->Reset();
}

void VEKHttpDriver::WaitForRelease() {
  // The event only wakes the wait; busy decides. A thread of an earlier request may set the
  // event after the next request has reset it, and that late release is not this one's. The
  // reset comes before busy is looked at again, so a release set in between is never lost.
  while (m_busy && m_releaseEvent != nullptr) {
    // A nonzero result means that the wait itself failed; the loop ends then, even with m_busy
    // still set, rather than spin on a broken event.
    if (WaitForSingleEvent(m_releaseEvent, -1) != 0) break;
    ResetWait();
  }
  ResetWait();
}

bool VEKHttpDriver::IsOffline() {
  // Once the process is exiting, every request is refused: InternalHttpSendDataEx turns true into
  // E_INVALIDARG before it opens anything.
  if (VEKHttpIsInExit()) {
    if (m_trace != nullptr) m_trace->Error(__FILE__, __LINE__, "[%08u]\tVEKHttpDriver::IsOffline NO HTTP IN EXIT", _DriverID.load());
    return true;
  }
  bool connected = true;
  if (QELSysIsNetworkConnected(connected) >= 0 && !connected) {
    if (m_trace != nullptr)
      m_trace->Error(__FILE__, __LINE__, "[%08u]\tVEKHttpDriver::IsOffline NO HTTP WITH NO NETWORK", _DriverID.load());
    return false;
  }
  int hasValue = 0;
  VEKUnicodeString value;
  // The argument counts by its presence: only S_OK means offline, and the value delivered with it
  // is not looked at.
  const bool offline = QELSysTSGetArg("offline", hasValue, value) == S_OK;
  if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpDriver::IsOffline (WorkOffline=<%s>)", _DriverID.load(), offline ? "TRUE" : "FALSE");
  return offline;
}

// Null or an empty name selects the library's default agent, whose text is allocated and freed
// here. A name of one character, or one that shrinks to at most one when trailing blanks and line
// ends go, leaves m_userAgent empty.
void VEKHttpDriver::ManageUserAgent(const char* name) {
  m_userAgent.clear();
  if (name == nullptr || *name == '\0') {
    char* agent = VEKHttpGetDefaultUserAgent(true, GetType(), &m_trace, _DriverID);
    if (agent != nullptr) m_userAgent = agent;
    std::free(agent);
    return;
  }
  std::string_view text(name);
  if (text.size() == 1) return;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.size() <= 1) return;
  m_userAgent.assign(text);
}

long VEKHttpDriver::NewAddHeaders(const VEKUnicodeString& headers, unsigned long modifiers) {
  return MergeHeaderLines(Utf8Of(headers), modifiers);
}

// Merges a block of "Name: value" lines into the header table. The modifier decides about a name
// that is already there: replace its value, or append the new one after "; " or ", ". Another
// modifier is refused with 0x80072EE9, and a block without text is a success that changes nothing.
long VEKHttpDriver::MergeHeaderLines(std::string_view text, unsigned long modifiers) {
  if (text.empty()) return 0;
  const char* separator = nullptr;
  if (modifiers == VEKHTTP_ADDREQ_COALESCE_SEMICOLON)
    separator = "; ";
  else if (modifiers == VEKHTTP_ADDREQ_COALESCE_COMMA)
    separator = ", ";
  else if (modifiers != VEKHTTP_ADDREQ_REPLACE)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::NewAddHeaders", "modifier", 0x80072EE9, false);
  // Walks the lines, handing each non-empty one's trimmed name and value to take; false when a
  // line has no name.
  auto walk = [&text](auto&& take) {
    size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) ++at;
      if (at >= text.size()) break;
      // The end comes from HeaderLineEnd and is relative to at, hence the addition; at then moves
      // there, and the next round skips the line-end characters.
      const size_t end = at + vek::platform::inet::HeaderLineEnd(text.substr(at));
      const std::string_view line = text.substr(at, end - at);
      at = end;
      const size_t colon = line.find(':');
      const std::string_view name = colon == std::string_view::npos ? std::string_view() : TrimmedView(line.substr(0, colon));
      if (name.empty()) return false;
      take(name, TrimmedView(line.substr(colon + 1)));
    }
    return true;
  };
  // Every line is checked before any is taken, so a refused block changes nothing. The fields
  // of a short block are kept from the check; a longer one is walked again.
  struct Field {
    std::string_view name, value;
  };
  // The fields are views into text, so this costs no copy. With eight lines or fewer the second
  // pass runs over this array; a ninth sets more, and the whole text is walked again instead.
  Field fields[8];
  size_t count = 0;
  bool more = false;
  if (!walk([&](std::string_view name, std::string_view value) {
        if (count < std::size(fields))
          fields[count++] = {name, value};
        else
          more = true;
      }))
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::NewAddHeaders", "no name", E_INVALIDARG, false);
  const auto take = [this, separator](std::string_view name, std::string_view value) {
    // The key compares without regard to case, and the first spelling stays. With the comma
    // modifier, "Accept: a" followed by "accept: b" leaves one entry "Accept" with the value "a,
    // b"; with replace, the last line wins.
    auto [found, added] = m_headerTable.try_emplace(std::string(name), value);
    if (added) return;
    if (separator == nullptr)
      found->second.assign(value);
    else
      found->second.append(separator).append(value);
  };
  if (more) {
    walk(take);
  } else {
    for (size_t i = 0; i < count; ++i) take(fields[i].name, fields[i].value);
  }
  return 0;
}

// Rewrites m_url in place before it is used: scheme for the communication hub, lower-case host,
// default port removed, one special path spelling. Only a URL of fewer than 8 characters that does
// not begin with "http" is refused for its form, besides an empty one.
long VEKHttpDriver::PreModificationOnUrl() {
  if (m_url.empty()) return E_FAIL;
  if (m_url.size() < 8 && m_url.compare(0, 4, "http") != 0) return E_FAIL;
  bool https = m_url.size() > 4 && m_url[4] == 's';
  const bool hub = IsQELCommunicationHubOn();
  if (https && hub) {
    m_url.replace(0, 8, "http://");
    https = false;
    if (m_trace != nullptr) m_trace->Info("[%08u]\tVEKHttpDriver::PreModificationOnUrl (with QELCommunicationHub url=<%s>)", _DriverID.load(), m_url.c_str());
  } else if (!https && hub) {
    AddRequestHeaders("X-QEL-HTTP: true\r\n", VEKHTTP_ADDREQ_REPLACE);
  }
  const size_t schemeEnd = m_url.find("://");
  if (schemeEnd != std::string::npos) {
    const size_t hostStart = schemeEnd + 3;
    size_t hostEnd = hostStart;
    while (hostEnd < m_url.size() && m_url[hostEnd] != ':' && m_url[hostEnd] != '/' && m_url[hostEnd] != '?') ++hostEnd;
    if (hostEnd < m_url.size())
      for (size_t i = hostStart; i < hostEnd; ++i)
        m_url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_url[i])));
  }
  const char* port = https ? ":443/" : ":80/";
  const size_t portAt = m_url.find(port);
  if (portAt != std::string::npos) m_url.replace(portAt, std::strlen(port), "/");
  const size_t sidl = m_url.find("Sidl%20Request");
  if (sidl != std::string::npos) m_url.replace(sidl, 14, "Sidl+Request");
  return 0;
}

// Writes the bytes from from up to, but not including, to as one trace line. Bytes outside
// printable ASCII appear in hexadecimal, which keeps the line whole: "a\r\n" becomes "a[0D][0A]".
long VEKHttpDriver::ComputeTrace(char* data, uint64_t from, uint64_t to) {
  if (m_trace == nullptr || data == nullptr) return 0;
  std::string line;
  for (uint64_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c <= 0x7E) {
      line.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "[%02X]", c);
      line.append(hex);
    }
  }
  // The masking works on the finished line, so it has to come after the loop and before the
  // output.
  line = vek::trace::MaskMessage(line);
  m_trace->Info("[%08u]\t%s", _DriverID.load(), line.c_str());
  return 0;
}

long VEKHttpDriver::Trace(char* data, uint64_t length, int isText) {
  if (m_trace == nullptr || data == nullptr) return 0;
  if (!isText) {
    m_trace->Info("[%08u]\tTrace (RECEIVE : %zd octets)", _DriverID.load(), static_cast<ssize_t>(length));
    // Up to 100 octets are shown in full. Beyond that only the first 50 and the last 50 are, and
    // the limit guarantees that the two pieces do not overlap.
    if (length <= 100) {
      ComputeTrace(data, 0, length);
    } else {
      ComputeTrace(data, 0, 50);
      m_trace->Info("[%08u]\tTrace ....", _DriverID.load());
      ComputeTrace(data, length - 50, length);
    }
    return 0;
  }
  m_trace->Info("[%08u]\tTrace (RECEIVE: %zd)", _DriverID.load(), static_cast<ssize_t>(length));
  std::string text(data, length);
  // The text is masked as a whole before it is cut into pieces; masked piece by piece, a secret
  // lying across a cut would not be recognised.
  text = vek::trace::MaskMessage(text);
  if (length < 512) {
    m_trace->Info("[%08u]\t%s", _DriverID.load(), text.c_str());
  } else {
    // Long text goes out in pieces of at most 511 characters: 1000 characters give one line of 511
    // and one of 489.
    for (size_t at = 0; at < text.size(); at += 511)
      m_trace->Info("[%08u]\t%.511s", _DriverID.load(), text.c_str() + at);
  }
  return 0;
}

// Produces the Base64 form of "user:password" for Basic authentication. On success the text
// belongs to the caller; on a failure past the argument check, credentials is null.
long VEKHttpDriver::GetCredentials(const char* url, int, const char* scheme, const char* realm, char** credentials) {
  if (scheme == nullptr || realm == nullptr || credentials == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::GetCredentials", "(E_INVALIDARG)", E_INVALIDARG, false);
  *credentials = nullptr;
  // A scheme other than Basic, compared with exact case, gets -1 without a trace entry.
  if (std::strcmp(scheme, "Basic") != 0) return -1;
  using UserPwd = int (*)(const char*, char**, char**);
  const VEKThrLibraryHandler entry = VEKThrLibraryManager::GetFunctionAddress("VEKSysBasicAuth", "VEKSysGetUserPwd");
  std::string pair;
  // The library function has precedence. When it exists but fails, the request for credentials
  // fails too; the environment's password together with the login name is used only when the
  // function cannot be found.
  if (entry.address != nullptr) {
    char* user = nullptr;
    char* password = nullptr;
    const int result = reinterpret_cast<UserPwd>(entry.address)(url, &user, &password);
    // The two strings are released on this path as well, because the function may have filled just
    // one of them.
    if (result != 0 || user == nullptr || password == nullptr) {
      std::free(user);
      std::free(password);
      return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::GetCredentials", "(Function)", E_FAIL, false);
    }
    pair.append(user).append(":").append(password);
    std::free(user);
    std::free(password);
  } else {
    if (m_trace != nullptr) m_trace->Info("[%08u]VEKGetEntryPoint errno: %d", _DriverID.load(), errno);
    VEKUnicodeString value;
    if (!QELGetEnvInt("Passwd", &value))
      return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::GetCredentials", "(Passwd)", E_FAIL, false);
    char login[256];
    if (VEKGetLoginName(login, sizeof login) != 0)
      return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::GetCredentials", "(LoginName)", E_FAIL, false);
    pair.append(login).append(":").append(Utf8Of(value));
  }
  char* text = nullptr;
  const HRESULT coded = VEKSysTSCodePage::ConvertToBase64(reinterpret_cast<unsigned char*>(pair.data()),
                                                          static_cast<unsigned int>(pair.size()), text);
  // Overwrites the clear-text pair as soon as the coded form has been made, and before the result
  // is checked, so the error path is covered too.
  std::fill(pair.begin(), pair.end(), '\0');
  if (coded < 0 || text == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::GetCredentials", "(Base64)", coded < 0 ? coded : E_FAIL, false);
  *credentials = text;
  return 0;
}

// Reads the status line and the header lines that decide how the request goes on. The output
// values get defaults first, and the answer is a negative code when something is unreadable. Once
// set, location belongs to the caller and must be freed even if a later check fails, as AfterSend
// does.
long VEKHttpDriver::AnalyseResponse(const char* url, const char* verb, char* headers, uint64_t headersLength,
                                    int* minor, int* status, uint64_t* contentLength, int* chunked, int* keepAlive,
                                    char** location, int* hasBody, int* isText, int flags) {
  static const char* const kWhere = "VEKHttpDriver::AnalyseResponse";
  if (status == nullptr || contentLength == nullptr || chunked == nullptr || location == nullptr ||
      hasBody == nullptr || isText == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "(E_INVALIDARG)", E_INVALIDARG, false);
  if (headers == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "(iResponse)", E_INVALIDARG, false);
  *status = 0;
  *contentLength = 0;
  *chunked = 0;
  *location = nullptr;
  *isText = 0;
  *hasBody = 1;
  if (keepAlive != nullptr) *keepAlive = 1;
  const size_t length = strnlen(headers, headersLength);
  // Changes the caller's block. The searches below depend on it, because FindLineStart compares
  // exactly and is given lower-case names.
  VEKHttpLowerHeaderNames(headers);
  std::string_view block(headers, length);
  if (block.compare(0, 5, "HTTP/") != 0) return ReturnHR(_DriverID, &m_trace, kWhere, "(HTTP/)", -7, false);
  if (block.size() < 7 || block[6] != '.') return ReturnHR(_DriverID, &m_trace, kWhere, "(lDupResp)", -7, false);
  // The positions are fixed: in "HTTP/1.1 200 OK" the digits of the version stand at 5 and 7, and
  // the code follows the first blank. Fourteen characters are enough to hold a three-digit code,
  // here "HTTP/1.1 200 O", from which atoi reads 200.
  const std::string_view head = block.substr(0, 14);
  const size_t space = head.find(' ');
  const int major = std::atoi(std::string(block.substr(5, 1)).c_str());
  const int minorVersion = std::atoi(std::string(block.substr(7, 1)).c_str());
  const int code = space == std::string_view::npos ? 0 : std::atoi(std::string(head.substr(space + 1)).c_str());
  if (major == 0 || code <= 0 || code > 999 || space == std::string_view::npos)
    return ReturnHR(_DriverID, &m_trace, kWhere, "(version|HttpRC)", -7, false);
  if (minor != nullptr) *minor = minorVersion;
  *status = code;
  std::string_view value;
  // The closing is also noted in the answer state, from which a later AfterSend for the same
  // answer takes its keep-alive value without reading the headers again.
  if (FirstHeaderValue(headers, length, "connection: ", &value) &&
      (value.find("Close") != std::string::npos || value.find("close") != std::string::npos)) {
    if (keepAlive != nullptr) *keepAlive = 0;
    if (m_answerState != nullptr) m_answerState->SetConnectionClosed(true);
  }
  // VEKHTTP_FLAG_NO_AUTH turns both kinds off, the two narrower flags one each. Authenticate only
  // prepares the next attempt; InternalHttpSendDataEx sends it after seeing the 401 or 407.
  if (!(flags & VEKHTTP_FLAG_NO_AUTH) && ((code == 401 && !(flags & VEKHTTP_FLAG_NO_SERVER_AUTH)) ||
                                          (code == 407 && !(flags & VEKHTTP_FLAG_NO_PROXY_AUTH)))) {
    const long result = Authenticate(url, code, headers, length);
    if (result < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "(proxy|serveur)", result, false);
  }
  // These answers carry no body whatever their headers announce; a HEAD answer may name the length
  // that a GET would have had.
  if (code == 204 || code == 304 || (verb != nullptr && std::strcmp(verb, "HEAD") == 0)) *hasBody = 0;
  if (IsHttpRedirect(code)) {
    const char* line = FindLineStart(headers, length, "location: ", 0);
    if (line == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "(no Location)", 0x80072F78, false);
    const char* end = std::strstr(line, "\r\n");
    if (end == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "(no Location CRLF)", 0x80072F78, false);
    std::string target(line + 10, end);
    std::string absolute;
    const size_t colon = target.find(':');
    // A colon marks a scheme only when it comes before the first '/', '?' or '#': "mailto:x" has
    // one, "a/b:c" has none. The test for http and https stands first, so what remains here is a
    // foreign scheme.
    const bool hasScheme = colon != std::string::npos && target.find_first_of("/?#") > colon;
    if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://")) {
      absolute = target;
    } else if (hasScheme) {
      // Only the two web schemes are followed.
      return ReturnHR(_DriverID, &m_trace, kWhere, "(Location scheme)", 0x80072F78, false);
    } else if (!target.empty() && target[0] == '/') {
      std::string_view request(url != nullptr ? url : "");
      const size_t scheme = request.find("://");
      if (scheme == std::string_view::npos) return ReturnHR(_DriverID, &m_trace, kWhere, "(no ://)", E_INVALIDARG, false);
      const size_t slash = request.find('/', scheme + 3);
      if (slash == std::string_view::npos) return ReturnHR(_DriverID, &m_trace, kWhere, "(no /)", E_INVALIDARG, false);
      absolute.assign(request.substr(0, slash)).append(target);
    } else {
      absolute.assign(url != nullptr ? url : "").append(target);
    }
    // Kept in the member too, because a second AfterSend for this answer takes the target from
    // there.
    SetLastRedirectUrl(absolute.c_str());
    *location = CopyText(absolute);
    if (*location == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "location", false);
  }
  if (FirstHeaderValue(headers, length, "content-type: ", &value) && value.find("text/") != std::string_view::npos)
    *isText = 1;
  // A chunked body has no length; two different lengths make the answer unreadable.
  bool isChunked = false;
  std::string_view encoding;
  if (code >= 200 && code <= 599 && FirstHeaderValue(headers, length, "transfer-encoding: ", &encoding)) {
    // encoding ends at the first CR or LF or at the end of the block. Unless a complete CR LF
    // follows, the line was cut short or malformed, and the answer is refused.
    const char* after = encoding.data() + encoding.size();
    if (after + 1 >= headers + length || after[0] != '\r' || after[1] != '\n')
      return ReturnHR(_DriverID, &m_trace, kWhere, "(TRANSENCODING)", -7, false);
    isChunked = encoding.find("chunked") != std::string_view::npos;
  }
  // Leaves before Content-Length is looked at, so contentLength stays 0 for a chunked answer even
  // if such a line is present.
  if (isChunked) {
    *chunked = 1;
    return 0;
  }
  uint64_t announced = 0;
  bool first = true;
  // Looks at each Content-Length line, not just the first: 10 and 10 are accepted, 10 and 12 end
  // with -7. from moves behind the line just read, and the remaining length shrinks with it.
  for (const char* from = headers;;) {
    const char* line = FindLineStart(from, length - static_cast<size_t>(from - headers), "content-length: ", 0);
    if (line == nullptr) break;
    const char* next = static_cast<const char*>(std::memchr(line, '\n', length - static_cast<size_t>(line - headers)));
    from = next != nullptr ? next + 1 : headers + length;
    char* end = nullptr;
    const char* digits = line + 16;
    while (*digits == ' ') ++digits;
    // The first character must be a digit because strtoull would also accept a sign and turn "-5"
    // into a huge number. When the test fails, end stays null, which the next check catches.
    const unsigned long long number = (*digits >= '0' && *digits <= '9') ? std::strtoull(digits, &end, 10) : 0;
    if (end == nullptr || end == digits)
      return ReturnHR(_DriverID, &m_trace, kWhere, "(Content-Length)", -7, false);
    if (!first && number != announced) return ReturnHR(_DriverID, &m_trace, kWhere, "(Content-Length twice)", -7, false);
    announced = number;
    if (first) {
      first = false;
      *contentLength = number;
      if (number == 0) *hasBody = 0;
    }
  }
  return 0;
}

// Evaluates the answer and reads the body if one is wanted here. A location handed out belongs to
// the caller, also when reading the body fails afterwards.
long VEKHttpDriver::AfterSend(const char* url, const char* verb, int* status, int flags, char** location, char** body,
                              uint64_t* length, int* keepAlive) {
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpDriver::AfterSend url=<%s> verb=<%s>, httprc=<%i>, flags=<%x>", _DriverID.load(),
                  vek::trace::MaskMessage(url != nullptr ? url : "").c_str(), verb != nullptr ? verb : "", status != nullptr ? *status : 0, flags);
  int code = 0, chunked = 0, hasBody = 1, isText = 0, alive = 1;
  uint64_t contentLength = 0;
  char* where = nullptr;
  // Only the first call for an answer analyses the headers, stores cookies and may authenticate.
  // Later calls rebuild the same results from the members, so those side effects do not happen
  // twice; the flag has to be false again before the next answer.
  if (!m_analysed.exchange(true)) {
    char* block = nullptr;
    uint64_t blockLength = 0;
    long result = GetResponseHeaders(&block, &blockLength, nullptr, 22, nullptr);
    if (result < 0) return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::AfterSend", "headers", result, false);
    // The state moves on from -2 to -5 once headers are there. A nonzero length turns -5 into -4
    // with the number in m_contentLength, and chunked sets -1 with length 0. An answer without a
    // length, or with length 0, stays at -5.
    if (m_contentLengthState == -2) m_contentLengthState = -5;
    result = AnalyseResponse(url, verb, block, blockLength, nullptr, &code, &contentLength, &chunked, &alive, &where,
                             &hasBody, &isText, flags);
    std::free(block);
    if (result < 0) {
      std::free(where);
      return result;
    }
    if (chunked) {
      m_contentLengthState = -1;
      m_contentLength = 0;
    } else if (m_contentLengthState == -5 && contentLength != 0) {
      m_contentLengthState = -4;
      m_contentLength = contentLength;
    }
    m_lastStatus = code;
    const char kind = GetType();
    if (kind != 'Z') {
      // Kinds 'W' and 'M' pass other flags to the cookie store and ignore its errors; for the
      // other kinds that get here a refused cookie ends the request with the store's code.
      const int cookieFlags = (kind == 'W' || kind == 'M') ? 3 : 2;
      uint64_t index = 0;
      // One cookie per round. The loop ends only when GetResponseHeaders fails, so that call has
      // to advance index past the line it delivered.
      for (;;) {
        char* cookie = nullptr;
        uint64_t cookieLength = 0;
        if (GetResponseHeaders(&cookie, &cookieLength, &index, 43, nullptr) < 0) break;
        const int stored = VEKSysSetCookie(url, cookie, cookieFlags);
        std::free(cookie);
        if (stored < 0 && kind != 'W' && kind != 'M') {
          std::free(where);
          return stored;
        }
      }
    }
  } else {
    // Without an answer state the connection counts as kept alive, the same default as in the
    // analysis.
    alive = (m_answerState != nullptr && m_answerState->IsConnectionClosed()) ? 0 : 1;
    code = m_lastStatus;
    if (IsHttpRedirect(code) && !m_lastRedirectUrl.empty()) where = CopyText(m_lastRedirectUrl);
    hasBody = !(code == 204 || code == 304 || (verb != nullptr && std::strcmp(verb, "HEAD") == 0) ||
                (m_contentLengthState == -4 && m_contentLength == 0));
    chunked = m_contentLengthState == -1;
    char* type = nullptr;
    uint64_t typeLength = 0;
    if (GetResponseHeaders(&type, &typeLength, nullptr, 1, nullptr) == 0 && type != nullptr)
      isText = std::strstr(type, "text/") != nullptr ? 1 : 0;
    std::free(type);
  }
  if (status != nullptr) *status = code;
  if (keepAlive != nullptr) *keepAlive = alive;
  if (location != nullptr)
    *location = where;
  else
    std::free(where);
  // With a callback object the callback thread hands the body to the object.
  const bool skip = code == 401 || code == 407 || IsHttpRedirect(code) || !hasBody || m_bodyMode != 1 ||
                    body == nullptr || (m_callbackObject != nullptr && !m_directRead);
  if (skip) return 0;
  uint64_t bodyLength = 0;
  char* read = nullptr;
  // Reached only for a body the caller asked for; the bodies of 401, 407 and redirects stay unread
  // here. The buffer passes to the caller, who releases it with free.
  const long result = GetBody(0, &bodyLength, &read);
  if (result < 0) return result;
  if (read != nullptr) Trace(read, bodyLength, isText);
  *body = read;
  if (length != nullptr) *length = bodyLength;
  return 0;
}

// Narrows the 64-bit length for the older int interface. More than 32 bits gives -1; 3,000,000,000
// arrives as -1,294,967,296, which a cast back to unsigned restores.
long VEKHttpDriver::HttpSendData(const char* verb, const char* url, int flags, const char* extraHeaders,
                                 const char* data, uint64_t size, tagTypeFormat format, int* keepAlive, char** body,
                                 int* length, VEKSysHttpStreamer* streamer) {
  uint64_t wide = 0;
  const long result =
      HttpSendDataEx(verb, url, flags, extraHeaders, data, size, format, keepAlive, body, &wide, streamer);
  if (length != nullptr) *length = wide > 0xFFFFFFFFull ? -1 : static_cast<int>(static_cast<uint32_t>(wide));
  return result;
}

// Runs the request either on the callback thread or right here. On the callback thread a 0 means
// only that the request was started: data, size, body and length are not used on that path, and
// the thread finds verb, URL, flags and format in the members set first.
long VEKHttpDriver::HttpSendDataEx(const char* verb, const char* url, int flags, const char* extraHeaders,
                                   const char* data, uint64_t size, tagTypeFormat format, int* keepAlive, char** body,
                                   uint64_t* length, VEKSysHttpStreamer* streamer) {
  m_verb = verb != nullptr ? verb : "";
  m_url = url != nullptr ? url : "";
  m_requestFlags = flags;
  m_contentFormat = format;
  m_requestOpen = true;
  if (m_callbackObject != nullptr && vek::http::AsyncObjectRunsAsync(m_callbackObject)) {
    // The callback thread runs the request; its body comes from the callback object, its
    // extra header lines go with the header table.
    if (extraHeaders != nullptr && *extraHeaders != '\0') {
      const long added = NewAddHeaders(VEKUnicodeString(extraHeaders), VEKHTTP_ADDREQ_COALESCE_COMMA);
      if (added < 0) return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::HttpSendDataEx", "AddRequestHeaders(iHeaders)", added, false);
    }
    m_directRead = m_verb == "HEAD" ? 1 : 0;
    GetThreads();
    // These flags are set before the thread starts, since it may read them at once; set
    // afterwards, they could overwrite what the thread has already reported.
    m_bodyDone = false;
    m_asyncInFlight = true;
    m_keepErrorBody = 1;
    const long started = StartCBThread(true, 0);
    if (started < 0) {
      // No callback thread took the request: it is not running, and the caller learns so.
      m_asyncInFlight = false;
      StartThreads(false, 0);
      InitHeaders();
      return ReturnHR(_DriverID, &m_trace, "VEKHttpDriver::HttpSendDataEx", "StartCBThread", started, false);
    }
    return 0;
  }
  // The flag covers the whole chain of follow-ups, as these call InternalHttpSendDataEx again and
  // not this method. InitHeaders comes last because it clears m_url and m_verb, which the chain
  // still uses.
  m_inRequest = true;
  const long result =
      InternalHttpSendDataEx(verb, url, flags, extraHeaders, data, size, format, keepAlive, body, length, streamer);
  m_inRequest = false;
  InitHeaders();
  return result;
}

// Carries out one request (open, headers, send, close, evaluate) and calls itself for a redirect
// or an authentication retry. m_redirectCount tells the passes apart: 0 in the first, one more in
// each that follows.
long VEKHttpDriver::InternalHttpSendDataEx(const char* verb, const char* url, int flags, const char* extraHeaders,
                                           const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                                           char** body, uint64_t* length, VEKSysHttpStreamer* streamer) {
  static const char* const kWhere = "VEKHttpDriver::HttpSendDataEx";
  m_bodyDone = false;
  if (url == nullptr || *url == '\0' || IsOffline())
    return ReturnHR(_DriverID, &m_trace, kWhere, "Url || Offline", E_INVALIDARG, false);
  if ((data != nullptr && streamer != nullptr) ||
      (format == VEKHTTP_FORMAT_NO_BODY && (data != nullptr || size != 0)))
    return ReturnHR(_DriverID, &m_trace, kWhere, "Other args error", E_INVALIDARG, false);
  // body must point to null or to memory from malloc, since an old buffer is released here. In a
  // follow-up pass this also drops whatever the pass before had read.
  if (body != nullptr) {
    std::free(*body);
    *body = nullptr;
  }
  if (length != nullptr) *length = 0;
  // A copy of its own, so that changes to m_url do not affect the comparison of hosts made when a
  // follow-up is sent.
  const std::string requestUrl(url);
  // After three follow-ups AnalyseResponse no longer calls Authenticate, so credentials that the
  // server keeps refusing are not worked out again each time.
  if (m_redirectCount >= 3) flags |= VEKHTTP_FLAG_NO_AUTH;
  const bool firstPass = m_redirectCount == 0;
  // The threads are told to stop only when the request failed before any follow-up was counted.
  auto fail = [&](const char* what, long code) {
    if (firstPass && m_redirectCount == 0) StartThreads(false, 0);
    return ReturnHR(_DriverID, &m_trace, kWhere, what, code, false);
  };
  long result = OpenRequest(verb, url, static_cast<unsigned long>(flags), nullptr);
  if (result < 0) return fail("OpenRequest", result);
  const char* typeLine = FormatLine(format);
  // A Content-Type set by the caller wins. Adding the default as well would coalesce the two into
  // one value with a comma.
  if (typeLine != nullptr && !HasHeader("Content-Type")) {
    result = AddRequestHeaders(typeLine, VEKHTTP_ADDREQ_COALESCE_COMMA);
    if (result < 0) return fail("AddRequestHeaders(ContentType)", result);
  }
  if (extraHeaders != nullptr && *extraHeaders != '\0') {
    result = AddRequestHeaders(extraHeaders, VEKHTTP_ADDREQ_COALESCE_COMMA);
    if (result < 0) return fail("AddRequestHeaders(iHeaders)", result);
  }
  // SendRequest gets 1 only if the format allows a body and the caller named no Transfer-Encoding;
  // a GET, which uses the format without body, passes 0.
  const int flag = (FormatAllowsBody(format) && !HasHeader("Transfer-Encoding")) ? 1 : 0;
  if (streamer != nullptr)
    result = SendRequest(streamer);
  else if (m_callbackObject != nullptr && vek::http::AsyncObjectRunsAsync(m_callbackObject))
    result = SendRequestAsync(flag);
  else
    result = SendRequest(data, size, flag);
  if (result < 0) return fail("SendRequest", result);
  // The request has to be closed before AfterSend, which reads the answer's headers.
  result = CloseRequest();
  if (result < 0) return fail("CloseRequest", result);
  int status = 0;
  char* location = nullptr;
  result = AfterSend(m_url.c_str(), verb, &status, flags, &location, body, length, keepAlive);
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\t%s (verb=<%s>, httprc=<%i>, flags=<%x>)", _DriverID.load(), kWhere, verb, status, flags);
  if (result < 0) {
    std::free(location);
    return fail("AfterSend", result);
  }
  if (location != nullptr) SetLastRedirectUrl(location);
  // At most ten follow-ups are sent: the eleventh request finds the count at 10, and its redirect
  // or 401 is treated as the final answer.
  const bool follow = m_redirectCount < 10 && !(flags & VEKHTTP_FLAG_NO_REDIRECT) &&
                      (IsHttpRedirect(status) || status == 401 || status == 407);
  if (follow && !(IsHttpRedirect(status) && location == nullptr)) {
    // A redirect goes to its target; a 401 or 407 repeats the same URL, now with what Authenticate
    // prepared.
    std::string next = IsHttpRedirect(status) ? std::string(location) : m_url;
    std::free(location);
    location = nullptr;
    const bool fromHttps = m_scheme == 4 || StartsWithNoCase(m_url, "https");
    const bool toHttps = StartsWithNoCase(next, "https");
    if (IsHttpRedirect(status)) {
      // A change from http to https is left to the caller: the positive code 0x702 does not count
      // as an error, and the target can be fetched with GetLastRedirectUrl.
      if (!fromHttps && toHttps) {
        StartThreads(false, 0);
        return 0x702;
      }
      // A redirect from https to http is refused, because the request and its headers would then
      // travel unencrypted.
      if (fromHttps && !toHttps) return ReturnHR(_DriverID, &m_trace, kWhere, "Redirect HTTPS to HTTP", E_FAIL, false);
    }
    m_redirected = 1;
    ++m_redirectCount;
    const char* nextVerb = verb;
    const char* nextData = data;
    uint64_t nextSize = size;
    tagTypeFormat nextFormat = format;
    std::string nextHeaders = extraHeaders != nullptr ? extraHeaders : "";
    // Decides whether verb and body are repeated. A POST answered by 307, 308 or 401 is sent again
    // as a POST, and so is one answered by 301 or 302 while the hub is off; 303, or 301 and 302
    // with the hub on, turn it into a GET.
    const bool sameMethod = IsHttpRedirectSameMethod(status) || (!IsHttpRedirect(status)) ||
                            ((status == 301 || status == 302) && !IsQELCommunicationHubOn());
    if (!sameMethod) {
      // 303, and 301 or 302 through the hub: a GET without body.
      if (status != 303) m_headerTable.clear();
      for (const char* name : {"Content-Type", "Content-Length", "Transfer-Encoding"}) m_headerTable.erase(name);
      nextVerb = "GET";
      nextData = nullptr;
      nextSize = 0;
      nextFormat = VEKHTTP_FORMAT_NO_BODY;
      if (status != 303) nextHeaders.clear();
    }
    // The host comparison ignores case, port and path. Both sources of caller headers need the
    // treatment, since the next pass sends the table as well as the extra lines.
    if (HostOf(next) != HostOf(requestUrl)) {
      DropCrossHostHeaders();
      nextHeaders = WithoutCrossHostLines(nextHeaders.c_str());
    }
    // The copy keeps the verb readable while m_verb is assigned, even if nextVerb points into that
    // member.
    const std::string verbCopy(nextVerb != nullptr ? nextVerb : "");
    m_url = next;
    m_verb = verbCopy;
    // The flag set above for this pass is taken out again; the next pass decides anew from
    // m_redirectCount.
    result = InternalHttpSendDataEx(verbCopy.c_str(), next.c_str(), flags & ~VEKHTTP_FLAG_NO_AUTH,
                                    nextHeaders.empty() ? nullptr : nextHeaders.c_str(), nextData, nextSize,
                                    nextFormat, keepAlive, body, length, streamer);
    // Only leaves a trace entry; the result of the inner pass goes back unchanged.
    if (result < 0) ReturnHR(_DriverID, &m_trace, kWhere, "HttpSendDataEx", result, false);
    return result;
  }
  std::free(location);
  // A caller that forbids redirects gets a redirect as success. Otherwise, without a callback
  // object, a failed status becomes negative: a 302 left over after ten follow-ups comes back as
  // -302.
  if ((flags & VEKHTTP_FLAG_NO_REDIRECT) && IsHttpRedirect(status)) {
    result = 0;
  } else if (m_callbackObject == nullptr && (vek::http::IsFailedAnswer(status, GetType()) || IsHttpRedirect(status))) {
    // A redirect that is not followed is no success either.
    result = -status;
  }
  // The threads also start for a failed answer when m_keepErrorBody is set, because its body is
  // then still to be delivered.
  if (result >= 0 || m_keepErrorBody) {
    StartThreads(true, result);
  } else if (m_redirectCount == 0) {
    StartThreads(false, 0);
  }
  // The body of a failed answer was read by AfterSend but is not handed out: the caller sees a
  // null body and length 0 unless m_keepErrorBody asks for it.
  if (result < 0 && !m_keepErrorBody) {
    if (body != nullptr) {
      std::free(*body);
      *body = nullptr;
    }
    if (length != nullptr) *length = 0;
  }
  if (result < 0) ReturnHR(_DriverID, &m_trace, kWhere, "HttpSendDataEx exit", result, false);
  return result;
}
