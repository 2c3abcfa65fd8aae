// QELSysHTTPCommunication, the SIDL channel to the PLM application server: a request written as a
// stream of values is cut into packets and posted over HTTP; the answer's packets are decoded back
// into a stream read in order. With SIDL mode off the same object carries a plain HTTP request.
// Errors are pairs of a message catalogue and a key. Reference-counted from 1; one request and one
// thread at a time per channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <veksys/export.h>
#include <veksys/httpclient.h>
#include <veksys/timer.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysFileLogging;
class QELSysHTTPPerfInfoCB;
class QELSysTrace;
class QELSysTSDico;
class VEKHttpAsyncClient;
class VEKHttpClient;

// No client for the channel's mode.
constexpr HRESULT QEL_SIDL_NO_CLIENT = static_cast<HRESULT>(0x800710D2u);

class QELSysHTTPCommunication;

// What a QELSysAsyncObject receives (ReceiveCallBack) and fills (GetNextPiece): the status or
// failure code, the content length, a piece (data malloc'ed; the receiver's once handed over), the
// running total and the driver's last-field byte. Every other field stays 0.
struct QELSysAsyncRecord {
  int32_t status;
  int32_t reserved0;
  uint64_t contentLength;
  uint32_t length;
  char* data;
  uint64_t total;
  uint8_t last;
  uint64_t reserved[4];
};

// The caller's receiver of a SIDL answer in mode 1: each decoded packet's data arrives as one
// record through ReceiveCallBack, on the HTTP client's callback thread; a failure arrives as a
// record carrying its code, with the error pair in m_catalogue and m_key. Reference-counted from 1;
// the last Release deletes through the virtual destructor.
class VEK_API QELSysAsyncObject {
 public:
  QELSysAsyncObject() = default;
  QELSysAsyncObject(const QELSysAsyncObject&) = delete;
  QELSysAsyncObject& operator=(const QELSysAsyncObject&) = delete;
  virtual ~QELSysAsyncObject();

  // Whether the request body goes in pieces, and whether the request runs asynchronously (then
  // EndRequest sends none of the data written to the channel: the body comes from GetNextPiece).
  virtual bool IsChunked(int requestId = 0, void* context = nullptr, void* reserved = nullptr) = 0;
  virtual bool IsAsynchronous(int requestId = 0, void* context = nullptr, void* reserved = nullptr) = 0;
  // Passed on by the adapter as they are.
  virtual bool OnEvent(int requestId, void* context, void* reserved);
  virtual long OnNotify();
  // Fills the next body piece: length and malloc'ed data (length 0 at the end).
  virtual long GetNextPiece(int requestId, QELSysAsyncRecord* piece) = 0;
  virtual long ReceiveCallBack(int requestId, QELSysAsyncRecord* record) = 0;

  int32_t AddRef() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release();

  VEKUnicodeString m_catalogue, m_key;

 private:
  std::atomic<int32_t> m_references{1};
};

// The channel's callback object on its HTTP client: checks the answer's header on the first call,
// decodes SIDL packets as the pieces come and hands each packet's data to the receiver, or passes
// plain answers through. Holds a reference to the channel until the answer's last call (or its own
// destruction, when a cancel drops it before) and one to the receiver.
class VEK_API VEKHttpCommunicationAsyncObject : public VEKHttpAsyncObject {
 public:
  VEKHttpCommunicationAsyncObject(QELSysHTTPCommunication* channel, QELSysAsyncObject* receiver);
  ~VEKHttpCommunicationAsyncObject() override;

  bool IsChunked(int requestId = 0, void* context = nullptr, void* reserved = nullptr) override;
  bool IsAsynchronous(int requestId = 0, void* context = nullptr, void* reserved = nullptr) override;
  bool OnEvent(int requestId, void* context, void* reserved) override;
  long OnNotify() override;  // E_NOTIMPL after passing it on
  // E_FAIL for a null piece, without receiver, or for a piece carrying a failure.
  long GetNextPiece(int requestId, VEKHttpBodyRecord* piece) override;
  // E_FAIL for a null record or once the channel is let go; 0 after decoding SIDL pieces; the
  // receiver's answer otherwise.
  long ReceiveCallBack(int requestId, VEKHttpBodyRecord* record) override;

 private:
  friend class QELSysHTTPCommunication;

  long Deliver(QELSysHTTPCommunication& channel, int requestId, VEKHttpBodyRecord* record);
  // Lets go of the channel (once): at the answer's last call, or when the channel's request is cancelled.
  void LetGoOfChannel();

  QELSysAsyncObject* m_receiver;
  // Guards taking the channel for a call against letting it go.
  std::mutex m_channelMutex;
  QELSysHTTPCommunication* m_channel;
  bool m_first = true;
  bool m_reported = false;
  QELSysTrace* m_trace = nullptr;
};

