// The HTTP driver core: the state of one request and the logic every transport shares (verbs,
// redirects, authentication retries, answer analysis, header queries, body reading), over the
// transport primitives the concrete drivers fill. Buffers handed out come from the C heap; the
// caller frees them with free. A driver serves one request at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class QELSysTrace;
class QELSysTSDataQueue;
class VEKEvent;
class VEKHttpRequest;
class VEKUnicodeString;
class VEKSysHttpStreamer;
struct _stat64;

// The content format of a body and the content-type line sent for it. Both spellings of each
// value are in use: the VEKHTTP_FORMAT_ names and the TypeFormat names.
enum tagTypeFormat : int {
  VEKHTTP_FORMAT_FORM = 0,         // application/x-www-form-urlencoded
  VEKHTTP_FORMAT_HTML = 1,         // text/HTML
  VEKHTTP_FORMAT_TEXT = 2,         // text/plain (also every value from 8)
  VEKHTTP_FORMAT_XML = 3,          // text/xml
  VEKHTTP_FORMAT_XML_UTF8 = 4,     // text/xml;charset=utf-8
  VEKHTTP_FORMAT_OCTETSTREAM = 5,  // application/octetstream
  VEKHTTP_FORMAT_NO_BODY = 6,      // the request has no body
  VEKHTTP_FORMAT_NO_TYPE = 7,      // a body without a content type
  TypeFormatFormUrlEncoded = VEKHTTP_FORMAT_FORM,
  TypeFormatHtml = VEKHTTP_FORMAT_HTML,
  TypeFormatText = VEKHTTP_FORMAT_TEXT,
  TypeFormatXml = VEKHTTP_FORMAT_XML,
  TypeFormatXmlUtf8 = VEKHTTP_FORMAT_XML_UTF8,
  TypeFormatOctetStream = VEKHTTP_FORMAT_OCTETSTREAM,
  TypeFormatNoBody = VEKHTTP_FORMAT_NO_BODY,
  TypeFormatUntyped = VEKHTTP_FORMAT_NO_TYPE,
};

// The timings of a request, for callers that measure them. Reference-counted from 1.
class VEK_API QELSysHTTPPerfInfoCB {
 public:
  QELSysHTTPPerfInfoCB() = default;
  virtual ~QELSysHTTPPerfInfoCB();
  virtual long RequestStarted(uint64_t time) = 0;
  virtual long RequestSent(uint64_t a, uint64_t b, uint64_t c) = 0;
  virtual long RequestEnded(uint64_t a, uint64_t b, uint64_t c) = 0;
  virtual long WriteStarted(uint64_t time) = 0;
  virtual long WriteEnded(uint64_t time) = 0;
  virtual long SIDLWriteStarted(uint64_t time) = 0;
  virtual long SIDLWriteEnded(uint64_t time) = 0;
  virtual long ReadStarted(uint64_t time) = 0;
  virtual long ReadEnded(uint64_t time) = 0;
  virtual long SIDLReadStarted(uint64_t time) = 0;
  virtual long SIDLReadEnded(uint64_t time) = 0;
  int32_t AddRef() { return m_references.fetch_add(1) + 1; }
  int32_t Release();

 private:
  std::atomic<int32_t> m_references{1};
};

// Options of SetOptions and GetOptions.
constexpr unsigned long VEKHTTP_OPTION_CONNECT_TIMEOUT = 2;
constexpr unsigned long VEKHTTP_OPTION_SEND_TIMEOUT = 5;
constexpr unsigned long VEKHTTP_OPTION_RECEIVE_TIMEOUT = 6;
constexpr unsigned long VEKHTTP_OPTION_USERNAME = 28;
constexpr unsigned long VEKHTTP_OPTION_PASSWORD = 29;
constexpr unsigned long VEKHTTP_OPTION_SECURITY = 31;
constexpr unsigned long VEKHTTP_OPTION_PROXY_USERNAME = 43;
constexpr unsigned long VEKHTTP_OPTION_PROXY_PASSWORD = 44;
constexpr unsigned long VEKHTTP_OPTION_LAST_REDIRECT_URL = 5000;
constexpr unsigned long VEKHTTP_OPTION_SET_CALLBACK = 10000;
constexpr unsigned long VEKHTTP_OPTION_BODY_MODE = 10001;
constexpr unsigned long VEKHTTP_OPTION_SET_CALLBACK_AUTO_DELETE = 10002;
constexpr unsigned long VEKHTTP_OPTION_SET_PERFO_CALLBACK = 10004;
constexpr unsigned long VEKHTTP_OPTION_DOWNLOAD_LIMITATION = 10100;
constexpr unsigned long VEKHTTP_OPTION_UPLOAD_LIMITATION = 10101;
constexpr unsigned long VEKHTTP_OPTION_REQUEST_ID = 0x10000000;
constexpr unsigned long VEKHTTP_OPTION_URL_ENCODE_MODE = 0x20000000;
constexpr unsigned long VEKHTTP_PARENT_WINDOW_HANDLER = 0x40000000;
constexpr unsigned long VEKHTTP_KEEP_ERROR_BODY = 0x80000000;

