// The synchronous HTTP client VEKHttpClient: one GET whose body the caller receives and frees.
#pragma once

#include <veksys/export.h>

class VEK_API VEKHttpClient {
 public:
  // A client that names itself clientName (null: the library's user agent) and asks for HTTP
  // major.minor; the defaults make a plain HTTP 1.1 client without proxy settings.
  explicit VEKHttpClient(const char* clientName = nullptr, short major = 1, short minor = 1);
  virtual ~VEKHttpClient();

  // GET of url: 0 on success with *body a malloc'd, NUL-terminated block the caller frees with
  // free() and *length its size in bytes (low 32 bits); any other result is a failure (a negated
  // HTTP status, a negative HRESULT). keepAlive, when given, receives 1 while the connection stays.
  virtual int Get(const char* url, int flags, char** body, int* length, int* keepAlive);
};
