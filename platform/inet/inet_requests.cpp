// Requests of the Internet layer: opening, headers, sending with a body in pieces, the answer's
// headers and body, and the libcurl transfer behind them with its callbacks. Bodies move through
// bounded buffers: libcurl is paused while the caller has not written or has not read.
#include <arpa/inet.h>
#include <strings.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/inet/inet_cookies.h"
#include "platform/inet/inet_objects.h"
#include "platform/inet/inet_proxy.h"
#include "platform/inet/internet.h"
#include "platform/net/peer_user.h"
#include "platform/net/sockets.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"

namespace vek::platform::inet {

struct EasyState {
  CURL* easy = nullptr;
  std::string caKey;           // the certificate stores it trusts
  Request* owner = nullptr;    // the request its callbacks serve
  bool verbose = false;        // the window for the request's own header block is open
  curl_slist* headerList = nullptr;
  std::string lines;           // the header lines of headerList, each ended by a NUL
  // The options a request may change, as last set; -1 (or unset) until then.
  std::string url;
  CURLU* parsed = nullptr;     // url taken apart, when libcurl was handed that
  std::string proxy;
  bool proxySet = false;
  const void* book = nullptr;
  long connectTimeout = -1;
  long fresh = -1;
  long httpVersion = -1;
  std::string user;
  std::string password;
  int credentials = -1;
  int decoding = -1;
  std::string agent;
  int agentSet = -1;
  int upload = -1;
  int nobody = -1;
  curl_off_t inFileSize = -2;
  std::string customVerb;
  ~EasyState() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headerList != nullptr) curl_slist_free_all(headerList);
    if (parsed != nullptr) curl_url_cleanup(parsed);
  }
};

namespace {

Request* Owner(void* clientp) { return static_cast<EasyState*>(clientp)->owner; }

// Bytes held for the caller before libcurl is paused, each way.
constexpr size_t kDownloadLimit = 1 << 20;
constexpr size_t kUploadLimit = 256 << 10;

std::shared_ptr<Request> Shared(Request* request) {
  // A closed request gets nothing more (it is closed before it leaves the table); an open one is
  // held by the table, and by the completion thread while active.
  if (request->closed.load()) return nullptr;
  return std::static_pointer_cast<Request>(request->weak_from_this().lock());
}

// Ends the pending call (request mutex held, completion thread).
void Complete(Request* request, BOOL result, DWORD error) {
  if (request->op == Op::kNone) return;
  request->op = Op::kNone;
  if (request->async) {
    std::shared_ptr<Request> shared = Shared(request);
    if (shared) QueueDelivery({shared, request->opContext, INTERNET_STATUS_REQUEST_COMPLETE,
                               {static_cast<DWORD_PTR>(result), error}, 0});
  } else {
    request->opResult = result;
    request->opError = error;
    request->opDone = true;
  }
}

void QueueStatus(Request* request, DWORD status, DWORD number = 0) {
  if (!request->async) return;
  std::shared_ptr<Request> shared = Shared(request);
  if (shared) QueueDelivery({shared, request->opContext ? request->opContext : request->context, status, {0, 0}, number});
}

size_t Available(const Request& request) { return request.download.size() - request.downloadOffset; }

// The whole announced body has come: the end needs no wait for libcurl's own.
bool BodyComplete(const Request& request) {
  return request.announcedLength >= 0 && request.downloaded >= static_cast<uint64_t>(request.announcedLength);
}

// Copies buffered body bytes into the pending read (mutex held).
DWORD TakeBody(Request* request, void* buffer, DWORD length) {
  const size_t count = std::min<size_t>(length, Available(*request));
  if (count != 0) std::memcpy(buffer, request->download.data() + request->downloadOffset, count);
  request->downloadOffset += count;
  if (request->downloadOffset == request->download.size()) {
    request->download.clear();
    request->downloadOffset = 0;
  } else if (request->downloadOffset > kDownloadLimit) {
    request->download.erase(0, request->downloadOffset);
    request->downloadOffset = 0;
  }
  return static_cast<DWORD>(count);
}

// Resumes the directions libcurl was paused in once the caller has made room or given data.
void Resume(const std::shared_ptr<Request>& request) {
  PostTo(*request->engine, [request] {
    int mask = 0;
    {
      std::lock_guard lock(request->mutex);
      if (request->easy == nullptr || request->finished || !request->started) return;
      if (request->uploadPaused && request->uploadOffset == request->upload.size() && !request->uploadEnded)
        mask |= CURLPAUSE_SEND;
      else
        request->uploadPaused = false;
      request->resumePosted = false;
      if (request->downloadPaused && Available(*request) >= kDownloadLimit)
        mask |= CURLPAUSE_RECV;
      else
        request->downloadPaused = false;
    }
    curl_easy_pause(request->easy, mask);
  });
}

// --- Sockets: opened through the library's socket layer, watched for CONNECTION_CLOSED. ---

// One for each engine, touched only by its driver.
struct SocketBook {
  std::unordered_map<int, std::string> serverOf;  // established sockets and their server
  std::set<std::string> closedServers;           // servers whose connection closed since
};
SocketBook& Book(bool async) {
  static auto* books = new SocketBook[2];
  return books[async ? 1 : 0];
}

std::string ServerKey(const Request& request) {
  return request.connection->host + ":" + std::to_string(request.connection->port) + (request.secure ? "s" : "");
}

curl_socket_t OpenSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
  Request* request = Owner(clientp);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const int socket = OpenStreamSocket(SocketFamilyFromSystem(address->family));
  if (socket < 0) return CURL_SOCKET_BAD;
  const std::string key = ServerKey(*request);
  SocketBook& book = Book(request->async);
  if (book.closedServers.erase(key) != 0) QueueStatus(request, INTERNET_STATUS_CONNECTION_CLOSED);
  book.serverOf[socket] = key;
  request->socket = socket;
  return socket;
}

