// The Internet driver's set-up side: the session, connections and requests, the options of its
// own, the server change, the online check, handle closes and URL analysis.
#include "http/drivers/wininet_driver.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>

#include <veksys/codepage.h>
#include <veksys/environ.h>
#include <veksys/httptools.h>
#include <veksys/librarymanager.h>
#include <veksys/trace.h>
#include <veksys/unicodestring.h>

#include "http/client/http_trace.h"
#include "http/drivers/async_internet_info.h"
#include "http/drivers/http_driver_internal.h"
#include "http/drivers/http_request.h"
#include "http/drivers/inet_caches.h"
#include "http/drivers/wininet_settings.h"
#include "platform/inet/internet.h"
#include "platform/system/computer_name.h"
#include "platform/system/errors.h"
#include "sync/mutex_lock.h"

using vek::http::TraceInfo;
using vek::http::TraceWarning;
namespace inet = vek::platform;

namespace {

// The cast keeps the 32-bit pattern but makes the value negative, so these codes fail the "result
// < 0" tests used throughout the driver.
constexpr LONG kDisconnected = static_cast<LONG>(0x80072F83u);
constexpr LONG kNameNotResolved = static_cast<LONG>(0x80072EE7u);
constexpr DWORD kOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT;  // 0x80200000
// Both bits live in m_requestState. The first is set at the end of a successful QXHttpOpenRequest,
// the second in Connect once a user name or a password has been accepted by the connection handle.
constexpr DWORD kBitRequestOpened = 0x40;
constexpr DWORD kBitCredentialsSet = 0x10000000;

// The return value tells whether the lookup succeeded. A caller that passes a null value asks for
// presence alone, so a switch read this way is on whatever its text says, "0" included.
bool EnvText(const char* name, std::string* value) {
  VEKUnicodeString text;
  if (!QELGetEnvInt(name, &text)) return false;
  if (value != nullptr) *value = vek::http::Utf8Of(text);
  return true;
}

// True means that the variable was found, not that it held a number: "8192" gives 8192, "8k" gives
// 8, and text with no leading digits gives 0. When it is not found, the target keeps its old
// value.
bool EnvNumber(const char* name, uint32_t* value) {
  std::string text;
  if (!EnvText(name, &text)) return false;
  *value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// The computer name, copied on the first connect of the process (under the connect mutex).
std::string g_computerName;
// Set only after a lookup that worked, so a failed one is tried again at the next connect. A flag
// of its own is needed because an empty name would not tell "not asked yet" from "asked".
bool g_computerNameKnown = false;

// The driver's own slice of the option table.
constexpr unsigned long kOptionConnectType = 1;
constexpr unsigned long kOptionHttpDecoding = 65;

}  // namespace

namespace vek::http {

// The environment is read once, at the first call, and the language makes that first
// initialisation thread-safe. A variable changed later in the process has no effect on the
// drivers.
const WinInetSettings& GetWinInetSettings() {
  static const WinInetSettings settings = [] {
    WinInetSettings s;
    s.hasReadBufferSize = EnvNumber("VEKHTTPBufferReadSize", &s.readBufferSize);
    s.hasWriteBufferSize = EnvNumber("VEKHTTPBufferWriteSize", &s.writeBufferSize);
    s.disableLocalhost = EnvText("VEKHttpDisableLocalhost", nullptr);
    s.directConnect = EnvText("VEKHTTP_DIRECT_CONNECT", nullptr);
    s.typeProxy = EnvText("VEKHTTP_TYPE_PROXY", &s.proxy);
    // The presence of this variable picks the access type in QXInternetOpen, while its text is
    // handed to InternetOpenA as the proxy bypass list.
    s.noAutoProxy = EnvText("VEKHTTP_PRECONFIG_WITH_NO_AUTOPROXY", &s.bypass);
    s.disableForceOnline = EnvText("DisableForceOnline", nullptr);
    s.noSnorvel = EnvText("QELSysNoSnorvel", nullptr);
    s.retryInvalidHandle = EnvText("RetryInvalidHandle", nullptr);
    return s;
  }();
  return settings;
}

// Serialises the first part of Connect and the online check in QXInternetConnect. It is not
// recursive: Connect has to leave its locked block before it calls QXInternetConnect, which locks
// it again, or the thread would deadlock.
std::mutex& WinInetConnectMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns null when there is no memory for the object. A driver whose session could not be opened
// is still returned, since the constructor only traces that failure.
VEKHttpDriverBase* BuildWinInetDriver(const char* clientName, short major, short minor) {
  return new (std::nothrow) VEKHttpWDriver(clientName, major, minor);
}

}  // namespace vek::http

// The agent is settled before the open because QXInternetOpen uses m_userAgent as its session
// cache key. A constructor has no result to return, so a failed open is traced and leaves the
// object built; if InternetOpenA itself failed, m_session is null.
VEKHttpWDriver::VEKHttpWDriver(const char* userAgent, short major, short minor)
    : VEKHttpDriverBase(userAgent, major, minor) {
  VEKHttpTraceOpen(&m_trace);
  ManageUserAgent(userAgent);
  LoadSecurityContextLib();
  const long result = QXInternetOpen();
  if (result < 0)
    TraceWarning(m_trace, "[%08u]\tVEKHttpWDriver::VEKHttpWDriver (QXInternetOpen Error 0x%x)", _DriverID.load(),
                 static_cast<unsigned>(result));
}

VEKHttpWDriver::~VEKHttpWDriver() {
  // A driver that is not released through its count (one on the stack) may still be held by a
  // worker thread that reads through its request: it lets the threads go and waits for them.
  ReleaseFromClient();
  while (m_references.load() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::free(m_host);
  m_host = nullptr;
  m_session = nullptr;  // stays in the session cache
  m_connectTimeout = m_sendTimeout = m_receiveTimeout = 0;
  // The pointer is taken out under m_infoGuard and released outside it. A concurrent
  // HoldInternetInfo thus gets either a counted context or null, not one that is being given up.
  if (AsyncInternetInfo* info = SwapInternetInfo(nullptr)) info->Release();
}

// The count is raised while the lock is still held, so SwapInternetInfo cannot take the context
// away between the read and the AddRef. The caller must Release a non-null result and must be
// ready for null.
AsyncInternetInfo* VEKHttpWDriver::HoldInternetInfo() {
  std::lock_guard lock(m_infoGuard);
  if (_InternetInfo != nullptr) _InternetInfo->AddRef();
  return _InternetInfo;
}

// The reference held by the member passes to the caller along with the returned pointer, and the
// one on the new context passes to the driver. No count is changed here, so the caller has to
// release what it gets back.
AsyncInternetInfo* VEKHttpWDriver::SwapInternetInfo(AsyncInternetInfo* info) {
  std::lock_guard lock(m_infoGuard);
  AsyncInternetInfo* previous = _InternetInfo;
  _InternetInfo = info;
  return previous;
}

char VEKHttpWDriver::GetType() { return 'W'; }

// typeid looks at the dynamic type, so only an object of exactly this class takes the direct route
// through AddDriverHeaders.
long VEKHttpWDriver::AddOwnHeaders(const char* lines, unsigned long modifiers) {
  // A class derived from this one may override AddRequestHeaders or NewAddHeaders: it sees these
  // lines too.
  if (typeid(*this) != typeid(VEKHttpWDriver)) return AddRequestHeaders(lines, modifiers);
  return AddDriverHeaders(lines, modifiers, true);
}

// A missing library or function is not reported here. The address may stay null, and
// GetAndApplySecurityContext tests it before the call.
void VEKHttpWDriver::LoadSecurityContextLib() {
  m_getCertContext = VEKThrLibraryManager::GetFunctionAddress("SecurityContext", "getCertContext").address;
}

long VEKHttpWDriver::SetOptions(unsigned long id, const void* value, uint64_t length) {
  // Only two options are handled here, both exactly four bytes long; the rest go to the base class
  // unchanged.
  if (id != kOptionConnectType && id != kOptionHttpDecoding) return VEKHttpDriverBase::SetOptions(id, value, length);
  const bool connectType = id == kOptionConnectType;
  if (value == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWDriver::SetOptions", "E_INVALIDARG iValue", E_INVALIDARG, false);
  if (length != 4) {
    TraceWarning(m_trace,
                 connectType ? "[%08u]\tVEKHttpWDriver::SetOptions (E_INVALIDARG iLen for VEKHTTP_OPTION_CONNECT_TYPE)"
                             : "[%08u]\tVEKHttpWDriver::SetOptions (E_INVALIDARG iLen for INTERNET_OPTION_HTTP_DECODING)",
                 _DriverID.load());
    return E_INVALIDARG;
  }
  // The bytes are copied instead of read through a cast pointer, so the caller's buffer needs no
  // particular alignment.
  uint32_t word = 0;
  std::memcpy(&word, value, 4);
  if (connectType)
    m_accessType |= word;
  else
    m_decoding = static_cast<int>(word);
  return 0;
}

// A null value with a valid length is a size query: the length becomes 4 and the call succeeds.
// With a buffer, the length must be exactly 4; a larger buffer is refused too.
long VEKHttpWDriver::GetOptions(unsigned long id, void* value, uint64_t* length) {
  static const char* const kWhere = "VEKHttpWDriver::GetOptions";
  if (length == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "E_INVALIDARG ioLen", E_INVALIDARG, false);
  if (id != kOptionConnectType && id != kOptionHttpDecoding) {
    // The base answers its own options; what it refuses and is not ours is refused here.
    const long result = VEKHttpDriverBase::GetOptions(id, value, length);
    // Any result other than E_INVALIDARG is the base's real answer, success or failure, and goes
    // back untouched.
    if (result != E_INVALIDARG) return result;
    TraceInfo(m_trace, "[%08u]\t%s (default)", _DriverID.load(), kWhere);
    return ReturnHR(_DriverID, &m_trace, kWhere, "E_INVALIDARG (2) iOption", E_INVALIDARG, false);
  }
  if (value == nullptr) {
    *length = 4;
    return 0;
  }
  if (*length != 4) {
    const char* what = id == kOptionConnectType ? "E_INVALIDARG iLen for VEKHTTP_OPTION_CONNECT_TYPE"
                                                : "E_INVALIDARG iLen for INTERNET_OPTION_HTTP_DECODING";
    return ReturnHR(_DriverID, &m_trace, kWhere, what, E_INVALIDARG, false);
  }
  const uint32_t word = id == kOptionConnectType ? m_accessType : static_cast<uint32_t>(m_decoding);
  std::memcpy(value, &word, 4);
  return 0;
}

// Sessions are shared through a cache keyed by the user agent, so InternetOpenA runs only when
// this agent has none yet. A driver that finds a cached session leaves m_accessType alone and
// takes the session with the access type it was opened with.
long VEKHttpWDriver::QXInternetOpen() {
  static const char* const kWhere = "VEKHttpWDriver::QXInternetOpen";
  const vek::http::WinInetSettings& settings = vek::http::GetWinInetSettings();
  const char* agent = m_userAgent.c_str();
  m_session = QELSysGetSession(agent, _DriverID, 1);
  if (m_session == nullptr) {
    m_accessType = settings.directConnect ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG;
    // The later test wins. With all three variables set, the type goes from direct to proxy and
    // ends as INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, while both the proxy and the bypass
    // text are still passed on.
    if (settings.typeProxy) m_accessType = INTERNET_OPEN_TYPE_PROXY;
    if (settings.noAutoProxy) m_accessType = INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY;
    // The session is asynchronous, so calls on handles made from it may fail with ERROR_IO_PENDING
    // and finish later through the status callback. That is why the connect and open steps below
    // have a waiting branch.
    HINTERNET session = inet::InternetOpenA(agent, m_accessType, settings.typeProxy ? settings.proxy.c_str() : nullptr,
                                            settings.noAutoProxy ? settings.bypass.c_str() : nullptr,
                                            INTERNET_FLAG_ASYNC);
    if (session == nullptr)
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::QXInternetOpen (InternetOpenA Error 0x%x)",
                                _DriverID, inet::GetLastError());
    // Failure is shown by this special value. A null return only means that no callback was
    // installed before, so testing for null would be wrong.
    if (inet::InternetSetStatusCallback(session, &inetCallBackFn) == INTERNET_INVALID_STATUS_CALLBACK) {
      // The error is saved first because closing the handle may overwrite the thread's last error.
      const DWORD error = inet::GetLastError();
      CloseHandleSession(session);
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWDriver::QXInternetOpen (InternetSetStatusCallback Error 0x%x)",
                                _DriverID, error);
    }
    // The lookup above and this store are two separate steps, so another thread can get in
    // between. The loser closes its own new session and uses the cached one; if the second lookup
    // finds nothing, it keeps its own, uncached.
    if (QELSysSetSession(agent, session, _DriverID, 1) == E_FAIL) {
      // Another driver of this agent cached its session meanwhile: that one is shared.
      HINTERNET cached = QELSysGetSession(agent, _DriverID, 1);
      if (cached != nullptr) {
        CloseHandleAsyncNoCB(&m_trace, session);
        session = cached;
      }
    } else {
      QELSysSetHdlSessionConnection(session, &m_trace, _DriverID);
      TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::QXInternetOpen (UserAgent:<%s> New session=<0x%p>)",
                _DriverID.load(), agent, session);
    }
    m_session = session;
  }
  std::string driver;
  // The match is exact and case-sensitive. This step is outside the branch above, so it also runs
  // on a session taken from the cache.
  if (EnvText("HTTPDriver", &driver) && driver == "HTTP2") {
    DWORD protocols = HTTP_PROTOCOL_FLAG_HTTP2;
    if (!inet::InternetSetOptionA(m_session, INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols))
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWDriver::QXInternetOpen (InternetOpenA HTTP2 activation Error 0x%x)",
                                _DriverID, inet::GetLastError());
  }
  (void)kWhere;
  return 0;
}

