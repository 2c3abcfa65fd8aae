// Handles of the Internet layer: the table, sessions, connections, status callbacks, options and
// the close, which ends what is pending before it returns.
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/inet/inet_cookies.h"
#include "platform/inet/inet_objects.h"
#include "platform/inet/internet.h"
#include "platform/inet/url_split.h"
#include "platform/system/errors.h"

namespace vek::platform::inet {
namespace {

// Guards both the table and g_nextId. RegisterObject takes a parent's childrenMutex while holding
// this one, so code that holds a childrenMutex must not ask for the table lock, or two threads
// could block each other.
std::mutex g_tableMutex;
std::unordered_map<uintptr_t, std::shared_ptr<Object>>& Table() {
  // Allocated once and never freed, so handles can still be looked up while static objects are
  // destroyed at process exit.
  static auto* table = new std::unordered_map<uintptr_t, std::shared_ptr<Object>>();
  return *table;
}
// Handle values are never reused, so a stale handle is refused, not taken for a new one.
uintptr_t g_nextId = 0xCC0000;

// The two handles this thread found last: a caller names the same request and connection call
// after call, and a hit takes no table lock. An entry keeps nothing alive, and an object is
// closed before it leaves the table, so an open object found here is still in the table.
struct RecentHandles {
  // Zero marks an unused slot. Looking up a null handle matches it, finds an empty weak pointer,
  // and goes on to the table, which never holds id 0.
  uintptr_t id[2] = {0, 0};
  std::weak_ptr<Object> object[2];
  // The slot the next table hit overwrites. The two are replaced in turn, whichever of them was
  // used last.
  unsigned next = 0;
};
thread_local RecentHandles t_recent;

}  // namespace

// Tries the thread's own two entries, then the table. The result is a shared reference, so the
// object outlives a close on another thread for as long as the caller holds it. Unknown and closed
// handles both give null, and the last error is left for the caller to set.
std::shared_ptr<Object> FindObject(HINTERNET handle) {
  const auto id = reinterpret_cast<uintptr_t>(handle);
  RecentHandles& recent = t_recent;
  for (unsigned i = 0; i < 2; ++i) {
    if (recent.id[i] != id) continue;
    std::shared_ptr<Object> object = recent.object[i].lock();
    if (object && !object->closed.load()) return object;
    // An expired or closed entry is not the final word: the table decides, and refuses it as well.
    break;
  }
  std::shared_ptr<Object> object;
  {
    std::lock_guard lock(g_tableMutex);
    auto found = Table().find(id);
    // An object stays in the table until its close has finished, so the flag is what turns callers
    // away from the moment the close begins.
    if (found == Table().end() || found->second->closed.load()) return nullptr;
    object = found->second;
  }
  // Only a successful lookup gets here, so bad handles never push out good entries. The xor
  // switches between the slots: 0 gives 1, 1 gives 0.
  const unsigned slot = recent.next;
  recent.next = slot ^ 1;
  recent.id[slot] = id;
  recent.object[slot] = object;
  return object;
}

// Gives the object its id and puts it in the table, whose strong reference keeps it alive until
// UnregisterObject. The parent must be set beforehand, because the link to it is made here. That
// link is weak downwards and strong upwards, so parent and child do not keep each other alive for
// good.
HINTERNET RegisterObject(const std::shared_ptr<Object>& object) {
  std::lock_guard lock(g_tableMutex);
  // The first handle is 0xCC0004 and each later one is 4 higher.
  g_nextId += 4;
  object->id = g_nextId;
  Table()[object->id] = object;
  if (object->parent) {
    std::lock_guard children(object->parent->childrenMutex);
    auto& list = object->parent->children;
    // Closed children go before the list grows, or a long-lived connection would keep them all.
    if (list.size() == list.capacity()) std::erase_if(list, [](const std::weak_ptr<Object>& c) { return c.expired(); });
    // For example, a full list of four with three children gone shrinks to one, and the new entry
    // fits in the room already there.
    list.push_back(object);
  }
  return object->Handle();
}

// Drops the table's reference. An id that is not in the table is ignored.
void UnregisterObject(uintptr_t id) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard lock(g_tableMutex);
    auto found = Table().find(id);
    if (found == Table().end()) return;
    // Moved out so that, if this was the last reference, the object is destroyed after the table
    // lock is released and its destructor is free to use the table.
    object = std::move(found->second);
    Table().erase(found);
  }
}

