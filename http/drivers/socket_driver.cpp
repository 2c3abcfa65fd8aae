// The socket driver: the network side of the driver core over the socket transport (proxy
// settings, URL analysis and connection reuse, the request text, body writes, the end of a
// request, answer reads and Basic proxy challenges).
#include "http/drivers/socket_driver.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <strings.h>

#include <veksys/codepage.h>
#include <veksys/communicationhub.h>
#include <veksys/httpqxdriver.h>
#include <veksys/httpsock.h>
#include <veksys/httptools.h>
#include <veksys/sockets.h>
#include <veksys/trace.h>

#include "http/client/hub_check.h"
#include "http/drivers/http_driver_internal.h"
#include "platform/inet/inet_proxy.h"
#include "platform/net/peer_user.h"
#include "platform/net/sockets.h"
#include "platform/system/environ.h"
#include "trace/secret_mask.h"

using namespace vek::http;

namespace {

// Carries the driver core's HTTP requests over a socket transport. AnalysePath splits the URL,
// chooses the proxy and reuses or opens the connection; RequestCreate builds the request text;
// BeginSendRequest adds the header table and sends it; QXHttpInternetWriteFile sends body bytes;
// CloseRequest ends the request and reads the answer's headers. ReadBodyPiece then fetches the
// body. m_answerPending stays true until the body's end, which keeps AnalysePath from reusing a
// connection with unread bytes. Proxy settings are read once and shared by the drivers of the
// process.
constexpr long kDisconnected = static_cast<long>(static_cast<int32_t>(0x80072F83u));
// The step through int32_t makes the code negative where long has 64 bits: 0x80072F78 becomes
// -2147012744. Cast directly it would be 2147954552, and the tests for a result below 0 would miss
// it.
constexpr long kInvalidServerResponse = static_cast<long>(static_cast<int32_t>(0x80072F78u));
constexpr long kCannotConnect = static_cast<long>(static_cast<int32_t>(0x80072EFDu));
constexpr long kInternalError = static_cast<long>(static_cast<int32_t>(0x80072EE4u));
constexpr int kKeepConnection = 0x400000;
// The most bytes one direct query takes from the network, and the size of the driver's piece
// buffer less its spare byte.
constexpr uint64_t kPiece = 65536;

// Written once inside Proxies and read afterwards without a lock, so nothing may change it later.
struct ProxySettings {
  std::string httpHost, httpsHost;  // empty: none
  int httpPort = 0, httpsPort = 0;
  std::string noProxy;
};

std::string Env(const char* name) {
  std::string value;
  vek::platform::GetEnvironmentValue(name, &value);
  return value;
}

// The host and port of a proxy URL; false when it cannot be split or has no host.
bool ProxyFromUrl(const std::string& url, std::string* host, int* port, QELSysTrace** trace, uint32_t number) {
  static const char* const kWhere = "VEKHttpQXDriver::getProxyInfo";
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  // A nonzero length beside a null pointer asks for a pointer into the URL, as with
  // InternetCrackUrl. The host found that way has no terminator, which is why its length goes
  // along below.
  parts.dwHostNameLength = 1;
  parts.dwSchemeLength = 1;
  // Zero means success here, unlike the BOOL of InternetCrackUrl.
  if (VEKSysCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) != 0) {
    ReturnHR(number, trace, kWhere, "VEKSysCrackUrl 1", E_FAIL, false);
    return false;
  }
  if (parts.dwHostNameLength == 0 || parts.lpszHostName == nullptr) {
    ReturnHR(number, trace, kWhere, "dwHostNameLength == 0", E_FAIL, false);
    return false;
  }
  // The outputs are written only once the URL has passed. A port of 0 falls back to the scheme's:
  // 443 for https, otherwise 80.
  host->assign(parts.lpszHostName, parts.dwHostNameLength);
  *port = parts.nPort != 0 ? parts.nPort : (parts.nScheme == INTERNET_SCHEME_HTTPS ? 443 : 80);
  return true;
}

// The first caller reads the environment and its trace gets the messages; threads arriving
// meanwhile wait in call_once. Later changes to the variables have no effect in this process.
const ProxySettings& Proxies(QELSysTrace** trace, uint32_t number) {
  static ProxySettings settings;
  static std::once_flag once;
  std::call_once(once, [&] {
    auto take = [&](const char* variable, const char* hostVariable, const char* portVariable, std::string* host,
                    int* port) {
      std::string url;
      // A usable URL variable wins over the host and port pair. One that cannot be split falls
      // through to the pair, and the two schemes are settled independently.
      if (vek::platform::GetEnvironmentValue(variable, &url) && ProxyFromUrl(url, host, port, trace, number)) return;
      host->clear();
      *port = 0;
      std::string value;
      if (vek::platform::GetEnvironmentValue(hostVariable, &value)) *host = value;
      // Text that does not start with a number gives port 0.
      if (vek::platform::GetEnvironmentValue(portVariable, &value)) *port = std::atoi(value.c_str());
    };
    take("http_proxy", "VEKHttpProxy", "VEKHttpProxyPort", &settings.httpHost, &settings.httpPort);
    take("https_proxy", "VEKHttpsProxy", "VEKHttpsProxyPort", &settings.httpsHost, &settings.httpsPort);
    settings.noProxy = Env("no_proxy");
    // The upper-case name is read only when the lower-case one gave nothing.
    if (settings.noProxy.empty()) settings.noProxy = Env("NO_PROXY");
    if (*trace != nullptr) {
      (*trace)->Info("[%08u]VEKHttpQXDriver::VEKHttpQXDriver (PROXY HTTP DETECTED %s:%d)", number,
                     settings.httpHost.empty() ? "NONE" : settings.httpHost.c_str(), settings.httpPort);
      (*trace)->Info("[%08u]VEKHttpQXDriver::VEKHttpQXDriver (PROXY HTTPS DETECTED %s:%d)", number,
                     settings.httpsHost.empty() ? "NONE" : settings.httpsHost.c_str(), settings.httpsPort);
    }
    // Placed in the once block so that the socket layer is started before the first connect, as
    // each constructor calls Proxies. A failure is traced and does not stop the construction.
    const int started = VEKSocketStartup();
    if (started != 0 && *trace != nullptr)
      (*trace)->Info("[%08u]VEKHttpClient::VEKHttpClient-> WSAStartup() %d", number, started);
  });
  // The settings are static, so RequestProxyHost can hand out a pointer into them.
  return settings;
}

