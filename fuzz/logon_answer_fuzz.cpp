// The readers of the CAS answers on any body: the transient re-authentication address and the
// validated user lie inside the body, and neither runs past its closing text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/logon/logon_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string url;
  if (vek::logon::ReadReauthUrl(body, &url)) {
    if (url.find('"') != std::string::npos || body.find("\"xzqr_reauth_url\":\"" + url + "\"") == std::string_view::npos)
      std::abort();
  }
  std::string user;
  if (vek::logon::ReadCasUser(body, &user)) {
    if (body.find("<cas:user>" + user + "</cas:user>") == std::string_view::npos) std::abort();
  }
  return 0;
}
