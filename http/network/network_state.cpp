// The connectivity questions, answered from the Internet layer's network state: a usable
// interface for the network, and also a way out for the internet.
#include <veksys/networkstate.h>

#include "platform/inet/internet.h"

HRESULT QELSysIsNetworkConnected(bool& connected) {
  DWORD flags = 0;
  (void)vek::platform::InternetGetConnectedState(&flags, 0);
  connected = (flags & INTERNET_CONNECTION_LAN) != 0;
  return S_OK;
}

HRESULT QELSysIsInternetConnected(bool& connected) {
  DWORD flags = 0;
  connected = vek::platform::InternetGetConnectedState(&flags, 0) != 0;
  return S_OK;
}
