// The library's own HTTP/1.x transport over one TCP connection: a 65,536-byte receive buffer and
// the readers of a line, a response header, a body of known length, a body up to the end of the
// connection and a chunked body (VEKBaseSock), over the plain TCP channel (VEKHttpSock). The TLS
// transport replaces the channel operations and keeps the rest. Results are ints: negative a
// failure (an HRESULT, a negated Windows socket error, or -1, -4, -7, -12), else a count or 0.
// One transport serves one connection and one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <veksys/export.h>

class QELSysTrace;

class VEK_API VEKBaseSock {
 public:
  // State bits.
  static constexpr uint16_t kConnected = 0x1;
  static constexpr uint16_t kClosed = 0x2;
  static constexpr int kBufferSize = 65536;

  explicit VEKBaseSock(uint32_t requestNumber);
  virtual ~VEKBaseSock();
  VEKBaseSock(const VEKBaseSock&) = delete;
  VEKBaseSock& operator=(const VEKBaseSock&) = delete;

  // Bytes sent (all of them, in pieces of at most 64,000) or a negated socket error.
  virtual int Send(const char* data, size_t length) = 0;
  // Exactly length bytes into buffer, from the receive buffer first; *received counts what came.
  // Positive when all came, 0 when the connection ended first, negative on failure.
  virtual int Receive(char* buffer, size_t length, size_t* received) = 0;
  // One line (its end included, not zero-terminated) into buffer of size bytes: its length; -1
  // when it does not fit; the network read's result (0 or negative) when none could be had.
  virtual int ReceiveLine(char* buffer, size_t size, size_t* lineLength) = 0;
  // The response header up to and including its blank line, malloc'ed and zero-terminated; the
  // bytes after it stay buffered. Positive when whole, else the last network read's result.
  virtual int ReceiveHeader(char** header, size_t* length) = 0;
  // Takes min(length, buffered) bytes out of the receive buffer; the count taken.
  virtual int ReceiveFromBuff(char* buffer, size_t length) = 0;
  // One read from the channel into the free part of the buffer: the count, 0 when the peer
  // closed (or the buffer is full), a negated socket error.
  virtual int ReceiveNetwork() = 0;
  // Time-outs by the Internet option numbers 2, 5, 6; size 4.
  virtual int GetOptions(unsigned long option, void* value, uint32_t* size) = 0;
  virtual int SetOptions(unsigned long option, const void* value, uint32_t size) = 0;
  virtual int CloseConnection();
  // Waits for readable bytes: 0; E_FAIL when the peer closed; 0x8007041D on time-out.
  virtual int Wait(int milliseconds) = 0;
  // 0 when the connection is alive (the receive buffer is emptied), E_FAIL when it ended, -1
  // without a socket.
  virtual int IsSocketAlive() = 0;
  // The body up to the end of the connection into *buffer (at least 65,536 bytes, malloc'ed; it
  // grows by 65,536-byte steps and is replaced): 0 once the connection ended.
  virtual int KeepReading(char** buffer, size_t* length);
  // Chunked body into *buffer: *length is the room on entry and the count delivered on return.
  // flags bit 12 returns after one piece. 0, or -1, -4 (chunk end, trailer), -7 (size line), -12.
  virtual int AnalyseChunks(char** buffer, size_t* length, int flags);
  // The response header, malloc'ed (the caller frees it): positive, or -12 (nothing handed out).
  virtual int GetResponseHeader(char** header, size_t* length);
  // flags bit 0 chunked, bit 12 one piece; *length 0 reads up to the end of the connection.
  virtual int GetBody(int flags, size_t* length, char** body);
  virtual int SetBodyType(int64_t expectedLength);
  virtual bool IsTheEndReached();
  virtual int SetTheEndReached(bool reached);
  virtual bool IsSSLErrorRetryable();

