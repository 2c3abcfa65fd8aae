// The process-wide state of the web logon panel and the requests its operations share.
#pragma once

#include <string>

#include <veksys/wintypes.h>

namespace vek::logon {

// The once-read items.
bool TestRecordingMode();
const std::string& Tenant();

// The single-sign-on placeholders (settings VEKSYS_SSO_USER and VEKSYS_SSO_PASSWORD).
const std::string& SsoUser();
const std::string& SsoPassword();

// Owns the dialog for one operation: busy flag set by exchange (Acquired false when another
// operation holds it), the panel mutex held while acquired.
class DialogClaim {
 public:
  DialogClaim();
  ~DialogClaim();
  DialogClaim(const DialogClaim&) = delete;
  DialogClaim& operator=(const DialogClaim&) = delete;
  bool Acquired() const { return m_acquired; }
  // Clears the busy flag and releases the mutex early (idempotent).
  void Release();

 private:
  bool m_acquired = false;
};

bool LoginPanelAvailable();

// A request to the hub (GET, or POST with "Password=" + the encoded password): a request result
// other than 0, E_FAIL for an empty answer, else the answer's number.
HRESULT HubRequest(const std::string& url, bool post, const char* password);

// A GET with the flags of the sign-in requests; body and last redirect address kept.
struct Fetched {
  int result = 0;
  std::string body;
  bool hasBody = false;
  int status = 0;
  std::string redirect;
};
Fetched FetchNoRedirect(const std::string& url);

// service for a ticket request: encoded when it begins with "http"; false when encoding fails.
bool ServiceParameter(const char* service, std::string* out);

// A newly allocated copy (free), null without memory.
char* CopyOut(const std::string& text);
// QELSysGetCASUrl's address, empty without one.
std::string CasAddress();

// Narrow text from an optional C string.
inline std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace vek::logon
