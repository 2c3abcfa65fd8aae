// VEKHttpClient before the request stack exists: it constructs, and every GET answers E_NOTIMPL.
#include <veksys/httpclient.h>
#include <veksys/wintypes.h>

VEKHttpClient::VEKHttpClient(const char*, short, short) {}

VEKHttpClient::~VEKHttpClient() = default;

int VEKHttpClient::Get(const char*, int, char** body, int* length, int* keepAlive) {
  if (body != nullptr) *body = nullptr;
  if (length != nullptr) *length = 0;
  if (keepAlive != nullptr) *keepAlive = 0;
  return E_NOTIMPL;
}
