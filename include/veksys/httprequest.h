// The HTTP/1.x message object of the library's small server and its socket-level client:
// VEKSysHTTPRequest (a request or an answer with its known header fields, extra lines, cookies
// and a whole or chunked body), its cookie records VEKSysHTTPCookie, the server-side protocol
// VEKSysSHProtocol that carries messages over a VEKSockets connection, and VEKSysSHRequest, the
// message the server hands to its handler. Results are HRESULTs (0, E_FAIL) unless said
// otherwise; buffers handed out come from the C heap and are freed with free. A message is used
// by one thread at a time; cookie records lock themselves.
#pragma once

#include <atomic>
#include <string_view>

#include <veksys/export.h>
#include <veksys/locks.h>
#include <veksys/sockets.h>
#include <veksys/sockprotocols.h>
#include <veksys/wintypes.h>

enum VEKSysSHMethod : int {
  VEKSysSHMethodNone = 0,
  VEKSysSHMethodGET = 1,
  VEKSysSHMethodPOST = 2,
  VEKSysSHMethodPUT = 3,
  VEKSysSHMethodHEAD = 4,
  VEKSysSHMethodOPTIONS = 5,
  VEKSysSHMethodAnswer = 6,  // the message is a response
  VEKSysSHMethodDELETE = 7,
  VEKSysSHMethodPATCH = 8,
  VEKSysSHMethodLINK = 9,
  VEKSysSHMethodCONNECT = 10,
  VEKSysSHMethodEnd = 11,  // refused
};

// An index into the status table, named by the code it stands for.
enum VEKSysSHStatus : int {
  VEKSysSHStatus200 = 0, VEKSysSHStatus201, VEKSysSHStatus202, VEKSysSHStatus204, VEKSysSHStatus301,
  VEKSysSHStatus302, VEKSysSHStatus304, VEKSysSHStatus400, VEKSysSHStatus401, VEKSysSHStatus403,
  VEKSysSHStatus404, VEKSysSHStatus500, VEKSysSHStatus501, VEKSysSHStatus502, VEKSysSHStatus503,
  VEKSysSHStatus203, VEKSysSHStatus205, VEKSysSHStatus206, VEKSysSHStatus300, VEKSysSHStatus303,
  VEKSysSHStatus305, VEKSysSHStatus306, VEKSysSHStatus307, VEKSysSHStatus402, VEKSysSHStatus405,
  VEKSysSHStatus406, VEKSysSHStatus407, VEKSysSHStatus408, VEKSysSHStatus409, VEKSysSHStatus410,
  VEKSysSHStatus411, VEKSysSHStatus412, VEKSysSHStatus413, VEKSysSHStatus414, VEKSysSHStatus415,
  VEKSysSHStatus416, VEKSysSHStatus417, VEKSysSHStatus504, VEKSysSHStatus505, VEKSysSHStatus100,
  VEKSysSHStatus101,
  VEKSysSHStatusCount,  // 41 entries
};

enum VEKSysSHRqHeader : int {
  VEKSysSHRqHeaderConnection = 0,  // keep-alive
  VEKSysSHRqHeaderAccept = 1,
  VEKSysSHRqHeaderUserAgent = 2,
  VEKSysSHRqHeaderContentType = 3,
  VEKSysSHRqHeaderContentLength = 4,
  VEKSysSHRqHeaderClose = 5,         // connection close
  VEKSysSHRqHeaderReceived = 6,      // the received header block without its first line
  VEKSysSHRqHeaderReceivedAll = 7,   // the whole received header block
};

enum VEKSysSHChunkInfo : int {
  VEKSysSHChunkNone = 0,   // not chunked: Content-Length
  VEKSysSHChunkFirst = 1,  // the head with the first chunk
  VEKSysSHChunkNext = 2,
  VEKSysSHChunkLast = 3,
};

enum VEKSysSHPVersion : int { VEKSysSHPVersion10 = 10, VEKSysSHPVersion11 = 11 };