int CloseSocket(void* clientp, curl_socket_t socket) {
  auto& book = *static_cast<SocketBook*>(clientp);
  auto found = book.serverOf.find(socket);
  if (found != book.serverOf.end()) {
    book.closedServers.insert(found->second);
    book.serverOf.erase(found);
  }
  CloseSocketHandle(socket);
  return 0;
}

bool IsLoopbackText(const char* ip) {
  if (ip == nullptr) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, ip, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, ip, &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// Connected, nothing sent yet: the hub's peer check (a hub not yet accepted is vouched for by its
// listeners), then CONNECTED_TO_SERVER.
int PreRequest(void* clientp, char* primaryIp, char* /*localIp*/, int primaryPort, int /*localPort*/) {
  Request* request = Owner(clientp);
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(request->easy, CURLINFO_ACTIVESOCKET, &socket);
  if (socket == CURL_SOCKET_BAD) socket = request->socket;  // a new connection of this request
  if (HubPeerRefused(socket, primaryIp, primaryPort)) {
    std::lock_guard lock(request->mutex);
    request->result = ERROR_ACCESS_DENIED;
    return CURL_PREREQFUNC_ABORT;
  }
  // The request's own header block is taken from libcurl's trace, switched on only until it
  // goes out: the trace of everything else would cost every request its formatted lines.
  curl_easy_setopt(request->easy, CURLOPT_VERBOSE, 1L);
  static_cast<EasyState*>(clientp)->verbose = true;
  std::lock_guard lock(request->mutex);
  request->lastActivity = NowMs();
  // Connected comes first; then a request without body is out.
  QueueStatus(request, INTERNET_STATUS_CONNECTED_TO_SERVER);
  if (request->op == Op::kSend && request->uploadEnded && request->upload.empty()) Complete(request, TRUE, 0);
  return CURL_PREREQFUNC_OK;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* clientp) {
  Request* request = Owner(clientp);
  std::lock_guard lock(request->mutex);
  if (request->op == Op::kSend) Complete(request, TRUE, 0);  // the headers are out: the body may follow
  const size_t room = size * count;
  const size_t have = request->upload.size() - request->uploadOffset;
  if (have == 0) {
    if (request->uploadEnded) return 0;
    request->uploadPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  const size_t take = std::min(room, have);
  std::memcpy(buffer, request->upload.data() + request->uploadOffset, take);
  request->uploadOffset += take;
  if (request->uploadOffset == request->upload.size()) {
    request->upload.clear();
    request->uploadOffset = 0;
  }
  request->lastActivity = NowMs();
  if (request->op == Op::kWrite && request->upload.size() - request->uploadOffset < kUploadLimit)
    Complete(request, TRUE, 0);
  return take;
}

void FinishAnswer(Request* request) {
  Answer answer;
  if (!ParseAnswer(request->block, &answer)) {
    request->block.clear();
    return;
  }
  request->block.clear();
  if (answer.status >= 100 && answer.status < 200 && answer.status != 101) return;  // interim: not kept
  if (request->decoding) {
    // A decoded body has no announced length any more.
    const std::string* coding = FindHeader(answer.headers, "Content-Encoding");
    if (coding != nullptr && (strcasecmp(coding->c_str(), "gzip") == 0 || strcasecmp(coding->c_str(), "deflate") == 0)) {
      RemoveHeader(&answer.headers, "Content-Length");
      std::string raw;
      std::string_view rest = answer.raw;
      while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 2);
        rest.remove_prefix(line.size());
        if (line.size() >= 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0) continue;
        raw += line;
      }
      answer.raw = std::move(raw);
    }
  }
  request->announcedLength = -1;
  if (FindHeader(answer.headers, "Transfer-Encoding") == nullptr && FindHeader(answer.headers, "Content-Encoding") == nullptr &&
      request->verb != "HEAD" && answer.status != 204 && answer.status != 304)
    if (const std::string* size = FindHeader(answer.headers, "Content-Length"))
      request->announcedLength = std::strtoll(size->c_str(), nullptr, 10);
  request->answer = std::move(answer);
  request->answered = true;
  if (request->op == Op::kSend || request->op == Op::kSendWhole || request->op == Op::kEnd) Complete(request, TRUE, 0);
}

size_t ReadHeader(char* buffer, size_t size, size_t count, void* clientp) {
  Request* request = Owner(clientp);
  const size_t length = size * count;
  std::lock_guard lock(request->mutex);
  request->lastActivity = NowMs();
  std::string_view line(buffer, length);
  if (line.substr(0, 5) == "HTTP/") request->block.clear();
  request->block.append(line);
  if (line == "\r\n" || line == "\n") FinishAnswer(request);
  QueueStatus(request, INTERNET_STATUS_RESPONSE_RECEIVED, static_cast<DWORD>(length));
  return length;
}

size_t WriteBody(char* buffer, size_t size, size_t count, void* clientp) {
  Request* request = Owner(clientp);
  const size_t length = size * count;
  std::lock_guard lock(request->mutex);
  if (Available(*request) >= kDownloadLimit) {
    request->downloadPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  request->downloaded += length;
  request->lastActivity = NowMs();
  if (request->op == Op::kRead) {
    // Straight into the waiting reader's buffer, which a pending read fills before it completes
    // (or up to the end of the body).
    const size_t direct = std::min<size_t>(length, request->opLength - request->opFilled);
    std::memcpy(static_cast<char*>(request->opBuffer) + request->opFilled, buffer, direct);
    request->opFilled += direct;
    request->download.append(buffer + direct, length - direct);
    if (request->opFilled == request->opLength || BodyComplete(*request)) {
      *request->opOut = static_cast<DWORD>(request->opFilled);
      Complete(request, TRUE, 0);
    }
  } else if (request->op == Op::kQuery) {
    request->download.append(buffer, length);
    *request->opOut = static_cast<DWORD>(std::min<size_t>(Available(*request), 0xFFFFFFFFu));
    Complete(request, TRUE, 0);
  } else {
    request->download.append(buffer, length);
  }
  QueueStatus(request, INTERNET_STATUS_RESPONSE_RECEIVED, static_cast<DWORD>(length));
  return length;
}

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* clientp) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  Request* request = Owner(clientp);
  curl_easy_setopt(request->easy, CURLOPT_VERBOSE, 0L);
  static_cast<EasyState*>(clientp)->verbose = false;
  std::lock_guard lock(request->mutex);
  request->requestHeaders.assign(data, size);
  return 0;
}

