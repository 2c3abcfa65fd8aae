// The transient login ticket the daemon's functions carry, from the action's CAS service.
#pragma once

#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

namespace vek::upgrade {

// E_INVALIDARG without a CAS URL; else the login panel's result.
HRESULT GetTransientTicket(const VEKUnicodeString& casUrl, VEKUnicodeString& ticket);

}  // namespace vek::upgrade