// The URL without its user information, for the absolute-form target sent to a proxy.
std::string WithoutUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t authority = scheme + 3;
  const size_t end = url.find_first_of("/?#", authority);
  const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + url.substr(at + 1);
}

}  // namespace

namespace vek::http {

// Answers null when the memory for the driver is missing.
VEKHttpDriverBase* BuildSocketDriver(const char* clientName, short major, short minor) {
  return new (std::nothrow) VEKHttpQXDriver(clientName, major, minor);
}

}  // namespace vek::http

VEKHttpQXDriver::VEKHttpQXDriver(const char* clientName, short major, short minor)
    : VEKHttpDriverBase(clientName, major, minor) {
  VEKHttpTraceOpen(&m_trace);
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpQXDriver::VEKHttpQXDriver", _DriverID.load());
  // The result is not needed here; the call makes sure that the settings are read and the sockets
  // started. It follows the opening of the trace, which receives its messages.
  Proxies(&m_trace, _DriverID.load());
  ManageUserAgent(clientName);
  // A failed string allocation is reported rather than thrown, so the driver still exists, with
  // the line left unset.
  try {
    m_userAgentLine = "User-Agent: " + m_userAgent + "\r\n";
  } catch (const std::bad_alloc&) {
    ReturnOUTOFMEMORY(_DriverID, &m_trace, "VEKHttpQXDriver::VEKHttpQXDriver", "_RequestModifiers", false);
  }
}