// Header merge modifiers of AddRequestHeaders and NewAddHeaders.
constexpr unsigned long VEKHTTP_ADDREQ_COALESCE_SEMICOLON = 0x1000000;
constexpr unsigned long VEKHTTP_ADDREQ_COALESCE_COMMA = 0x40000000;
constexpr unsigned long VEKHTTP_ADDREQ_REPLACE = 0x80000000;

// Request flags the common logic reads.
constexpr int VEKHTTP_FLAG_NO_AUTH = 0x40000;            // answers are analysed without authentication
constexpr int VEKHTTP_FLAG_NO_REDIRECT = 0x200000;       // no answer is followed
constexpr int VEKHTTP_FLAG_NO_SERVER_AUTH = 0x10000000;  // a 401 is not authenticated
constexpr int VEKHTTP_FLAG_NO_PROXY_AUTH = 0x20000000;   // a 407 is not authenticated

// The body record the download thread hands over (48 bytes, malloc'ed, freed by the consumer).
struct VEKHttpBodyRecord {
  int32_t status;  // 0 data, 210 download stopped, a negative HRESULT an error
  uint64_t contentLength;
  uint32_t length;
  char* data;      // malloc'ed or null
  uint64_t total;  // bytes pushed so far
  uint64_t reserved;
};
static_assert(sizeof(VEKHttpBodyRecord) == 48);

// The root of every HTTP driver.
class VEK_API VEKHttpDriver {
 public:
  // The current request number of the process, printed at the start of every driver trace line.
  static std::atomic<uint32_t> _DriverID;

  VEKHttpDriver();
  virtual ~VEKHttpDriver();
  VEKHttpDriver(const VEKHttpDriver&) = delete;
  VEKHttpDriver& operator=(const VEKHttpDriver&) = delete;

  int32_t AddRef() { return m_references.fetch_add(1) + 1; }
  int32_t Release();

