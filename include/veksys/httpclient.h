// The HTTP client facades: VEKHttpAsyncClient, the synchronous VEKHttpClient built on it and
// VEKHttpFileClient, which serves a local file through the same table; and VEKHttpAsyncObject,
// the callback interface a caller implements for asynchronous requests. A facade owns one
// reference-counted driver, re-chosen by the URL's scheme before each request. A facade is used by
// one thread at a time; the driver choice is serialised process-wide.
#pragma once

#include <atomic>
#include <cstdint>

#include <veksys/export.h>
#include <veksys/filestreams.h>
#include <veksys/httpdriver.h>

class VEKHttpDriverBase;
class VEKSysHttpStreamer;
struct _stat64;
struct _stat64i32;

// The caller's callback object of an asynchronous request. The library only calls it: slot 1 tells
// whether the request body goes in pieces, slot 2 whether the request runs asynchronously, slot 5
// fills the next body piece (its data malloc'ed; the library frees it), slot 6 takes each result
// record. Reference-counted from 1; the last Release deletes through the virtual destructor.
class VEK_API VEKHttpAsyncObject {
 public:
  VEKHttpAsyncObject() = default;
  VEKHttpAsyncObject(const VEKHttpAsyncObject&) = delete;
  VEKHttpAsyncObject& operator=(const VEKHttpAsyncObject&) = delete;
  virtual ~VEKHttpAsyncObject();

  virtual bool IsChunked(int requestId = 0, void* context = nullptr, void* reserved = nullptr) = 0;
  virtual bool IsAsynchronous(int requestId = 0, void* context = nullptr, void* reserved = nullptr) = 0;
  // Slots 3 and 4 are passed through by adapters; the library itself never calls them.
  virtual bool OnEvent(int requestId, void* context, void* reserved);
  virtual long OnNotify();
  // Fills piece with the next body piece (length and malloc'ed data; length 0 at the end); an
  // error stops the send.
  virtual long GetNextPiece(int requestId, VEKHttpBodyRecord* piece) = 0;
  // Takes one result record (status, content length, piece length and data, running total); the
  // data becomes the object's. An error stops the delivery.
  virtual long ReceiveCallBack(int requestId, VEKHttpBodyRecord* record) = 0;

  int32_t AddRef() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release();

 private:
  std::atomic<int32_t> m_references{1};
};

// Results of the verbs: 0 when the server answered 200 to 399; the negated status for another
// answer when no callback object is attached; a negative HRESULT when the request failed before an
// answer; -1 without a driver. keepAlive, when given, receives 1 while the connection stays open.
// A body output receives a malloc'd, NUL-terminated block the caller frees with free(), and a
// length output the block's size in bytes (low 32 bits). The flags go to the driver; before Get,
// GetSegment, Options, Post, Put and Patch low bits equal to 1 become 0x400000 (keep the
// connection). A redirect that needs another driver is followed once on the new driver.
class VEK_API VEKHttpAsyncClient {
 public:
  // A client that names itself clientName (null: the library's user agent) and asks for HTTP
  // major.minor; the defaults make a plain HTTP 1.1 client. async is not used: a request runs
  // asynchronously only when a callback object asks for it.
  explicit VEKHttpAsyncClient(const char* clientName = nullptr, short major = 1, short minor = 1, bool async = true);
  // The same, with the driver first asked of the group library's builder for externDriverName.
  VEKHttpAsyncClient(const char* externDriverName, const char* clientName, short major, short minor, bool async);
  // Takes over the caller's reference to driver (a VEKHttpDriverBase*); the driver is never switched.
  VEKHttpAsyncClient(void* driver, bool async);
  // Copies share the driver and the callback object, each holding its own reference.
  VEKHttpAsyncClient(const VEKHttpAsyncClient& other);
  VEKHttpAsyncClient& operator=(const VEKHttpAsyncClient& other);
  virtual ~VEKHttpAsyncClient();