DWORD CertificateError(Request* request) {
  long verify = 0;
  curl_easy_getinfo(request->easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    case 0:   // the chain held: libcurl's own name check failed
    case 1:   // what libcurl records for that failure (X509_V_ERR_UNSPECIFIED)
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
    case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case 9:                                             // not yet valid
    case 10: return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    default: return ERROR_INTERNET_INVALID_CA;
  }
}

DWORD MapResult(Request* request, CURLcode code) {
  switch (code) {
    case CURLE_OK: return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION: return CertificateError(request);
    case CURLE_SSL_CONNECT_ERROR: {
      long verify = 0;
      curl_easy_getinfo(request->easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      return verify != 0 ? CertificateError(request) : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    }
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Waits out or reports a pending call (mutex held through lock).
BOOL Pend(Request* request, std::unique_lock<std::mutex>& lock, Op op, DWORD_PTR context, void* buffer = nullptr,
          DWORD length = 0, DWORD* out = nullptr) {
  request->op = op;
  request->opContext = context != 0 ? context : request->context;
  request->opBuffer = buffer;
  request->opLength = length;
  request->opOut = out;
  request->opFilled = 0;
  request->opDone = false;
  request->lastActivity = NowMs();
  if (request->async) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // A synchronous session's caller drives the transfer itself (or waits while another does).
  lock.unlock();
  DriveUntil(*request->engine, [request] {
    std::lock_guard relock(request->mutex);
    return request->opDone;
  });
  lock.lock();
  if (!request->opResult) SetLastError(request->opError);
  return request->opResult;
}

// The answer's header block as the Windows layer shows it: an HTTP/2 status line names its
// version "HTTP/2.0", as the version query does.
std::string RawAnswerBlock(const Answer& answer) {
  if (answer.version == "HTTP/2" && answer.raw.compare(0, 7, "HTTP/2 ") == 0) return "HTTP/2.0" + answer.raw.substr(6);
  return answer.raw;
}

std::shared_ptr<Request> FindRequest(HINTERNET handle) { return FindOfKind<Request>(handle, Kind::kRequest); }

// Takes framed body bytes of the caller and keeps their payload; false on a framing fault.
bool Unchunk(Request* request, const char* data, size_t length) {
  auto& u = request->unchunker;
  for (size_t i = 0; i < length;) {
    const char c = data[i];
    switch (u.state) {
      case 0: {  // chunk size
        int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
        if (digit >= 0) {
          if (u.remaining >> 60) return false;
          u.remaining = u.remaining * 16 + digit;
          u.sawDigit = true;
        } else if (c == ';' || c == ' ' || c == '\t') {
          if (!u.sawDigit) return false;
          u.state = 1;
        } else if (c == '\r') {
          if (!u.sawDigit) return false;
          u.state = 2;
        } else {
          return false;
        }
        ++i;
        break;
      }
      case 1:  // extension, skipped
        if (c == '\r') u.state = 2;
        ++i;
        break;
      case 2:
        if (c != '\n') return false;
        ++i;
        u.sawDigit = false;
        if (u.remaining == 0) {
          u.state = 6;
          u.lineEmpty = true;
        } else {
          u.state = 3;
        }
        break;
      case 3: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(u.remaining, length - i));
        request->upload.append(data + i, take);
        u.remaining -= take;
        i += take;
        if (u.remaining == 0) u.state = 4;
        break;
      }
      case 4:
        if (c != '\r') return false;
        u.state = 5;
        ++i;
        break;
      case 5:
        if (c != '\n') return false;
        u.state = 0;
        ++i;
        break;
      case 6:  // trailer lines up to the empty one
        if (c == '\n') {
          if (u.lineEmpty) {
            u.state = 7;
            request->uploadEnded = true;
          }
          u.lineEmpty = true;
        } else if (c != '\r') {
          u.lineEmpty = false;
        }
        ++i;
        break;
      default:
        return false;  // bytes after the last chunk
    }
  }
  return true;
}

std::string CaSetting(const char* name) {
  std::string value;
  return GetEnvironmentValue(name, &value) ? value : std::string();
}

// A new easy handle with what every request sets alike, and the certificate stores it trusts
// (SSL_CERT_FILE / SSL_CERT_DIR, else the system store). Its callbacks are handed the state.
std::unique_ptr<EasyState> NewEasy(const std::string& caFile, const std::string& caDir, bool cookies) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  auto state = std::make_unique<EasyState>();
  state->easy = easy;
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &PreRequest);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReadHeader);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadBody);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Debug);
  for (CURLoption option : {CURLOPT_OPENSOCKETDATA, CURLOPT_PREREQDATA, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA,
                            CURLOPT_READDATA, CURLOPT_DEBUGDATA})
    curl_easy_setopt(easy, option, state.get());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L << 10);
  // Certificates are always checked.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  if (!caDir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, caDir.c_str());
  // The bypass list is applied before libcurl is handed the proxy.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  if (cookies) UseCookieJar(easy);
  return state;
}

