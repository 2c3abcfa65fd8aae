// WebSocket upgrades of the Internet layer over libcurl's connect-only mode: the request connects
// (through a proxy, in a CONNECT tunnel), sends its GET upgrade with curl_easy_send and reads the
// answer's header block with curl_easy_recv; the connection then moves to a handle of its own.
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/fs/temp_files.h"
#include "platform/inet/inet_cookies.h"
#include "platform/inet/inet_objects.h"
#include "platform/inet/inet_proxy.h"
#include "platform/inet/upgraded.h"
#include "platform/net/sockets.h"
#include "platform/system/environ.h"
#include "platform/system/errors.h"

namespace vek::platform::inet {

// Carries a WebSocket handshake over a libcurl connection and then hands that connection out as a
// raw byte stream. SendUpgrade creates the key and the curl handle, releases the request's lock
// while Upgrade connects, sends the request text and reads the answer's head, then takes the lock
// again to store the outcome. On status 101 the curl handle, its socket and surplus bytes move
// into an Upgraded, which waits in the request until InternetTakeUpgradedConnection registers it
// under a handle of its own. Sends and receives on that handle use the same SendAll and
// ReceiveSome loops as the handshake, now with the shut flag that Closing sets.
struct Upgraded : Object {
  CURL* easy = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::string early;  // bytes that came after the answer's header block, not read yet
  std::mutex sendMutex;
  std::mutex receiveMutex;
  std::mutex attachMutex;
  std::shared_ptr<void> attachment;
  std::atomic<bool> shut{false};
  Upgraded() : Object(Kind::kUpgraded) {}
  ~Upgraded() override {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  // Wakes a sender or receiver waiting on the socket; the socket closes with the last owner.
  void Closing() override {
    // The flag goes up before the shutdown, so a thread woken by it finds the flag set and reports
    // a cancelled operation, not an end or reset by the peer.
    shut = true;
    if (socket != CURL_SOCKET_BAD) ::shutdown(socket, SHUT_RDWR);
  }
};

namespace {

// The largest answer header block an upgrade takes.
constexpr size_t kMaxAnswerHead = 64 << 10;
// Dropped from the caller's fields: the first four because UpgradeRequestText writes its own, the
// last two because they would announce a body and none is sent. An entry has room for 23
// characters and the NUL; the longest here has 21.
constexpr char kStripped[][24] = {"Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                  "Content-Length", "Transfer-Encoding"};

// libcurl asks here for its sockets, so they come from the platform's own socket layer;
// CloseUpgradeSocket is the matching close. CURL_SOCKET_BAD makes that connection attempt fail.
curl_socket_t OpenUpgradeSocket(void*, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const int socket = OpenStreamSocket(SocketFamilyFromSystem(address->family));
  return socket < 0 ? CURL_SOCKET_BAD : socket;
}

int CloseUpgradeSocket(void*, curl_socket_t socket) {
  CloseSocketHandle(socket);
  return 0;
}

// Waits until the socket is ready for events or the deadline passes: 0, or the error.
DWORD WaitSocket(curl_socket_t socket, short events, int64_t deadline, const std::atomic<bool>* shut) {
  // Polls in slices of at most a second, so shut is looked at again even if nothing wakes the
  // poll. With 2500 ms left the slices are 1000, 1000 and about 500 ms, then left reaches 0 and
  // the wait times out.
  for (;;) {
    if (shut != nullptr && shut->load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return ERROR_INTERNET_TIMEOUT;
    pollfd fd{socket, events, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left < 1000 ? left : 1000));
    // Error and hang-up events count as ready too; the caller's next curl call then finds out what
    // happened.
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return ERROR_INTERNET_CONNECTION_RESET;
  }
}

DWORD SendAll(CURL* easy, curl_socket_t socket, const char* data, size_t length, DWORD timeoutMs,
              const std::atomic<bool>* shut) {
  // One deadline covers the whole buffer, and partial progress does not extend it. It is checked
  // only when libcurl would block, so even a time-out of 0 gets one attempt.
  const int64_t deadline = NowMs() + timeoutMs;
  while (length != 0) {
    if (shut != nullptr && shut->load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    size_t sent = 0;
    const CURLcode code = curl_easy_send(easy, data, length, &sent);
    if (code == CURLE_OK) {
      data += sent;
      length -= sent;
      continue;
    }
    if (code != CURLE_AGAIN) return ERROR_INTERNET_CONNECTION_RESET;
    if (const DWORD error = WaitSocket(socket, POLLOUT, deadline, shut)) return error;
  }
  return 0;
}

// At least one byte, or *received 0 at the connection's end.
DWORD ReceiveSome(CURL* easy, curl_socket_t socket, char* buffer, size_t length, size_t* received, DWORD timeoutMs,
                  const std::atomic<bool>* shut) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    *received = 0;
    // Reading comes before waiting because libcurl or its TLS library may already hold decrypted
    // bytes, and poll on the socket would not report those.
    const CURLcode code = curl_easy_recv(easy, buffer, length, received);
    if (code == CURLE_OK) {
      // A shutdown by Closing also reads as 0 bytes, so the flag tells a local close from the
      // peer's end of the connection.
      if (*received == 0 && shut != nullptr && shut->load()) return ERROR_INTERNET_OPERATION_CANCELLED;
      return 0;
    }
    if (code != CURLE_AGAIN) return ERROR_INTERNET_CONNECTION_RESET;
    if (const DWORD error = WaitSocket(socket, POLLIN, deadline, shut)) return error;
  }
}

// An unset variable and an empty one give the same empty text, so callers need only one test.
std::string EnvironmentText(const char* name) {
  std::string value;
  return GetEnvironmentValue(name, &value) ? value : std::string();
}

// The request's path without its query: what cookie paths are matched against.
std::string CookiePath(const Request& request) {
  // For example "/chat/room?id=7" gives "/chat/room"; an empty url gives "/".
  const std::string path = request.url.empty() ? std::string("/") : request.url;
  return path.substr(0, path.find_first_of("?#"));
}

// The GET upgrade as it goes out: request line, Host, the caller's fields, the upgrade fields.
std::string UpgradeRequestText(const Request& request, const std::string& key, INTERNET_PORT port) {
  // The port must already be resolved, as Upgrade does, since it is compared with the scheme's
  // default and printed. A secure request to port 443 sends Host without a port, one to 8443 adds
  // ":8443". A bare IPv6 host such as "::1" becomes "[::1]", while one already in brackets stays
  // as it is.
  const Connection& connection = *request.connection;
  const bool literal6 = connection.host.find(':') != std::string::npos && connection.host.front() != '[';
  const bool defaultPort = port == (request.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string text = (request.verb.empty() ? std::string("GET") : request.verb) + " " +
                     (request.url.empty() ? std::string("/") : request.url) + " HTTP/1.1\r\nHost: " +
                     (literal6 ? "[" : "") + connection.host + (literal6 ? "]" : "") +
                     (defaultPort ? std::string() : ":" + std::to_string(port)) + "\r\n";
  // Works on a copy, so the request keeps the caller's fields as they were given.
  HeaderList headers = request.headers;
  for (const char* name : kStripped) RemoveHeader(&headers, name);
  // A User-Agent set by the caller wins over the session's agent, as a caller's Cookie field below
  // wins over the jar.
  if (FindHeader(headers, "User-Agent") == nullptr && !request.session->agent.empty())
    text += "User-Agent: " + request.session->agent + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // The upgrade is a request like any other: it carries the jar's cookies.
  if ((request.flags & INTERNET_FLAG_NO_COOKIES) == 0 && FindHeader(headers, "Cookie") == nullptr) {
    const std::string cookies = JarCookies(connection.host, CookiePath(request), request.secure, true, nullptr);
    if (!cookies.empty()) text += "Cookie: " + cookies + "\r\n";
  }
  // The closing empty line ends the header block. The key is the one SendUpgrade stored, so
  // InternetUpgradeKey gives a caller the value needed to check the server's Sec-WebSocket-Accept.
  text += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return text;
}

// Connects, sends the upgrade and reads the answer: 0, or the error number.
DWORD Upgrade(Request* request, const std::string& key, Answer* answer, std::string* early) {
  CURL* easy = request->easy;
  const Connection& connection = *request->connection;
  INTERNET_PORT port = connection.port;
  if (port == INTERNET_INVALID_PORT_NUMBER) port = request->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  const bool literal6 = connection.host.find(':') != std::string::npos && connection.host.front() != '[';
  // The URL only tells libcurl where to connect and whether to use TLS. Its path is a bare "/"
  // because the real one goes out in the text from UpgradeRequestText.
  const std::string url = std::string(request->secure ? "https://" : "http://") + (literal6 ? "[" : "") +
                          connection.host + (literal6 ? "]" : "") + ":" + std::to_string(port) + "/";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // With this option curl_easy_perform stops once the connection is up, with any tunnel and TLS
  // handshake done, and leaves the handle ready for curl_easy_send and curl_easy_recv.
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenUpgradeSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseUpgradeSocket);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->connectTimeout));
  // Certificates are always checked.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name, which the peer check alone does
  // not cover.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string caFile = EnvironmentText("SSL_CERT_FILE");
  const std::string caDir = EnvironmentText("SSL_CERT_DIR");
  // Each location is set only when the environment names one; otherwise libcurl keeps its default.
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  if (!caDir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, caDir.c_str());
  std::string noProxy;
  const std::string proxy = ChooseProxy(request->session->accessType, request->session->proxyList,
                                        request->session->bypassList, request->secure, connection.host, port, &noProxy);
  // ChooseProxy has already applied the bypass rules. An empty no-proxy list and an explicit
  // proxy, even an empty one, keep libcurl from consulting the proxy variables of the environment
  // itself.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // The upgraded connection must reach the server itself: through a proxy it is a tunnel.
  curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, proxy.empty() ? 0L : 1L);
  request->proxy = proxy;
  const CURLcode connected = curl_easy_perform(easy);
  if (connected != CURLE_OK) return TransferError(request, connected);

  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket);
  if (socket == CURL_SOCKET_BAD) return ERROR_INTERNET_CANNOT_CONNECT;
  char* ip = nullptr;
  long primaryPort = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &primaryPort);
  if (proxy.empty() && HubPeerRefused(socket, ip, static_cast<int>(primaryPort))) return ERROR_ACCESS_DENIED;

  const std::string text = UpgradeRequestText(*request, key, port);
  {
    // SendUpgrade released the lock for the network work, so it is taken just for this store. A
    // caller that still held it would deadlock here.
    std::lock_guard lock(request->mutex);
    request->requestHeaders = text;
  }
  if (const DWORD error = SendAll(easy, socket, text.data(), text.size(), request->sendTimeout, nullptr)) return error;
  std::string head;
  char buffer[4096];
  size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each read, so the limit is not exact: a head of 65536 bytes still gets one
    // more read of up to 4096.
    if (head.size() > kMaxAnswerHead) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    size_t got = 0;
    if (const DWORD error = ReceiveSome(easy, socket, buffer, sizeof buffer, &got, request->receiveTimeout, nullptr))
      return error;
    // An end before the first byte counts as a lost connection, an end inside the header block as
    // a malformed answer.
    if (got == 0) return head.empty() ? ERROR_INTERNET_CONNECTION_RESET : ERROR_HTTP_INVALID_SERVER_RESPONSE;
    head.append(buffer, got);
  }
  *early = head.substr(end + 4);
  // Cut only after the surplus was copied out. If the blank line starts at 120 in 130 received
  // bytes, the head keeps 124 and early gets the last 6.
  head.resize(end + 4);
  if (!ParseAnswer(head, answer)) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  // Cookies are stored whatever the status, so a refused upgrade can set them too.
  if ((request->flags & INTERNET_FLAG_NO_COOKIES) == 0) {
    for (const auto& [name, value] : answer->headers)
      if (strcasecmp(name.c_str(), "Set-Cookie") == 0) StoreAnswerCookie(connection.host, CookiePath(*request), request->secure, value);
  }
  return 0;
}

}  // namespace

