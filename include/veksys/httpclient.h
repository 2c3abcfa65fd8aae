// The HTTP client facades: VEKHttpAsyncClient and the synchronous VEKHttpClient built on it, with
// the requests the library makes of them (driver choice, GET with a body, PUT of a block).
#pragma once

#include <cstdint>

#include <veksys/export.h>

// The content format of a request body and the "Content-Type" line sent with it.
enum tagTypeFormat : int {
  TypeFormatFormUrlEncoded = 0,  // application/x-www-form-urlencoded
  TypeFormatHtml = 1,            // text/HTML
  TypeFormatText = 2,            // text/plain (also every value from 8)
  TypeFormatXml = 3,             // text/xml
  TypeFormatXmlUtf8 = 4,         // text/xml;charset=utf-8
  TypeFormatOctetStream = 5,     // application/octetstream
  TypeFormatNoBody = 6,          // the request has no body
  TypeFormatUntyped = 7,         // a body without a content type
};

class VEK_API VEKHttpAsyncClient {
 public:
  // A client that names itself clientName (null: the library's user agent) and asks for HTTP
  // major.minor; the defaults make a plain HTTP 1.1 client. async is not used: a request runs
  // asynchronously only when a callback object asks for it.
  explicit VEKHttpAsyncClient(const char* clientName = nullptr, short major = 1, short minor = 1, bool async = true);
  virtual ~VEKHttpAsyncClient();

  // Chooses the driver that fits url's scheme: 0 on success, -1 without a driver.
  virtual int Connection(const char* url);
};

class VEK_API VEKHttpClient : public VEKHttpAsyncClient {
 public:
  explicit VEKHttpClient(const char* clientName = nullptr, short major = 1, short minor = 1);
  ~VEKHttpClient() override;

  // Results of the verbs: 0 when the server answered 200 to 399; the negated status for another
  // answer; a negative HRESULT when the request failed before an answer. keepAlive, when given,
  // receives 1 while the connection stays open. A body output receives a malloc'd, NUL-terminated
  // block the caller frees with free(), and its length the block's size in bytes (low 32 bits).

  // GET of url.
  virtual int Get(const char* url, int flags, char** body, int* length, int* keepAlive);
  // PUT of size bytes of data to url, sent with format's content type; the answer's body is not
  // read (body and length, when given, receive null and 0).
  virtual int Put(const char* url, int flags, const char* data, uint64_t size, tagTypeFormat format, int* keepAlive,
                  char** body, int* length);
};
