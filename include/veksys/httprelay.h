// VEKSysHTTPRelay passes one HTTP/1.1 exchange between a client connection and a server
// connection: it reads the request head, lets the caller choose the server, forwards the request
// with its Host field rewritten, and copies the answer back, following Content-Length or the
// chunked encoding to find where each body ends. A VEKSysHTTPRelayHelper may carry the bytes
// instead of (or besides) the sockets. A relay is used by one thread; it owns no socket.
#pragma once

#include <veksys/export.h>
#include <veksys/sockets.h>

// Results of the relay's operations.
enum VEKSysHTTPRelayResult : int {
  VEKSysHTTPRelayOK = 0,
  VEKSysHTTPRelayIOFailed = 1,   // a read or write failed, or the relay already started
  VEKSysHTTPRelayMalformed = 2,  // a head that is malformed or too large, a body of unknown extent
  VEKSysHTTPRelayNoAnswer = 3,   // no answer in time
  VEKSysHTTPRelayNoMemory = 4,
  VEKSysHTTPRelayAnswerBodyFailed = 5,
};

// The caller's transport. Each operation returns 0 on success; a read stores the bytes it got
// (at least one on success) in *count.
class VEKSysHTTPRelayHelper {
 public:
  virtual int ReadFromClient(char* buffer, int size, int* count) = 0;
  virtual int ReadFromServer(char* buffer, int size, int* count) = 0;
  virtual int WriteToClient(const char* data, int length) = 0;
  virtual int WriteToServer(const char* data, int length) = 0;

 protected:
  ~VEKSysHTTPRelayHelper() = default;
};

class VEK_API VEKSysHTTPRelay {
 public:
  static constexpr int kHeadCapacity = 8192;
  static constexpr int kMaxLines = 65;
  static constexpr int kMaxFields = 64;

  VEKSysHTTPRelay();
  // A copy holds its own head and texts (its pointers lead into its own buffer).
  VEKSysHTTPRelay(const VEKSysHTTPRelay& other);
  VEKSysHTTPRelay& operator=(const VEKSysHTTPRelay& other);

  // Reads go to the helper when one is set, else to the socket; writes go to the socket and to
  // the helper, whose result then decides. The helper stays the caller's.
  void SetHelper(VEKSysHTTPRelayHelper* helper);

  // Reads and parses the request head from client (null with a helper): 0, 1 when a read failed,
  // 2 for a malformed or too large head, a method other than POST, GET, HEAD and PUT, or a POST or
  // PUT whose body has no known extent. Texts handed out live in the relay until it is used again.
  int GetRequestHeaders(VEKSockets* client, char** method, char** path, char*** names, char*** values, int* count);
  // The same texts again; 2 once the relay has started.
  int RetrieveRequestHeaders(char** method, char** path, char*** names, char*** values, int* count);
  // Takes the request body for the caller (malloc'ed, zero-terminated, the caller frees it; null
  // with length 0 for a request without body): 0, 1, 2 for a malformed chunk, 4 without memory or
  // beyond the setting VEKSysHTTPMaxData. Starts the relay.
  int GetRequestBody(char** body, int* length);
  // Relays the exchange to server: the request head with a Host field (any letter case) of value
  // host, the body, then the answer head (with each extra line before its blank line) and body
  // back to the client. wait, when given, waits for the answer (non-zero: 3); else the server
  // socket is waited on for timeoutMs (-1: without limit). 0 to 5 as listed above; 1 when the
  // relay already started. Texts holding CR or LF give 2.
  int Forward(VEKSockets* server, const char* host, const char* path, char** names, char** values, int count,
              const char** extraLines, int extraCount, int timeoutMs, int (*wait)(void*), void* waitArgument);
  int Forward(VEKSockets* server, const char* host, const char* path, char** names, char** values, int count,
              int timeoutMs, int (*wait)(void*), void* waitArgument);

 private:
  enum class Side { kClient, kServer };
  int Read(Side side, VEKSockets* socket, char* buffer, int size, int* count);
  int Write(Side side, VEKSockets* socket, const char* data, int length);
  int ReadHead(Side side, VEKSockets* socket, int room);
  int ParseRequest();
  int BodyExtent(bool request, long long* length, bool* chunked);
  int CopyLength(Side from, VEKSockets* source, VEKSockets* destination, long long length, const char* atHand,
                 int atHandLength);
  int CopyChunked(Side from, VEKSockets* source, VEKSockets* destination, const char* atHand, int atHandLength);
  void Rebase(const VEKSysHTTPRelay& other);

  char m_head[kHeadCapacity];
  char* m_lines[kMaxLines];
  char* m_names[kMaxFields];
  char* m_values[kMaxFields];
  char* m_method = nullptr;
  char* m_path = nullptr;
  int m_lineCount = 0;
  int m_headLength = 0;
  int m_bodyAtHand = 0;
  int m_contentLength = 0;
  bool m_chunked = false;
  bool m_isPost = false;
  bool m_isGet = false;
  bool m_isHead = false;
  bool m_isPut = false;
  bool m_started = false;
  int m_timeout = -1;
  VEKSockets* m_client = nullptr;
  VEKSysHTTPRelayHelper* m_helper = nullptr;
};