// Easy handles of ended requests that used the cookie jar, kept for the next ones with the same
// certificate stores: a new handle per request costs more than the request itself on a kept
// connection. What a request may change is set by the next one where it differs (ConfigureTransfer).
class EasyPool {
 public:
  std::unique_ptr<EasyState> Take(std::string_view caKey) {
    std::lock_guard lock(m_mutex);
    for (size_t i = m_free.size(); i-- != 0;) {
      if (m_free[i]->caKey != caKey) continue;
      std::unique_ptr<EasyState> state = std::move(m_free[i]);
      m_free.erase(m_free.begin() + static_cast<ptrdiff_t>(i));
      return state;
    }
    return nullptr;
  }
  void Give(std::unique_ptr<EasyState> state) {
    state->owner = nullptr;
    {
      std::lock_guard lock(m_mutex);
      if (m_free.size() < kKept) {
        m_free.push_back(std::move(state));
        return;
      }
    }
  }

 private:
  static constexpr size_t kKept = 32;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<EasyState>> m_free;
};
EasyPool& Pool() {
  static auto* pool = new EasyPool();
  return *pool;
}

template <typename T>
bool Changed(T& kept, const T& now) {
  if (kept == now) return false;
  kept = now;
  return true;
}

// A text option that may be unset (null).
void SetText(CURL* easy, CURLoption option, const std::string* value, std::string& kept, int& keptSet) {
  const int set = value != nullptr ? 1 : 0;
  if (keptSet == set && (set == 0 || kept == *value)) return;
  keptSet = set;
  if (set != 0) kept = *value;
  curl_easy_setopt(easy, option, set != 0 ? kept.c_str() : nullptr);
}

// libcurl takes a URL text apart for every transfer, a URL handle only once: a new URL gets a
// handle of its own. One the strict parse refuses goes as text, so libcurl reports it as before.
void SetUrl(EasyState* state) {
  CURLU* parsed = curl_url();
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, state->url.c_str(), 0) == CURLUE_OK) {
    curl_easy_setopt(state->easy, CURLOPT_CURLU, parsed);
  } else {
    if (parsed != nullptr) curl_url_cleanup(parsed);
    parsed = nullptr;
    curl_easy_setopt(state->easy, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(state->easy, CURLOPT_URL, state->url.c_str());
  }
  if (state->parsed != nullptr) curl_url_cleanup(state->parsed);
  state->parsed = parsed;
}

void AppendLine(std::string* lines, std::string_view name, std::string_view value) {
  lines->append(name);
  lines->push_back(':');
  if (!value.empty()) {
    lines->push_back(' ');
    lines->append(value);
  }
  lines->push_back('\0');
}

// The header list from NUL-ended lines; false when out of memory.
bool BuildHeaderList(EasyState* state, std::string&& lines) {
  curl_slist* list = nullptr;
  for (size_t at = 0; at < lines.size();) {
    const char* line = lines.c_str() + at;
    curl_slist* next = curl_slist_append(list, line);
    if (next == nullptr) {
      curl_slist_free_all(list);
      return false;
    }
    list = next;
    at += std::strlen(line) + 1;
  }
  curl_easy_setopt(state->easy, CURLOPT_HTTPHEADER, list);
  if (state->headerList != nullptr) curl_slist_free_all(state->headerList);
  state->headerList = list;
  state->lines = std::move(lines);
  return true;
}

}  // namespace

Request::~Request() {
  if (state != nullptr) {
    // Out of every multi handle by now; a handle without the jar may hold a jar of its own.
    std::unique_ptr<EasyState> kept(state);
    if (easyReusable) Pool().Give(std::move(kept));
  } else if (easy != nullptr) {
    curl_easy_cleanup(easy);
  }
}

