// The one request form of the discovery: a fresh client's GET with the common header lines.
#include <cstdlib>

#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>

#include "cloud/tenants/services_internal.h"

namespace vek::tenants {

namespace {
// Header lines are added one by one, each coalesced with a line of the same name.
constexpr unsigned long kCoalesceWithComma = 0x40000000;
}  // namespace

Reply ServicesGet(VEKHttpClient& client, const std::string& url, RequestKind kind, bool keepErrorBody,
                  const std::vector<std::string>& extraLines) {
  Reply reply;
  client.AddRequestHeaders("Cache-Control: no-cache\r\n", kCoalesceWithComma);
  client.AddRequestHeaders("Accept: application/json, */*\r\n", kCoalesceWithComma);
  client.AddRequestHeaders("Content-Type: application/json;charset=UTF-8\r\n", kCoalesceWithComma);
  if (kind == RequestKind::Registry)
    client.AddRequestHeaders("x-requested-with: registry-native-cpp-1.0.0\r\n", kCoalesceWithComma);
  for (const std::string& line : extraLines) client.AddRequestHeaders(line.c_str(), kCoalesceWithComma);
  if (keepErrorBody) {
    const int32_t one = 1;
    client.SetOptions(VEKHTTP_KEEP_ERROR_BODY, &one, sizeof(one));
  }
  char* body = nullptr;
  int length = 0;
  int keepAlive = 0;
  reply.result = client.Get(url.c_str(), 1, &body, &length, &keepAlive);
  if (body != nullptr) {
    reply.hasBody = true;
    reply.body.assign(body, length > 0 ? static_cast<size_t>(length) : 0);
    std::free(body);
  }
  return reply;
}

}  // namespace vek::tenants