// Makes the driver ready for requests to one server: it settles the host name and the context,
// drops what belonged to another server, gets a connection through QXInternetConnect, then puts
// credentials, buffer sizes and decoding on the handles. AnalysePath ends in this call.
long VEKHttpWDriver::Connect(const char* host, unsigned short port, int flags) {
  static const char* const kWhere = "VEKHttpWDriver::Connect";
  TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::Connect (%s:%d flag:%x)", _DriverID.load(), host != nullptr ? host : "",
            static_cast<int>(port), static_cast<unsigned>(flags));
  if (host == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "ERROR_INTERNET_NAME_NOT_RESOLVED", kNameNotResolved, false);
  // These counters describe the previous answer and must not leak into the next one.
  m_contentLength = 0;
  m_bytesRead = 0;
  m_lastChunkSent = false;
  const vek::http::WinInetSettings& settings = vek::http::GetWinInetSettings();
  std::string target = host;
  {
    // The lock covers the computer name, which is shared by the process, as well as InitData and
    // the connect attempt. It ends with this block, before the slower work on the connection.
    std::lock_guard lock(vek::http::WinInetConnectMutex());
    if (!g_computerNameKnown) {
      if (!vek::platform::ComputerName(g_computerName))
        return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::Connect (GetComputerNameA Error 0x%x)",
                                  _DriverID, inet::GetLastError());
      g_computerNameKnown = true;
    }
    // A host equal to this machine's name, whatever its case, becomes "localhost": on a machine
    // named BUILD7, "build7" is replaced and "build7.example" is not. From here on target, not
    // host, is the name that counts, also as the cache key.
    if (!settings.disableLocalhost && !g_computerName.empty() && strcasecmp(target.c_str(), g_computerName.c_str()) == 0)
      target = "localhost";
    const long result = InitData();
    if (result < 0) return result;
    // This call returns its error code directly, zero for success, so the code itself is reported
    // rather than the last error.
    const DWORD attempt = inet::InternetAttemptConnect(0);
    if (attempt != 0)
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::Connect (InternetAttemptConnect Error 0x%x)",
                                _DriverID, attempt);
  }
  // This must come before m_serverPort is assigned, because the comparison inside needs the port
  // of the previous server.
  long result = ManageServerChange(target.c_str(), port);
  if (result < 0) return result;
  m_serverPort = port;
  // Null means a first connect, or a server change that has just freed the name. For an unchanged
  // server the existing copy is kept.
  if (m_host == nullptr) {
    m_host = strdup(target.c_str());
    if (m_host == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "host", false);
  }
  result = QXInternetConnect();
  // A negative result was reported where it arose and passes through; a positive one is reported
  // here, so only zero lets the connect go on.
  if (result != 0) return result < 0 ? result : ReturnHR(_DriverID, &m_trace, kWhere, "QXInternetConnect", result, false);
  if (_InternetInfo == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "_InternetInfo == NULL", E_FAIL, false);
  HINTERNET connection = _InternetInfo->connectionHandle;
  // The length passed is the number of characters without the terminating null.
  auto setText = [](HINTERNET handle, DWORD option, std::string& text) {
    return inet::InternetSetOptionA(handle, option, text.data(), static_cast<DWORD>(text.size()));
  };
  // The server's user name and password belong to the connection handle, so they can only be set
  // once QXInternetConnect has supplied it.
  if (!m_userName.empty()) {
    if (!setText(connection, INTERNET_OPTION_USERNAME, m_userName))
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWDriver::Connect (InternetSetOptionA on VEKHTTP_OPTION_USERNAME Error 0x%x)",
                                _DriverID, inet::GetLastError());
    m_requestState |= kBitCredentialsSet;
  }
  if (!m_password.empty()) {
    if (!setText(connection, INTERNET_OPTION_PASSWORD, m_password))
      return ReturnGetLastError(&m_trace, false,
                                "[%08u]\tVEKHttpWDriver::Connect (InternetSetOptionA on VEKHTTP_OPTION_PASSWORD Error 0x%x)",
                                _DriverID, inet::GetLastError());
    m_requestState |= kBitCredentialsSet;
  }
  // Proxy credentials go on the session instead of the connection. That session may come from the
  // cache and serve other drivers with the same agent.
  if (!m_proxyUserName.empty() && !setText(m_session, INTERNET_OPTION_PROXY_USERNAME, m_proxyUserName))
    return ReturnGetLastError(
        &m_trace, false, "[%08u]\tVEKHttpWDriver::Connect (InternetSetOptionA on VEKHTTP_OPTION_PROXY_USERNAME Error 0x%x)",
        _DriverID, inet::GetLastError());
  if (!m_proxyPassword.empty() && !setText(m_session, INTERNET_OPTION_PROXY_PASSWORD, m_proxyPassword))
    return ReturnGetLastError(
        &m_trace, false, "[%08u]\tVEKHttpWDriver::Connect (InternetSetOptionA on VEKHTTP_OPTION_PROXY_PASSWORD Error 0x%x)",
        _DriverID, inet::GetLastError());
  // Without the variable the layer's own buffer size stays in force. The option call takes the
  // address of a value, hence the local copy of the constant setting.
  if (settings.hasReadBufferSize) {
    DWORD size = settings.readBufferSize;
    if (!inet::InternetSetOptionA(connection, INTERNET_OPTION_READ_BUFFER_SIZE, &size, sizeof size))
      return ReturnGetLastError(
          &m_trace, false, "[%08u]\tVEKHttpWDriver::Connect (InternetSetOption INTERNET_OPTION_READ_BUFFER_SIZE Error 0x%x)",
          _DriverID, inet::GetLastError());
  }
  if (settings.hasWriteBufferSize) {
    DWORD size = settings.writeBufferSize;
    if (!inet::InternetSetOptionA(connection, INTERNET_OPTION_WRITE_BUFFER_SIZE, &size, sizeof size))
      return ReturnGetLastError(
          &m_trace, false, "[%08u]\tVEKHttpWDriver::Connect (InternetSetOption INTERNET_OPTION_WRITE_BUFFER_SIZE Error 0x%x)",
          _DriverID, inet::GetLastError());
  }
  DWORD decoding = static_cast<DWORD>(m_decoding);
  // Unlike the options above, a refusal here is only a warning and the connect still succeeds. The
  // header is then not added, so the server is not offered compression that nobody would undo.
  if (!inet::InternetSetOptionA(connection, INTERNET_OPTION_HTTP_DECODING, &decoding, sizeof decoding)) {
    TraceWarning(m_trace, "[%08u]\tVEKHttpWDriver::Connect (InternetSetOptionA on INTERNET_OPTION_HTTP_DECODING Error 0x%x)",
                 _DriverID.load(), inet::GetLastError());
  } else if (m_decoding == 1 && m_verb != "HEAD" && !HasHeader("Accept-Encoding")) {
    AddOwnHeaders("Accept-Encoding: gzip, deflate\r\n", HTTP_ADDREQ_FLAG_COALESCE);
  }
  TraceInfo(m_trace,
            "[%08u]\tVEKHttpWDriver::Connect (Decoding=%s ConnectTimeout=%u SendTimeout=%u ReceiveTimeout=%u)",
            _DriverID.load(), m_decoding == 1 ? "TRUE" : "FALSE", m_connectTimeout, m_sendTimeout, m_receiveTimeout);
  return 0;
}