// Flags of SetMethod, Send, EasyRequest and EasyAnswer.
enum VEKSysSHFlag : int {
  VEKSysSHFlagSend = 0x100,         // EasyRequest, EasyAnswer: send the message built
  VEKSysSHFlagWaitAnswer = 0x200,   // Send: receive the answer
  VEKSysSHFlagHead = 0x400,         // SetMethod(answer), EasyAnswer: an answer to a HEAD request
  VEKSysSHFlagOneShotPost = 0x800,  // SetMethod: a one-shot post
  VEKSysSHFlagClose = 0x1000,       // EasyRequest, EasyAnswer: keep-alive off first
};

// What an external protocol other than VEKSysSHProtocol is handed by the chunk readers:
// operation 1 stores the next chunk's bytes (malloc'ed, the message frees them) and size,
// operation 2 fills buffer with at most size bytes of the announced chunk.
struct VEKSysSHChunkOperation {
  void* data;
  unsigned long long size;
};

// One cookie of a message: a reference-counted record of a singly linked list (a list is its
// first record). Every operation takes the record's lock; walks lock one record after the other.
class VEK_API VEKSysHTTPCookie : public VEKMutex {
 public:
  // A record with one reference; null and *error 1 when value is null or holds ';' or a blank
  // (or has a control byte, as name and path may not), or without memory; *error 0 otherwise.
  static VEKSysHTTPCookie* Create(const char* name, const char* value, const char* path, int* error);
  void AddRef();
  // The last reference frees the record and gives back its reference on the rest of the list
  // (a long list is freed in a loop, not by recursion).
  void Release();

  // A new list with copies of every record: *error 1 and null when the first copy fails, 2 with
  // the copied head kept when a later one fails.
  static VEKSysHTTPCookie* CopyList(VEKSysHTTPCookie* list, int* error);
  // The first record named exactly name, with a reference the caller gives back; *previous (when
  // given) the record before it, also with a reference, or null when it is the first. Null when none.
  static VEKSysHTTPCookie* Find(VEKSysHTTPCookie* list, const char* name, VEKSysHTTPCookie** previous);
  // The next record with a reference added, or null.
  VEKSysHTTPCookie* Next();
  // Links record (taking a reference) after the last one: 0, -1 for a null record or the list itself.
  static int Append(VEKSysHTTPCookie* list, VEKSysHTTPCookie* record);
  // next (with a reference) follows this record; the old next is released.
  void ReplaceNext(VEKSysHTTPCookie* next);
  void DropNext();
  // malloc'ed copies of the value and of the path ("/" when none): 0, -1/-2 for a null out, -3/-4
  // without memory.
  int GetValueAndPath(char** value, char** path);
  // A malloc'ed, null-terminated array of malloc'ed name copies in list order, starting at index
  // (an offset into the array, normally 0); returns the number of names.
  static int GetNames(VEKSysHTTPCookie* list, char*** names, int index);
  // The bytes Write needs, the terminating zero included: -1 for a method outside 1 to 10, 0 for a
  // record without name or value. A request (any method but 6) takes one "Cookie: " line, an
  // answer one "Set-Cookie: " line per record; first starts (and ends) the text, chain goes on
  // through the following records.
  static int Size(VEKSysHTTPCookie* list, int method, int first, int chain);
  // Appends the text at the end of the zero-terminated text in buffer, room bytes being free
  // there: the size, -1 for a bad method, -2 for a record without name or value, -3 without room.
  static int Write(VEKSysHTTPCookie* list, int method, char* buffer, int room, int first, int chain);

  // The record's own texts, fixed once it is created.
  const char* GetName() const { return m_name; }
  const char* GetPath() const { return m_path; }

 private:
  VEKSysHTTPCookie();
  ~VEKSysHTTPCookie();
  VEKSysHTTPCookie(const VEKSysHTTPCookie&) = delete;
  VEKSysHTTPCookie& operator=(const VEKSysHTTPCookie&) = delete;
  // Drops one reference under the lock; true when it was the last.
  bool DropReference();
  template <typename Visit>
  static bool ForEach(VEKSysHTTPCookie* list, bool chain, Visit visit);