// Expects the lock held and returns with it held, but lets it go during the exchange. TRUE means
// that an answer was read, not that the server switched protocols; the caller has to look at the
// status.
BOOL SendUpgrade(const std::shared_ptr<Request>& request, std::unique_lock<std::mutex>& lock) {
  // A request gets one exchange. Failing to make a key or a curl handle leaves started unset, so
  // the call may be repeated; a failure after that point is final.
  if (request->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  std::string key;
  if (!NewWebSocketKey(&key)) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return FALSE;
  }
  (void)EnginesRunning();  // libcurl's global set-up comes with the engines
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Never in a multi handle: a close of the request has no transfer to end.
  request->started = true;
  request->removed = true;
  request->easy = easy;
  request->easyReusable = false;
  // Stored before the lock is released, so InternetUpgradeKey can answer while the exchange is
  // still running.
  request->upgradeKey = key;
  lock.unlock();
  Answer answer;
  std::string early;
  const DWORD error = Upgrade(request.get(), key, &answer, &early);
  lock.lock();
  request->finished = true;
  request->result = error;
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  // Another status, say 403, still returns TRUE with the answer kept, but leaves no upgraded
  // connection to take, and the surplus bytes are dropped.
  const bool switched = answer.status == 101;
  request->answer = std::move(answer);
  request->answered = true;
  request->announcedLength = 0;
  if (switched) {
    auto upgraded = std::make_shared<Upgraded>();
    // The exchange leaves null in the request, so the curl handle has a single owner that cleans
    // it up.
    upgraded->easy = std::exchange(request->easy, nullptr);
    curl_easy_getinfo(upgraded->easy, CURLINFO_ACTIVESOCKET, &upgraded->socket);
    // A server may send its first frames right behind the header block; they must reach the reader
    // ahead of anything still on the socket.
    upgraded->early = std::move(early);
    request->upgraded = std::move(upgraded);
  }
  return TRUE;
}