bool ConfigureTransfer(Request* request, DWORD* error) {
  const bool cookies = (request->flags & INTERNET_FLAG_NO_COOKIES) == 0;
  const std::string caFile = CaSetting("SSL_CERT_FILE");
  const std::string caDir = CaSetting("SSL_CERT_DIR");
  std::string caKey;
  caKey.reserve(caFile.size() + caDir.size() + 1);
  caKey.append(caFile).append(1, '\n').append(caDir);
  std::unique_ptr<EasyState> state = cookies ? Pool().Take(caKey) : nullptr;
  if (!state) state = NewEasy(caFile, caDir, cookies);
  if (!state) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  state->caKey = std::move(caKey);
  state->owner = request;
  CURL* easy = state->easy;
  request->easy = easy;
  request->easyReusable = cookies;
  request->state = state.release();
  EasyState& kept = *request->state;
  const Connection& connection = *request->connection;
  const Session& session = *request->session;
  INTERNET_PORT port = connection.port;
  if (port == INTERNET_INVALID_PORT_NUMBER) port = request->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  const bool literal6 = connection.host.find(':') != std::string::npos && connection.host.front() != '[';
  {
    char portText[8] = {':'};
    const int portLength =
        static_cast<int>(std::to_chars(portText + 1, portText + sizeof portText, static_cast<unsigned>(port)).ptr - portText);
    std::string url;
    url.reserve(12 + connection.host.size() + request->url.size() + static_cast<size_t>(portLength));
    url.append(request->secure ? "https://" : "http://");
    if (literal6) url.push_back('[');
    url.append(connection.host);
    if (literal6) url.push_back(']');
    url.append(portText, static_cast<size_t>(portLength)).append(request->url);
    request->url = std::move(url);
  }
  // Only what differs from the handle's last request is set again.
  if (Changed(kept.url, request->url)) SetUrl(&kept);
  const void* book = &Book(request->async);
  if (Changed(kept.book, book)) curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, const_cast<void*>(book));
  if (kept.verbose) {
    // A transfer that ended before its header block went out left the window open.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    kept.verbose = false;
  }
  if (Changed(kept.connectTimeout, static_cast<long>(request->connectTimeout)))
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kept.connectTimeout);
  // The proxy is chosen here, so libcurl never looks at the environment itself.
  std::string noProxy;
  request->proxy = ChooseProxy(session.accessType, session.proxyList, session.bypassList, request->secure,
                               connection.host, port, &noProxy);
  if (!kept.proxySet || kept.proxy != request->proxy) {
    kept.proxySet = true;
    kept.proxy = request->proxy;
    curl_easy_setopt(easy, CURLOPT_PROXY, kept.proxy.c_str());
  }
  // A reused connection hands the hub's peer check no socket to look at, so it would refuse every
  // request after the first: with the hub on (or a port held for its own server), each connection
  // is a new one, checked before use.
  const long hubOn = HubPort() != 0 || AnyOwnServerPortHeld() ? 1L : 0L;
  if (Changed(kept.fresh, hubOn)) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, hubOn);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, hubOn);
  }
  const long version = (session.httpProtocols & HTTP_PROTOCOL_FLAG_HTTP2) != 0 ? CURL_HTTP_VERSION_2TLS
                                                                               : CURL_HTTP_VERSION_1_1;
  if (Changed(kept.httpVersion, version)) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, version);
  const bool credentials = !connection.user.empty() || !connection.password.empty();
  int userSet = kept.credentials, passwordSet = kept.credentials;
  SetText(easy, CURLOPT_USERNAME, credentials ? &connection.user : nullptr, kept.user, userSet);
  SetText(easy, CURLOPT_PASSWORD, credentials ? &connection.password : nullptr, kept.password, passwordSet);
  kept.credentials = credentials ? 1 : 0;

  if (Changed(kept.decoding, request->decoding ? 1 : 0)) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, request->decoding ? "" : nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, request->decoding ? 1L : 0L);
  }
  const std::string& verb = request->verb;
  const bool upload = !(verb == "GET" && request->uploadTotal == 0 && !request->callerChunked) && verb != "HEAD";
  // The header lines, built without copying the caller's list.
  std::string lines;
  lines.reserve(kept.lines.size() + 64);
  bool acceptEncoding = false, agent = false;
  for (const auto& [name, value] : request->headers) {
    if (request->callerChunked && strcasecmp(name.c_str(), "Content-Length") == 0) continue;
    if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) continue;
    acceptEncoding = acceptEncoding || strcasecmp(name.c_str(), "Accept-Encoding") == 0;
    agent = agent || strcasecmp(name.c_str(), "User-Agent") == 0;
    AppendLine(&lines, name, value);
  }
  if (request->decoding && !acceptEncoding) AppendLine(&lines, "Accept-Encoding", "");
  // The agent goes out as a header line of its own (libcurl formats its option twice, the line
  // once); a proxy's CONNECT carries only the option, so through a proxy it stays an option.
  const bool agentLine = !agent && !session.agent.empty() && request->proxy.empty();
  if (agentLine) AppendLine(&lines, "User-Agent", session.agent);
  SetText(easy, CURLOPT_USERAGENT, !agent && !agentLine && !session.agent.empty() ? &session.agent : nullptr,
          kept.agent, kept.agentSet);
  // libcurl asks for 100-continue only with a body.
  if (upload) AppendLine(&lines, "Expect", "");
  if (request->callerChunked) AppendLine(&lines, "Transfer-Encoding", "chunked");
  if (lines != kept.lines && !BuildHeaderList(&kept, std::move(lines))) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }

  // In this order: back to a GET, then the upload (a PUT to libcurl), then HEAD's lack of body.
  const int nobody = verb == "HEAD" ? 1 : 0;
  const curl_off_t inFileSize = !upload || request->callerChunked ? -1 : request->uploadTotal;
  const std::string customVerb = upload ? verb : std::string();
  if (kept.upload != (upload ? 1 : 0) || kept.nobody != nobody || kept.inFileSize != inFileSize ||
      kept.customVerb != customVerb) {
    kept.upload = upload ? 1 : 0;
    kept.nobody = nobody;
    kept.inFileSize = inFileSize;
    kept.customVerb = customVerb;
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, upload ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, static_cast<long>(nobody));
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, inFileSize);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, upload ? kept.customVerb.c_str() : nullptr);
  }
  return true;
}

void TransferDone(Request* request, CURLcode code) {
  std::lock_guard lock(request->mutex);
  if (request->finished) return;
  request->finished = true;
  DWORD error = 0;
  if (static_cast<int>(code) < 0) {
    error = static_cast<DWORD>(-static_cast<int>(code));  // already a Windows number (time-out)
  } else if (code == CURLE_ABORTED_BY_CALLBACK && request->result != 0) {
    error = request->result;
  } else {
    error = MapResult(request, code);
  }
  if (error == 0 && !request->answered) error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
  request->result = error;
  if (error == ERROR_INTERNET_CONNECTION_RESET || error == ERROR_HTTP_INVALID_SERVER_RESPONSE)
    QueueStatus(request, INTERNET_STATUS_CONNECTION_CLOSED);
  switch (request->op) {
    case Op::kNone: break;
    case Op::kSend:
    case Op::kSendWhole:
    case Op::kEnd: Complete(request, request->answered ? TRUE : FALSE, request->answered ? 0 : error); break;
    case Op::kWrite: Complete(request, error == 0 ? TRUE : FALSE, error); break;
    case Op::kQuery:
      if (Available(*request) != 0 || error == 0) {
        *request->opOut = static_cast<DWORD>(std::min<size_t>(Available(*request), 0xFFFFFFFFu));
        Complete(request, TRUE, 0);
      } else {
        Complete(request, FALSE, error);
      }
      break;
    case Op::kRead:
      if (request->opFilled != 0 || Available(*request) != 0 || error == 0) {
        request->opFilled += TakeBody(request, static_cast<char*>(request->opBuffer) + request->opFilled,
                                      static_cast<DWORD>(request->opLength - request->opFilled));
        *request->opOut = static_cast<DWORD>(request->opFilled);
        Complete(request, TRUE, 0);
      } else {
        Complete(request, FALSE, error);
      }
      break;
  }
}

void CheckTimeOut(Request* request, int64_t now) {
  bool expired = false;
  {
    std::lock_guard lock(request->mutex);
    if (request->finished || request->op == Op::kNone) return;
    const DWORD limit = request->op == Op::kWrite ? request->sendTimeout : request->receiveTimeout;
    expired = limit != 0 && now - request->lastActivity > static_cast<int64_t>(limit);
  }
  if (expired) EndTransfer(request, ERROR_INTERNET_TIMEOUT);
}