  int m_count = 1;  // under the record's lock
  char* m_name = nullptr;
  char* m_value = nullptr;
  char* m_path = nullptr;
  VEKSysHTTPCookie* m_next = nullptr;
};

class VEKSysSHProtocol;

// One HTTP/1.0 or HTTP/1.1 message, request or answer. Texts are refused (E_FAIL) when they hold
// a control byte (CR, LF, NUL, any other below 0x20 but the tab, DEL), so that no caller's value
// can add a header line or end the head.
class VEK_API VEKSysHTTPRequest : public VEKISysSockProtocolRq {
 public:
  // An empty request: method 0, status 7 (400), the default version, keep-alive and the default
  // User-Agent line on.
  VEKSysHTTPRequest();
  // mode 1 (and any but 2) copies texts, body and cookies; mode 2 moves texts and body out of
  // source and copies its cookies. The received block, pending chunk, offsets start empty.
  VEKSysHTTPRequest(VEKSysHTTPRequest& source, int mode);
  VEKSysHTTPRequest(const VEKSysHTTPRequest& source);
  // A deep copy, as copy mode 1.
  VEKSysHTTPRequest& operator=(const VEKSysHTTPRequest& source);

  // The server-side protocol's identifier.
  const char* GetProtocolId() override;
  virtual ~VEKSysHTTPRequest();
  virtual void SetSecure(bool secure);
  virtual bool GetSecure();
  // Stored for the caller, not copied.
  virtual void SetServer(const char* server);
  virtual const char* GetServer();
  // 11 stores 0 and fails; 6 makes an answer (URI and host dropped; flags 0x400: answer to HEAD);
  // for other methods flags 0x800 marks a one-shot post.
  virtual HRESULT SetMethod(VEKSysSHMethod method, int flags = 0);
  virtual HRESULT SetStatus(VEKSysSHStatus status);
  // Replaces the table's reason phrase.
  virtual HRESULT SetStatusString(const char* text);
  // Refused for answers and beyond 2,048 characters; "http://host:port/path" keeps host and port
  // apart (the whole URI with the setting QELSysProxyMode).
  virtual HRESULT SetURI(const char* uri);
  // Appends "?name=value"; refused beyond 2,048 characters, the URI then unchanged.
  virtual HRESULT SetURIQuery(const char* name, const char* value);
  virtual HRESULT AddToURI(const char* text);
  // Indexes 0 (keep-alive) and 2 (default User-Agent line) off and on; others do nothing.
  virtual HRESULT SkipDefaultRqHeader(VEKSysSHRqHeader index);
  virtual HRESULT RestoreDefaultRqHeader(VEKSysSHRqHeader index);
  // 1 Accept, 2 User-Agent, 3 Content-Type (at most 1,000 value characters); 4 reads a decimal
  // length and 5 turns keep-alive off, both answering E_FAIL.
  virtual HRESULT SetRqHeader(VEKSysSHRqHeader index, const char* value);
  virtual HRESULT SetChunkInfo(VEKSysSHChunkInfo info, unsigned short sequence);
  virtual HRESULT GetChunkInfo(VEKSysSHChunkInfo* info, unsigned short* sequence);
  virtual HRESULT GetNextChunkSize(unsigned long long* size);
  virtual unsigned short GetChunkOffset();
  // -1 when chunked, else 0.
  virtual int IsChunked();
  // Reads the next chunk's size line: 0, 1 on time-out, E_FAIL.
  virtual HRESULT WaitForNextChunk(VEKSockets* socket, int timeoutMs);
  // Receives the announced chunk (and its line end): 0, 1 when size is too small, E_FAIL.
  virtual HRESULT ReceiveNextChunkInBuffer(void* buffer, unsigned long long size, VEKSockets* socket);
  virtual HRESULT ReceiveNextChunkAsContent(VEKSockets* socket);
  // Hands out the owned body (the caller frees it when *handedOver is -1); a chunked message then
  // reads its next chunk as body (chunk info 2), or chunk info 3 after the last.
  virtual HRESULT Receive(VEKSockets* socket, void** data, unsigned long long* size, int* handedOver);
  // Without buffer: 0 present, 1 absent. With one: the line (empty when absent) and the same result;
  // E_FAIL when it does not fit with its zero.
  virtual HRESULT GetRqHeader(VEKSysSHRqHeader index, char* buffer, int size);
  virtual HRESULT GetRqHeaderSize(VEKSysSHRqHeader index, unsigned int* size);
  // mode 0 takes data (malloc'ed) over, 2 references it, any other copies it.
  virtual HRESULT SetContent(void* data, unsigned long long length, int mode);
  // The method's name ("HTTP" for a parsed answer), null when none.
  virtual const char* GetMethod();
  virtual HRESULT GetMethod(VEKSysSHMethod* method);
  virtual HRESULT GetStatus(VEKSysSHStatus* status);
  // *length counts the terminating zero; E_FAIL after it when buffer is null or too small.
  virtual HRESULT GetStatusString(char* buffer, int size, int* length);
  // flags 8: "http://host[:port]" first; 16: with the query. *length without the zero; a null
  // buffer with size 0 only reports it.
  virtual HRESULT GetURI(char* buffer, int size, int* length, int flags);
  // The host (80 as port when none is given); E_FAIL without host and port.
  virtual HRESULT GetTarget(char* buffer, int size, unsigned short* port);
  // The value of the query parameter named exactly name: 0, E_FAIL when absent or not fitting.
  virtual HRESULT GetURIQuery(const char* name, char* buffer, int size, int* length);
  // Hands out the body, or a zero-terminated copy of the current piece; flags 1 keeps it here,
  // flags 2 refuses a body that is not owned.
  virtual HRESULT TransmitContent(void** data, unsigned long long* length, int* handedOver, int flags);
  // The whole message text; E_FAIL when buffer is null or smaller than *size.
  virtual HRESULT GetFullMessage(char* buffer, unsigned long long size, unsigned long long* written);
  virtual HRESULT GetFullMessageSize(unsigned long long* size);
  virtual HRESULT GetContentLength(unsigned int* length);
  // Parses a received head (and, when chunked, the first chunk's size line after it): 0 when a
  // Content-Length was found or the first chunk is not empty, 1 for an empty first chunk, E_FAIL.
  virtual HRESULT SetHeader(const char* text, unsigned long long length);
  // The message on the standard error stream, credential values shown as "***". Returns 0.
  virtual HRESULT DebugDump(const char* title);
  // Sends through socket (a new one with a VEKSysSHProtocol when none is given); flags 0x200
  // waits for the answer. *error: the socket code of a failure.
  virtual HRESULT Send(int flags, VEKSysHTTPRequest** answer, VEKSockets** socket, int* error);
  virtual HRESULT SetHTTPVersion(VEKSysSHPVersion version);
  virtual VEKSysSHPVersion GetHTTPVersion();

