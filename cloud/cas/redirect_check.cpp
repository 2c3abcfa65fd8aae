// The test whether an answer came from the identity service.
// This room holds the CAS sign-in services; it calls the HTTP facades and the tracing.
#include <cstdlib>

#include <veksys/caslogin.h>
#include <veksys/httpclient.h>
#include <veksys/internetnumbers.h>

bool IsRedirectedForLogin(VEKHttpClient& client) {
  char* value = nullptr;
  uint64_t length = 0;
  const int result = client.GetResponseHeaders(&value, &length, nullptr, HTTP_QUERY_CUSTOM, "X-QX-IAM-VERSION:");
  const bool hasValue = value != nullptr;
  std::free(value);
  return !(result < 0 && !hasValue);
}