// Calls the callback directly on the current thread. The information pointer often refers to a
// local of the sender, so a callback must copy what it wants to keep.
void Notify(const Object& object, DWORD_PTR context, DWORD status, void* information, DWORD length) {
  // Read once: the callback may be replaced or cleared by another thread between the test and the
  // call.
  INTERNET_STATUS_CALLBACK callback = object.callback.load();
  if (callback != nullptr) callback(object.Handle(), context, status, information, length);
}

namespace {

// Sessions, connections, and requests with nothing left to wait for.
bool QuietClose(Object& object) {
  // CloseObject relies on false being returned for requests only, since it then casts the object
  // to Request to find its engine.
  if (object.kind != Kind::kRequest) return true;
  return TransferIsOver(static_cast<Request&>(object));
}

void CloseObject(const std::shared_ptr<Object>& object) {
  // The first caller does the close; a later one returns at once without waiting for it. Setting
  // the flag also makes FindObject refuse the handle and Deliver skip what is queued for it.
  if (object->closed.exchange(true)) return;
  std::vector<std::weak_ptr<Object>> children;
  {
    std::lock_guard lock(object->childrenMutex);
    // Taken out under the lock and closed without it, because closing a child runs callbacks,
    // which may come back into this layer.
    children.swap(object->children);
  }
  // Children first: a request's closing notice comes before its connection's, and that one before
  // the session's, unless another thread is already closing the child.
  for (auto& weak : children)
    if (auto child = weak.lock()) CloseObject(child);
  object->Closing();
  // The flag is set before the count is read here, while Deliver raises the count before it tests
  // the flag, so one of the two sides notices the other. A close made from inside a callback must
  // skip the wait, because Deliver still holds its mark on the object and the count could not
  // reach zero.
  if (QuietClose(*object)) {
    // Nothing runs for it on the completion thread any more: the close needs no trip there, only
    // the end of a notification that got past the closed flag.
    if (!OnCompletionThread())
      while (object->delivering.load() != 0) std::this_thread::yield();
    HINTERNET handle = object->Handle();
    // Sent directly and not through the delivery queue, since Deliver drops whatever belongs to a
    // closed object.
    Notify(*object, object->context, INTERNET_STATUS_HANDLE_CLOSING, &handle, sizeof handle);
    // Cleared only after the closing notice, which still needs it. The caller's reference keeps
    // the object alive past its removal from the table.
    object->callback.store(nullptr);
    UnregisterObject(object->id);
    return;
  }
  // One trip to the completion thread: the transfer ends, a pending call completes, and the
  // handle's last word follows; the thread delivers nothing for it afterwards.
  RunOn(*static_cast<Request&>(*object).engine, [&] {
    // The cancel goes first so that the closing notice is the last one. RunOn returns only after
    // this job has run, which is why capturing locals by reference works.
    if (object->kind == Kind::kRequest) CancelRequest(static_cast<Request*>(object.get()));
    HINTERNET handle = object->Handle();
    Notify(*object, object->context, INTERNET_STATUS_HANDLE_CLOSING, &handle, sizeof handle);
  });
  object->callback.store(nullptr);
  UnregisterObject(object->id);
}

// Finds the field behind a time-out option, for setting and querying alike, or null if the option
// is not a time-out. The plain and DATA variants share one field: setting
// INTERNET_OPTION_DATA_RECEIVE_TIMEOUT to 30000 makes INTERNET_OPTION_RECEIVE_TIMEOUT read 30000
// too.
DWORD* TimeoutField(Object* object, DWORD option) {
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return &object->connectTimeout;
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_DATA_SEND_TIMEOUT: return &object->sendTimeout;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: return &object->receiveTimeout;
    default: return nullptr;
  }
}