VEKHttpQXDriver::~VEKHttpQXDriver() {
  if (m_trace != nullptr) m_trace->Info("[%08u]VEKHttpQXDriver::~VEKHttpQXDriver", _DriverID.load());
  // A driver that is not released through its count (one on the stack) may still be held by a
  // worker thread that reads through the transport: it lets the threads go and waits for them.
  ReleaseFromClient();
  while (m_references.load() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Overwrites the proxy credentials before the string gives its memory back.
  std::fill(m_proxyCredentials.begin(), m_proxyCredentials.end(), '\0');
  std::free(m_piece);
  delete m_transport;
}

char VEKHttpQXDriver::GetType() { return 'D'; }

// Depends on m_useProxy and m_secure, so the answer belongs to the URL AnalysePath last worked on.
// The pointer belongs to the shared settings and must not be freed.
const char* VEKHttpQXDriver::RequestProxyHost() const {
  if (!m_useProxy) return nullptr;
  const ProxySettings& proxies = Proxies(const_cast<QELSysTrace**>(&m_trace), _DriverID.load());
  const std::string& host = m_secure ? proxies.httpsHost : proxies.httpHost;
  return host.empty() ? nullptr : host.c_str();
}

unsigned short VEKHttpQXDriver::RequestProxyPort() const {
  if (!m_useProxy) return 0;
  const ProxySettings& proxies = Proxies(const_cast<QELSysTrace**>(&m_trace), _DriverID.load());
  // Must choose by the same flag as RequestProxyHost, or one proxy's host would be paired with the
  // other's port.
  return static_cast<unsigned short>(m_secure ? proxies.httpsPort : proxies.httpPort);
}

// Refuses a connection only when three things hold together: the port is the hub's or is held by
// an own server, the peer is on loopback, and HubPeerIsOwn denies it. Everything else passes with
// S_OK.
long VEKHttpQXDriver::CheckHubPeer() {
  if (m_transport == nullptr) return S_OK;
  const unsigned int hub = GetQELCommunicationHubPort();
  const unsigned int port = m_transport->ConnectedPort();
  // A hub port of 0 matches no connection, and then OwnServerPortHeld alone decides whether the
  // peer is examined. With the hub on 5000, a connection to 5000 is always examined, one to 443
  // only if an own server holds 443.
  if ((hub == 0 || port != hub) && !vek::platform::OwnServerPortHeld(static_cast<int>(port))) return S_OK;
  const int socket = m_transport->Socket();
  if (!vek::platform::PeerIsLoopback(socket)) return S_OK;
  if (HubPeerIsOwn(socket)) return S_OK;
  // Closed before the error is returned, so that a later AnalysePath cannot take up the refused
  // connection.
  m_transport->CloseConnection();
  return ReturnHR(_DriverID, &m_trace, "VEKHttpQXDriver::Connect", "hub peer", E_ACCESSDENIED, false);
}

long VEKHttpQXDriver::Connect(const char* host, unsigned short port, int flags) {
  // The transport is created on the first connect and kept for later ones, until the destructor
  // deletes it.
  if (m_transport == nullptr) {
    m_transport = new (std::nothrow) VEKHttpSock(_DriverID.load());
    if (m_transport == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, "VEKHttpQXDriver::Connect", "_Hdl", false);
  }
  m_transport->SetRequestNumber(_DriverID.load());
  // Handed over again on every connect, because the transport lives longer than one connection and
  // the driver's timeouts may have changed since.
  m_transport->SetOptions(VEKHTTP_OPTION_RECEIVE_TIMEOUT, &m_receiveTimeout, 4);
  m_transport->SetOptions(VEKHTTP_OPTION_SEND_TIMEOUT, &m_sendTimeout, 4);
  m_transport->SetConnectTimeout(m_connectTimeout);
  long result = m_transport->Connect(host, port, RequestProxyHost(), RequestProxyPort(), flags);
  if (result < 0) return result;
  // Needs the connected socket, so it can only follow the connect. m_port and m_answerPending
  // change only after it has passed.
  result = CheckHubPeer();
  if (result < 0) return result;
  m_port = port;
  // A new connection carries nothing left over from an earlier answer.
  m_answerPending = false;
  return result;
}

// Runs AnalysePath for its effect, an open connection and the driver's URL state, and throws the
// split parts away. The caller sees -1 for a null URL and -2 for any later failure, whatever the
// cause.
long VEKHttpQXDriver::Connection(const char* url) {
  if (url == nullptr) return -1;
  char* host = nullptr;
  char* path = nullptr;
  char* authorization = nullptr;
  unsigned short port = 80;
  const long result = AnalysePath(url, &host, &port, &path, &authorization);
  std::free(host);
  std::free(path);
  std::free(authorization);
  if (result < 0) return ReturnHR(_DriverID, &m_trace, "VEKHttpQXDriver::Connection", "AnalysePath", -2, false);
  return 0;
}

// Splits the URL and leaves the transport connected to its host or proxy. The output texts are
// allocated copies that the caller frees. port must not be null: its value on entry may serve as
// the default, and it receives the port used.
long VEKHttpQXDriver::AnalysePath(const char* url, char** host, unsigned short* port, char** path,
                                  char** authorization) {
  static const char* const kWhere = "VEKHttpQXDriver::AnalysePath";
  if (url == nullptr || std::strncmp(url, "http", 4) != 0 || host == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "AnalysePath", E_INVALIDARG, false);
  *host = nullptr;
  // Cleared before the steps that can fail, so that afterwards each output is null or an allocated
  // copy and the caller can free them whatever the result.
  if (path != nullptr) *path = nullptr;
  if (authorization != nullptr) *authorization = nullptr;
  char* coded = nullptr;
  if (VEKSysCodeUrl(url, &coded, m_urlEncodeMode) != 0 || coded == nullptr) {
    std::free(coded);
    return ReturnHR(_DriverID, &m_trace, kWhere, "VEKSysCodeUrl", E_INVALIDARG, false);
  }
  // The parts found below point into this string, so it has to live until they have been copied.
  const std::string encoded(coded);
  std::free(coded);
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  parts.dwUserNameLength = parts.dwPasswordLength = 1;
  const int cracked = VEKSysCrackUrl(encoded.c_str(), static_cast<DWORD>(encoded.size()), 0, &parts);
  if (cracked != 0) return ReturnHR(_DriverID, &m_trace, kWhere, "VEKSysCrackUrl 1", cracked, false);
  // Turns a part that the URL does not have into an empty string.
  auto piece = [](const char* text, DWORD length) {
    return text != nullptr ? std::string(text, length) : std::string();
  };
  const std::string hostName = piece(parts.lpszHostName, parts.dwHostNameLength);
  const std::string urlPath = piece(parts.lpszUrlPath, parts.dwUrlPathLength);
  const std::string extra = piece(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  const std::string user = piece(parts.lpszUserName, parts.dwUserNameLength);
  const std::string password = piece(parts.lpszPassword, parts.dwPasswordLength);
  // Decided before the port, which depends on it. When the URL names no port, https takes 443,
  // while http takes the caller's *port and, if that is 0, 80. With 8080 passed in, an http URL
  // gets 8080 and an https URL still 443.
  m_secure = encoded.compare(0, 6, "https:") == 0;
  unsigned short usedPort = parts.nPort != 0 ? parts.nPort : (m_secure ? 443 : (*port != 0 ? *port : 80));
  *host = CopyText(hostName);
  if (*host == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "oHost", false);
  // A host on the bypass list goes direct even with a proxy configured.
  const ProxySettings& proxies = Proxies(&m_trace, _DriverID.load());
  // An https URL goes through the HTTPS proxy, as a tunnel.
  m_useProxy = !(m_secure ? proxies.httpsHost : proxies.httpHost).empty() &&
               !(!proxies.noProxy.empty() && vek::platform::HostBypassesProxy(proxies.noProxy, hostName, usedPort));
  // A direct or tunnelled request gets path and extra, such as "/a?b=1"; plain http through a
  // proxy gets the whole URL. An empty path becomes "/", so that the extra part "?x=1" gives
  // "/?x=1".
  if (path != nullptr) {
    // The absolute form goes to a proxy, without user information: the proxy is not to learn it.
    const std::string target = m_useProxy && !m_secure ? WithoutUserInfo(encoded) : (urlPath.empty() ? "/" : urlPath) + extra;
    *path = CopyText(target);
    if (*path == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "oPath", false);
  }
  m_scheme = m_secure ? INTERNET_SCHEME_HTTPS : INTERNET_SCHEME_HTTP;
  // This is the port of the URL even when a proxy is used, because RequestCreate writes it into
  // the Host header.
  m_port = usedPort;
  *port = usedPort;
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpQXDriver::AnalysePath (Host : <%s> | Port : <%d>)", _DriverID.load(), hostName.c_str(),
                  usedPort);
  // Built only when the URL carries both a user and a password. For "user:pass" the line is
  // "Authorization: Basic dXNlcjpwYXNz", complete with its line end.
  if (authorization != nullptr && parts.lpszUserName != nullptr && parts.lpszPassword != nullptr) {
    std::string pair = user + ":" + password;
    char* text = nullptr;
    const HRESULT result = VEKSysTSCodePage::ConvertToBase64(reinterpret_cast<unsigned char*>(pair.data()),
                                                             static_cast<unsigned int>(pair.size()), text);
    std::fill(pair.begin(), pair.end(), '\0');
    if (result < 0 || text == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "User", false);
    std::string line = std::string("Authorization: Basic ") + text + "\r\n";
    std::free(text);
    *authorization = CopyText(line);
    std::fill(line.begin(), line.end(), '\0');
    if (*authorization == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "pwd", false);
  }
  // A connection is reused for the same host and port while it is open, idle and its last answer
  // has been read to the end.
  bool reuse = m_transport != nullptr && m_transport->ConnectedPort() == (m_useProxy ? RequestProxyPort() : usedPort) &&
               m_transport->HostName() != nullptr && hostName == m_transport->HostName() && !m_transport->IsClosed();
  // With an answer still pending, its leftover bytes would be read as the start of the next
  // answer. A nonzero result of IsSocketAlive rules the connection out as well.
  if (reuse && (m_answerPending || m_transport->IsSocketAlive() != 0)) {
    m_transport->CloseConnection();
    reuse = false;
  }
  if (!reuse) {
    if (m_transport != nullptr && m_trace != nullptr)
      m_trace->Info("[%08u]\tVEKHttpQXDriver::AnalysePath (No more connected...So reconnection)", _DriverID.load());
    // Passes the target's own host and port. Connect adds the proxy from m_useProxy and m_secure,
    // which therefore have to be settled before this call.
    const long connected = Connect(hostName.c_str(), usedPort, 0);
    // A TLS failure keeps its own code (no context, no verified peer); others are a lost connection.
    if (connected < 0)
      return ReturnHR(_DriverID, &m_trace, kWhere, "Connect",
                      connected == kInvalidServerResponse || connected == kCannotConnect ? connected : kDisconnected, false);
  }
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "No _Hdl", kDisconnected, false);
  m_transport->SetStateBits(VEKBaseSock::kConnected);
  m_transport->ClearStateBits(VEKBaseSock::kClosed);
  return 0;
}

