// The update checker's requests: the two common header lines, a kept connection, the reply body
// copied out and the client's buffer freed.
#include "cloud/upgrade/upgrade_request.h"

#include <cstdlib>

#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>

#include "cloud/upgrade/upgrade_trace.h"

namespace vek::upgrade {

namespace {

// Sends the update checker's GET and POST requests through a client the caller owns and turns the
// outcome into plain values. Each request first adds the common header lines, then calls the
// client, and the whole-body forms move the returned buffer into an UpgradeReply. The piecewise
// form leaves the body with the client. RpcReply::Read then sorts a JSON-RPC body into result,
// refusal or bad format.
constexpr unsigned long kCoalesceWithComma = 0x40000000;
constexpr int kKeepConnection = 0x400000;

void AddCommonHeaders(VEKHttpClient& client) {
  client.AddRequestHeaders("Cache-control: no-cache\r\n", kCoalesceWithComma);
  client.AddRequestHeaders("Accept: application/json, */*\r\n", kCoalesceWithComma);
}

void TakeBody(UpgradeReply& reply, char* body, int length) {
  // Without a buffer hasBody stays false, so Answered() is false even for result 0. A buffer of
  // length 0 still counts as a body, an empty one.
  if (body == nullptr) return;
  reply.hasBody = true;
  reply.body.assign(body, length > 0 ? static_cast<size_t>(length) : 0);
  std::free(body);
}

}  // namespace

UpgradeReply UpgradeGet(VEKHttpClient& client, const std::string& url, int flags) {
  AddCommonHeaders(client);
  UpgradeReply reply;
  char* body = nullptr;
  int length = 0;
  int keepAlive = 0;
  reply.result = client.Get(url.c_str(), flags, &body, &length, &keepAlive);
  TakeBody(reply, body, length);
  return reply;
}

UpgradeReply UpgradePost(VEKHttpClient& client, const std::string& url, const std::string& body) {
  AddCommonHeaders(client);
  UpgradeReply reply;
  char* answer = nullptr;
  int length = 0;
  int keepAlive = 0;
  reply.result = client.Post(url.c_str(), kKeepConnection, body.data(), body.size(), VEKHTTP_FORMAT_NO_TYPE,
                             &keepAlive, &answer, &length);
  TakeBody(reply, answer, length);
  return reply;
}

int UpgradeGetInPieces(VEKHttpClient& client, const std::string& url) {
  AddCommonHeaders(client);
  const uint32_t inPieces = 65536;
  // The option must be set before Get, which is called without body pointers.
  client.SetOptions(VEKHTTP_OPTION_BODY_MODE, &inPieces, sizeof inPieces);
  int keepAlive = 0;
  return client.Get(url.c_str(), 1, &keepAlive);
}

}  // namespace vek::upgrade

namespace vek::upgrade {

HRESULT RpcReply::Read(const char* text) {
  QELSysJSON parser;
  if (FAILED(parser.Load(root, text)) || !root.IsObject()) return kInvalidFormat;
  // The error is tested first, so a reply with both a string error and a result object is a
  // refusal.
  if (Error().IsString()) return E_FAIL;
  return Result().IsObject() ? S_OK : kInvalidFormat;
}

}  // namespace vek::upgrade