  // Attaches object (a reference is taken; the previous one is released) and hands it to the
  // driver: the driver's answer, E_FAIL without a driver.
  virtual int SetAsycObject(VEKHttpAsyncObject* object);
  virtual int SetAsyncObject(VEKHttpAsyncObject* object);
  // Connects nothing: 0, or -1 without a driver or host.
  virtual int Connect(const char* host, unsigned short port, int flags);
  // Chooses the driver that fits url's scheme: 0, or -1 without a driver.
  virtual int Connection(const char* url);
  virtual int Get(const char* url, int flags, int* keepAlive);
  virtual int Get(const char* url, int flags, char** body, int* length, int* keepAlive);
  virtual int GetSegment(const char* url, int flags, int mode, long start, uint64_t size, int* keepAlive);
  virtual int GetSegment(const char* url, int flags, int mode, long start, uint64_t size, char** body, int* length,
                         int* keepAlive);
  virtual int Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer, int* keepAlive);
  virtual int Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer, int* keepAlive,
                   char** body, int* length);
  virtual int Post(const char* url, int flags, tagTypeFormat format, int* keepAlive);
  virtual int Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive);
  virtual int Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                   char** body, int* length);
  virtual int Put(const char* url, int flags, tagTypeFormat format, int* keepAlive);
  // PUT of size bytes of data to url; the answer's body is not read into memory.
  virtual int Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                  char** body, int* length);
  virtual int Patch(const char* url, int flags, tagTypeFormat format, int* keepAlive);
  virtual int Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                    char** body, int* length);
  // HEAD of url; the record form fills info (size and mode), -10 when the size does not fit 32 bits.
  // A record pointer equal to 1 asks for no record.
  virtual int Head(const char* url);
  virtual int Head(const char* url, _stat64i32* info);
  virtual int Head64(const char* url);
  virtual int Head64(const char* url, _stat64* info);
  virtual int Options(const char* url, int flags);
  virtual int Delete(const char* url, int flags, int* keepAlive);
  virtual int Delete(const char* url, int flags, char** body, int* length, int* keepAlive);
  virtual int Link(const char* url, int flags, int* keepAlive);
  virtual int Link(const char* url, int flags, char** body, int* length, int* keepAlive);
  // The step-by-step request: the driver is chosen by OpenRequest; the others call the driver as
  // it is (-1 without one).
  virtual int OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes);
  virtual int AddRequestHeaders(const char* headers, unsigned long modifiers);
  virtual int SendRequest(const char* data, uint64_t size);
  virtual int SendRawData(const char* data, uint64_t size);
  virtual int CloseRequest();
  virtual int GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                                 const char* name);
  virtual int DownloadEx(int flags, uint64_t* length, char** body, int* done);
  virtual int GetOptions(unsigned long id, void* value, uint64_t* length);
  // Passes the option to the driver after its release; VEKHTTP_KEEP_ERROR_BODY must have length 4
  // (else E_INVALIDARG, nothing stored) and is also kept by the facade.
  virtual int SetOptions(unsigned long id, const void* value, uint64_t length);
  // E_FAIL: only the synchronous client downloads this way.
  virtual int Download(uint64_t* length, char** body);

  // The driver's Cancel; -1 without a driver.
  int Cancel();

 protected:
  // Chooses the driver for url (see the class comment); 0, or -1 without a driver.
  virtual int DRIVERSWITCH(const char* url);

  VEKHttpDriverBase* m_driver = nullptr;
  VEKHttpAsyncObject* m_callbackObject = nullptr;
  int32_t m_keepErrorBody = 0;
  uint8_t m_fixedDriver = 0;

 private:
  void Init(const char* clientName, short major, short minor, bool async);
  void ExecuteBuildHttpDriver(const char* clientName, short major, short minor);
  static int GetLoadExternHttpDriver(const char* externDriverName);
  // The request loop of every verb: choose, hand the callback over, rewrite the flags, send,
  // and follow one redirect that needs another driver.
  template <typename Send>
  int RunVerb(const char* url, int flags, int flagRule, bool bodyless, char** body, Send&& send);
  void HandOverCallback();
  void ReleaseAll();
};

class VEK_API VEKHttpClient : public VEKHttpAsyncClient {
 public:
  explicit VEKHttpClient(const char* clientName = nullptr, short major = 1, short minor = 1);
  VEKHttpClient(const char* externDriverName, const char* clientName, short major, short minor);
  // Takes over the caller's reference to driver; the driver is never switched.
  explicit VEKHttpClient(void* driver);
  VEKHttpClient(const VEKHttpClient& other) = default;
  VEKHttpClient& operator=(const VEKHttpClient& other) = default;
  ~VEKHttpClient() override;

  using VEKHttpAsyncClient::Delete;
  using VEKHttpAsyncClient::Get;
  using VEKHttpAsyncClient::GetSegment;
  using VEKHttpAsyncClient::Head;
  using VEKHttpAsyncClient::Head64;
  using VEKHttpAsyncClient::Link;
  using VEKHttpAsyncClient::Patch;
  using VEKHttpAsyncClient::Post;
  using VEKHttpAsyncClient::Put;
  using VEKHttpAsyncClient::SendRequest;

