// The small HTTP server: the accept loop, one detached thread per connection, the connection
// routine with its fixed 400, 404 and 501 answers and the CONNECT switch of the proxy mode.
#include "http/server/sh_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <veksys/librarymanager.h>
#include <veksys/threads.h>

#include "platform/system/environ.h"

namespace {

constexpr char kBadRequest[] = "Bad request or unsupported method";
constexpr char kNotFound[] = "Not found";
constexpr char kNotImplemented[] = "Not implemented";
constexpr char kConnectEstablished[] = "HTTP/1.1 200 Connection Established\r\nQXGateway: Direct\r\n\r\n";
constexpr int kBacklog = 10;
constexpr unsigned long long kDefaultMaxConnections = 64;
constexpr int kTargetCapacity = 1024;

using SecuredSocketsEntry = VEKSockets* (*)(VEKSockets* socket, const char* certificatePath, const char* keyPath,
                                            int reserved);

std::atomic<int> g_stop{0};
std::atomic<int> g_live{0};
std::once_flag g_securedOnce;
bool g_secured = false;
std::once_flag g_entryOnce;
SecuredSocketsEntry g_securedEntry = nullptr;

void Answer(VEKSysSHStatus status, const char* body, VEKSockets* socket) {
  VEKSockets* target = socket;
  int error = 0;
  VEKSysSHRequest::EasyAnswer(status, body, std::strlen(body), nullptr, VEKSysSHFlagSend, &target, &error);
}

SecuredSocketsEntry SecuredEntry() {
  std::call_once(g_entryOnce, [] {
    g_securedEntry = reinterpret_cast<SecuredSocketsEntry>(
        VEKThrLibraryManager::GetFunctionAddress("VEKSysMultiThreadingSecured", "funcGetSecuredSockets").address);
  });
  return g_securedEntry;
}

// The CONNECT of the proxy mode: the 200 answer, then the secured socket over the same
// connection. false when the switch failed (the server then stops).
bool SwitchToSecured(VEKSysSHRequest* request, VEKSockets** socket, char* target, SecuredSocketsEntry entry) {
  if ((*socket)->BasicSend(kConnectEstablished, sizeof kConnectEstablished - 1) != VEKSockOK) return false;
  VEKSockets* secured = entry(*socket, VEKSysSHServer::_CertPath, VEKSysSHServer::_KeyPath, 0);
  if (secured == nullptr) return false;
  if (secured != *socket) {
    delete *socket;
    *socket = secured;
  }
  int length = 0;
  return request->GetURI(target, kTargetCapacity + 1, &length, 0) == S_OK;
}

// Serves one request already received; the request is destroyed here.
void ServeRequest(vek::http::ServerConnection& connection, VEKSysSHRequest* request, char* target, int* stop) {
  std::unique_ptr<VEKSysSHRequest> owned(request);
  VEKSysSHMethod method = VEKSysSHMethodNone;
  owned->GetMethod(&method);
  if (method == VEKSysSHMethodCONNECT) {
    // Without the outside library of the secured sockets the CONNECT is refused as outside the
    // proxy mode, and the server goes on.
    SecuredSocketsEntry entry = nullptr;
    if (g_secured && vek::platform::GetEnvironmentValue("QELSysProxyMode")) entry = SecuredEntry();
    if (entry != nullptr) {
      if (!SwitchToSecured(owned.get(), &connection.socket, target, entry)) {
        *stop = 1;
        g_stop.exchange(1);
      }
      return;
    }
    Answer(VEKSysSHStatus400, kBadRequest, connection.socket);
    return;
  }
  if (method == VEKSysSHMethodNone) {
    Answer(VEKSysSHStatus400, kBadRequest, connection.socket);
    return;
  }
  if (connection.handler == nullptr) {
    Answer(VEKSysSHStatus501, kNotImplemented, connection.socket);
    return;
  }
  int notHandled = 0;
  int handlerStop = 0;
  connection.handler(owned.get(), connection.socket, &notHandled, &handlerStop, connection.data);
  if (handlerStop != 0) {
    *stop = 1;
    g_stop.exchange(1);
  }
  if (notHandled != 0) Answer(VEKSysSHStatus404, kNotFound, connection.socket);
}

struct ConnectionThread {
  vek::http::ServerConnection connection;
  VEKThreads* thread = nullptr;
};

int RunConnectionThread(void* argument) {
  std::unique_ptr<ConnectionThread> owned(static_cast<ConnectionThread*>(argument));
  vek::http::ServeConnection(owned->connection);
  // Nothing waits for the thread: it deletes its own object (Begin no longer needs it).
  delete owned->thread;
  g_live.fetch_sub(1);
  return 0;
}

unsigned long long MaxConnections() {
  const unsigned long long n = vek::platform::EnvironmentCount("VEKSysSHMaxConnections", kDefaultMaxConnections);
  return n == 0 ? kDefaultMaxConnections : n;
}

// Hands the accepted socket to a thread of its own; a socket that cannot be served is closed.
void StartConnection(VEKSockets* socket, VEKSysSHRequestHandler handler, VEKSysSHRequestHandlerData* data,
                     int timeoutMs, const char* interface, unsigned short port) {
  if (static_cast<unsigned long long>(g_live.fetch_add(1) + 1) > MaxConnections()) {
    g_live.fetch_sub(1);
    delete socket;
    return;
  }
  auto* started = new (std::nothrow) ConnectionThread;
  VEKThreads* thread = started != nullptr ? new (std::nothrow) VEKThreads("SHServerConnection") : nullptr;
  if (thread != nullptr) {
    started->connection = {handler, data, socket, timeoutMs, interface, port};
    started->thread = thread;
    thread->SetFunction(&RunConnectionThread, started);
    if (thread->Run() == 0) return;
  }
  delete thread;
  delete started;
  delete socket;
  g_live.fetch_sub(1);
}

}  // namespace