// Builds the request line, Host and the caller's lines as text without sending anything.
// AnalysePath must have connected first, as the host name comes from the transport.
long VEKHttpQXDriver::RequestCreate(const char* verb, const char* path, const char* extra, int flags,
                                    const char** acceptTypes) {
  static const char* const kWhere = "VEKHttpQXDriver::RequestCreate";
  if (verb == nullptr || path == nullptr || extra == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "RequestCreate", E_INVALIDARG, false);
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "_Hdl", E_FAIL, false);
  if (!m_transport->IsConnected()) return ReturnHR(_DriverID, &m_trace, kWhere, "(!CLIENT_CONNECTED...)", kDisconnected, false);
  // The transport may be serving its second request on this connection, so what it noted about the
  // previous answer is cleared.
  m_transport->SetHeaderLength(0);
  m_transport->SetBodyReceived(0);
  m_transport->SetBodyType(-2);
  m_transport->SetTheEndReached(false);
  std::string text;
  try {
    char number[48];
    std::snprintf(number, sizeof number, " HTTP/%d.%d\r\nHost: ", m_httpMajor, m_httpMinor);
    text.append(verb).append(" ").append(path).append(number).append(m_transport->HostName());
    // Only a port other than the scheme's default is written: http on 8080 gives "Host:
    // name:8080", https on 443 just the name.
    if (!((m_secure && m_port == 443) || (!m_secure && m_port == 80))) text.append(":").append(std::to_string(m_port));
    // extra goes in unchanged, so it must consist of whole lines that each end in CR LF. The blank
    // line that ends the headers is left to BeginSendRequest, which still adds the header table.
    text.append("\r\n").append(extra);
    // Plain http through a proxy talks to the proxy itself, hence the other header name; an https
    // tunnel is treated like a direct connection.
    if (flags & kKeepConnection) text.append(m_useProxy && !m_secure ? "Proxy-Connection: Keep-Alive\r\n" : "Connection: Keep-Alive\r\n");
  } catch (const std::bad_alloc&) {
    return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "Entete", false);
  }
  if (acceptTypes != nullptr && acceptTypes[0] != nullptr && acceptTypes[0][0] != '\0') {
    std::string line = "Accept: ";
    for (size_t i = 0; acceptTypes[i] != nullptr; ++i) {
      if (i != 0) line.append(", ");
      line.append(acceptTypes[i]);
      // Counts the two bytes of the line end to come. A line of 509 characters passes, one of 510
      // reaches 512 and is refused.
      if (line.size() + 2 >= 512) return ReturnHR(_DriverID, &m_trace, kWhere, "Accept too big", E_OUTOFMEMORY, false);
    }
    line.append("\r\n");
    // The line goes into the header table and not into the text, and an Accept header that is
    // already there takes precedence.
    if (!HasHeader("Accept")) {
      const long added = AddRequestHeaders(line.c_str(), VEKHTTP_ADDREQ_COALESCE_COMMA);
      if (added < 0) return added;
    }
  }
  // The old text is replaced only here, after the steps above have succeeded.
  std::free(m_requestText);
  m_requestText = CopyText(text);
  if (m_requestText == nullptr) {
    m_requestTextLength = 0;
    return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "lRequest", false);
  }
  m_requestTextLength = text.size();
  return 0;
}