// Expects m_session, m_host and m_serverPort to be set. It is called by Connect and, to replace a
// stale handle, by QXHttpOpenRequest. A cached connection skips InternetConnectA but still gets
// the online check and the callback.
long VEKHttpWDriver::QXInternetConnect() {
  static const char* const kWhere = "VEKHttpWDriver::QXInternetConnect";
  HINTERNET connection = QELSysGetConnection(m_host, m_serverPort, m_session, _DriverID);
  if (m_performanceCallback != nullptr) m_performanceCallback->RequestStarted(NowMs());
  if (_InternetInfo == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "(No _InternetInfo)", kDisconnected, false);
  if (m_answerState != nullptr) m_answerState->SetConnectionClosed(false);
  if (connection == nullptr) {
    // The state is written before the call because the callback can run on another thread before
    // InternetConnectA returns. The context pointer passed with the call is what the callback gets
    // back.
    _InternetInfo->state.store(kInternetStateConnecting);
    connection = inet::InternetConnectA(m_session, m_host, m_serverPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                        reinterpret_cast<DWORD_PTR>(_InternetInfo));
    if (connection == nullptr) {
      const DWORD error = inet::GetLastError();
      if (error != ERROR_IO_PENDING)
        return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::QXInternetConnect (InternetConnectA Error 0x%x)",
                                  _DriverID, error);
      // Only the call's direct result is taken as the connection.
      const long waited = WaitForCompletion(_InternetInfo->handleCreatedEvent, m_connectTimeout);
      return ReturnHR(_DriverID, &m_trace, kWhere, "No Hdl InternetConnectA", waited != 0 ? waited : E_FAIL, false);
    }
    // The key is host, port and session together, so the same server on another port, or under
    // another agent's session, gets a connection of its own.
    QELSysSetConnection(m_host, m_serverPort, m_session, connection, _DriverID);
    QELSysSetHdlSessionConnection(connection, &m_trace, _DriverID);
    TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::QXInternetConnect (Server:<%s> Port=<%d> Hdl=<%p>)", _DriverID.load(),
              m_host, static_cast<int>(m_serverPort), connection);
  }
  _InternetInfo->connectionHandle = connection;
  long result = 0;
  {
    std::lock_guard lock(vek::http::WinInetConnectMutex());
    // The result is kept rather than returned at once, so the callback is installed on the
    // connection even when the online check fails.
    result = PreForceOnline();
  }
  if (inet::InternetSetStatusCallback(connection, &inetCallBackFn) == INTERNET_INVALID_STATUS_CALLBACK) {
    const DWORD error = inet::GetLastError();
    CloseHandleSession(_InternetInfo->connectionHandle);
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWDriver::QXInternetConnect (InternetSetStatusCallback Error 0x%x)",
                              _DriverID, error);
  }
  return result;
}