  static int GetStatusCode(VEKSysSHStatus status);
  // Replaces the extra header lines (lines separated by "\r\n"): E_INVALIDARG for null, 1 for "".
  HRESULT AddRqHeader(const char* text);

  // A cookie with a path: value without ';' or blank.
  HRESULT SetServerCookie(const char* name, const char* value, const char* path);
  HRESULT SetClientCookie(const char* name, const char* value);
  // "n=v; n2=v2" pairs; withPath: each value followed by "path=...".
  HRESULT SetCookiesFromString(const char* text, int withPath);
  // malloc'ed copies of the first cookie's value and path ("/" when none).
  HRESULT GetCookie(const char* name, char** value, char** path);
  HRESULT GetCookieNamesList(char*** names);
  HRESULT ResetCookie(const char* name);
  HRESULT ResetAllCookies();
  // callback(context, "name=value ; path=p", 0) for every cookie with a value and a path.
  HRESULT StoreCookies(void* context, void (*callback)(void* context, const char* text, int reserved));

  int IsAnswerToHeadRequest();
  int GetSpecialFlags();
  static const char* ProtocolId();
  static VEKSysSHPVersion GetDefaultHTTPVersion();
  static void SetDefaultHTTPVersion(VEKSysSHPVersion version);

  // Builds a GET, POST, PUT, HEAD or DELETE request for uri; flags 0x100 sends it (0x1000 with
  // keep-alive off) and hands back in *request the answer received (sendFlags 0x200).
  static HRESULT EasyRequest(VEKSysSHMethod method, const char* uri, VEKSysHTTPRequest** request, int flags,
                             int sendFlags, VEKSockets** socket, int* error);
  // Builds an answer with a copy of content (flags 0x400: announcing length without body);
  // flags 0x100 sends and destroys it.
  static HRESULT EasyAnswer(VEKSysSHStatus status, const void* content, unsigned long long length,
                            VEKSysHTTPRequest** answer, int flags, VEKSockets** socket, int* error);

