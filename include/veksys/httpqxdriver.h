// The socket driver: an HTTP driver that speaks HTTP/1.x itself over the socket transport
// (VEKHttpSock), with the proxy settings of the environment (http_proxy, https_proxy, no_proxy,
// VEKHttpProxy/VEKHttpProxyPort), connection reuse per host and port, Basic proxy challenges
// and a connection to the communication hub only once it is this user's. Kind 'D'. One request
// at a time.
#pragma once

#include <cstdint>
#include <string>

#include <veksys/export.h>
#include <veksys/httpdriver.h>

class VEKHttpSock;

class VEK_API VEKHttpQXDriver : public VEKHttpDriverBase {
 public:
  VEKHttpQXDriver(const char* clientName, short major, short minor);
  ~VEKHttpQXDriver() override;

  long Connect(const char* host, unsigned short port, int flags) override;
  long Connection(const char* url) override;
  long BeginSendRequest(int flag, uint64_t totalSize, int chunked) override;
  long CloseRequest() override;
  long GetOptions(unsigned long id, void* value, uint64_t* length) override;
  long SetOptions(unsigned long id, const void* value, uint64_t length) override;
  char GetType() override;
  long Cancel() override;
  long CloseConnection() override;
  long AnalysePath(const char* url, char** host, unsigned short* port, char** path, char** authorization) override;
  long Authenticate(const char* url, int status, char* headers, uint64_t length) override;
  long QXInternetReadFileNetwork(uint64_t* length, char** buffer, unsigned long toRead, unsigned long& read) override;
  long GetRawResponseHeaders(char** headers, uint64_t* length) override;
  long QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) override;
  long QXInternetQueryDataAvailableNetwork(unsigned long& available) override;
  long QXHttpOpenRequest(const char* verb, char* path, const char** acceptTypes, unsigned long flags) override;
  long QELHttpSetSecurityOptions() override;
  long GetAndApplySecurityContext() override;
  long RequestCreate(const char* verb, const char* path, const char* userAgentLine, int flags,
                     const char** acceptTypes) override;

  // The transport of the current connection (null before the first connect).
  VEKHttpSock* Transport() const { return m_transport; }

 protected:
  // The proxy this request goes through (null: a direct one), decided by AnalysePath.
  const char* RequestProxyHost() const;
  unsigned short RequestProxyPort() const;
  // With the hub on, a connection to its port on this machine must reach this user's hub:
  // S_OK, or E_ACCESSDENIED with the connection closed.
  long CheckHubPeer();
  void ResetUnlessKept();

  std::string m_proxyRealm, m_proxyScheme, m_proxyCredentials;
  void* m_reserved = nullptr;
  VEKHttpSock* m_transport = nullptr;
  bool m_secure = false;
  bool m_useProxy = false;
  // The answer's body has not been read to its end: its connection cannot carry another request.
  bool m_answerPending = false;
  uint64_t m_pieceRead = 0;
  char* m_piece = nullptr;
  uint64_t m_pieceLength = 0;
  bool m_pieceInPlace = false;  // the last piece was read straight into the body
};