namespace {

// Callers hold the returned shared_ptr for the whole call, so a handle closed meanwhile cannot
// free the curl handle under a running send or receive.
std::shared_ptr<Upgraded> FindUpgraded(HINTERNET handle) { return FindOfKind<Upgraded>(handle, Kind::kUpgraded); }
std::shared_ptr<Request> FindUpgradeRequest(HINTERNET handle) { return FindOfKind<Request>(handle, Kind::kRequest); }

}  // namespace

}  // namespace vek::platform::inet

namespace vek::platform {

using inet::FindUpgraded;
using inet::FindUpgradeRequest;

bool NewWebSocketKey(std::string* key) {
  unsigned char nonce[16];
  if (!FillRandom(nonce, sizeof nonce)) return false;
  // Base64 turns 16 bytes into 24 characters: five groups of three give 20, and the last byte
  // gives 4 more with its padding. EVP_EncodeBlock adds a NUL, hence 25.
  unsigned char text[25];
  const int length = EVP_EncodeBlock(text, nonce, sizeof nonce);
  if (length != 24) return false;
  key->assign(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  return true;
}

BOOL InternetUpgradeKey(HINTERNET handle, std::string* key) {
  auto request = FindUpgradeRequest(handle);
  if (!request) return FALSE;
  std::lock_guard lock(request->mutex);
  if (!request->upgrade || request->upgradeKey.empty()) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  *key = request->upgradeKey;
  return TRUE;
}

HINTERNET InternetTakeUpgradedConnection(HINTERNET handle, DWORD_PTR context) {
  auto request = FindUpgradeRequest(handle);
  if (!request) return nullptr;
  std::shared_ptr<inet::Upgraded> upgraded;
  {
    std::lock_guard lock(request->mutex);
    // Moving it out under the lock makes the take happen once: of two callers racing here, one
    // gets the connection and the other the incorrect-state error.
    upgraded = std::move(request->upgraded);
  }
  if (!upgraded) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return nullptr;
  }
  // Everything is filled in before RegisterObject makes the handle visible to other threads.
  // Callback and time-outs are copied values, so later changes on the request do not reach this
  // connection.
  upgraded->context = context;
  upgraded->async = request->async;
  upgraded->callback.store(request->callback.load());
  upgraded->connectTimeout = request->connectTimeout;
  upgraded->sendTimeout = request->sendTimeout;
  upgraded->receiveTimeout = request->receiveTimeout;
  upgraded->parent = request->connection;
  // Under the connection: closing the connection handle closes this one too.
  return inet::RegisterObject(upgraded);
}

BOOL InternetUpgradedSend(HINTERNET handle, const void* data, size_t length) {
  auto upgraded = FindUpgraded(handle);
  if (!upgraded) return FALSE;
  // Null data with length 0 is allowed: SendAll has nothing to do and the call succeeds.
  if (data == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held until the whole buffer is out, so the bytes of two senders never mix. The time-out starts
  // once the lock is had. After a failure part of the data may already be sent, and the caller is
  // not told how much.
  std::lock_guard lock(upgraded->sendMutex);
  const DWORD error = inet::SendAll(upgraded->easy, upgraded->socket, static_cast<const char*>(data), length,
                                    upgraded->sendTimeout, &upgraded->shut);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL InternetUpgradedReceive(HINTERNET handle, void* buffer, size_t length, size_t* received) {
  auto upgraded = FindUpgraded(handle);
  if (!upgraded) return FALSE;
  // A length of 0 is refused because *received 0 is reserved for the end of the connection.
  if (buffer == nullptr || length == 0 || received == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(upgraded->receiveMutex);
  // Surplus from the handshake is served first and alone, without touching the socket. With 10
  // bytes left and a buffer of 4, three calls give 4, 4 and 2; the fourth reads from the
  // connection.
  if (!upgraded->early.empty()) {
    *received = std::min(length, upgraded->early.size());
    std::memcpy(buffer, upgraded->early.data(), *received);
    upgraded->early.erase(0, *received);
    return TRUE;
  }
  const DWORD error = inet::ReceiveSome(upgraded->easy, upgraded->socket, static_cast<char*>(buffer), length, received,
                                        upgraded->receiveTimeout, &upgraded->shut);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL InternetUpgradedAttach(HINTERNET handle, std::shared_ptr<void> state) {
  auto upgraded = FindUpgraded(handle);
  if (!upgraded) return FALSE;
  std::lock_guard lock(upgraded->attachMutex);
  // The previous state is let go here with attachMutex held, so its destructor must not call the
  // attach functions on the same handle.
  upgraded->attachment = std::move(state);
  return TRUE;
}

std::shared_ptr<void> InternetUpgradedAttachment(HINTERNET handle) {
  auto upgraded = FindUpgraded(handle);
  if (!upgraded) return nullptr;
  std::lock_guard lock(upgraded->attachMutex);
  // The caller gets a share of its own, so the state stays alive even if the handle closes or
  // another state replaces it.
  return upgraded->attachment;
}

}  // namespace vek::platform
