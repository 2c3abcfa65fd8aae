// The WebSocket opening handshake: a fresh key per handshake, the upgrade fields, and the check of
// the server's answer (101 and the accept value derived from the key).
#include <cstdlib>

#include <veksys/converter.h>
#include <veksys/digest.h>

#include "http/websocket/ws_codec.h"
#include "platform/inet/inet_headers.h"
#include "platform/inet/upgraded.h"
#include "platform/system/environ.h"

namespace vek::http::ws {

namespace {

// Fixed by the WebSocket standard (RFC 6455) and the same for every connection; with any other
// text, no server's accept value would match.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr char kOriginSetting[] = "VEKSysWSOrigin";
constexpr char kDefaultOrigin[] = "http://localhost";
constexpr int kSha1 = 1;

std::string Base64(const unsigned char* data, size_t length) {
  char* text = nullptr;
  if (FAILED(QELSysConverter::ConvertToBase64(data, length, text)) || text == nullptr) return {};
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

bool NewHandshakeKey(std::string* key) { return vek::platform::NewWebSocketKey(key); }

// Hashes the key as the Base64 text that was sent, not its decoded bytes, followed by the GUID,
// and encodes the SHA-1 digest in Base64. Any failure gives an empty string.
std::string AcceptFor(std::string_view key) {
  const std::string joined = std::string(key) + kGuid;
  unsigned char* digest = nullptr;
  uint32_t length = 0;
  if (FAILED(QELSysHash_Digest(kSha1, joined.data(), static_cast<uint32_t>(joined.size()), &digest, &length)))
    return {};
  std::string accept = Base64(digest, length);
  std::free(digest);
  return accept;
}

std::string HandshakeOrigin() {
  std::string origin;
  if (!vek::platform::GetEnvironmentValue(kOriginSetting, &origin) || origin.empty()) return kDefaultOrigin;
  return origin;
}

// Each field ends with its line break but no blank line follows, so the caller still has to end
// the header block.
std::string HandshakeFields(std::string_view key) {
  std::string fields = "Upgrade: websocket\r\nConnection: Upgrade\r\nOrigin: ";
  fields += HandshakeOrigin();
  fields += "\r\nSec-WebSocket-Key: ";
  fields += key;
  fields += "\r\nSec-WebSocket-Version: 13\r\n";
  return fields;
}

HRESULT CheckHandshakeAnswer(std::string_view head, std::string_view key, int* status) {
  // Stays 0 when the answer cannot be parsed. Once it is parsed, the caller gets the real status
  // even if the handshake is refused, for instance 403.
  if (status != nullptr) *status = 0;
  vek::platform::inet::Answer answer;
  if (!vek::platform::inet::ParseAnswer(head, &answer)) return E_FAIL;
  if (status != nullptr) *status = static_cast<int>(answer.status);
  if (answer.status != 101 || key.empty()) return E_FAIL;
  const std::string* accept = vek::platform::inet::FindHeader(answer.headers, "Sec-WebSocket-Accept");
  if (accept == nullptr) return E_FAIL;
  const std::string expected = AcceptFor(key);
  // Without the test for empty, a failed digest would match an empty accept header.
  return !expected.empty() && *accept == expected ? S_OK : E_FAIL;
}

}  // namespace vek::http::ws