  static VEKSysSHPVersion S_Version;

 protected:
  // The shared body of both message classes' Send: serverRequest selects the server request's
  // answer objects, socket rule and trace texts.
  HRESULT SendMessage(int flags, VEKSysHTTPRequest** answer, VEKSockets** socket, int* error, bool serverRequest);
  static HRESULT BuildRequest(VEKSysHTTPRequest* request, VEKSysSHMethod method, const char* uri,
                              VEKSysHTTPRequest** out, int flags, int sendFlags, VEKSockets** socket, int* error);
  static HRESULT BuildAnswer(VEKSysHTTPRequest* answer, VEKSysSHStatus status, const void* content,
                             unsigned long long length, VEKSysHTTPRequest** out, int flags, VEKSockets** socket,
                             int* error);

 private:
  friend class VEKSysSHProtocol;
  friend struct VEKSysHTTPRequestAccess;
  void CopyFrom(VEKSysHTTPRequest& source, int mode);
  void FreeAll();
  HRESULT SetLine(char** line, std::string_view name, std::string_view value);
  HRESULT StoreURI(const char* text, size_t length);
  HRESULT AppendURI(const char* first, const char* second, const char* third);
  void FreeBody();
  // The chunk size line from the read-ahead bytes, then the socket.
  HRESULT ReadChunkSizeLine(VEKSockets* socket, unsigned long long* size);
  HRESULT ReadBytes(VEKSockets* socket, void* buffer, unsigned long long length);
  void KeepReadAhead(const char* bytes, unsigned long long length);

  VEKSysSHMethod m_method = VEKSysSHMethodNone;
  const char* m_methodName = nullptr;
  VEKSysSHStatus m_status = VEKSysSHStatus400;
  char* m_uri = nullptr;
  char* m_userAgent = nullptr;
  char* m_accept = nullptr;
  char* m_contentType = nullptr;
  char* m_extraLines = nullptr;
  char* m_reason = nullptr;
  char* m_body = nullptr;
  unsigned long long m_contentLength = 0;
  unsigned long long m_bufferLength = 0;
  unsigned long long m_readOffset = 0;
  char* m_host = nullptr;
  unsigned short m_port = 0;
  unsigned short m_uriCapacity = 0;
  VEKSysHTTPCookie* m_cookies = nullptr;
  char* m_pendingChunk = nullptr;
  char* m_received = nullptr;
  unsigned long long m_receivedLength = 0;
  unsigned long long m_declaredLength = 0;
  unsigned long long m_totalContent = 0;
  unsigned int m_flags = 0x30000000u;
  VEKSysSHChunkInfo m_chunkInfo = VEKSysSHChunkNone;
  unsigned long long m_nextChunkSize = 0;
  unsigned short m_chunkOffset = 0;
  unsigned short m_chunkSequence = 0;
  VEKSysSHPVersion m_version;
  bool m_secure = false;
  const char* m_server = nullptr;
  // Bytes received past the current chunk, read before the socket.
  char* m_readAhead = nullptr;
  unsigned long long m_readAheadLength = 0;
  unsigned long long m_readAheadOffset = 0;
};