DWORD TransferError(Request* request, CURLcode code) { return MapResult(request, code); }

bool HubPeerRefused(curl_socket_t socket, const char* primaryIp, int primaryPort) {
  const DWORD hub = HubPort();
  const bool guarded = (hub != 0 && static_cast<DWORD>(primaryPort) == hub) || OwnServerPortHeld(primaryPort);
  if (!guarded || !IsLoopbackText(primaryIp)) return false;
  return socket == CURL_SOCKET_BAD || !PeerIsLoopback(socket) || !ServerIsSameUser(socket);
}

bool TransferIsOver(Request& request) {
  std::lock_guard lock(request.mutex);
  return request.op == Op::kNone && (!request.started || request.removed || BodyComplete(request));
}

void CancelRequest(Request* request) {
  RunOn(*request->engine, [&] {
    bool bodyComplete = false;
    {
      std::unique_lock lock(request->mutex);
      request->finished = true;
      bodyComplete = BodyComplete(*request) && request->op == Op::kNone;
    }
    // Out of the multi handle first, so that no libcurl callback runs for it afterwards; but a
    // transfer whose whole body has come ends by itself, keeping its connection for the next one
    // (its notifications are dropped once closed).
    if (!bodyComplete) RemoveTransfer(request);
    DWORD_PTR context = 0;
    bool notify = false;
    {
      std::lock_guard lock(request->mutex);
      if (request->op != Op::kNone) {
        context = request->opContext;
        request->op = Op::kNone;
        if (request->async) {
          notify = true;
        } else {
          request->opResult = FALSE;
          request->opError = ERROR_INTERNET_OPERATION_CANCELLED;
          request->opDone = true;
        }
      }
    }
    if (notify) {
      INTERNET_ASYNC_RESULT result{FALSE, ERROR_INTERNET_OPERATION_CANCELLED};
      Notify(*request, context, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof result);
    }
  });
}

}  // namespace vek::platform::inet

