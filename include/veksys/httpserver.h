// The small multi-threaded HTTP/1.1 server: VEKSysSHServer listens on one port, serves every
// accepted connection on a detached thread of its own and hands each request to the caller's
// handler; requests the handler does not take get a fixed error answer.
#pragma once

#include <veksys/export.h>
#include <veksys/httprequest.h>
#include <veksys/sockets.h>
#include <veksys/wintypes.h>

// The caller's data for its handler: derive from it.
class VEKSysSHRequestHandlerData {
 public:
  virtual ~VEKSysSHRequestHandlerData() = default;
};

// Called on a connection thread for each request, several at a time. The handler answers on
// socket itself when it takes the request; it sets *notHandled (0 on entry) to get the 404
// answer, and *stop to ask the server to stop once the connection ends.
using VEKSysSHRequestHandler = long (*)(VEKSysSHRequest* request, VEKSockets* socket, int* notHandled, int* stop,
                                        VEKSysSHRequestHandlerData* data);

class VEK_API VEKSysSHServer {
 public:
  // A server listening on port (0: one of the system's choice) with a backlog of 10 on
  // interface, which stays the caller's; a null or empty interface listens on 127.0.0.1. Null
  // when the port cannot be declared.
  static VEKSysSHServer* Create(unsigned short port, const char* interface);
  ~VEKSysSHServer();
  VEKSysSHServer(const VEKSysSHServer&) = delete;
  VEKSysSHServer& operator=(const VEKSysSHServer&) = delete;

  // The listening port: S_OK, E_FAIL without connector or out-pointer.
  HRESULT GetPort(unsigned short* port);
  // Not counted: -1, nothing reported.
  int GetNbOfClients(int* count);
  // Process-wide paths of the certificate and key for the secured proxy connections; the texts
  // stay the caller's. Returns 0.
  static int SetCertificate(const char* certificatePath, const char* keyPath);
  // Serves on the calling thread until no connection comes within timeoutMs (-1: without limit;
  // "Timeout Server reached" is printed) or a handler set the stop flag: 0. At most
  // VEKSysSHMaxConnections connections (64 by default) are served at once, further ones are
  // closed at once. timeoutMs also bounds how long a connection may stay idle.
  int Loop(VEKSysSHRequestHandler handler, VEKSysSHRequestHandlerData* data, int timeoutMs);

  static const char* _CertPath;
  static const char* _KeyPath;

 private:
  VEKSysSHServer() = default;

  VEKSocketConnector* m_connector = nullptr;
  const char* m_interface = nullptr;
  unsigned short m_port = 0;
};
