// Blocking TCP transport: VEKSockets is one connection (made as a client or accepted), with
// bounded transfers, 32-bit length frames, a stringified text mode and external protocols;
// VEKSocketConnector listens on one port (one or two addresses) and accepts connections.
// Operations answer the integer codes below, 0 on success, and never throw. One object serves
// one thread at a time; a blocking wait of a library thread ends when the thread is ended.
#pragma once

#include <veksys/export.h>
#include <veksys/socketaddress.h>
#include <veksys/sockprotocols.h>

// Result codes of the socket classes.
enum VEKSocketCode : int {
  VEKSockOK = 0,
  VEKSockNoRecord = 4099,           // object without its record; wait refused; option refused
  VEKSockBindFailed = 8196,         // Declare: no socket could be bound
  VEKSockDeclareFailed = 8197,      // Declare: lookup failed (result) or listen failed (state)
  VEKSockAddressUnreadable = 8198,  // Declare: bound address not readable (state)
  VEKSockAcceptFailed = 8199,
  VEKSockNotListening = 8200,
  VEKSockBadArgument = 8201,        // null service or out-pointer, negative peek length
  VEKSockUnknownService = 8202,
  VEKSockNotConnected = 12290,      // also a failed wait, or the protocol closed the connection
  VEKSockNoSocket = 16385,
  VEKSockLookupFailed = 16386,
  VEKSockConnectFailed = 16387,
  VEKSockReceiveFailed = 16388,
  VEKSockSendFailed = 16389,
  VEKSockSendShort = 16390,
  VEKSockReceiveShort = 16391,
  VEKSockAlreadyConnected = 16392,
  VEKSockFrameTooLong = 16393,
  VEKSockNothingToClose = 16394,
  VEKSockTimeOut = 16395,
  VEKSockNothingPending = 16396,
  VEKSockPartial = 16397,
  VEKSockProtocolAlreadySet = 16417,
  VEKSockNoProtocol = 16418,
  VEKSockProtocolSendFailed = 16419,
  VEKSockProtocolRefused = 16420,
};

// States of a listening record and of a connection.
enum VEKSocketState : int {
  VEKSockStateListening = 0,
  VEKSockStateConnected = 0,
  VEKSockStateConstructed = 4097,
  VEKSockStateDeclaring = 4098,
  VEKSockStateListenFailed = 8197,
  VEKSockStateAddressUnreadable = 8198,
  VEKSockStateNotConnected = 12289,
};

// SetOptions values: TCP_NODELAY on (0), or the family Connect asks for (these answer 16391).
enum VEKSocketOptions : int {
  VEKSocketOptionNoDelay = 0,
  VEKSocketOptionIPv4 = 1,
  VEKSocketOptionIPv6 = 2,
  VEKSocketOptionAnyFamily = 3,
};

// SetProtocol switches to the stringified mode whatever the value; there is no way back.
enum VEKSocketProtocol : int { VEKSocketProtocolBinary = 0, VEKSocketProtocolStringified = 1 };

namespace vek::net {
struct ListenRecord;
struct ConnectionRecord;
}  // namespace vek::net

// Runs once per process (thread-safe): the thread-debug set-up. Returns 0.
VEK_API int VEKSocketStartup();

// The system's text for a socket error: a negative address-lookup code or an errno value. The
// text lives in a per-thread buffer, valid until the thread's next call.
VEK_API const char16_t* SocketErrorText(int error);

class VEKSockets;

class VEK_API VEKSocketConnector {
 public:
  // port in host byte order; family 0 any, 2 IPv4, 23 IPv6 (entries of other families are skipped).
  explicit VEKSocketConnector(unsigned short port = 0, int backlog = 10, int family = VEKSocketFamilyIPv4);
  // A copy listens on duplicates of the listening sockets.
  VEKSocketConnector(const VEKSocketConnector& other);
  VEKSocketConnector& operator=(const VEKSocketConnector& other);
  virtual ~VEKSocketConnector();

  // Binds and listens on host (null: every local address) and the port: 0, 4099, 8196, 8197, or
  // the first record's state. With two addresses and port 0 both listen on the same port.
  int Declare(const char* host);
  // Takes the port of a service (getservbyname with protocol), stores it in host byte order
  // through port when given, and declares on every address when declare is not 0. 8201, 8202.
  int DeclareAs(const char* service, unsigned short* port, int declare, const char* protocol);
  // Waits at most *timeoutMs (null: without limit) for a connection: the number of ready
  // listeners, 0 on time-out, negative on failure; 4099, 8200.
  int Select(const int* timeoutMs);
  // Accepts one connection into a new object made by NewVEKSockets (the caller deletes it):
  // 0, 4099, 8199, 8200, 8201.
  int Accept(VEKSockets** accepted);
  // The pending or listening handle to watch, -1 when none.
  int GetHandler();
  // The port in host byte order (the bound one once listening), 65535 without a record.
  int GetPort();
  // The first record's state (VEKSocketState), 4099 without a record.
  int GetState() const;

 protected:
  // Wraps an accepted handle; a derived connector hands out derived objects.
  virtual VEKSockets* NewVEKSockets(int handle, VEKSocketConnector* connector);

 private:
  vek::net::ListenRecord* m_record;
};