// Keeps everything when a connection exists and neither host nor port differs: "API.local" and
// "api.local" on port 443 are one server, while a move from 443 to 80 is a change. On a change,
// the open request is closed and m_host becomes null, which tells Connect to store the new name.
long VEKHttpWDriver::ManageServerChange(const char* host, unsigned short port) {
  if (_InternetInfo == nullptr) return E_FAIL;
  if (_InternetInfo->connectionHandle != nullptr && m_host != nullptr && host != nullptr &&
      strcasecmp(host, m_host) == 0 && port == m_serverPort)
    return 0;
  // The old server's connection stays in the connection cache.
  CloseHandleRequest(_InternetInfo->requestHandle);
  _InternetInfo->requestHandle = nullptr;
  std::free(m_host);
  m_host = nullptr;
  return 0;
}

// With no connection reported, only a request to localhost is still forced online, and only if
// noSnorvel is off. In the remaining cases nothing is done and zero is returned, so the request
// itself finds out whether the server can be reached.
long VEKHttpWDriver::PreForceOnline() {
  DWORD flags = 0;
  const bool connected = inet::InternetGetConnectedState(&flags, 0) != inet::FALSE;
  long result = 0;
  if (connected) {
    result = ForceOnline(flags);
  } else if (m_host != nullptr && strcasecmp(m_host, "localhost") == 0 && !vek::http::GetWinInetSettings().noSnorvel) {
    result = ForceOnline(flags);
  }
  if (result < 0)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWDriver::PreForceOnline", "Failed to force Online Error", result, false);
  return 0;
}