  // The host the connection was asked for (brackets of an IPv6 literal kept), null before one.
  const char* HostName() const { return m_hostName; }
  uint16_t ConnectedPort() const { return m_connectedPort; }
  uint16_t State() const { return m_state; }
  void SetStateBits(uint16_t bits) { m_state = static_cast<uint16_t>(m_state | bits); }
  void ClearStateBits(uint16_t bits) { m_state = static_cast<uint16_t>(m_state & ~bits); }
  bool IsConnected() const { return (m_state & kConnected) != 0; }
  bool IsClosed() const { return (m_state & kClosed) != 0; }
  int Socket() const { return m_socket; }
  size_t Buffered() const { return m_buffered; }
  // The bookkeeping of a new answer.
  void SetHeaderLength(uint64_t length) { m_headerLength.exchange(length); }
  uint64_t HeaderLength() const { return m_headerLength.load(); }
  void SetBodyReceived(uint64_t count) { m_bodyReceived = count; }
  uint64_t BodyReceived() const { return m_bodyReceived; }
  int64_t ExpectedBodyLength() const { return m_expectedLength.load(); }
  uint32_t RequestNumber() const { return m_requestNumber; }
  void SetRequestNumber(uint32_t number) { m_requestNumber = number; }
  // The bound of the next connect, in ms (0: none).
  void SetConnectTimeout(uint32_t milliseconds) { m_connectTimeout = milliseconds; }

 protected:
  void Init();
  // The data dump of the trace: mode 0 byte by byte (the first 100, else the last 50), else in
  // 512-byte blocks.
  void Trace(const char* data, size_t length, int mode, QELSysTrace* trace);
  int ReturnHRDumpData(QELSysTrace* trace, const char* function, const char* step, int code, const char* data,
                       size_t length);
  // One read of the plain TCP channel into the free part of the buffer (the ReceiveNetwork of
  // VEKHttpSock, and the CONNECT answer's read of every transport).
  int ReceivePlainNetwork();
  // The free part of the receive buffer (the unread bytes moved to its front first) and its
  // size; Appended counts the bytes a channel read put there.
  char* FreeSpace(size_t* room);
  void Appended(size_t count);

  char* m_hostName = nullptr;
  uint16_t m_connectedPort = 0;
  uint16_t m_state = kClosed;
  char m_buffer[kBufferSize + 1];
  uint32_t m_buffered = 0;
  uint64_t m_chunkSize = 0, m_chunkRead = 0;
  std::atomic<uint64_t> m_headerLength{0};
  uint64_t m_bodyReceived = 0;
  std::atomic<int64_t> m_expectedLength{-2};
  bool m_endReached = false;
  QELSysTrace* m_trace = nullptr;
  uint32_t m_requestNumber = 0;
  uint32_t m_receiveTimeout = 0, m_sendTimeout = 0;
  int m_socket = 0;
  bool m_readingConnectAnswer = false;
  uint32_t m_connectTimeout = 0;
  // Where the unread bytes begin: takes advance it rather than moving the rest each time.
  uint32_t m_start = 0;
};

class VEK_API VEKHttpSock : public VEKBaseSock {
 public:
  explicit VEKHttpSock(uint32_t requestNumber);
  ~VEKHttpSock() override;

  int Send(const char* data, size_t length) override;
  int Receive(char* buffer, size_t length, size_t* received) override;
  int ReceiveLine(char* buffer, size_t size, size_t* lineLength) override;
  int ReceiveHeader(char** header, size_t* length) override;
  int ReceiveFromBuff(char* buffer, size_t length) override;
  int ReceiveNetwork() override;
  int GetOptions(unsigned long option, void* value, uint32_t* size) override;
  int SetOptions(unsigned long option, const void* value, uint32_t size) override;
  int CloseConnection() override;
  int Wait(int milliseconds) override;
  int IsSocketAlive() override;
  // Opens the connection to host:port, or to the proxy when proxyHost is given: 0, -1 for a null
  // host, 0x80072EE7 when the name is not resolved, E_FAIL when no address answered.
  virtual int Connect(const char* host, uint16_t port, const char* proxyHost, uint16_t proxyPort, int flags);
  // Asks the connected proxy for a tunnel to host:port: positive when the proxy answered 200,
  // 0x80072EFD for any other answer, the send or read failure otherwise.
  virtual int ConnectHTTP(const char* host, uint16_t port, const char* proxyHost, uint16_t proxyPort, int flags);
};

// Polls one socket for readability (the first two arguments are not used): the count of ready
// sockets, 0 on time-out, negative on failure.
VEK_API int QXpoll(void* unused, unsigned int unusedCount, uint64_t socket, int milliseconds);