class VEK_API VEKSockets {
 public:
  // handle -1 and no connector: a client not yet connected. With a connector the object is an
  // accepted connection of that connector, connected. The handle becomes close-on-exec.
  explicit VEKSockets(int handle = -1, VEKSocketConnector* connector = nullptr);
  // A copy owns a duplicate of the handle and takes its own reference on the protocol.
  VEKSockets(const VEKSockets& other);
  VEKSockets& operator=(const VEKSockets& other);
  virtual ~VEKSockets();

  // Connects to host (null or the local host name: loop-back) on port (host byte order), trying
  // each address: 0, 4099, 16386, 16387, 16392.
  int Connect(unsigned short port, const char* host);
  // address in network byte order, port in host byte order: 0, 4099, 16385, 16387, 16392.
  int ConnectTo(unsigned int address, unsigned short port);
  int ConnectService(const char* service, const char* host, const char* protocol);
  // 0 when a handle was closed, 16394 when there was none; tells the external protocol.
  int Close();

  // Whole-buffer transfers in system calls of at most 65,535 bytes.
  int BasicSend(const void* buffer, unsigned int length);
  // BasicSend of count buffers one after the other, stopping at the first failure; every call but
  // the last tells the system more follows (MSG_MORE), so the bytes leave in full segments.
  int BasicSendPieces(const void* const* buffers, const unsigned int* lengths, int count);
  // flag -1: one look-ahead call that consumes nothing; else reads exactly length bytes.
  int BasicReceive(void* buffer, unsigned int length, int flag);
  // Reads what is waiting, then waits up to timeoutMs for more: 0 all arrived, 16397 partial
  // (count stored), 16396 nothing pending or nothing at all.
  int SmartReceive(void* buffer, unsigned int length, int timeoutMs, unsigned int* count, int flag);
  // Copies length bytes after the first offset bytes of the stream, consuming nothing
  // (offset + length at most 256,000).
  int Peek(char* buffer, int length, unsigned int offset, int wait);

  // A frame: a big-endian 32-bit length and the payload.
  int Send(const void* buffer, unsigned int length);
  // Stores the frame's length through length (when given); a frame above capacity gives 16393
  // and stays unread.
  int Receive(void* buffer, unsigned int capacity, unsigned int* length);

  // Typed transfers, framed (binary mode) or as separator-ended text (stringified mode). A failed
  // int read stores 0; failed float and double reads leave the target unchanged. The text read
  // stores at most the text capacity (NUL included): a longer binary frame stays unread, a longer
  // stringified text is consumed and cut.
  VEKSockets& operator<<(int value);
  VEKSockets& operator<<(float value);
  VEKSockets& operator<<(double value);
  VEKSockets& operator<<(const char* text);
  VEKSockets& operator>>(int& value);
  VEKSockets& operator>>(float& value);
  VEKSockets& operator>>(double& value);
  VEKSockets& operator>>(char* text);

  // Waits for input, timeoutMs -1 without limit: 0 readable, 16395 time-out, 12290 failure or not
  // connected, 4099; an external protocol may take the wait over or refuse it.
  int Wait(int timeoutMs);
  int SetOptions(VEKSocketOptions option);
  int SetProtocol(VEKSocketProtocol protocol);
  // Bytes the text operator>> may store, NUL included (64 until set; at least 1): 0, 4099, 8201.
  int SetTextCapacity(unsigned int capacity);

  int SetExternalProtocol(VEKISysSockProtocols* protocol);
  int ConnectWithProtocol(VEKISysSockProtocolRq* request, VEKSysSPResult* result);
  int SendWithProtocol(VEKISysSockProtocolRq* request, VEKSysSPResult* result);
  int ReceiveWithProtocol(VEKISysSockProtocolRq** request, VEKSysSPResult* result);
  int WaitWithProtocol(int timeoutMs, VEKISysSockProtocolRq* request);
  VEKSysSPResult ExtOperation(VEKISysSockProtocolRq* request, int operation, void* data);
  const char* GetExternalProtocolId();

  // The handle while connected, else -1.
  int GetHandler();
  // The port in host byte order while connected, else 65535.
  int GetPort();
  // VEKSocketState of the connection, 4099 without a record.
  int GetState() const;

 protected:
  // The transport under the framing: every pending-byte query, receive and send goes through
  // these. They answer as the system calls do (count or -1, errno set).
  virtual int QXPendingByte(int handle, unsigned int& count);
  // Not called by Connect, which connects itself; there for derived transports.
  virtual int QXConnect(int handle, const VEKSocketAddress& entry);
  // flags: VEKSocketReadWaitAll (consume), VEKSocketReadPeek, or both (a waiting look-ahead).
  virtual int QXread(int handle, char* buffer, int length, int flags);
  // flags: 0 or VEKSocketWriteMore.
  virtual int QXwrite(int handle, const char* buffer, int length, int flags);

 private:
  int WriteAll(const char* buffer, unsigned int length, int flags);
  int SendBuffer(const void* buffer, unsigned int length, int flags);
  int ReadAll(char* buffer, unsigned int length, unsigned int* got);
  int PeekAll(char* buffer, unsigned int length);
  int SendStringified(const char* text);
  int ReceiveField(char* field);
  template <typename Real>
  bool ReceiveReal(Real& value);
  void ReleaseProtocol();

  vek::net::ConnectionRecord* m_record;
};