long VEKHttpWDriver::ForceOnline(DWORD flags) {
  if (vek::http::GetWinInetSettings().disableForceOnline) return 0;
  if (_InternetInfo == nullptr) return E_FAIL;
  // Only the offline bit matters. Flags of 0x12 (LAN, RAS installed) return here with nothing to
  // do, while 0x22 has the offline bit 0x20 and goes on to set the connected state.
  if ((flags & INTERNET_CONNECTION_OFFLINE) == 0) return 0;
  // The layout has to match the two-DWORD structure that INTERNET_OPTION_CONNECTED_STATE takes:
  // the state first, then the flags.
  struct ConnectedInfo {
    DWORD state;
    DWORD flags;
  } info{INTERNET_STATE_CONNECTED, 0};
  if (!inet::InternetSetOptionA(_InternetInfo->connectionHandle, INTERNET_OPTION_CONNECTED_STATE, &info, sizeof info))
    return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::ForceOnline (InternetSetOptionA Error 0x%x)",
                              _DriverID, inet::GetLastError());
  TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::ForceOnline oldValue <%X> newValue <%X>", _DriverID.load(),
            static_cast<unsigned>(flags), static_cast<unsigned>(INTERNET_STATE_CONNECTED));
  return 0;
}

// Needs a connection from a preceding Connect. It replaces the previous request handle, opens a
// new one, waits if the open is pending, and then sets time-outs, callback, security flags and
// client certificate on that handle. The request is not sent here.
long VEKHttpWDriver::QXHttpOpenRequest(const char* verb, char* path, const char** acceptTypes, unsigned long flags) {
  static const char* const kWhere = "VEKHttpWDriver::QXHttpOpenRequest";
  TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::QXHttpOpenRequest (VERB=<%s> URL=<%s> Host=<%s> Port=<%d>, Accpet=<%s>)",
            _DriverID.load(), verb != nullptr ? verb : "", path != nullptr ? path : "", m_host != nullptr ? m_host : "",
            static_cast<int>(m_serverPort),
            acceptTypes != nullptr && acceptTypes[0] != nullptr ? acceptTypes[0] : "");
  if (m_answerState != nullptr) m_answerState->SetConnectionClosed(false);
  if (_InternetInfo == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "(No _InternetInfo)", kDisconnected, false);
  if (_InternetInfo->connectionHandle == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpDriverBase::QXHttpOpenRequest", "_InternetInfo->_Hdl == NULL", E_FAIL,
                    false);
  // A context holds one request at a time, so the old one is closed before its slot is used again.
  CloseHandleRequest(_InternetInfo->requestHandle);
  _InternetInfo->requestHandle = nullptr;
  // The caller's flags are added to the fixed ones: 0 gives 0x80200000, and an https URL raises
  // that to 0x80A00000. Redirects are therefore not followed by the layer.
  DWORD openFlags = static_cast<DWORD>(flags) | kOpenFlags;
  // Scheme 4 is INTERNET_SCHEME_HTTPS, stored by AnalysePath from the cracked URL.
  if (m_scheme == 4) openFlags |= INTERNET_FLAG_SECURE;
  m_openFlags = openFlags;

  AsyncInternetInfo* info = _InternetInfo;
  long result = 0;
  // Locked by hand rather than by a guard, because the retry below has to release it early. A new
  // way out of this section must unlock first. While it is held, CloseHandleRequest cannot close
  // this context's request from another thread.
  info->mutex.Lock();
  info->state.store(kInternetStateSending);
  // The reset has to precede the call. Done afterwards, it could erase a completion that had
  // already arrived; left out, a signal from an earlier open could end the wait too soon.
  info->handleCreatedEvent->Reset();
  HINTERNET request = inet::HttpOpenRequestA(info->connectionHandle, verb, path, nullptr, nullptr, acceptTypes,
                                             openFlags, reinterpret_cast<DWORD_PTR>(info));
  if (request == nullptr) {
    const DWORD error = inet::GetLastError();
    if (error != ERROR_IO_PENDING) {
      info->mutex.Unlock();
      // Three conditions guard the retry: the error says that the handle is of the wrong type, the
      // environment asks for retries, and m_reopening is off. That flag limits it to one retry,
      // since the nested call sees it set and reports the error.
      if (error == ERROR_INTERNET_INCORRECT_HANDLE_TYPE && vek::http::GetWinInetSettings().retryInvalidHandle &&
          !m_reopening) {
        // The cached connection handle is stale: drop it, connect again, open once more.
        HINTERNET stale = info->connectionHandle;
        // The handle leaves the cache before the new connect. Otherwise QXInternetConnect would
        // look up the same key and get the stale handle back.
        QELSysDelConnection(m_host, m_serverPort, m_session, stale, _DriverID);
        CloseHandleConnection(info->connectionHandle);
        info->connectionHandle = nullptr;
        result = QXInternetConnect();
        if (result < 0) return result;
        m_reopening = true;
        // openFlags already contains the fixed bits; adding them a second time in the nested call
        // changes nothing.
        result = QXHttpOpenRequest(verb, path, acceptTypes, openFlags);
        m_reopening = false;
        return result;
      }
      return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::QXHttpOpenRequest (HttpOpenRequestA Error 0x%x)",
                                _DriverID, error);
    }
    // For a pending open the handle does not come from the call but is read from the context after
    // the wait, still under the mutex. A wait that ends well without a handle there becomes E_FAIL
    // below.
    result = WaitForCompletion(info->handleCreatedEvent, m_connectTimeout);
    request = info->requestHandle;
  }
  info->mutex.Unlock();
  TraceInfo(m_trace, "[%08u]\tVEKHttpWDriver::QXHttpOpenRequest (HttpOpenRequestA Hdl=<%p>)", _DriverID.load(), request);
  if (result != 0 || request == nullptr) return result != 0 ? result : E_FAIL;
  info->requestHandle = request;
  QELSysSetHdlRequest(request, &m_trace, _DriverID);

  struct TimeoutOption {
    DWORD option;
    uint32_t value;
    const char* message;
  } timeouts[] = {
      {INTERNET_OPTION_RECEIVE_TIMEOUT, m_receiveTimeout,
       "[%08u]\tVEKHttpWDriver::QXHttpOpenRequest (InternetSetOption INTERNET_OPTION_RECEIVE_TIMEOUT Error 0x%x)"},
      {INTERNET_OPTION_SEND_TIMEOUT, m_sendTimeout,
       "[%08u]\tVEKHttpWDriver::QXHttpOpenRequest (InternetSetOption INTERNET_OPTION_SEND_TIMEOUT Error 0x%x)"},
      {INTERNET_OPTION_CONNECT_TIMEOUT, m_connectTimeout,
       "[%08u]\tVEKHttpWDriver::QXHttpOpenRequest (InternetSetOption INTERNET_OPTION_CONNECT_TIMEOUT Error 0x%x)"},
  };
  // The time-outs are set on the request, so they apply to this one and not to others on a shared
  // connection. A refused option ends the open; the handle is already in the context, where the
  // next open or server change closes it.
  for (const TimeoutOption& t : timeouts) {
    DWORD value = t.value;
    if (!inet::InternetSetOptionA(request, t.option, &value, sizeof value))
      return ReturnGetLastError(&m_trace, false, t.message, _DriverID, inet::GetLastError());
  }
  if (inet::InternetSetStatusCallback(request, &inetCallBackFn) == INTERNET_INVALID_STATUS_CALLBACK) {
    // Saved before the calls below, which may change the last error.
    const DWORD error = inet::GetLastError();
    QELSysDelHdlRequest(request, &m_trace, _DriverID);
    CloseHandleSession(info->requestHandle);
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWDriver::QXHttpOpenRequest (InternetSetStatusCallback Error 0x%x)",
                              _DriverID, error);
  }
  if (m_securityFlags != 0) QELHttpSetSecurityOptions();
  m_requestState |= kBitRequestOpened;
  if (m_clientCertificate && m_scheme == 4) GetAndApplySecurityContext();
  return result;
}

