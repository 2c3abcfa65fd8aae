// The HTTP client facades before the request stack exists: they construct, and every request
// answers E_NOTIMPL.
#include <veksys/httpclient.h>
#include <veksys/wintypes.h>

VEKHttpAsyncClient::VEKHttpAsyncClient(const char*, short, short, bool) {}

VEKHttpAsyncClient::~VEKHttpAsyncClient() = default;

int VEKHttpAsyncClient::Connection(const char*) { return E_NOTIMPL; }

VEKHttpClient::VEKHttpClient(const char* clientName, short major, short minor)
    : VEKHttpAsyncClient(clientName, major, minor, true) {}

VEKHttpClient::~VEKHttpClient() = default;

int VEKHttpClient::Get(const char*, int, char** body, int* length, int* keepAlive) {
  if (body != nullptr) *body = nullptr;
  if (length != nullptr) *length = 0;
  if (keepAlive != nullptr) *keepAlive = 0;
  return E_NOTIMPL;
}

int VEKHttpClient::Put(const char*, int, const char*, uint64_t, tagTypeFormat, int* keepAlive, char** body,
                       int* length) {
  if (body != nullptr) *body = nullptr;
  if (length != nullptr) *length = 0;
  if (keepAlive != nullptr) *keepAlive = 0;
  return E_NOTIMPL;
}
