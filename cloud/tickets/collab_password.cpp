// The simulation service's ticket, asked of the web logon panel at each call.
#include <cstdlib>

#include <veksys/loginticket.h>
#include <veksys/webpanel.h>

HRESULT GetCollabPassword(VEKUnicodeString& ticket) {
  WebLogonPanel panel;
  char* text = nullptr;
  const HRESULT result = panel.GetServiceTicket("Stelmo", &text);
  if (result >= 0 && text != nullptr) ticket = VEKUnicodeString(text);
  std::free(text);
  return result;
}