// The current flags are read first and the driver's bits are added, so bits already on the request
// survive. It needs an open request handle, and QXHttpOpenRequest calls it only if m_securityFlags
// is not zero.
long VEKHttpWDriver::QELHttpSetSecurityOptions() {
  if (_InternetInfo == nullptr || _InternetInfo->requestHandle == nullptr) return kDisconnected;
  DWORD flags = 0;
  DWORD length = sizeof flags;
  if (!inet::InternetQueryOptionA(_InternetInfo->requestHandle, INTERNET_OPTION_SECURITY_FLAGS, &flags, &length))
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWDriver::QELHttpSetSecurityOptions (InternetQueryOption Error 0x%x)",
                              _DriverID, inet::GetLastError());
  // The layer checks certificates whatever the flags say: the ignore bits are taken and dropped.
  flags |= m_securityFlags;
  if (!inet::InternetSetOptionA(_InternetInfo->requestHandle, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWDriver::QELHttpSetSecurityOptions (InternetQueryOption (2) Error 0x%x)",
                              _DriverID, inet::GetLastError());
  return 0;
}

// Depends on the function address found by LoadSecurityContextLib. A missing function, context or
// certificate gives E_FAIL before any option is set.
long VEKHttpWDriver::GetAndApplySecurityContext() {
  if (m_getCertContext == nullptr || _InternetInfo == nullptr) return E_FAIL;
  using GetCertContext = void* (*)();
  void* certificate = reinterpret_cast<GetCertContext>(m_getCertContext)();
  if (certificate == nullptr) return E_FAIL;
  if (!inet::InternetSetOptionA(_InternetInfo->requestHandle, INTERNET_OPTION_CLIENT_CERT_CONTEXT, certificate, 40))
    return ReturnGetLastError(&m_trace, false,
                              "[%08u]\tVEKHttpWDriver::GetAndApplySecurityContext (InternetSetOptionA Error 0x%x)",
                              _DriverID, inet::GetLastError());
  return 0;
}