// A copy made when the child is created: later changes to the parent do not reach children that
// already exist. The context is not copied, as each handle has its own.
void Inherit(Object* child, const Object& parent) {
  child->async = parent.async;
  child->callback.store(parent.callback.load());
  child->connectTimeout = parent.connectTimeout;
  child->sendTimeout = parent.sendTimeout;
  child->receiveTimeout = parent.receiveTimeout;
}

// 0 while no port is set.
std::atomic<int> g_hubPort{0};
// 0 closes at once, a positive value delays the close by that many milliseconds, and -1 reports it
// as pending but never carries it out.
std::atomic<int> g_lateCloseMs{0};

// The late close of the test switch: the completion comes from a thread of its own.
void CloseLater(const std::shared_ptr<Object>& object, int delayMs) {
  // The captured shared pointer keeps the object alive for the detached thread, whatever happens
  // to the handle meanwhile.
  std::thread([object, delayMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // Saved before the close, because CloseObject clears the callback and the completion below
    // still has to be sent.
    const INTERNET_STATUS_CALLBACK callback = object->callback.load();
    const DWORD_PTR context = object->context;
    CloseObject(object);
    INTERNET_ASYNC_RESULT done{TRUE, 0};
    // Comes after the closing notice, when the handle value can no longer be looked up.
    if (callback != nullptr) callback(object->Handle(), context, INTERNET_STATUS_REQUEST_COMPLETE, &done, sizeof done);
  }).detach();
}

// On entry the length is the buffer's size, on return the size used or needed. A null buffer is
// thus a way to ask for the size. The length pointer itself must not be null.
BOOL CopyNumber(DWORD value, void* buffer, DWORD* length) {
  if (buffer == nullptr || *length < sizeof(DWORD)) {
    *length = sizeof(DWORD);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Copied bytewise, as the caller's buffer need not be aligned for a DWORD.
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof value;
  return TRUE;
}

}  // namespace

DWORD HubPort() { return static_cast<DWORD>(g_hubPort.load()); }

// The reported length counts the terminator on failure but not on success. For "abc", a buffer of
// 3 fails and reports 4, while a buffer of 4 succeeds and reports 3.
BOOL CopyText(const std::string& text, void* buffer, DWORD* length) {
  if (buffer == nullptr || *length < text.size() + 1) {
    *length = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<DWORD>(text.size());
  return TRUE;
}

}  // namespace vek::platform::inet

namespace vek::platform {

using namespace inet;

// A port outside 1 to 65535 switches the setting off: 70000 is stored as 0.
void SetInternetHubPort(int port) { g_hubPort.store(port > 0 && port <= 65535 ? port : 0); }

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* bypass, DWORD flags) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY && accessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A named proxy is required for this access type only; for the others the proxy and bypass
  // arguments are ignored.
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (proxy == nullptr || *proxy == '\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<Session>();
  session->agent = agent != nullptr ? agent : "";
  session->accessType = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    session->proxyList = proxy;
    session->bypassList = bypass != nullptr ? bypass : "";
  }
  // Fixed for the session's life here, and handed down to its connections by Inherit.
  session->async = (flags & INTERNET_FLAG_ASYNC) != 0;
  // The first call creates both engines. Checked before the session is registered, so that a
  // failure leaves no handle behind.
  if (!EnginesRunning()) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  SetLastError(0);
  return RegisterObject(session);
}

// Swaps the callback atomically and returns the previous one. Null is a valid result, meaning none
// was set, so failure has a value of its own. Connections opened earlier keep the callback they
// inherited.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  std::shared_ptr<Object> object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  return object->callback.exchange(callback);
}

// Shares the one callback slot with the A variant: whichever is called last wins.
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  return InternetSetStatusCallback(handle, callback);
}

