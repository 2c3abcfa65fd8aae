// The one request form of the update checker: a fresh client's GET or POST with the common
// header lines and a kept connection.
#pragma once

#include <string>

#include <veksys/jsonreader.h>
#include <veksys/wintypes.h>

class VEKHttpClient;

namespace vek::upgrade {

struct UpgradeReply {
  int result = 0;
  bool hasBody = false;
  std::string body;
  // The client returned 0 with a reply body.
  bool Answered() const { return result == 0 && hasBody; }
};

// A JSON-RPC reply of the update services, kept parsed for its members to be read.
struct RpcReply {
  QELSysJSONValue root;
  // S_OK when "result" is an object; E_FAIL when "error" is a string (the service's refusal, to
  // be traced by the caller); kInvalidFormat for a body that does not parse or has neither.
  HRESULT Read(const char* text);
  QELSysJSONValue& Error() { return root["error"]; }
  QELSysJSONValue& Result() { return root["result"]; }
};

// GET url; flags as the facade takes them (1: kept connection).
UpgradeReply UpgradeGet(VEKHttpClient& client, const std::string& url, int flags);
// POST body (its bytes as given) without a content type, on a kept connection.
UpgradeReply UpgradePost(VEKHttpClient& client, const std::string& url, const std::string& body);

}  // namespace vek::upgrade

namespace vek::upgrade {

// GET url with the common header lines, the body left with the client to be read in pieces
// (DownloadEx); the client's result.
int UpgradeGetInPieces(VEKHttpClient& client, const std::string& url);

}  // namespace vek::upgrade