// Sends the request line and all headers in one piece. With a nonzero flag a body follows,
// announced either as chunked or by totalSize. RequestCreate must have left its text in
// m_requestText.
long VEKHttpQXDriver::BeginSendRequest(int flag, uint64_t totalSize, int chunked) {
  static const char* const kWhere = "VEKHttpQXDriver::BeginSendRequest";
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "BeginSendRequest", E_FAIL, false);
  if (!m_transport->IsConnected() || m_requestText == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "(!CLIENT_CONNECTED...)", kDisconnected, false);
  if (flag != 0) {
    char line[64];
    if (chunked) {
      std::snprintf(line, sizeof line, "Transfer-Encoding: chunked\r\n");
      // CloseRequest reads this bit to know that it has to send the closing chunk.
      m_requestState |= 0x1;
    } else {
      std::snprintf(line, sizeof line, "Content-Length: %llu\r\n", static_cast<unsigned long long>(totalSize));
    }
    const long added = AddRequestHeaders(line, VEKHTTP_ADDREQ_REPLACE);
    if (added < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "AddRequestHeaders", added, false);
  }
  // Authenticate stores the credentials when it handles a 407, so the repeated request carries
  // them. A header that is already in the table is left as it is.
  if (m_useProxy && !m_proxyCredentials.empty() && !HasHeader("Proxy-authorization")) {
    const std::string line = "Proxy-authorization: " + m_proxyScheme + " " + m_proxyCredentials + "\r\n";
    const long added = AddRequestHeaders(line.c_str(), VEKHTTP_ADDREQ_COALESCE_COMMA);
    if (added < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "AddRequestHeaders 2", added, false);
  }
  std::string text(m_requestText, m_requestTextLength);
  std::string fields;
  for (const auto& [name, value] : m_headerTable) fields.append(name).append(": ").append(value).append("\r\n");
  // The empty line ends the header block; whatever is sent after it belongs to the body.
  text.append(fields).append("\r\n");
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpQXDriver::BeginSendRequest (Headers=<%s>)", _DriverID.load(),
                  vek::trace::MaskMessage(fields).c_str());
  const int sent = m_transport->Send(text.data(), text.size());
  if (m_trace != nullptr)
    m_trace->Info("[%08u]\tVEKHttpQXDriver::BeginSendRequest REQUEST:[%s] send: rc = %d\t errno = %d", _DriverID.load(),
                  vek::trace::MaskMessage(text).c_str(), sent, sent < 0 ? -sent : 0);
  std::fill(text.begin(), text.end(), '\0');
  // A partial send counts as failure too, since the server would be left with a cut header block.
  if (sent < 0 || static_cast<size_t>(sent) != text.size())
    return ReturnHR(_DriverID, &m_trace, kWhere, "_RequestLen", kInternalError, false);
  m_requestState |= 0x10;
  return 0;
}

// Sends the bytes as they are. For a chunked request the size lines must already be part of data,
// because nothing here adds them.
long VEKHttpQXDriver::QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) {
  static const char* const kWhere = "VEKHttpQXDriver::QXHttpInternetWriteFile";
  written = 0;
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "_Hdl", E_FAIL, false);
  if (!m_transport->IsConnected()) return ReturnHR(_DriverID, &m_trace, kWhere, "(!CLIENT_CONNECTED...)", kDisconnected, false);
  const int sent = m_transport->Send(data, static_cast<size_t>(size));
  if (sent < 0) return ReturnHR(_DriverID, &m_trace, kWhere, "Send", sent, false);
  // Reports what the transport took, which the caller has to compare with size.
  written = static_cast<unsigned long>(sent);
  return 0;
}

// The request's state stays while the core's send routine runs: it still follows the answer
// (a challenge, a redirect) with the request's URL and resets the state itself at its end.
void VEKHttpQXDriver::ResetUnlessKept() {
  if (!RequestUnderway()) InitHeaders();
}

