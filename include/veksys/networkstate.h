// The machine's network state as the HTTP drivers ask it: connected to any network, connected to
// the internet. Both answer S_OK and set connected; thread-safe.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

VEK_API HRESULT QELSysIsNetworkConnected(bool& connected);
VEK_API HRESULT QELSysIsInternetConnected(bool& connected);
