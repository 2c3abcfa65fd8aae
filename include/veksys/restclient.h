// QELSysRestClient: a synchronous REST client over a plain-HTTP SIDL channel, one request per
// Reset, with a strict order of calls: begin (with or without a body), end, then the response
// headers and the body in pieces.
#pragma once

#include <cstdint>
#include <memory>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysHTTPCommunication;

// Every call made in the wrong state, or without a channel, answers E_ABORT and changes nothing;
// the channel's failures pass through unchanged. A status of 400 or more makes EndRequest (or
// SyncRequestWithoutBody) return the negated status; a status from 200 to 399 other than 200 fails
// the first ReadResponseBody, with the error pair from GetError. One thread at a time.
class VEK_API QELSysRestClient {
 public:
  // Any other value is sent as "GET".
  enum Method_t : int32_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, PATCH = 4 };

  QELSysRestClient();
  ~QELSysRestClient();
  QELSysRestClient(const QELSysRestClient&) = delete;
  QELSysRestClient& operator=(const QELSysRestClient&) = delete;

  // Idle to begun. E_INVALIDARG for an empty URL or a count above 0 without headers (nothing
  // sent); else the first failure of the channel, or the last header's result. Each header is one
  // "Name: value" line added as it is.
  HRESULT BeginSyncRequestWithBody(const VEKUnicodeString& url, const Method_t& method);
  HRESULT BeginSyncRequestWithBody(const VEKUnicodeString& url, const Method_t& method,
                                   const VEKUnicodeString* headers, uint64_t count);
  // Begun only.
  HRESULT WriteRequestBody(const void* data, const uint64_t& size);
  // Begun to ended: the channel's EndRequest.
  HRESULT EndRequest();
  // Idle to ended in one call.
  HRESULT SyncRequestWithoutBody(const VEKUnicodeString& url, const Method_t& method);
  HRESULT SyncRequestWithoutBody(const VEKUnicodeString& url, const Method_t& method,
                                 const VEKUnicodeString* headers, uint64_t count);
  // Ended only. buffer receives a malloc'ed block the caller frees; an empty name asks for none.
  HRESULT GetResponseHeaders(void** buffer, uint64_t* size, unsigned long level, const VEKUnicodeString& name);
  // Ended only: the next piece of the body (malloc'ed, the caller's); S_FALSE with the last one.
  HRESULT ReadResponseBody(void** buffer, uint64_t& size);
  // Begun or ended: the channel's error pair and its first flag.
  HRESULT GetError(VEKUnicodeString& catalogue, VEKUnicodeString& key, bool& flag);
  // Back to idle with a new channel (none when it cannot be built).
  void Reset();

 private:
  HRESULT BeginRequest(const VEKUnicodeString& url, const Method_t& method, const VEKUnicodeString* headers,
                       uint64_t count);
  static const char* MethodToString(const Method_t& method);

  std::unique_ptr<QELSysHTTPCommunication> m_channel;
  int32_t m_state = 0;  // 0 idle, 1 begun, 2 ended
};
