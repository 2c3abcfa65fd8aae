// VEKSysHCProtocol: an external protocol for VEKSockets whose operations hand VEKSysHTTPRequest
// messages to a VEKHttpClient (drivers, proxies, TLS) instead of writing HTTP on the socket, and
// build the answer from what the client returns. The environment variable VEKSysHTTPtrace (read
// by the first construction) makes it write its steps to the standard error stream, and with the
// value "VERBOSE" hexadecimal dumps of the data. An adapter belongs to one socket and is used by
// one thread at a time.
#pragma once

#include <atomic>

#include <veksys/export.h>
#include <veksys/httpclient.h>
#include <veksys/httprequest.h>
#include <veksys/sockprotocols.h>
#include <veksys/wintypes.h>

class VEK_API VEKSysHCProtocol : public VEKISysSockProtocols {
 public:
  // One reference and a client of its own (no client name, HTTP 1.1).
  VEKSysHCProtocol();
  // A copy builds a client of its own; the last error and the connection number are copied.
  VEKSysHCProtocol(const VEKSysHCProtocol& other);
  VEKSysHCProtocol& operator=(const VEKSysHCProtocol& other);

  // "HTTP Protocol".
  const char* GetProtocolId() override;
  // 1 without request, else 0.
  int Check(VEKISysSockProtocolRq* request, VEKSysSPOperation operation) override;
  // Sends the message through the client (one-shot post, or open, Content-Type line and send;
  // a chunked message a chunk per call): 0, or 1 with the HRESULT kept as last error. Nothing is
  // handed back to write on the socket.
  int StartSend(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
                unsigned int* length, void** data) override;
  // Set the done flag: 0.
  int Send(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
           unsigned int* length, void** data, int pass) override;
  int EndSend(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
              unsigned int* length, void** data, int passes) override;
  // Frees *buffer and nulls it: 0.
  int ReleaseData(int flags, void** buffer, void** data, int passes) override;
  // Builds the answer (the caller's *request, or a new VEKSysSHRequest) from the client's answer
  // head and body (its first piece of at most 4,096 bytes when chunked): 0, or 1 with *status
  // 12290 and the HRESULT kept as last error.
  int Receive(VEKSockets* connection, VEKISysSockProtocolRq** request, int* flags, int* status) override;
  // 0 with a request (the client connects by itself), 1 without.
  int PreConnect(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, char* host,
                 unsigned short* port) override;
  int PostConnect(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags) override;
  // Destroys the client: 0.
  int Close(VEKSockets* connection, int reason) override;
  // 0 for a policy with bit 4 (own wait), else 1.
  int CheckPolicy(VEKSysSPPolicy policy) override;
  int Wait(int timeoutMs, VEKISysSockProtocolRq* request, VEKSockets* connection) override;
  // 1: the next piece of at most 4,096 bytes into the VEKSysSHChunkOperation data (the last one
  // marks request's chunk info 3); 2: 0; 4: the last error into the first 32 bits of data, then
  // cleared. 1 without data or client; 3 for any other operation.
  VEKSysSPResult Operate(VEKISysSockProtocolRq* request, int operation, void* data) override;
  int AddRef(int count) override;
  // The last reference deletes the adapter.
  int Release(int count) override;

  // The client's AddRequestHeaders; E_FAIL without client.
  HRESULT AddHTTPHeader(const char* text, unsigned long flags);

  static const char* GetTheProtocolId();

 protected:
  virtual ~VEKSysHCProtocol();

 private:
  // The client, rebuilt (client name "QXHttpClient") when it is missing; null without memory.
  VEKHttpClient* Client();
  int SendMessage(VEKSysHTTPRequest* message, int* flags);

  std::atomic<int> m_count{1};
  VEKHttpClient* m_client = nullptr;
  HRESULT m_lastError = 0;
  int m_connection = 0;
};