class VEK_API QELSysHTTPCommunication {
 public:
  // mode 0: a VEKHttpClient per request; 1: a VEKHttpAsyncClient per request; 2: a pooled file
  // client reading the local file the URL names. Any other mode fails every operation needing a client.
  explicit QELSysHTTPCommunication(uint64_t mode = 1);
  QELSysHTTPCommunication(const QELSysHTTPCommunication&) = delete;
  QELSysHTTPCommunication& operator=(const QELSysHTTPCommunication&) = delete;
  virtual ~QELSysHTTPCommunication();

  int32_t AddRef() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release();

  // Writing: E_FAIL once failed or for a "GET" request, E_INVALIDARG for null or empty data,
  // E_OUTOFMEMORY. Integers and doubles go little-endian; a string as its UTF-8 length then bytes.
  HRESULT Write(const void* data, uint64_t size);
  HRESULT WriteInt(int value);
  HRESULT WriteInt64(uint64_t value);
  HRESULT WriteDouble(double value);
  HRESULT WriteString(const VEKUnicodeString& value);
  HRESULT WriteFile(const void* data, uint64_t size);  // E_FAIL

  // Reading the answer after EndRequest. Read fills up to size bytes and sets size to the count
  // delivered; at the end of the answer S_OK with a short count, then S_FALSE (and failed). The
  // allocating form returns a malloc'ed block (SIDL mode) or the next body piece (plain mode).
  HRESULT Read(char* buffer, uint64_t& size);
  HRESULT Read(char** buffer, uint64_t& size);
  HRESULT ReadInt(int& value);
  HRESULT ReadInt64(uint64_t& value);
  HRESULT ReadDouble(double& value);
  HRESULT ReadString(VEKUnicodeString& value);
  HRESULT ReadPartOfMultyPart(char** buffer, uint64_t size, const char** boundary);  // E_FAIL
  HRESULT Timeout(uint64_t& value);                                                 // E_FAIL

  // Switches SIDL mode on and takes the connection parameters; E_FAIL for null.
  HRESULT SetConnectionParameters(QELSysTSDico* parameters);
  HRESULT SetSIDLMode(bool on);
  bool IsSIDLMode() const { return m_sidlMode; }

  // Sends the buffered data as one packet (last: the request's final one).
  HRESULT DecorateAndSendAChunk(int last);
  HRESULT ReadSidl(char* buffer, uint64_t& size);
  // Decodes every whole packet buffered.
  HRESULT StoreAllPacketFromBuffer();

  // Request life cycle.
  HRESULT SetUrl(const VEKUnicodeString& url);
  HRESULT SetUrl(const char* url);
  HRESULT SetMethod(const VEKUnicodeString& method);
  HRESULT SetMethod(const char* method);
  HRESULT SetUserAgent(VEKUnicodeString agent);
  HRESULT BeginRequest();
  HRESULT EndRequest();
  HRESULT InternalEndRequest();
  HRESULT AddRequestHeaders(const char* headers, unsigned long flags);
  HRESULT GetResponseHeaders(char** buffer, uint64_t* size, uint64_t* index, unsigned long level, const char* name);
  HRESULT GetOptions(unsigned long option, void* value, uint64_t* size);
  HRESULT SetOptions(unsigned long option, const void* value, uint64_t size);
  HRESULT Cancel();
  HRESULT GetCurHttpClient(VEKHttpAsyncClient*& client);
  VEKUnicodeString GetHttpHeader();
  void SetHeader(const VEKUnicodeString& header);
  HRESULT PurgePreviousHttpClient(VEKHttpAsyncClient* client);
  static HRESULT SetBackupSIDLServerUrl(char* url);
  // A malloc'ed copy of the backup server URL, or null when none is set; the caller frees it.
  static char* GetBackupSIDLServerUrl();
  HRESULT GetHttpClient();
  HRESULT ReleaseHttpClient();
  HRESULT SendAChunk(const char* packet, int size, int last);
  HRESULT StartRequest(VEKHttpAsyncClient* client, VEKUnicodeString url, const char* data, int size, int last);

  // Mode 1: the answer goes to receiver instead of being read (a reference is taken). Call after
  // BeginRequest, which drops it. E_FAIL in another mode or for null.
  HRESULT SetAsyncObject(QELSysAsyncObject* receiver);
  HRESULT SetAsycObject(QELSysAsyncObject* receiver);

  // The request carries secrets: none of it reaches the packet dump. Cleared by BeginRequest.
  void SetSecretRequest(bool secret) { m_secret = secret; }

  // Error reporting.
  HRESULT CheckResponseHeader();
  HRESULT HasXSidlHeader();
  HRESULT HasAumbrellHeader();
  HRESULT GetRequestStatus(long result, int status, bool isSidlAnswer);
  HRESULT SetError(const VEKUnicodeString& catalogue, const VEKUnicodeString& key);
  HRESULT SetBodyError(const VEKUnicodeString& message);
  HRESULT GetError(VEKUnicodeString& catalogue, VEKUnicodeString& key, bool& first, bool& second);
  VEKUnicodeString GetHttpBodyError();