  virtual long Connect(const char* host, unsigned short port, int flags) = 0;
  virtual long Connection(const char* url) = 0;
  virtual long Get(const char* url, int flags, char** body, int* length, int* keepAlive);
  virtual long Head(const char* url, int flags, _stat64* info);
  virtual long Options(const char* url, int flags);
  virtual long Delete(const char* url, int flags, char** body, int* length, int* keepAlive);
  virtual long Link(const char* url, int flags, char** body, int* length, int* keepAlive);
  virtual long GetSegment(const char* url, int flags, int mode, long start, uint64_t size, char** body, int* length,
                          int* keepAlive);
  virtual long Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer, int* keepAlive,
                    char** body, int* length);
  virtual long Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                    char** body, int* length);
  virtual long Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                   char** body, int* length);
  virtual long Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                     char** body, int* length);
  virtual long OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) = 0;
  virtual long AddRequestHeaders(const char* headers, unsigned long modifiers) = 0;
  virtual long SendRequestAsync(int flag);
  virtual long SendRequest(const char* data, uint64_t size, int flag) = 0;
  virtual long SendRequest(VEKSysHttpStreamer* streamer) = 0;
  virtual long BeginSendRequest(int flag, uint64_t totalSize, int chunked) = 0;
  virtual long SendRawData(const char* data, uint64_t size) = 0;
  virtual long CloseRequest() = 0;
  virtual long FinalizeRequest();
  virtual const char* GetLastRedirectUrl();
  virtual long GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                                  const char* name) = 0;
  virtual long GetOptions(unsigned long id, void* value, uint64_t* length) = 0;
  virtual long SetOptions(unsigned long id, const void* value, uint64_t length) = 0;
  virtual long Download(uint64_t* length, char** body);
  virtual long DownloadEx(int flags, uint64_t* length, char** body, int* done);
  virtual char GetType() = 0;
  virtual long Cancel();
  virtual long GetThreads();
  virtual long StartDLThread(bool go, long status);
  virtual long StartCBThread(bool go, long status);
  virtual long StartThreads(bool go, long status);
  virtual long StopThreads();
  virtual long ReleaseFromClient();
  virtual long Trace(char* data, uint64_t length, int isText);
  virtual long ComputeTrace(char* data, uint64_t from, uint64_t to);
  virtual long AnalyseResponse(const char* url, const char* verb, char* headers, uint64_t headersLength, int* minor,
                               int* status, uint64_t* contentLength, int* chunked, int* keepAlive, char** location,
                               int* hasBody, int* isText, int flags);
  virtual long GetCredentials(const char* url, int status, const char* scheme, const char* realm, char** credentials);
  virtual long NewAddHeaders(const VEKUnicodeString& headers, unsigned long modifiers);
  virtual long AddHeaders(const char*, unsigned long, uint64_t*, char**);
  virtual long InitHeaders();
  virtual long CloseConnection();
  virtual long QXInternetQueryDataAvailable(unsigned long& available);
  virtual long QXInternetReadFile(uint64_t* length, char** buffer, unsigned long toRead, unsigned long& read);
  virtual long GetBody(int flags, uint64_t* length, char** body);
  virtual long SetLastRedirectUrl(const char* url);
  virtual long AnalysePath(const char* url, char** host, unsigned short* port, char** path, char** extraHeaders) = 0;
  virtual long Authenticate(const char* url, int status, char* headers, uint64_t length) = 0;

  // The send routine of every verb.
  long HttpSendDataEx(const char* verb, const char* url, int flags, const char* extraHeaders, const char* data,
                      uint64_t size, tagTypeFormat format, int* keepAlive, char** body, uint64_t* length,
                      VEKSysHttpStreamer* streamer);
  // The same with a 32-bit length that saturates at 0xFFFFFFFF.
  long HttpSendData(const char* verb, const char* url, int flags, const char* extraHeaders, const char* data,
                    uint64_t size, tagTypeFormat format, int* keepAlive, char** body, int* length,
                    VEKSysHttpStreamer* streamer);
  long InternalHttpSendDataEx(const char* verb, const char* url, int flags, const char* extraHeaders,
                              const char* data, uint64_t size, tagTypeFormat format, int* keepAlive, char** body,
                              uint64_t* length, VEKSysHttpStreamer* streamer);
  long AfterSend(const char* url, const char* verb, int* status, int flags, char** location, char** body,
                 uint64_t* length, int* keepAlive);
  static bool IsHttpRedirect(int status);
  static bool IsHttpRedirectSameMethod(int status);
  bool IsOffline();
  void ManageUserAgent(const char* name);
  long PreModificationOnUrl();
  void SetRelease();
  void ResetWait();
  void WaitForRelease();

  // The header table of the caller's headers (names as given; looked up ignoring case).
  bool HasHeader(const char* name) const;
  const char* UserAgent() const { return m_userAgent.empty() ? nullptr : m_userAgent.c_str(); }
  const std::string& CurrentUrl() const { return m_url; }
  int LastStatus() const { return m_lastStatus; }
  // The facade ends each verb with this: the send routine leaves the flag for it.
  void ClearInRequest() { m_inRequest = false; }

 protected:
  struct CaseBlindHash {
    size_t operator()(const std::string& name) const;
  };
  struct CaseBlindEqual {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using HeaderTable = std::unordered_map<std::string, std::string, CaseBlindHash, CaseBlindEqual>;

  // The merge of NewAddHeaders over UTF-8 lines: every line checked first (E_INVALIDARG for one
  // without a name, nothing taken), 0x80072EE9 for an unknown modifier.
  long MergeHeaderLines(std::string_view text, unsigned long modifiers);
  // Drops the caller's credentials and cookies before a request goes to another host.
  void DropCrossHostHeaders();
  // The performance callback's clock, in milliseconds.
  static uint64_t NowMs();

  std::atomic<int32_t> m_references{1};
  std::atomic<bool> m_busy{false};
  int m_keepErrorBody = 0;
  uint32_t m_receiveTimeout = 36000000, m_sendTimeout = 36000000, m_connectTimeout = 9500;
  int m_bodyMode = 1;
  int64_t m_contentLengthState = -2;
  int m_redirected = 0;
  DWORD m_urlEncodeMode = 0x80000007u;
  uint64_t m_uploadLimit = 0, m_downloadLimit = 0;
  uint64_t m_contentLength = 0;
  uint64_t m_bytesRead = 0;
  // Where the next body piece goes in the body being read, and the room left there; set only
  // while a driver answers QXInternetQueryDataAvailable, so it may read the piece in place.
  char* m_bodyTarget = nullptr;
  uint64_t m_bodyRoom = 0;
  std::string m_userAgent;
  std::string m_lastRedirectUrl;
  std::atomic<bool> m_asyncInFlight{false};
  // A send routine runs: the caller's (set by the send routine, cleared by the facade after each
  // verb) or the callback thread's own. Both are read on other threads; InitHeaders keeps the
  // request's headers while either is set.
  std::atomic<bool> m_inRequest{false};
  std::atomic<bool> m_callbackInRequest{false};
  bool RequestUnderway() const { return m_inRequest.load() || m_callbackInRequest.load(); }
  std::string m_url, m_verb;
  int m_requestFlags = 0;
  int m_contentFormat = VEKHTTP_FORMAT_NO_BODY;
  std::string m_userName, m_password, m_proxyUserName, m_proxyPassword;
  std::atomic<int> m_directRead{0};
  int m_callbackAutoDelete = 0;
  QELSysTrace* m_trace = nullptr;
  void* m_callbackObject = nullptr;
  QELSysHTTPPerfInfoCB* m_performanceCallback = nullptr;
  uint64_t m_pendingLength = 0;
  char* m_pendingPiece = nullptr;
  int m_redirectCount = 0;
  std::atomic<bool> m_bodyDone{false}, m_analysed{false};
  VEKEvent* m_releaseEvent = nullptr;
  int m_lastStatus = 0;
  VEKHttpRequest* m_answerState = nullptr;
  bool m_requestOpen = false;
  HeaderTable m_headerTable;
  bool m_hasBody = false;
  int m_scheme = 3;
  // The worker threads finish a request on the driver's behalf.
  friend class VEKThreadHttpDownload;
  friend class VEKThreadHttpCallback;
};