long VEKHttpWDriver::CloseHandleSession(HINTERNET& handle) {
  if (handle == nullptr) return 0;
  // The record is removed while the handle is still open. Once closed, its value may be given to a
  // new handle, and a late removal could then hit that one's record.
  QELSysDelHdlSessionConnection(handle, &m_trace, _DriverID);
  // Without a context (a session failing at construction) nothing can wait for a late close.
  if (_InternetInfo == nullptr) return CloseHandleAsyncNoCB(&m_trace, handle);
  return FuncCloseHandle(&m_trace, handle, _InternetInfo);
}

long VEKHttpWDriver::CloseHandleConnection(HINTERNET& handle) { return CloseHandleSession(handle); }

long VEKHttpWDriver::CloseHandleRequest(HINTERNET& handle) { return CloseHandleRequest(handle, _InternetInfo); }

// The context is passed in so that a caller can close a request of a context other than the
// driver's current one; the one-argument form uses the current one.
long VEKHttpWDriver::CloseHandleRequest(HINTERNET& handle, AsyncInternetInfo* context) {
  // The handle is read under the context's mutex, which its other closer (a cancel, or the
  // download thread's time-out close) clears it under; the close below takes it again.
  std::optional<vek::locks::MutexLock> guard;
  // The optional makes the lock conditional: without a context there is no mutex to take. When one
  // is taken, it is held until the method returns, so the null test below and the close see the
  // same handle.
  if (context != nullptr) guard.emplace(context->mutex);
  if (handle == nullptr) return 0;
  QELSysDelHdlRequest(handle, &m_trace, _DriverID);
  // A value recorded as a session or connection is no longer this request's, so closing it would
  // cut off a handle in use elsewhere. It is left open and E_FAIL is returned.
  if (IsHdlInSessionConnection(handle, &m_trace, _DriverID)) {
    TraceWarning(m_trace, "[%08u]VEKHttpWDriver::CloseHandleRequest (RequestHandle=<0x%p> has change of type)",
                 _DriverID.load(), handle);
    return E_FAIL;
  }
  return FuncCloseHandle(&m_trace, handle, context);
}