// Only records the server and credentials; no network traffic starts here.
HINTERNET InternetConnectA(HINTERNET sessionHandle, const char* server, INTERNET_PORT port, const char* user,
                           const char* password, DWORD service, DWORD /*flags*/, DWORD_PTR context) {
  auto session = FindOfKind<Session>(sessionHandle, Kind::kSession);
  if (!session) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_INVALID_OPERATION);
    return nullptr;
  }
  if (server == nullptr || *server == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  Inherit(connection.get(), *session);
  // Must be set before RegisterObject, which uses it to list the connection under its session.
  // Without that, closing the session would not close the connection.
  connection->parent = session;
  connection->context = context;
  connection->host = server;
  connection->port = port;
  connection->user = user != nullptr ? user : "";
  connection->password = password != nullptr ? password : "";
  SetLastError(0);
  HINTERNET handle = RegisterObject(connection);
  INTERNET_ASYNC_RESULT created{reinterpret_cast<DWORD_PTR>(handle), 0};
  // Runs on the caller's thread before this function returns, so the callback learns the handle
  // before the caller does.
  if (connection->async) Notify(*connection, context, INTERNET_STATUS_HANDLE_CREATED, &created, sizeof created);
  return handle;
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  // Without a handle the options apply to the whole process. A break in this switch means a bad
  // argument and leads to ERROR_INVALID_PARAMETER.
  if (handle == nullptr) {
    switch (option) {
      case INTERNET_OPTION_MAX_CONNS_PER_SERVER:
      case INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER: {
        if (buffer == nullptr || length != sizeof(DWORD)) break;
        DWORD value = 0;
        std::memcpy(&value, buffer, sizeof value);
        // Refused because libcurl takes 0 as no limit at all.
        if (value == 0) break;
        // Returns once both engines have taken the limit. Each counts its own connections: a limit
        // of 6 allows 6 asynchronous and 6 synchronous ones to the same host.
        SetMaxConnectionsPerServer(static_cast<long>(value));
        return TRUE;
      }
      case INTERNET_OPTION_MAX_CONNS_PER_PROXY:
        // Connections through a proxy count against the proxy's host like any other server.
        if (buffer == nullptr || length != sizeof(DWORD)) break;
        return TRUE;
      case INTERNET_OPTION_END_BROWSER_SESSION:
        EndCookieSession();
        return TRUE;
      case INTERNET_OPTION_SETTINGS_CHANGED:
      case INTERNET_OPTION_REFRESH:
      case INTERNET_OPTION_PROXY_SETTINGS_CHANGED:
        return TRUE;
      default:
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<Object> object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Sets the last error itself, so callers just return FALSE. A buffer longer than a DWORD is
  // accepted and its first bytes used.
  auto number = [&](DWORD* out) {
    if (buffer == nullptr || length < sizeof(DWORD)) {
      SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
      return false;
    }
    std::memcpy(out, buffer, sizeof(DWORD));
    return true;
  };
  // Stops at the terminator or at the given length, whichever comes first: "abc" passed with
  // length 3 or 4 gives the same string.
  auto text = [&](std::string* out) {
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const char* chars = static_cast<const char*>(buffer);
    *out = std::string(chars, strnlen(chars, length));
    return true;
  };
  DWORD value = 0;
  // Time-outs are handled first, for a handle of any kind, so the switch below does not list them.
  if (DWORD* field = TimeoutField(object.get(), option)) {
    if (!number(&value)) return FALSE;
    *field = value;
    return TRUE;
  }
  switch (option) {
    case INTERNET_OPTION_CONTEXT_VALUE:
      if (buffer == nullptr || length < sizeof(DWORD_PTR)) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
      }
      // Notifications already queued carry the context they were queued with and are not affected.
      std::memcpy(&object->context, buffer, sizeof(DWORD_PTR));
      return TRUE;
    case INTERNET_OPTION_ENABLE_HTTP_PROTOCOL:
      // A handle of the wrong kind ends in the same error as an unknown option.
      if (object->kind != Kind::kSession) break;
      if (!number(&value)) return FALSE;
      static_cast<Session*>(object.get())->httpProtocols = value;
      return TRUE;
    case INTERNET_OPTION_HTTP_DECODING: {
      if (!number(&value)) return FALSE;
      if (object->kind == Kind::kConnection) {
        static_cast<Connection*>(object.get())->decoding = value != 0;
      } else if (object->kind == Kind::kRequest) {
        static_cast<Request*>(object.get())->decoding = value != 0;
      }
      return TRUE;
    }
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD:
      if (object->kind == Kind::kConnection) {
        auto* connection = static_cast<Connection*>(object.get());
        return text(option == INTERNET_OPTION_USERNAME ? &connection->user : &connection->password) ? TRUE : FALSE;
      }
      if (object->kind == Kind::kRequest) {
        auto* request = static_cast<Request*>(object.get());
        std::lock_guard lock(request->mutex);
        // The credentials are kept on the connection, so setting them through one request changes
        // them for the connection's other requests too.
        return text(option == INTERNET_OPTION_USERNAME ? &request->connection->user : &request->connection->password)
                   ? TRUE
                   : FALSE;
      }
      break;
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD:
    case INTERNET_OPTION_READ_BUFFER_SIZE:
    case INTERNET_OPTION_WRITE_BUFFER_SIZE:
    case INTERNET_OPTION_CONNECTED_STATE:
      // Accepted without reading the buffer or storing anything.
      return TRUE;
    case INTERNET_OPTION_UPGRADE_TO_WEB_SOCKET:
      if (object->kind == Kind::kRequest) {
        auto* request = static_cast<Request*>(object.get());
        std::lock_guard lock(request->mutex);
        // The upgrade has to be chosen before the request starts; the lock keeps the test and the
        // change together.
        if (request->started) {
          SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
          return FALSE;
        }
        request->upgrade = true;
        return TRUE;
      }
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      return FALSE;
    case INTERNET_OPTION_SECURITY_FLAGS:
      // Certificates are always checked: the IGNORE bits are taken and dropped.
      if (!number(&value)) return FALSE;
      return TRUE;
    default:
      break;
  }
  SetLastError(ERROR_INTERNET_INVALID_OPTION);
  return FALSE;
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* length) {
  if (length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<Object> object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Time-outs come back as stored on this very handle, whether inherited or set later.
  if (DWORD* field = TimeoutField(object.get(), option)) return CopyNumber(*field, buffer, length);
  switch (option) {
    case INTERNET_OPTION_HANDLE_TYPE:
      return CopyNumber(object->kind == Kind::kSession      ? INTERNET_HANDLE_TYPE_INTERNET
                        : object->kind == Kind::kConnection ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                            : INTERNET_HANDLE_TYPE_HTTP_REQUEST,
                        buffer, length);
    case INTERNET_OPTION_CONTEXT_VALUE:
      if (buffer == nullptr || *length < sizeof(DWORD_PTR)) {
        *length = sizeof(DWORD_PTR);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(buffer, &object->context, sizeof(DWORD_PTR));
      *length = sizeof(DWORD_PTR);
      return TRUE;
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD: {
      Connection* connection = object->kind == Kind::kConnection ? static_cast<Connection*>(object.get())
                               : object->kind == Kind::kRequest
                                   ? static_cast<Request*>(object.get())->connection.get()
                                   : nullptr;
      // A session has no credentials, so it gets the invalid option error.
      if (connection == nullptr) break;
      std::string value;
      {
        std::lock_guard lock(object->kind == Kind::kRequest ? static_cast<Request*>(object.get())->mutex
                                                            : object->childrenMutex);
        value = option == INTERNET_OPTION_USERNAME ? connection->user : connection->password;
      }
      return CopyText(value, buffer, length);
    }
    case INTERNET_OPTION_USER_AGENT:
      if (object->kind != Kind::kSession) break;
      return CopyText(static_cast<Session*>(object.get())->agent, buffer, length);
    case INTERNET_OPTION_ENABLE_HTTP_PROTOCOL:
      if (object->kind != Kind::kSession) break;
      return CopyNumber(static_cast<Session*>(object.get())->httpProtocols, buffer, length);
    case INTERNET_OPTION_HTTP_PROTOCOL_USED: {
      if (object->kind != Kind::kRequest) break;
      auto* request = static_cast<Request*>(object.get());
      std::lock_guard lock(request->mutex);
      // Reports 0 until the answer has arrived, and for every version other than exactly "HTTP/2".
      return CopyNumber(request->answered && request->answer.version == "HTTP/2" ? HTTP_PROTOCOL_FLAG_HTTP2 : 0,
                        buffer, length);
    }
    case INTERNET_OPTION_URL: {
      if (object->kind != Kind::kRequest) break;
      return CopyText(static_cast<Request*>(object.get())->url, buffer, length);
    }
    case INTERNET_OPTION_SECURITY_FLAGS: {
      if (object->kind != Kind::kRequest) break;
      return CopyNumber(static_cast<Request*>(object.get())->secure ? SECURITY_FLAG_SECURE : 0, buffer, length);
    }
    default:
      break;
  }
  SetLastError(ERROR_INTERNET_INVALID_OPTION);
  return FALSE;
}

// A second close of the same handle fails with ERROR_INVALID_HANDLE, since FindObject refuses
// closed objects.
BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Object> object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int late = g_lateCloseMs.load();
  // The late close touches asynchronous handles only. FALSE with ERROR_IO_PENDING tells the caller
  // to wait for INTERNET_STATUS_REQUEST_COMPLETE, and until the delay ends the handle stays open
  // and usable.
  if (late != 0 && object->async) {
    if (late > 0) CloseLater(object, late);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  CloseObject(object);
  return TRUE;
}

void SetInternetLateClose(int delayMs) { g_lateCloseMs.store(delayMs < 0 ? -1 : delayMs); }

// Runs transfers and their callbacks on the calling thread until done reports true or the time is
// up. The engine may call done while holding its drive lock, so done must only test a condition:
// closing a pending request or posting work from it could deadlock. A time-out of 0 tests once.
// Called from a callback, it also tests just once, whatever the time-out.
BOOL InternetDriveUntil(BOOL (*done)(void*), void* data, DWORD timeoutMs) {
  if (done == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DriveCompletionsFor([&] { return done(data) != FALSE; }, timeoutMs) ? TRUE : FALSE;
}

BOOL InternetCrackUrlA(const char* url, DWORD length, DWORD /*flags*/, URL_COMPONENTSA* parts) {
  if (url == nullptr || parts == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A length of 0 means the URL is terminated and is measured here.
  const size_t size = length == 0 ? std::strlen(url) : length;
  const HRESULT hr = SplitUrl(url, size, parts);
  if (hr == S_OK) return TRUE;
  // E_INVALIDARG is 0x80070057 and would also match the 0x8007 test, giving 87, so it is picked
  // out first. Other codes of that family yield their low 16 bits: 0x8007007A becomes 122,
  // ERROR_INSUFFICIENT_BUFFER.
  SetLastError(hr == E_INVALIDARG ? ERROR_INTERNET_UNRECOGNIZED_SCHEME
               : (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u
                   ? static_cast<DWORD>(hr) & 0xFFFFu
                   : ERROR_INTERNET_INVALID_URL);
  return FALSE;
}

DWORD InternetErrorDlg(void* /*window*/, HINTERNET /*request*/, DWORD /*error*/, DWORD /*flags*/, void** /*data*/) {
  // No dialog on this system: the error stands and the request ends.
  return ERROR_CANCELLED;
}

// Reports success without trying the network.
DWORD InternetAttemptConnect(DWORD /*reserved*/) { return 0; }

}  // namespace vek::platform