// The driver base: the sending side, the option table, the header queries and body reading.
class VEK_API VEKHttpDriverBase : public VEKHttpDriver {
 public:
  VEKHttpDriverBase();
  VEKHttpDriverBase(const char* clientName, short major, short minor);
  ~VEKHttpDriverBase() override;

  long OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) override;
  long AddRequestHeaders(const char* headers, unsigned long modifiers) override;
  long SendRequestAsync(int flag) override;
  long SendRequest(const char* data, uint64_t size, int flag) override;
  long SendRequest(VEKSysHttpStreamer* streamer) override;
  long SendRawData(const char* data, uint64_t size) override;
  long GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                          const char* name) override;
  long GetOptions(unsigned long id, void* value, uint64_t* length) override;
  long SetOptions(unsigned long id, const void* value, uint64_t length) override;
  long Download(uint64_t* length, char** body) override;
  long DownloadEx(int flags, uint64_t* length, char** body, int* done) override;
  long GetThreads() override;
  long StartDLThread(bool go, long status) override;
  long StartCBThread(bool go, long status) override;
  long StartThreads(bool go, long status) override;
  long StopThreads() override;
  long ReleaseFromClient() override;
  long QXInternetQueryDataAvailable(unsigned long& available) override;
  long QXInternetReadFile(uint64_t* length, char** buffer, unsigned long toRead, unsigned long& read) override;
  long GetBody(int flags, uint64_t* length, char** body) override;

  virtual long QXInternetReadFileNetwork(uint64_t* length, char** buffer, unsigned long toRead,
                                         unsigned long& read) = 0;
  virtual long GetRawResponseHeaders(char** headers, uint64_t* length);
  virtual long QXHttpInternetWriteFile(const char* data, uint64_t size, unsigned long& written) = 0;
  virtual long QXInternetQueryDataAvailableDLThread(unsigned long& available);
  virtual long QXInternetQueryDataAvailableNetwork(unsigned long& available) = 0;
  virtual long QXInternetReadFileDLThread(uint64_t* length, char** buffer, unsigned long toRead,
                                          unsigned long& read);
  virtual long QXHttpOpenRequest(const char* verb, char* path, const char** acceptTypes, unsigned long flags) = 0;
  virtual long QELHttpSetSecurityOptions() = 0;
  virtual long GetAndApplySecurityContext() = 0;
  virtual long RequestCreate(const char* verb, const char* path, const char* userAgentLine, int flags,
                             const char** acceptTypes);
  virtual long DisplayDlg(unsigned long error);

  // The resend rule: 0 sends the request again, any other value is the final result (also
  // stored in error).
  long IsResendRequest(long& error);
  bool IsResendRequestSimple(long status);

  short HttpMajor() const { return m_httpMajor; }
  short HttpMinor() const { return m_httpMinor; }

 protected:
  // AddRequestHeaders for header lines a driver writes itself (ASCII): with asText they are
  // merged as they stand, without the UTF-16 form NewAddHeaders takes; only for a driver whose
  // NewAddHeaders is the core's own.
  long AddDriverHeaders(const char* lines, unsigned long modifiers, bool asText);
  // Stores an answer's header block (as received) for the queries.
  void StoreAnswerHeaders(const char* block, size_t length);
  void FreeAnswerHeaders();

  uint32_t m_requestState = 0;  // bit 0 chunked body, bit 4 request line and headers sent
  bool m_lastChunkSent = false;
  bool m_requestClosed = false;
  std::string m_userAgentLine;
  std::atomic<bool> m_downloadThreadStarted{false}, m_callbackThreadStarted{false};
  void* m_downloadThread = nullptr;
  void* m_callbackThread = nullptr;
  uint32_t m_securityFlags = 0;
  void* m_parentWindow = nullptr;
  char* m_headers = nullptr;
  uint64_t m_headersLength = 0;
  char* m_rawHeaders = nullptr;
  uint64_t m_rawHeadersLength = 0;
  char* m_requestText = nullptr;
  uint64_t m_requestTextLength = 0;
  unsigned short m_port = 80;
  short m_httpMajor = 1, m_httpMinor = 1;
  QELSysTSDataQueue* m_downloadQueue = nullptr;
  bool m_preventIgnoreCertErrors = false;
  int m_resends = 0;
  // Bytes of the answer's body that a driver holds whole (every read of it completes at once),
  // set just before it starts the threads; -1 when some may still be on the way. With no callback
  // object the download thread's work then runs on this thread (StartDLThread).
  int64_t m_bodyInHand = -1;
  // Sends go to the taken threads of the kinds asked (busy set first).
  void SignalThreads(bool go, bool download, bool callback);
  // Lets the threads of the previous request go: unstarted ones without work, started ones
  // stopped (a request on the callback thread keeps running when keepCallbackRequest is set).
  void LetThreadsGo(bool keepCallbackRequest);
  friend class VEKThreadHttpDownload;
  friend class VEKThreadHttpCallback;
};

// The window the drivers give as parent to their dialogs. One per process.
class VEK_API VEKHttpWindowHandler {
 public:
  static VEKHttpWindowHandler* getInstance();
  void SetWindowHandler(void* window) { m_window = window; }
  // The stored window, else the desktop window (none on this system: null).
  void* getWindowHandler() const;
  void releaseInstance() {}

 private:
  void* m_window = nullptr;
};

// The process-wide connect, send and receive time-outs (ms) for drivers built afterwards; 0 keeps
// a driver's default.
VEK_API void QELSysTO(unsigned int connect, unsigned int send, unsigned int receive);
