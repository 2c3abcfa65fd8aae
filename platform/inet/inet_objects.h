// The Internet layer's handle objects (session, connection, request), the handle table and the
// engines that drive libcurl's multi interface: the completion thread's for asynchronous sessions,
// the callers' own for synchronous ones.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <veksys/internetnumbers.h>

#include "platform/inet/inet_headers.h"
#include "platform/inet/internet.h"
#include "platform/system/errors.h"

namespace vek::platform::inet {

enum class Kind { kSession, kConnection, kRequest, kUpgraded };

class Engine;

struct Object : std::enable_shared_from_this<Object> {
  Kind kind;
  uintptr_t id = 0;
  std::shared_ptr<Object> parent;
  DWORD_PTR context = 0;
  std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
  std::atomic<bool> closed{false};
  std::atomic<int> delivering{0};  // notifications of the completion thread under way
  bool async = false;
  DWORD connectTimeout = 60000;
  DWORD sendTimeout = 30000;
  DWORD receiveTimeout = 30000;
  std::mutex childrenMutex;
  std::vector<std::weak_ptr<Object>> children;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  // Called once when the handle closes, before it leaves the table.
  virtual void Closing() {}
  HINTERNET Handle() const { return reinterpret_cast<HINTERNET>(id); }
};

struct Session : Object {
  std::string agent;
  DWORD accessType = 0;
  std::string proxyList;
  std::string bypassList;
  DWORD httpProtocols = 0;  // HTTP_PROTOCOL_FLAG_HTTP2 asks for HTTP/2 over TLS
  Session() : Object(Kind::kSession) {}
};

struct Connection : Object {
  std::string host;
  INTERNET_PORT port = 0;
  std::string user;
  std::string password;
  bool decoding = false;
  Connection() : Object(Kind::kConnection) {}
};

// What a pending call waits for.
enum class Op { kNone, kSend, kSendWhole, kWrite, kEnd, kQuery, kRead };

// An easy handle of the requests and what it was last told, so that a reused one is only told
// what changed; its callbacks find the request they serve now through it.
struct EasyState;

struct Request : Object {
  std::shared_ptr<Session> session;
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string url;
  DWORD flags = 0;
  bool secure = false;
  bool decoding = false;
  std::string proxy;  // the proxy libcurl was handed, "" for none
  Engine* engine = nullptr;  // the completion thread's when async, else the callers'

  // Everything below is guarded by mutex (the engine's driver and callers both touch it).
  std::mutex mutex;
  HeaderList headers;
  CURL* easy = nullptr;
  bool easyReusable = false;    // goes back to the pool of easy handles
  EasyState* state = nullptr;   // easy's, owned here until the request ends (none for an upgrade)
  bool started = false;   // handed to the completion thread
  bool finished = false;  // the transfer ended (result holds its error number)
  DWORD result = 0;
  int socket = -1;  // the last socket opened for it (completion thread)

  // The body going out: caller bytes wait in upload; chunked bodies are framed by the caller and
  // unframed here, since libcurl frames them again.
  std::string upload;
  size_t uploadOffset = 0;
  bool uploadEnded = false;
  bool uploadPaused = false;
  bool callerChunked = false;
  int64_t uploadTotal = 0;
  int64_t uploadAccepted = 0;
  struct Unchunker {
    int state = 0;  // 0 size, 1 size extension, 2 size LF, 3 data, 4 data CR, 5 data LF, 6 trailer, 7 done
    uint64_t remaining = 0;
    bool sawDigit = false;
    bool lineEmpty = true;
  } unchunker;

  // The answer: the header block of the current answer as received, the final answer, the body.
  std::string block;
  Answer answer;
  bool answered = false;
  std::string requestHeaders;
  std::string download;
  size_t downloadOffset = 0;
  uint64_t downloaded = 0;       // body bytes received
  int64_t announcedLength = -1;  // the answer's Content-Length, when the body is sent as is
  bool removed = false;          // out of the multi handle (completion thread)
  bool downloadPaused = false;
  bool resumePosted = false;
  int64_t lastActivity = 0;