// The external protocol that carries VEKSysHTTPRequest messages over a VEKSockets connection in
// plain HTTP/1.x. Reference-counted: the last Release deletes it.
class VEK_API VEKSysSHProtocol : public VEKISysSockProtocols {
 public:
  VEKSysSHProtocol();
  VEKSysSHProtocol(const VEKSysSHProtocol& other);
  VEKSysSHProtocol& operator=(const VEKSysSHProtocol& other);

  const char* GetProtocolId() override;
  // 0 for a message of this protocol, 1 otherwise.
  int Check(VEKISysSockProtocolRq* request, VEKSysSPOperation operation) override;
  // Hands out the message's full text (malloc'ed) with the flags to write it at once: 0, 1 when
  // there is no text to send.
  int StartSend(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
                unsigned int* length, void** data) override;
  int Send(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
           unsigned int* length, void** data, int pass) override;
  int EndSend(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, void** buffer,
              unsigned int* length, void** data, int passes) override;
  int ReleaseData(int flags, void** buffer, void** data, int passes) override;
  // Reads one message (a new VEKSysSHRequest when *request is null): 0 with the message in
  // *request, 1 with *request destroyed and null. A body above the setting VEKSysHTTPMaxData
  // (bytes, 64 MiB by default) gives 1 and closes the connection. A TRACE request is answered
  // at once and hands back no message.
  int Receive(VEKSockets* connection, VEKISysSockProtocolRq** request, int* flags, int* status) override;
  int PreConnect(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags, char* host,
                 unsigned short* port) override;
  int PostConnect(VEKSockets* connection, VEKISysSockProtocolRq* request, int* flags) override;
  int Close(VEKSockets* connection, int reason) override;
  int CheckPolicy(VEKSysSPPolicy policy) override;
  int Wait(int timeoutMs, VEKISysSockProtocolRq* request, VEKSockets* connection) override;
  VEKSysSPResult Operate(VEKISysSockProtocolRq* request, int operation, void* data) override;
  int AddRef(int count) override;
  int Release(int count) override;

  // "U9 SubHTTP Protocol".
  static const char* GetTheProtocolId();

 protected:
  // Deleted by its last Release only.
  virtual ~VEKSysSHProtocol();

 private:
  std::atomic<int> m_count{1};
};

// The message the small server hands to its handler: a VEKSysHTTPRequest with command (the URI's
// path) and parameter (query) accessors.
class VEK_API VEKSysSHRequest : public VEKSysHTTPRequest {
 public:
  VEKSysSHRequest();
  VEKSysSHRequest(VEKSysHTTPRequest& source, int mode);
  VEKSysSHRequest(const VEKSysSHRequest& source);
  VEKSysSHRequest& operator=(const VEKSysSHRequest& source);
  ~VEKSysSHRequest() override;

  // Answers and the sockets it creates are VEKSysSHRequest and VEKSysSHProtocol objects; a socket
  // created here is closed and destroyed after the exchange, as is the caller's without keep-alive.
  HRESULT Send(int flags, VEKSysHTTPRequest** answer, VEKSockets** socket, int* error) override;

  virtual HRESULT SetCommand(const char* text);
  // The URI up to its '?'.
  virtual HRESULT GetCommand(char* buffer, int size, int* length);
  virtual HRESULT GetCommand(const char* text);  // E_FAIL
  virtual HRESULT SetParameter(const char* name, const char* value);
  virtual HRESULT GetParameter(const char* name, char* buffer, int size, int* length);
  virtual HRESULT GetParameters(char*** names, char* buffer, int* count);  // E_FAIL

  static HRESULT EasyRequest(VEKSysSHMethod method, const char* uri, VEKSysHTTPRequest** request, int flags,
                             int sendFlags, VEKSockets** socket, int* error);
  static HRESULT EasyAnswer(VEKSysSHStatus status, const void* content, unsigned long long length,
                            VEKSysHTTPRequest** answer, int flags, VEKSockets** socket, int* error);
};

// -1 when the environment variable VEKSysHTTPtrace is set (read once per process), else 0.
VEK_API int VEKSysHTTPIsTraceActive();