// Splits a URL into malloc'ed texts that the caller frees, then connects to its server. The result
// is that of Connect, so the texts can be set even when the call fails. The credential stays null
// unless the URL has both a user name and a password.
long VEKHttpWDriver::AnalysePath(const char* url, char** host, unsigned short* port, char** path, char** credential) {
  static const char* const kWhere = "VEKHttpWDriver::AnalysePath";
  // Cleared before the arguments are checked, so the caller may free the outputs after any
  // failure.
  if (host != nullptr) *host = nullptr;
  if (path != nullptr) *path = nullptr;
  if (credential != nullptr) *credential = nullptr;
  if (url == nullptr || host == nullptr || port == nullptr || path == nullptr || credential == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "E_INVALIDARG", E_INVALIDARG, false);
  // The coding and cracking of a URL depend on nothing but it and the coding mode: the next
  // request to the same URL takes the last analysis.
  if (m_analysis.valid && m_analysis.mode == m_urlEncodeMode && m_analysis.url == url) {
    *host = strdup(m_analysis.host.c_str());
    *path = *host != nullptr ? strdup(m_analysis.path.c_str()) : nullptr;
    // This one test covers both copies: a failed host copy leaves the path null as well, and
    // freeing a null host does no harm.
    if (*path == nullptr) {
      std::free(*host);
      *host = nullptr;
      return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "oHost", false);
    }
    m_scheme = m_analysis.scheme;
    *port = m_analysis.port;
    return Connect(*host, *port, 0);
  }
  // Switched off before the fields can change, so a failure further down does not leave an old
  // analysis that looks valid.
  m_analysis.valid = false;
  char* coded = nullptr;
  if (VEKSysCodeUrl(url, &coded, m_urlEncodeMode) < 0 || coded == nullptr) {
    std::free(coded);
    return ReturnHR(_DriverID, &m_trace, kWhere, "VEKSysCodeUrl", E_FAIL, false);
  }
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  // A null pointer with a non-zero length asks InternetCrackUrlA for a pointer into the string
  // instead of a copy. The parts therefore point into coded, which must not be freed until they
  // have been used.
  parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength = 1;
  parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!inet::InternetCrackUrlA(coded, 0, 0, &parts)) {
    const DWORD error = inet::GetLastError();
    std::free(coded);
    return ReturnGetLastError(&m_trace, false, "[%08u]\tVEKHttpWDriver::AnalysePath (InternetCrackUrlA Error 0x%x)",
                              _DriverID, error);
  }
  auto fail = [&](const char* what) {
    std::free(coded);
    std::free(*host);
    std::free(*path);
    *host = *path = nullptr;
    return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, what, false);
  };
  // The parts are not null-terminated, as the rest of the URL follows them, so they are always
  // taken with their length.
  std::string hostText(parts.lpszHostName != nullptr ? parts.lpszHostName : "", parts.dwHostNameLength);
  // Only A to Z are changed, independent of the locale. Host names ignore case, and one spelling
  // keeps the stored host uniform.
  for (char& c : hostText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  *host = strdup(hostText.c_str());
  if (*host == nullptr) return fail("oHost");
  std::string pathText(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : "", parts.dwUrlPathLength);
  // A request needs a path, and the query is sent as part of it. An empty path with the extra
  // information "?x=1" becomes "/?x=1", and "/a" with the same extra becomes "/a?x=1".
  if (pathText.empty()) pathText = "/";
  if (parts.lpszExtraInfo != nullptr) pathText.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  *path = strdup(pathText.c_str());
  if (*path == nullptr) return fail("oPath");
  m_scheme = static_cast<int>(parts.nScheme);
  *port = parts.nPort;
  // Both parts are required. A user name alone makes no header, and such a URL is not stored for
  // reuse either, because the other branch wants both to be empty.
  if (parts.dwUserNameLength != 0 && parts.dwPasswordLength != 0 && parts.lpszUserName != nullptr &&
      parts.lpszPassword != nullptr) {
    // Basic authentication joins the two with a colon before coding: "user" and "pass" give
    // "user:pass", which becomes "dXNlcjpwYXNz" in the header line.
    std::string pair(parts.lpszUserName, parts.dwUserNameLength);
    pair.append(":").append(parts.lpszPassword, parts.dwPasswordLength);
    char* base64 = nullptr;
    VEKSysTSCodePage::ConvertToBase64(reinterpret_cast<unsigned char*>(pair.data()), static_cast<unsigned>(pair.size()),
                                      base64);
    // The pair is a secret: no copy of it outlives the line.
    std::memset(pair.data(), 0, pair.size());
    if (base64 == nullptr) return fail("credential");
    std::string line = std::string("Authorization: Basic ") + base64 + "\r\n";
    // Wiped before it is freed, since base64 can be turned straight back into the password. The
    // length has to be measured before the first byte is cleared.
    std::memset(base64, 0, std::strlen(base64));
    std::free(base64);
    *credential = strdup(line.c_str());
    std::memset(line.data(), 0, line.size());
    if (*credential == nullptr) return fail("oCredential");
  } else if (parts.dwUserNameLength == 0 && parts.dwPasswordLength == 0) {
    // Only a URL without user information is kept.
    try {
      // These copies may throw for lack of memory. The valid flag is set last and cleared in the
      // handler, so a half-filled analysis is not used; the request goes on and only the saving is
      // lost.
      m_analysis.url = url;
      m_analysis.host = *host;
      m_analysis.path = *path;
      m_analysis.mode = m_urlEncodeMode;
      m_analysis.scheme = m_scheme;
      m_analysis.port = *port;
      m_analysis.valid = true;
    } catch (const std::bad_alloc&) {
      m_analysis.valid = false;
    }
  }
  // The parts point into this buffer, so it can be freed only now that they have all been copied.
  std::free(coded);
  return Connect(*host, *port, 0);
}

// Connects to the server of a URL without opening a request. The three texts are freed whatever
// the result, which works because AnalysePath clears them first. Its failures are folded into -2,
// and success is 0; only a null URL gives E_INVALIDARG.
long VEKHttpWDriver::Connection(const char* url) {
  if (url == nullptr)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpWDriver::Connection", "(WhatToGet is NULL)", E_INVALIDARG, false);
  char* host = nullptr;
  char* path = nullptr;
  char* credential = nullptr;
  unsigned short port = 0;
  const long result = AnalysePath(url, &host, &port, &path, &credential);
  std::free(host);
  std::free(path);
  std::free(credential);
  return result >= 0 ? 0 : -2;
}