  // count ping exchanges with the services processor: loss in percent, latency in milliseconds
  // (all ones when none succeeded); the result of the last exchange, E_FAIL for count 0.
  HRESULT Ping(uint64_t count, uint64_t& loss, uint64_t& latency);
  // Rates in bytes per millisecond, over passes of 1,000 bytes growing tenfold until the line time
  // (measured less the server's own) reaches a second or a pass moved 10,000,000 bytes. The first
  // argument is not used. The result of the pass's last read (E_FAIL when its closing server time
  // did not arrive); E_FAIL with rate 0 when the transfer buffer cannot be had.
  HRESULT Download(uint64_t unused, uint64_t& rate);
  HRESULT Upload(uint64_t unused, uint64_t& rate);
  // Not measured here: E_FAIL.
  HRESULT NetworkTest(uint64_t unused);

 private:
  friend class VEKHttpCommunicationAsyncObject;

  VEKHttpAsyncClient* CurrentClient() const;
  // Hands the receiver over to an adapter installed on client.
  void InstallReceiver(VEKHttpAsyncClient* client);
  void DropReceiver();
  std::string RequestUrl() const;
  HRESULT AppendReceived(const char* piece, uint64_t length);
  // The current client, or null after tracing the mode's no-client text for where.
  VEKHttpAsyncClient* ClientFor(const char* where);
  HRESULT JudgeAnswerHeader(bool sidl);
  VEKUnicodeString MeasureUrl() const;
  void BeginMeasure(const VEKUnicodeString& url, QELSysTSDico& parameters);
  HRESULT MeasureRate(bool upload, uint64_t& rate);
  void Dump(const char* name, const char* data, size_t size);
  std::string DumpName(const char* suffix) const;
  HRESULT Fail(HRESULT result);
  HRESULT ReadTyped(void* out, uint64_t size);
  HRESULT ReceivePiece(char** piece, uint64_t& length);
  HRESULT ReceivePacket();
  HRESULT DecodeBuffered(uint64_t total);
  void ResetSidlState();
  void ReleaseReceive();

  std::atomic<int32_t> m_references{1};
  QELSysTrace* m_trace = nullptr;
  HRESULT m_lastError = 0;
  uint64_t m_flushClock = 0;
  QELSysTimer m_timer;
  std::mutex m_clientMutex;
  QELSysHTTPPerfInfoCB* m_perf = nullptr;
  VEKUnicodeString m_catalogue, m_key, m_header, m_bodyError;
  VEKUnicodeString m_url, m_method, m_userAgent;
  VEKHttpAsyncClient* m_asyncClient = nullptr;
  VEKHttpClient* m_syncClient = nullptr;
  uint64_t m_mode;
  std::unique_ptr<QELSysFileLogging> m_dump;
  std::string m_protocol, m_server, m_session, m_rootUri, m_extraQuery, m_logonUser;
  uint8_t* m_send = nullptr;
  uint32_t m_sendCapacity = 0, m_headerSize = 0, m_buffered = 0;
  uint32_t m_maxPacket = 65000, m_maxServerPacket = 0x100000;
  uint8_t* m_compress = nullptr;
  uint32_t m_compressCapacity = 0;
  uint32_t m_compressionTrigger = 0, m_bufferedMode = 0, m_chunkSequence = 0;
  uint32_t m_headerWord28 = 15000, m_pingOption = 1;
  bool m_failed = false, m_logon = false, m_secret = false;
  bool m_sidlMode = false, m_headerWritten = false, m_keepError = false;
  std::string m_processor;
  bool m_hasProcessor = false;
  char* m_recv = nullptr;  // malloc'ed; unread bytes start at m_recvStart
  uint64_t m_recvStart = 0, m_recvCapacity = 0, m_recvCount = 0;
  std::unique_ptr<char[]> m_packet;
  uint32_t m_packetSize = 0, m_packetRead = 0;
  bool m_endOfAnswer = false, m_firstReceived = false, m_callerContentType = false, m_skipHeaderCheck = false;
  bool m_pooledClient = false;
  bool m_bodyDone = false, m_firstWasLast = false, m_inCheckPing = false;
  unsigned long m_requestFlags = 0;
  QELSysAsyncObject* m_receiver = nullptr;
  // The adapter on the current client, while it holds this channel; not a reference.
  std::atomic<VEKHttpCommunicationAsyncObject*> m_adapter{nullptr};
};

// Moves the process-wide first unfetched error out (empty strings when none); returns 0.
VEK_API HRESULT QELSysHTTPCommuncationGetError(VEKUnicodeString& catalogue, VEKUnicodeString& key, bool& first,
                                              bool& second);