// Ends the request: sends the closing chunk if one is due, reads and stores the answer's headers,
// lets AfterSend judge the status and works out whether a body follows. The request text is gone
// afterwards, so the next request starts with RequestCreate.
long VEKHttpQXDriver::CloseRequest() {
  static const char* const kWhere = "VEKHttpQXDriver::CloseRequest";
  // Remembered now, because the flag is set further down and the choice about the threads needs
  // its earlier value.
  const bool sentBefore = m_lastChunkSent;
  m_requestState &= ~0x10u;
  // Passes a result to the threads' start, unless the download thread is running already or the
  // caller reads directly.
  auto report = [&](long code) {
    if (!m_downloadThreadStarted && !m_directRead) StartThreads(false, code);
  };
  if (m_transport == nullptr) {
    ResetUnlessKept();
    return ReturnHR(_DriverID, &m_trace, kWhere, "CloseRequest", E_FAIL, false);
  }
  // A second call does nothing and reports success. The flag is set before the work, so a failed
  // close is not repeated either.
  if (m_requestClosed) return 0;
  m_requestClosed = true;
  if (!m_transport->IsConnected() || m_requestText == nullptr) {
    ResetUnlessKept();
    return ReturnHR(_DriverID, &m_trace, kWhere, "!CLIENT_CONNECTED...", kDisconnected, false);
  }
  // A chunk of size zero and an empty line, five bytes in all, end a chunked body; without them
  // the server would go on waiting. The flag is set even if the send fails, so the chunk goes out
  // at most once.
  if ((m_requestState & 0x1) && !m_lastChunkSent) {
    const int sent = m_transport->Send("0\r\n\r\n", 5);
    m_lastChunkSent = true;
    if (sent < 0) {
      report(0);
      ResetUnlessKept();
      if (m_trace != nullptr)
        m_trace->Info("[%08u]\tVEKHttpQXDriver::CloseRequest (Send LastChunk Error 0x%x)", _DriverID.load(),
                      static_cast<unsigned>(sent));
      return sent;
    }
  }
  std::free(m_requestText);
  m_requestText = nullptr;
  m_requestTextLength = 0;
  char* header = nullptr;
  uint64_t headerLength = 0;
  long result = GetRawResponseHeaders(&header, &headerLength);
  if (result < 0) {
    report(result);
    ResetUnlessKept();
    return ReturnHR(_DriverID, &m_trace, kWhere, "GetRawResponseHeaders", result, false);
  }
  StoreAnswerHeaders(header, static_cast<size_t>(headerLength));
  std::free(header);
  // ReadBodyPiece counts the body's bytes here and compares them with the announced length, so
  // each answer starts from 0.
  m_pieceRead = 0;
  int status = 0;
  result = AfterSend(m_url.c_str(), m_verb.c_str(), &status, m_requestFlags, nullptr, nullptr, nullptr, nullptr);
  ResetUnlessKept();
  if (result < 0) {
    report(result);
    return ReturnHR(_DriverID, &m_trace, "\tVEKHttpQXDriver::CloseRequest", "AfterSend", result, false);
  }
  // What the answer's body is, so that the readers stop at its end and a connection with an
  // unread body is not used again.
  const bool noBody = status == 204 || status == 304 || (status >= 100 && status < 200) || m_verb == "HEAD" ||
                      (m_contentLengthState == -4 && m_contentLength == 0) ||
                      (m_contentLengthState != -1 && m_contentLengthState != -4 && m_headers != nullptr &&
                       FindLineStart(m_headers, m_headersLength, "content-length: ", 0) != nullptr);
  // In state -4 m_contentLength holds the announced length of the body; ReadBodyPiece takes -1 for
  // a chunked body.
  if (m_contentLengthState == -4) m_transport->SetBodyType(static_cast<int64_t>(m_contentLength));
  m_answerPending = !noBody;
  // An answer without a body is complete at this point, so with m_answerPending false the
  // connection can serve the next request.
  if (noBody) m_transport->SetTheEndReached(true);
  // The download and callback threads start for an answer the caller reads, not for one the
  // core answers itself (a challenge or a redirect it follows): for those the core starts them
  // once it knows that it does not follow, else the thread would read the followed answer's body.
  const bool challenge = status == 401 || status == 407 || IsHttpRedirect(status);
  bool start = !challenge;
  // In mode 1 a chunked request whose closing chunk went out before this call starts no threads
  // here. In modes other than 0 and 1 they start only for a chunked request whose closing chunk
  // this very call has sent.
  if (start && m_bodyMode == 1 && (m_requestState & 0x1) && sentBefore) start = false;
  if (start && m_bodyMode != 1 && m_bodyMode != 0 && (!(m_requestState & 0x1) || sentBefore)) start = false;
  if (start && !m_downloadThreadStarted && !m_directRead) StartThreads(true, 0);
  return result;
}

// On success the caller owns the header block and frees it, as CloseRequest does. On failure both
// outputs stay at null and 0 once the argument check has passed.
long VEKHttpQXDriver::GetRawResponseHeaders(char** headers, uint64_t* length) {
  static const char* const kWhere = "VEKHttpQXDriver::GetRawResponseHeaders";
  if (headers == nullptr || length == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "INVALID_ARGS", -1, false);
  *headers = nullptr;
  *length = 0;
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "_Hdl", E_FAIL, false);
  char* header = nullptr;
  size_t headerLength = 0;
  if (m_transport->GetResponseHeader(&header, &headerLength) > 0 && header != nullptr) {
    if (m_trace != nullptr)
      m_trace->Info("[%08u]\tVEKHttpQXDriver::GetRawResponseHeaders HeaderLen=<%zd> Headers:[\n%s]", _DriverID.load(),
                    headerLength, vek::trace::MaskMessage(std::string_view(header, headerLength)).c_str());
    *headers = header;
    *length = headerLength;
    return 0;
  }
  // A block may have come back along with a result that is not positive; freeing null does
  // nothing.
  std::free(header);
  if (!m_downloadThreadStarted && !m_directRead) StartThreads(false, 0);
  return ReturnHR(_DriverID, &m_trace, kWhere, "(Pas de header de reponse)", -4, false);
}