  // A WebSocket upgrade (INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET): the send connects and upgrades
  // on the caller's thread; the connection waits in upgraded until it is taken.
  bool upgrade = false;
  std::shared_ptr<struct Upgraded> upgraded;
  std::string upgradeKey;

  // The pending call.
  Op op = Op::kNone;
  DWORD_PTR opContext = 0;
  void* opBuffer = nullptr;
  DWORD opLength = 0;
  DWORD* opOut = nullptr;
  size_t opFilled = 0;  // bytes a pending read has already got
  bool opDone = false;  // for callers of a synchronous session
  BOOL opResult = FALSE;
  DWORD opError = 0;

  Request() : Object(Kind::kRequest) {}
  ~Request() override;
};

// A notification to deliver once libcurl is not on the stack.
struct Delivery {
  std::shared_ptr<Object> object;
  DWORD_PTR context;
  DWORD status;
  INTERNET_ASYNC_RESULT result;
  DWORD number;  // the information of RESPONSE_RECEIVED
};

// Handle table.
std::shared_ptr<Object> FindObject(HINTERNET handle);
HINTERNET RegisterObject(const std::shared_ptr<Object>& object);
void UnregisterObject(uintptr_t id);
// The handle's object when it is of kind; null with ERROR_INVALID_HANDLE or
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE otherwise.
template <typename T>
std::shared_ptr<T> FindOfKind(HINTERNET handle, Kind kind) {
  std::shared_ptr<Object> object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// Calls the object's callback with a notification (on the calling thread).
void Notify(const Object& object, DWORD_PTR context, DWORD status, void* information, DWORD length);

// The engines: the completion thread's (async) and the callers' (synchronous sessions).
Engine& EngineFor(bool async);
bool EnginesRunning();
bool OnCompletionThread();
// Runs the job as the engine's driver and waits for it (at once when already that).
void RunOn(Engine& engine, const std::function<void()>& job);
// Queues the job without waiting; the callers' engine runs it when it is next driven.
void PostTo(Engine& engine, std::function<void()> job);
// The callers' engine: drives it (or waits for its driver) until done() holds.
void DriveUntil(Engine& engine, const std::function<bool()>& done);
// The completion engine, driven by a caller about to wait, until done() holds or timeoutMs pass.
bool DriveCompletionsFor(const std::function<bool()>& done, int64_t timeoutMs);
// Only as the driver: queue a notification (completion thread), add or end a transfer.
void QueueDelivery(Delivery delivery);
bool StartTransfer(const std::shared_ptr<Request>& request);
void EndTransfer(Request* request, DWORD error);
void RemoveTransfer(Request* request);
void SetMaxConnectionsPerServer(long count);
int64_t NowMs();

// Request side (inet_requests.cpp): the libcurl set-up, completions and the close.
bool ConfigureTransfer(Request* request, DWORD* error);
void TransferDone(Request* request, CURLcode code);
void CheckTimeOut(Request* request, int64_t now);
void CancelRequest(Request* request);
// No call pending and the transfer never began, was removed, or has its whole body: what is left
// of it on the completion thread delivers nothing once the request is closed.
bool TransferIsOver(Request& request);
DWORD HubPort();
// The hub's peer check of a connected socket: true when primaryIp:primaryPort is the hub on a
// loopback address and the socket's peer is not of this user.
bool HubPeerRefused(curl_socket_t socket, const char* primaryIp, int primaryPort);
// The error number of a failed libcurl call on the request's easy handle.
DWORD TransferError(Request* request, CURLcode code);
// HttpSendRequestW of an upgrade request (inet_upgrade.cpp): connects, sends the upgrade and reads
// the answer's header block, with the request's lock held.
BOOL SendUpgrade(const std::shared_ptr<Request>& request, std::unique_lock<std::mutex>& lock);
// A text answer: with a buffer too small (or none), ERROR_INSUFFICIENT_BUFFER and the bytes needed
// with the NUL; else the text, its NUL, and its length without the NUL.
BOOL CopyText(const std::string& text, void* buffer, DWORD* length);

}  // namespace vek::platform::inet