  int Get(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  int GetSegment(const char* url, int flags, int mode, long start, uint64_t size, char** body, int* length,
                 int* keepAlive) override;
  int Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer, int* keepAlive,
           char** body, int* length) override;
  int Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
           char** body, int* length) override;
  int Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
          char** body, int* length) override;
  int Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
            char** body, int* length) override;
  int Head(const char* url, _stat64i32* info) override;
  int Head64(const char* url, _stat64* info) override;
  int Options(const char* url, int flags) override;
  int Delete(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  int Link(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  int OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) override;
  int AddRequestHeaders(const char* headers, unsigned long modifiers) override;
  int SendRequest(const char* data, uint64_t size) override;
  int SendRawData(const char* data, uint64_t size) override;
  int CloseRequest() override;
  int GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                         const char* name) override;
  int DownloadEx(int flags, uint64_t* length, char** body, int* done) override;
  int GetOptions(unsigned long id, void* value, uint64_t* length) override;
  int SetOptions(unsigned long id, const void* value, uint64_t length) override;
  // The driver's Download; -1 without a driver.
  int Download(uint64_t* length, char** body) override;

  // The driver's BeginSendRequest (1, size, chunked); -1 without a driver.
  int BeginSendRequest(int chunked, uint64_t size);
  // Sends the streamer's body through the driver; -1 without a driver.
  int SendRequest(VEKSysHttpStreamer* streamer);
  // The driver's last redirect URL (owned by the driver), null without a driver.
  const char* GetLastRedirectUrl();
  // The driver's kind ('W', 'D', 's', 'z', 'Z'); -1 without a driver.
  int GetType();
  // The driver's Cancel; -1 without a driver.
  int Cancel();
};

// A facade that serves a local file: Get opens it, DownloadEx reads it. Its other operations
// answer 0 and do nothing. A copy reads through a descriptor of its own at the same position.
class VEK_API VEKHttpFileClient : public VEKHttpClient {
 public:
  // The arguments are not used.
  explicit VEKHttpFileClient(void* driver);
  explicit VEKHttpFileClient(const char* clientName = nullptr, short major = 1, short minor = 1);
  VEKHttpFileClient(const char* externDriverName, const char* clientName, short major, short minor);
  VEKHttpFileClient(const VEKHttpFileClient& other);
  VEKHttpFileClient& operator=(const VEKHttpFileClient& other);
  // Closes the file.
  ~VEKHttpFileClient() override;

  using VEKHttpClient::Delete;
  using VEKHttpClient::GetSegment;
  using VEKHttpClient::Head;
  using VEKHttpClient::Head64;
  using VEKHttpClient::Link;
  using VEKHttpClient::Patch;
  using VEKHttpClient::Post;
  using VEKHttpClient::Put;

  int Connect(const char* host, unsigned short port, int flags) override;
  int Connection(const char* url) override;
  // Opens path for reading ("rb") and keeps its size: 0, or the failing file function's HRESULT.
  int Get(const char* path, int flags, int* keepAlive) override;
  int Get(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  int GetSegment(const char* url, int flags, int mode, long start, uint64_t size, char** body, int* length,
                 int* keepAlive) override;
  int Post(const char* url, int flags, tagTypeFormat format, VEKSysHttpStreamer* streamer, int* keepAlive,
           char** body, int* length) override;
  int Post(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
           char** body, int* length) override;
  int Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
          char** body, int* length) override;
  int Patch(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
            char** body, int* length) override;
  int Head(const char* url, _stat64i32* info) override;
  int Head64(const char* url, _stat64* info) override;
  int Delete(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  int Link(const char* url, int flags, char** body, int* length, int* keepAlive) override;
  int OpenRequest(const char* verb, const char* url, unsigned long flags, const char** acceptTypes) override;
  int AddRequestHeaders(const char* headers, unsigned long modifiers) override;
  int SendRequest(const char* data, uint64_t size) override;
  int SendRawData(const char* data, uint64_t size) override;
  int CloseRequest() override;
  int GetResponseHeaders(char** out, uint64_t* length, uint64_t* index, unsigned long level,
                         const char* name) override;
  // Reads the open file into a malloc'd, NUL-terminated body: *length on entry is the expected
  // size (0: any); flag 0x1000 reads one piece per call. E_INVALIDARG without outputs,
  // E_OUTOFMEMORY, a read's failure, or -4 (no body) when an expected size is not met. An empty
  // read gives length 0, a null body, and closes the file.
  int DownloadEx(int flags, uint64_t* length, char** body, int* done) override;
  int GetOptions(unsigned long id, void* value, uint64_t* length) override;
  int SetOptions(unsigned long id, const void* value, uint64_t length) override;
  int Download(uint64_t* length, char** body) override;

  int BeginSendRequest(int chunked, uint64_t size);
  int SendRequest(VEKSysHttpStreamer* streamer);
  const char* GetLastRedirectUrl();
  // -666, the file client's kind.
  int GetType();
  int Cancel();

 private:
  void CopyFileFrom(const VEKHttpFileClient& other);

  QELSysFileDescriptor m_file;
  uint64_t m_size = 0;
};
