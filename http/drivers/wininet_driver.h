// The default HTTP driver ('W'): requests go through the Windows Internet layer in its
// asynchronous mode, each call that completes later waited for on the per-request context's
// events; sessions and connections are shared through the Internet driver's caches.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <veksys/export.h>
#include <veksys/httpdriver.h>
#include <veksys/internetnumbers.h>

class AsyncInternetInfo;

// One driver serves one request at a time. Every failure is an HRESULT, except the bare 12002
// (ERROR_INTERNET_TIMEOUT) of a completion that did not come within the operation's time-out
// plus five seconds.
class VEK_API VEKHttpWDriver : public VEKHttpDriverBase {
 public:
  // An empty or null agent takes the library's default user agent. The session is opened (or
  // taken from the session cache) here; its failure is only traced.
  VEKHttpWDriver(const char* userAgent, short major, short minor);
  ~VEKHttpWDriver() override;

  long Connect(const char* host, unsigned short port, int flags) override;
  long Connection(const char* url) override;
  long BeginSendRequest(int flag, uint64_t totalSize, int chunked) override;
  long CloseRequest() override;
  long GetOptions(unsigned long id, void* value, uint64_t* length) override;
  long SetOptions(unsigned long id, const void* value, uint64_t length) override;
  char GetType() override;
  long Cancel() override;
  long CloseConnection() override;
  long AnalysePath(const char* url, char** host, unsigned short* port, char** path, char** credential) override;
  long Authenticate(const char* url, int status, char* headers, uint64_t length) override;
  long QXInternetReadFileNetwork(uint64_t* offset, char** body, unsigned long size, unsigned long& read) override;
  long GetRawResponseHeaders(char** headers, uint64_t* length) override;
  long QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) override;
  long QXInternetQueryDataAvailableNetwork(unsigned long& available) override;
  long QXHttpOpenRequest(const char* verb, char* path, const char** acceptTypes, unsigned long flags) override;
  long QELHttpSetSecurityOptions() override;
  long GetAndApplySecurityContext() override;
  long DisplayDlg(unsigned long error) override;

  virtual long InitData();
  virtual long ReleaseData();
  virtual long QXInternetOpen();
  virtual long QXInternetConnect();
  virtual long ManageServerChange(const char* host, unsigned short port);
  virtual long PreForceOnline();
  virtual long CloseHandleSession(HINTERNET& handle);
  virtual long CloseHandleRequest(HINTERNET& handle);
  // The request close of CloseHandleRequest against a given context (the one a caller holds).
  long CloseHandleRequest(HINTERNET& handle, AsyncInternetInfo* context);
  virtual long CloseHandleConnection(HINTERNET& handle);
  virtual long QXHttpSendRequestEx(INTERNET_BUFFERSA* buffers);
  virtual long QXHttpEndRequest();

  // Copies the connection handle's user name and password to the request handle when Connect
  // set them; E_FAIL without context.
  long AddAuthentication();
  // AddRequestHeaders for the driver's own lines: straight to the header table unless a derived
  // class may have overridden AddRequestHeaders or NewAddHeaders.
  long AddOwnHeaders(const char* lines, unsigned long modifiers);
  // Marks the connection online when flags say offline (unless DisableForceOnline is set).
  long ForceOnline(DWORD flags);
  // Looks up "getCertContext" of the optional library "SecurityContext".
  void LoadSecurityContextLib();
  // A raw header block of the context's request handle (level HTTP_QUERY_RAW_HEADERS_CRLF, with
  // HTTP_QUERY_FLAG_REQUEST_HEADERS for the request) into a new NUL-terminated buffer *out,
  // its length without the NUL in *length. 0x80072F83 without context or request handle.
  static long GetRawHeaders(AsyncInternetInfo* context, DWORD level, char** out, uint64_t* length,
                            QELSysTrace** trace, unsigned int requestId);

 protected:
  // The wait of a call that reported ERROR_IO_PENDING: the context's recorded error, the bare
  // 12002 when timeoutMs + 5000 ms passed, or the wait's own failure. The event is reset after.
  long WaitForCompletion(VEKEvent* event, uint32_t timeoutMs);
  // The same with the error of context (the one the caller holds, not the driver's current one).
  long WaitForCompletion(AsyncInternetInfo* context, VEKEvent* event, uint32_t timeoutMs);

  unsigned short m_serverPort = 0;
  char* m_host = nullptr;
  HINTERNET m_session = nullptr;
  // Replaced on the caller's thread and taken away by Cancel while the download thread may be
  // reading through it: those three go under m_infoGuard, and the download thread reads through a
  // reference of its own (HoldInternetInfo), so a cancel never frees the context under a read.
  AsyncInternetInfo* _InternetInfo = nullptr;
  std::mutex m_infoGuard;
  // The context with a reference for the caller (null without one).
  AsyncInternetInfo* HoldInternetInfo();
  // Installs info (null clears) as the context and answers the one it replaces, whose reference
  // passes to the caller.
  AsyncInternetInfo* SwapInternetInfo(AsyncInternetInfo* info);
  DWORD m_accessType = 0;
  int m_decoding = 1;
  void* m_getCertContext = nullptr;
  bool m_clientCertificate = false;  // send the certificate of "SecurityContext" over https
  bool m_reopening = false;          // the one reopen after ERROR_INTERNET_INCORRECT_HANDLE_TYPE
  DWORD m_openFlags = 0;             // the flags of the last request opened
  // Out values of the calls that may complete later: the layer writes them when it completes,
  // so they live as long as the driver.
  DWORD m_available = 0;
  DWORD m_read = 0;
  DWORD m_written = 0;

 private:
  // The last URL AnalysePath coded and cracked (one without user information), with its parts.
  struct PathAnalysis {
    bool valid = false;
    DWORD mode = 0;
    std::string url, host, path;
    int scheme = 0;
    unsigned short port = 0;
  } m_analysis;
};

namespace vek::http {
// The builder of the driver table's 'W' entry.
VEKHttpDriverBase* BuildWinInetDriver(const char* clientName, short major, short minor);
}  // namespace vek::http