namespace vek::http {

void ServeConnection(ServerConnection& connection) {
  std::call_once(g_securedOnce, [] { g_secured = VEKSysSHServer::_CertPath != nullptr; });
  char target[kTargetCapacity + 1] = {};
  connection.socket->SetOptions(VEKSocketOptionNoDelay);
  int stop = 0;
  for (;;) {
    auto* protocol = new (std::nothrow) VEKSysSHProtocol;
    if (protocol == nullptr) break;
    connection.socket->SetExternalProtocol(protocol);
    protocol->Release(1);
    VEKISysSockProtocolRq* received = nullptr;
    VEKSysSPResult result = VEKSysSPResultOK;
    const int rc = connection.socket->ReceiveWithProtocol(&received, &result);
    if (rc == VEKSockOK && received != nullptr) {
      auto* request = static_cast<VEKSysSHRequest*>(received);
      request->SetServer(target);
      request->SetSecure(false);
      ServeRequest(connection, request, target, &stop);
    }
    if (stop != 0 || g_stop.load() != 0) {
      stop = 1;
      break;
    }
    if (rc != VEKSockOK || connection.socket->Wait(connection.timeoutMs) != VEKSockOK) break;
  }
  delete connection.socket;
  connection.socket = nullptr;
  if (stop != 0) {
    // The accept loop looks at the flag only after a connection came.
    VEKSockets wake;
    if (wake.Connect(connection.port, connection.interface.c_str()) == VEKSockOK) wake.Close();
  }
}

int LiveServerConnections() { return g_live.load(); }

bool ServerStopRequested() { return g_stop.load() != 0; }

}  // namespace vek::http

const char* VEKSysSHServer::_CertPath = nullptr;
const char* VEKSysSHServer::_KeyPath = nullptr;

VEKSysSHServer* VEKSysSHServer::Create(unsigned short port, const char* interface) {
  std::unique_ptr<VEKSysSHServer> server(new (std::nothrow) VEKSysSHServer);
  if (server == nullptr) return nullptr;
  server->m_connector = new (std::nothrow) VEKSocketConnector(port, kBacklog, VEKSocketFamilyIPv4);
  if (server->m_connector == nullptr) return nullptr;
  // Only the caller's naming of an address opens the server beyond this machine.
  const char* address = interface != nullptr && interface[0] != '\0' ? interface : "127.0.0.1";
  if (server->m_connector->Declare(address) != VEKSockOK) return nullptr;
  server->m_interface = address;
  const int bound = server->m_connector->GetPort();
  server->m_port = bound >= 0 && bound < 65535 ? static_cast<unsigned short>(bound) : port;
  return server.release();
}

VEKSysSHServer::~VEKSysSHServer() { delete m_connector; }

HRESULT VEKSysSHServer::GetPort(unsigned short* port) {
  if (m_connector == nullptr || port == nullptr) return E_FAIL;
  *port = static_cast<unsigned short>(m_connector->GetPort());
  return S_OK;
}

int VEKSysSHServer::GetNbOfClients(int*) { return -1; }

int VEKSysSHServer::SetCertificate(const char* certificatePath, const char* keyPath) {
  _CertPath = certificatePath;
  _KeyPath = keyPath;
  return 0;
}

int VEKSysSHServer::Loop(VEKSysSHRequestHandler handler, VEKSysSHRequestHandlerData* data, int timeoutMs) {
  // A stop asked of an earlier loop does not end this one after its first connection.
  g_stop.store(0);
  for (;;) {
    const int ready = m_connector->Select(timeoutMs < 0 ? nullptr : &timeoutMs);
    if (ready <= 0) {
      std::fputs("Timeout Server reached\n", stdout);
      std::fflush(stdout);
      return 0;
    }
    VEKSockets* accepted = nullptr;
    if (m_connector->Accept(&accepted) == VEKSockOK && accepted != nullptr)
      StartConnection(accepted, handler, data, timeoutMs, m_interface, m_port);
    if (g_stop.load() != 0) return 0;
  }
}