// Limits a read to what is left of a body with a known length, because bytes beyond it do not
// belong to this answer. With 100000 announced and 65536 read, 34464 remain and a room of 65536 is
// cut to that. The comparison before the subtraction keeps the unsigned difference from wrapping.
uint64_t VEKHttpQXDriver::PieceSize(uint64_t room) const {
  if (m_contentLengthState != -4) return room;
  const uint64_t left = m_contentLength > m_pieceRead ? m_contentLength - m_pieceRead : 0;
  return left < room ? left : room;
}

long VEKHttpQXDriver::ReadBodyPiece(char* at, uint64_t room, size_t* got) {
  static const char* const kWhere = "VEKHttpQXDriver::QXInternetQueryDataAvailableNetwork";
  *got = 0;
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "_Hdl", E_FAIL, false);
  const bool chunked = m_contentLengthState == -1;
  const uint64_t size = PieceSize(room);
  // Nothing left to ask for, or the answer has ended: this returns success with *got at 0, which
  // readers take as the end of the body.
  if (size == 0 || !m_answerPending) {
    m_answerPending = false;
    return 0;
  }
  // A body without a length is read up to the end of the connection in pieces, so that the
  // core's download cap applies as it grows.
  size_t length = static_cast<size_t>(size);
  const long result = m_transport->GetBody(0x1000 | (chunked ? 0x1 : 0), &length, &at);
  if (result < 0) {
    // After a failed read the position in the stream is unknown, so the connection is closed
    // instead of being kept for another request.
    m_answerPending = false;
    m_transport->CloseConnection();
    return result;
  }
  // A body that ends before its announced length is broken, not complete.
  if (length == 0 && m_contentLengthState == -4 && m_pieceRead < m_contentLength) {
    m_answerPending = false;
    return ReturnHR(_DriverID, &m_trace, kWhere, "LenResponse != Size", -4, false);
  }
  m_pieceRead += length;
  // The end of the network stream is not the end of the body: buffered bytes may remain.
  if (length == 0 || (m_contentLengthState == -4 && m_pieceRead >= m_contentLength))
    m_answerPending = false;
  *got = length;
  return 0;
}

// Does not merely ask but reads a piece and keeps it; QXInternetReadFileNetwork then hands it
// over. An available count of 0 with success means the end of the body.
long VEKHttpQXDriver::QXInternetQueryDataAvailableNetwork(unsigned long& available) {
  static const char* const kWhere = "VEKHttpQXDriver::QXInternetQueryDataAvailableNetwork";
  available = 0;
  // Cleared before anything can fail, so that a failed query leaves no old piece to be delivered.
  m_pieceLength = 0;
  m_pieceInPlace = false;
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "_Hdl", E_FAIL, false);
  // Where the body has room for a whole piece, the piece goes there at once; otherwise through
  // the one piece buffer that serves every direct read of the driver. The piece is the same either way.
  char* target = m_bodyTarget;
  // Compares with the size the piece can really have. If 34464 bytes remain, a room of 34464 is
  // enough for reading in place, though it is below 65536.
  const bool inPlace = target != nullptr && m_bodyRoom >= PieceSize(kPiece);
  if (!inPlace) {
    // Allocated at the first need, reused for later pieces and freed by the destructor.
    if (m_piece == nullptr) m_piece = static_cast<char*>(std::malloc(kPiece + 1));
    if (m_piece == nullptr) return ReturnOUTOFMEMORY(_DriverID, &m_trace, kWhere, "piece", false);
    target = m_piece;
  }
  size_t length = 0;
  const long result = ReadBodyPiece(target, kPiece, &length);
  if (result < 0) return result;
  m_pieceInPlace = inPlace;
  m_pieceLength = length;
  available = static_cast<unsigned long>(length);
  return 0;
}

// Appends at *buffer + *length and advances *length, so the buffer must have room for toRead more
// bytes. Without direct reading it goes to the network; with it, it delivers the piece fetched by
// the last query.
long VEKHttpQXDriver::QXInternetReadFileNetwork(uint64_t* length, char** buffer, unsigned long toRead,
                                                unsigned long& read) {
  static const char* const kWhere = "VEKHttpQXDriver::QXInternetReadFileNetwork";
  read = 0;
  if (length == nullptr || buffer == nullptr || *buffer == nullptr)
    return ReturnHR(_DriverID, &m_trace, kWhere, "ioLenResponse == NULL || oBody == NULL", E_FAIL, false);
  if (!m_directRead) {
    // The download thread reads straight into its block; the caller leaves a byte after it.
    size_t size = 0;
    const long result = ReadBodyPiece(*buffer + *length, toRead, &size);
    if (result < 0) return result;
    read = static_cast<unsigned long>(size);
    *length += size;
    return 0;
  }
  // Expects one read for each query, with toRead no smaller than the available count: no position
  // inside the piece is kept between calls.
  const uint64_t size = m_pieceLength < toRead ? m_pieceLength : toRead;
  if (m_pieceInPlace)
    m_pieceInPlace = false;  // already where it belongs
  else if (size != 0 && m_piece != nullptr)
    std::memcpy(*buffer + *length, m_piece, size);
  *length += size;
  read = static_cast<unsigned long>(size);
  return 0;
}

