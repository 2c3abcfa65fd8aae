// The WebSocket driver over the library's own sockets (kind 'z'): the opening handshake goes
// through an inner socket driver, then text, binary and close frames travel on its connection,
// read on request (DownloadEx) or by the "WSDownload" reader thread, which hands each message to
// the callback object (option 10000) or to a queue. One sender thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <veksys/export.h>
#include <veksys/httpdriver.h>

class VEKHttpQXDriver;
class VEKHttpSock;
class VEKThreads;

namespace vek::http::ws {
class FrameReader;
}

class VEK_API VEKHttpWSDriver : public VEKHttpDriverBase {
 public:
  // Frame types of AddRequestHeaders ("WS_TEXT", "WS_BINARY", "WS_CLOSE").
  enum FrameType : int { kNone = -1, kContinuation = 0, kText = 1, kBinary = 2, kClose = 8 };

  VEKHttpWSDriver(const char* clientName, short major, short minor);
  ~VEKHttpWSDriver() override;

  // The handshake: the verb must be "WS"; a "ws://" URL is asked as "http://". 0 once upgraded
  // (101 with the key's Sec-WebSocket-Accept), -1 for a 404, E_FAIL for any other answer, the inner
  // driver's failure as is.
  long OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) override;
  long AddRequestHeaders(const char* headers, unsigned long modifiers) override;
  long SendRequest(const char* data, uint64_t size, int flag) override;
  long SendRequest(VEKSysHttpStreamer* streamer) override;
  long BeginSendRequest(int flag, uint64_t totalSize, int chunked) override;
  // One frame: 0, or the send's failure.
  long SendRawData(const char* data, uint64_t size) override;
  long CloseRequest() override;
  long FinalizeRequest() override;
  long SetOptions(unsigned long id, const void* value, uint64_t length) override;
  long GetOptions(unsigned long id, void* value, uint64_t* length) override;
  // One whole message into *body (malloc'ed, zero-terminated, NUL bytes kept; an old *body's text
  // comes first); *length the message's bytes; *done 1 once the peer closed.
  long DownloadEx(int flags, uint64_t* length, char** body, int* done) override;
  char GetType() override;
  long Connect(const char* host, unsigned short port, int flags) override;
  long Connection(const char* url) override;
  long Delete(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  long Link(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  long SendRequestAsync(int flag) override;
  long GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                          const char* name) override;
  long GetThreads() override;
  long StartDLThread(bool go, long status) override;
  long StartCBThread(bool go, long status) override;
  long StartThreads(bool go, long status) override;
  long StopThreads() override;
  long ReleaseFromClient() override;
  long CloseConnection() override;
  long QXInternetQueryDataAvailable(unsigned long& available) override;
  long QXInternetReadFile(uint64_t* length, char** buffer, unsigned long toRead, unsigned long& read) override;
  long GetBody(int flags, uint64_t* length, char** body) override;
  long AnalysePath(const char* url, char** host, unsigned short* port, char** path, char** extraHeaders) override;
  long Authenticate(const char* url, int status, char* headers, uint64_t length) override;
  long QXInternetReadFileNetwork(uint64_t* length, char** buffer, unsigned long toRead, unsigned long& read) override;
  long QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) override;
  long QXInternetQueryDataAvailableNetwork(unsigned long& available) override;
  long QXHttpOpenRequest(const char* verb, char* path, const char** acceptTypes, unsigned long flags) override;
  long QELHttpSetSecurityOptions() override;
  long GetAndApplySecurityContext() override;

  // Stops the reader and frees the received items.
  virtual long ReleaseData();
  // The received items (VEKHttpBodyRecord, malloc'ed) when no callback object is set; null
  // before the upgrade.
  QELSysTSDataQueue* Items() const;
  int State() const { return m_state; }
  // Test hook: the driver as upgraded over transport (not owned), without a handshake.
  long UpgradedForTest(VEKHttpSock* transport);

  struct Context;

 private:
  long SendFrame(uint8_t firstByte, const char* data, uint64_t size);

  std::unique_ptr<Context> m_context;
  uint32_t m_sendFlags = 0;  // bit 0 fragmented message in progress, bit 4 request sent
  VEKHttpQXDriver* m_inner = nullptr;
  int m_state = 1;
  int m_frameType = kNone;
  int m_messageType = kNone;  // the type a fragmented message began with
  bool m_final = false;
  bool m_startReaderOnSend = false;
  VEKThreads* m_reader = nullptr;
  char* m_buffer = nullptr;
  uint64_t m_bufferLength = 0;
};
