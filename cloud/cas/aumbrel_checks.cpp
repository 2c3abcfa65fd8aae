// The authentication service's sign-in status: its login address, the end-of-browsing test of a
// login panel and the direct check.
#include <string>

#include <veksys/cassignin.h>
#include <veksys/httpclient.h>
#include <veksys/httpdriver.h>
#include <veksys/trace.h>
#include <veksys/urlobj.h>
#include <veksys/webpanel.h>

#include "cloud/cas/cas_client.h"

namespace {

// Tells whether a user is signed in at the authentication service, which answers its status path
// with the bare word AUTHENTICATED. The panel test looks at the address and text an embedded
// browser shows right now, while the direct check sends its own request to the same path. The
// login address is built from the same kind of base address.
constexpr std::string_view kStatusPath = "/api/user/authn/status";
constexpr std::string_view kAuthenticated = "AUTHENTICATED";

}  // namespace

VEKUnicodeString QELSysGetAumbrelLoginURL(const VEKUnicodeString& address) {
  std::string text(address.ConvertToChar());
  if (!text.empty() && text.back() == '/') text.pop_back();
  text += "/login?redirect_authn_status=true";
  return VEKUnicodeString(text.c_str());
}

bool QELSysIsEndOfBrowseLoginAumbrel(IQELSysWebPanel* panel, QELSysTrace* trace) {
  // No panel means nothing left to browse, so true here says the wait is over, not that the user
  // signed in.
  if (panel == nullptr) {
    if (trace != nullptr) trace->Warning("[QELSysIsEndOfBrowseLoginAumbrel] No dialog!");
    return true;
  }
  VEKUnicodeString current;
  HRESULT hr = panel->GetCurrentURL(current);
  if (trace != nullptr) trace->Info("[QELSysIsEndOfBrowseLoginAumbrel] CurrentURL: %s", current.ConvertToChar());
  bool done = false;
  const VEKSysURLObj url(current);
  const std::string_view path = url.GetPath();
  // Compares only the end of the path, so a service under a prefix matches too; the length test
  // comes first because the subtraction would wrap on a shorter path.
  if (url.IsValid() && path.size() >= kStatusPath.size() &&
      path.substr(path.size() - kStatusPath.size()) == kStatusPath) {
    VEKUnicodeString text;
    hr = panel->GetPageText(text);
    if (hr >= 0) done = std::string_view(text.ConvertToChar()) == kAuthenticated;
  }
  if (trace != nullptr)
    trace->Info("[QELSysIsEndOfBrowseLoginAumbrel] return %s (hr=0x%08x)", done ? "true" : "false",
                static_cast<unsigned>(hr));
  return done;
}

bool QELSysIsAumbrelAuthenticated(const VEKUnicodeString& address, HRESULT* result) {
  VEKHttpClient client(nullptr, 1, 1);
  const DWORD timeout = 3000;
  for (const unsigned long option :
       {VEKHTTP_OPTION_CONNECT_TIMEOUT, VEKHTTP_OPTION_RECEIVE_TIMEOUT, VEKHTTP_OPTION_SEND_TIMEOUT})
    client.SetOptions(option, &timeout, sizeof(timeout));
  std::string url(address.ConvertToChar());
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += kStatusPath;
  vek::cas::Body body;
  int keep = 0;
  const int got = client.Get(url.c_str(), vek::cas::kNoRedirect, &body.data, &body.length, &keep);
  if (result != nullptr) *result = got;
  // Redirects are not followed, so being sent to a login page shows up as a status other than 200
  // and gives false.
  return got >= 0 && body.View() == kAuthenticated && QELGetHTTPStatusCode(client) == 200;
}