// Answers a Basic challenge by finding its realm in the header block and asking GetCredentials for
// the matching credentials. Only status 401 and 407 are accepted.
long VEKHttpQXDriver::Authenticate(const char* url, int status, char* headers, uint64_t length) {
  static const char* const kWhere = "VEKHttpQXDriver::Authenticate";
  if (headers == nullptr) return ReturnHR(_DriverID, &m_trace, kWhere, "Authenticate", E_INVALIDARG, false);
  const char* field = nullptr;
  if (status == 407) {
    // Credentials for the proxy are held already, so nobody is asked again.
    if (!m_proxyCredentials.empty()) return 0;
    field = "proxy-authenticate: ";
  } else if (status == 401) {
    field = "www-authenticate: ";
  } else {
    return ReturnHR(_DriverID, &m_trace, kWhere, "!401", E_INVALIDARG, false);
  }
  const size_t fieldLength = std::strlen(field);
  // The search stops at length or at a zero byte before it, so the block needs no terminator.
  const size_t size = strnlen(headers, static_cast<size_t>(length));
  const std::string_view block(headers, size);
  std::string realm;
  size_t from = 0;
  // Each pass looks at the next header of that name, so a challenge of another scheme is skipped
  // and a Basic one after it is still found. Running out of headers ends in
  // kInvalidServerResponse.
  for (;;) {
    const size_t at = block.find(field, from);
    if (at == std::string_view::npos) return ReturnHR(_DriverID, &m_trace, kWhere, "Authenticate", kInvalidServerResponse, false);
    const size_t schemeAt = at + fieldLength;
    size_t schemeEnd = schemeAt;
    while (schemeEnd < size && schemeEnd - schemeAt < 127 && !std::isspace(static_cast<unsigned char>(block[schemeEnd])))
      ++schemeEnd;
    if (schemeEnd == schemeAt) return ReturnHR(_DriverID, &m_trace, kWhere, "realm", kInvalidServerResponse, false);
    if (schemeEnd - schemeAt >= 5 && strncasecmp(block.data() + schemeAt, "BASIC", 5) == 0) {
      const size_t realmAt = schemeEnd + 7;  // after " realm="
      size_t lineEnd = block.find('\n', schemeEnd);
      if (lineEnd == std::string_view::npos || realmAt > lineEnd)
        return ReturnHR(_DriverID, &m_trace, kWhere, "CRLF", kInvalidServerResponse, false);
      // Leaves out the CR of the line end. The rest of the line is taken as it stands: from Basic
      // realm="a" the realm is "a" with its quotes.
      if (lineEnd > realmAt && block[lineEnd - 1] == '\r') --lineEnd;
      realm.assign(block.substr(realmAt, lineEnd - realmAt));
      break;
    }
    from = schemeEnd;
  }
  char* credentials = nullptr;
  const long result = GetCredentials(url, status, "Basic", realm.c_str(), &credentials);
  if (result < 0 || credentials == nullptr) {
    std::free(credentials);
    return ReturnHR(_DriverID, &m_trace, kWhere, "GetCredentials", result < 0 ? result : E_FAIL, false);
  }
  // Only the proxy's credentials are kept in these fields, from which BeginSendRequest builds its
  // header for later requests.
  if (status == 407) {
    m_proxyRealm = realm;
    m_proxyScheme = "Basic";
    m_proxyCredentials = credentials;
  }
  // Overwritten before being freed; m_proxyCredentials holds its own copy by now.
  std::memset(credentials, 0, std::strlen(credentials));
  std::free(credentials);
  return 0;
}

// Closes the connection but keeps the transport object, which the next Connect uses again. Nothing
// of the old answer can be read any more, so none is pending.
long VEKHttpQXDriver::CloseConnection() {
  if (m_transport == nullptr) return ReturnHR(_DriverID, &m_trace, "VEKHttpQXDriver::CloseConnection", "CloseConnection", E_FAIL, false);
  m_transport->SetStateBits(VEKBaseSock::kClosed);
  m_transport->CloseConnection();
  m_answerPending = false;
  return 0;
}

long VEKHttpQXDriver::Cancel() {
  VEKHttpDriverBase::Cancel();
  return 0;
}

long VEKHttpQXDriver::GetOptions(unsigned long id, void* value, uint64_t* length) {
  if (length == nullptr) return ReturnHR(_DriverID, &m_trace, "VEKHttpQXDriver::GetOptions", "(E_INVALIDARG ioLen)", E_INVALIDARG, false);
  return VEKHttpDriverBase::GetOptions(id, value, length);
}

long VEKHttpQXDriver::SetOptions(unsigned long id, const void* value, uint64_t length) {
  // Stricter than passing straight on to the base class: an empty value is refused here for every
  // option.
  if (value == nullptr || length == 0)
    return ReturnHR(_DriverID, &m_trace, "VEKHttpQXDriver::SetOptions", "(E_INVALIDARG)", E_INVALIDARG, false);
  return VEKHttpDriverBase::SetOptions(id, value, length);
}

// These steps have no work of their own in this driver and report success. The request is put
// together in RequestCreate and BeginSendRequest instead.
long VEKHttpQXDriver::QXHttpOpenRequest(const char*, char*, const char**, unsigned long) { return 0; }
long VEKHttpQXDriver::QELHttpSetSecurityOptions() { return 0; }
long VEKHttpQXDriver::GetAndApplySecurityContext() { return 0; }