namespace vek::platform {

using namespace inet;

HINTERNET HttpOpenRequestA(HINTERNET connectionHandle, const char* verb, const char* object, const char* /*version*/,
                           const char* /*referrer*/, const char** /*acceptTypes*/, DWORD flags, DWORD_PTR context) {
  std::shared_ptr<Object> parent = FindObject(connectionHandle);
  if (!parent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (parent->kind != Kind::kConnection) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  auto connection = std::static_pointer_cast<Connection>(parent);
  std::string path = object != nullptr && *object != '\0' ? object : "/";
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) {
      SetLastError(ERROR_INTERNET_INVALID_URL);
      return nullptr;
    }
  if (path.front() != '/') path.insert(path.begin(), '/');
  std::string method = verb != nullptr && *verb != '\0' ? verb : "GET";
  for (unsigned char c : method)
    if (c <= 0x20 || c >= 0x7F || c == ':') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  auto request = std::make_shared<Request>();
  request->async = connection->async;
  request->engine = &EngineFor(request->async);
  request->callback.store(connection->callback.load());
  request->connectTimeout = connection->connectTimeout;
  request->sendTimeout = connection->sendTimeout;
  request->receiveTimeout = connection->receiveTimeout;
  request->parent = connection;
  request->connection = connection;
  request->session = std::static_pointer_cast<Session>(connection->parent);
  request->context = context;
  request->verb = std::move(method);
  request->url = std::move(path);
  request->flags = flags;
  request->secure = (flags & INTERNET_FLAG_SECURE) != 0;
  request->decoding = connection->decoding;
  SetLastError(0);
  HINTERNET handle = RegisterObject(request);
  INTERNET_ASYNC_RESULT created{reinterpret_cast<DWORD_PTR>(handle), 0};
  if (request->async) Notify(*request, context, INTERNET_STATUS_HANDLE_CREATED, &created, sizeof created);
  return handle;
}

BOOL HttpAddRequestHeadersA(HINTERNET handle, const char* headers, DWORD length, DWORD modifiers) {
  auto request = FindRequest(handle);
  if (!request) return FALSE;
  if (headers == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t size = length == 0xFFFFFFFFu ? std::strlen(headers) : length;
  std::lock_guard lock(request->mutex);
  const DWORD error = ApplyHeaderLines(&request->headers, std::string_view(headers, size), modifiers);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL HttpAddRequestHeadersW(HINTERNET handle, const char16_t* headers, DWORD length, DWORD modifiers) {
  if (headers == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t size = length;
  if (length == 0xFFFFFFFFu) {
    size = 0;
    while (headers[size] != 0) ++size;
  }
  const std::string text = Utf8FromUtf16(headers, size);
  return HttpAddRequestHeadersA(handle, text.c_str(), static_cast<DWORD>(text.size()), modifiers);
}

namespace {

BOOL Start(const std::shared_ptr<Request>& request, std::unique_lock<std::mutex>& lock, Op op, DWORD_PTR context) {
  if (request->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (const std::string* coding = FindHeader(request->headers, "Transfer-Encoding"))
    request->callerChunked = strcasecmp(coding->c_str(), "chunked") == 0;
  DWORD error = 0;
  if (!ConfigureTransfer(request.get(), &error)) {
    SetLastError(error);
    return FALSE;
  }
  request->started = true;
  const BOOL result = [&] {
    // The call pends first, so that its completion cannot come before it.
    request->op = op;
    PostTo(*request->engine, [request] {
      {
        std::lock_guard started(request->mutex);
        if (request->finished) return;  // closed before it began
      }
      if (!StartTransfer(request)) EndTransfer(request.get(), ERROR_INTERNET_INTERNAL_ERROR);
    });
    return Pend(request.get(), lock, op, context);
  }();
  return result;
}

}  // namespace

BOOL HttpSendRequestExA(HINTERNET handle, INTERNET_BUFFERSA* buffersIn, INTERNET_BUFFERSA* /*buffersOut*/,
                        DWORD /*flags*/, DWORD_PTR context) {
  auto request = FindRequest(handle);
  if (!request) return FALSE;
  std::unique_lock lock(request->mutex);
  request->uploadTotal = buffersIn != nullptr ? buffersIn->dwBufferTotal : 0;
  if (buffersIn != nullptr && buffersIn->lpcszHeader != nullptr && buffersIn->dwHeadersLength != 0) {
    const DWORD error = ApplyHeaderLines(&request->headers,
                                         std::string_view(buffersIn->lpcszHeader, buffersIn->dwHeadersLength),
                                         HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    if (error != 0) {
      SetLastError(error);
      return FALSE;
    }
  }
  if (buffersIn != nullptr && buffersIn->lpvBuffer != nullptr && buffersIn->dwBufferLength != 0) {
    request->upload.assign(static_cast<const char*>(buffersIn->lpvBuffer), buffersIn->dwBufferLength);
    request->uploadAccepted = buffersIn->dwBufferLength;
  }
  request->uploadEnded = request->uploadAccepted >= request->uploadTotal &&
                         FindHeader(request->headers, "Transfer-Encoding") == nullptr;
  return Start(request, lock, Op::kSend, context);
}

BOOL HttpSendRequestW(HINTERNET handle, const char16_t* headers, DWORD headersLength, void* optional,
                      DWORD optionalLength) {
  auto request = FindRequest(handle);
  if (!request) return FALSE;
  std::unique_lock lock(request->mutex);
  if (headers != nullptr && headersLength != 0) {
    size_t size = headersLength;
    if (headersLength == 0xFFFFFFFFu) {
      size = 0;
      while (headers[size] != 0) ++size;
    }
    const DWORD error = ApplyHeaderLines(&request->headers, Utf8FromUtf16(headers, size),
                                         HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    if (error != 0) {
      SetLastError(error);
      return FALSE;
    }
  }
  if (request->upgrade) return SendUpgrade(request, lock);
  request->uploadTotal = optional != nullptr ? optionalLength : 0;
  if (optional != nullptr && optionalLength != 0) request->upload.assign(static_cast<const char*>(optional), optionalLength);
  request->uploadAccepted = request->uploadTotal;
  request->uploadEnded = true;
  RemoveHeader(&request->headers, "Transfer-Encoding");
  return Start(request, lock, Op::kSendWhole, 0);
}

namespace {

// The request of a body call, locked, in the state the call needs (sent for a write, answered
// for a query or a read) and with no call pending; null with the error set otherwise.
std::shared_ptr<Request> LockForBody(HINTERNET handle, bool answered, const void* buffer, DWORD length, DWORD* out,
                                     std::unique_lock<std::mutex>* lock) {
  auto request = FindRequest(handle);
  if (!request) return nullptr;
  if (out == nullptr || (buffer == nullptr && length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *out = 0;
  *lock = std::unique_lock(request->mutex);
  if (!(answered ? request->answered : request->started) || request->op != Op::kNone) {
    lock->unlock();
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return nullptr;
  }
  return request;
}

// Body bytes to hand over now: buffered ones, or the end of a body that came whole.
bool BodyReady(const Request& request) {
  return Available(request) != 0 || (request.finished && request.result == 0) || BodyComplete(request);
}

// None ready: the transfer's error, or the call waits for the body.
BOOL PendForBody(const std::shared_ptr<Request>& request, std::unique_lock<std::mutex>& lock, Op op, DWORD_PTR context,
                 void* buffer, DWORD length, DWORD* out) {
  if (request->finished) {
    SetLastError(request->result);
    return FALSE;
  }
  if (request->downloadPaused) Resume(request);
  return Pend(request.get(), lock, op, context, buffer, length, out);
}

}  // namespace

BOOL InternetWriteFile(HINTERNET handle, const void* buffer, DWORD length, DWORD* written) {
  std::unique_lock<std::mutex> lock;
  auto request = LockForBody(handle, false, buffer, length, written, &lock);
  if (!request) return FALSE;
  if (request->finished && request->result != 0) {
    SetLastError(request->result);
    return FALSE;
  }
  const char* data = static_cast<const char*>(buffer);
  if (request->callerChunked) {
    if (!Unchunk(request.get(), data, length)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  } else {
    if (request->uploadAccepted + length > request->uploadTotal) {
      SetLastError(ERROR_INVALID_PARAMETER);  // more than the announced length
      return FALSE;
    }
    request->upload.append(data, length);
    request->uploadAccepted += length;
    if (request->uploadAccepted == request->uploadTotal) request->uploadEnded = true;
  }
  *written = length;
  const bool full = request->upload.size() - request->uploadOffset >= kUploadLimit;
  const bool resume = request->uploadPaused;
  if (resume) Resume(request);
  if (!full) return TRUE;
  return Pend(request.get(), lock, Op::kWrite, 0, nullptr, 0, written);
}

BOOL HttpEndRequestW(HINTERNET handle, void* /*buffersOut*/, DWORD /*flags*/, DWORD_PTR context) {
  auto request = FindRequest(handle);
  if (!request) return FALSE;
  std::unique_lock lock(request->mutex);
  if (!request->started || request->op != Op::kNone) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (!request->uploadEnded) {
    request->uploadEnded = true;
    if (request->uploadPaused) Resume(request);
  }
  if (request->answered) return TRUE;
  if (request->finished) {
    SetLastError(request->result);
    return FALSE;
  }
  return Pend(request.get(), lock, Op::kEnd, context);
}

BOOL InternetQueryDataAvailable(HINTERNET handle, DWORD* available, DWORD /*flags*/, DWORD_PTR context) {
  std::unique_lock<std::mutex> lock;
  auto request = LockForBody(handle, true, nullptr, 0, available, &lock);
  if (!request) return FALSE;
  if (BodyReady(*request)) {
    *available = static_cast<DWORD>(std::min<size_t>(Available(*request), 0xFFFFFFFFu));
    return TRUE;
  }
  return PendForBody(request, lock, Op::kQuery, context, nullptr, 0, available);
}

BOOL InternetReadFile(HINTERNET handle, void* buffer, DWORD length, DWORD* read) {
  std::unique_lock<std::mutex> lock;
  auto request = LockForBody(handle, true, buffer, length, read, &lock);
  if (!request) return FALSE;
  if (length == 0) return TRUE;
  if (BodyReady(*request)) {
    *read = TakeBody(request.get(), buffer, length);
    // Resumed once half the buffer is free, not at every read.
    if (request->downloadPaused && !request->resumePosted && Available(*request) <= kDownloadLimit / 2) {
      request->resumePosted = true;
      Resume(request);
    }
    return TRUE;
  }
  return PendForBody(request, lock, Op::kRead, 0, buffer, length, read);
}

BOOL InternetBodyInHand(HINTERNET handle, DWORD* buffered) {
  std::unique_lock<std::mutex> lock;
  auto request = LockForBody(handle, true, nullptr, 0, buffered, &lock);
  if (!request) return FALSE;
  // The whole announced body has come, or the transfer ended well: nothing is left to wait for.
  if (!BodyComplete(*request) && !(request->finished && request->result == 0)) {
    SetLastError(0);
    return FALSE;
  }
  *buffered = static_cast<DWORD>(std::min<size_t>(Available(*request), 0xFFFFFFFFu));
  return TRUE;
}

namespace {

BOOL Answer16(const std::string& text, void* buffer, DWORD* length) {
  const std::u16string wide = Utf16FromUtf8(text);
  const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, wide.c_str(), needed);
  *length = needed - sizeof(char16_t);
  return TRUE;
}

BOOL QueryInfo(HINTERNET handle, DWORD level, void* buffer, DWORD* length, DWORD* index, bool wide) {
  auto request = FindRequest(handle);
  if (!request) return FALSE;
  if (length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD query = level & HTTP_QUERY_HEADER_MASK;
  const bool number = (level & HTTP_QUERY_FLAG_NUMBER) != 0;
  const bool outgoing = (level & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  std::string text;
  {
    std::lock_guard lock(request->mutex);
    if (!outgoing && !request->answered) {
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    HeaderList sentHeaders;
    if (outgoing) {
      Answer sent;
      // The request's own header block: its first line is the request line.
      std::string_view block = request->requestHeaders;
      size_t end = block.find("\r\n");
      sent.raw = std::string(block);
      if (end != std::string_view::npos) ParseAnswer("HTTP/1.1 200 x\r\n" + std::string(block.substr(end + 2)), &sent);
      sentHeaders = sent.headers;
    }
    const HeaderList& headers = outgoing ? sentHeaders : request->answer.headers;
    const size_t which = index != nullptr ? *index : 0;
    switch (query) {
      case HTTP_QUERY_STATUS_CODE:
        if (outgoing) goto notFound;
        text = std::to_string(request->answer.status);
        break;
      case HTTP_QUERY_STATUS_TEXT:
        if (outgoing) goto notFound;
        text = request->answer.reason;
        break;
      case HTTP_QUERY_VERSION:
        if (outgoing) goto notFound;
        text = request->answer.version == "HTTP/2" ? "HTTP/2.0" : request->answer.version;
        break;
      case HTTP_QUERY_REQUEST_METHOD:
        text = request->verb;
        break;
      case HTTP_QUERY_RAW_HEADERS_CRLF:
        text = outgoing ? request->requestHeaders : RawAnswerBlock(request->answer);
        break;
      case HTTP_QUERY_RAW_HEADERS: {
        const std::string answerBlock = outgoing ? std::string() : RawAnswerBlock(request->answer);
        std::string_view block = outgoing ? std::string_view(request->requestHeaders) : std::string_view(answerBlock);
        while (!block.empty()) {
          size_t end = block.find("\r\n");
          std::string_view line = block.substr(0, end);
          block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
          if (line.empty()) break;
          text.append(line);
          text.push_back('\0');
        }
        break;
      }
      case HTTP_QUERY_CUSTOM: {
        if (buffer == nullptr) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        std::string name = wide ? Utf8FromUtf16(static_cast<const char16_t*>(buffer),
                                                std::char_traits<char16_t>::length(static_cast<const char16_t*>(buffer)))
                                : std::string(static_cast<const char*>(buffer));
        const std::string* value = FindHeader(headers, name, which);
        if (value == nullptr) goto notFound;
        text = *value;
        break;
      }
      default: {
        const char* name = QueryHeaderName(query);
        if (name == nullptr) {
          SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
          return FALSE;
        }
        const std::string* value = FindHeader(headers, name, which);
        if (value == nullptr) goto notFound;
        text = *value;
        if (index != nullptr && FindHeader(headers, name, which + 1) == nullptr) {
          // The caller's index moves past the last one, as Windows does.
        }
        break;
      }
    }
  }
  if (number) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    if (buffer == nullptr || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const DWORD out = static_cast<DWORD>(value);
    std::memcpy(buffer, &out, sizeof out);
    *length = sizeof out;
  } else if (!(wide ? Answer16(text, buffer, length) : CopyText(text, buffer, length))) {
    return FALSE;
  }
  if (index != nullptr) ++*index;
  return TRUE;
notFound:
  SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
  return FALSE;
}

}  // namespace

BOOL HttpQueryInfoA(HINTERNET handle, DWORD level, void* buffer, DWORD* length, DWORD* index) {
  return QueryInfo(handle, level, buffer, length, index, false);
}

BOOL HttpQueryInfoW(HINTERNET handle, DWORD level, void* buffer, DWORD* length, DWORD* index) {
  return QueryInfo(handle, level, buffer, length, index, true);
}

}  // namespace vek::platform
