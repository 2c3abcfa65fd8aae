// The process cookie store's hooks for the pieces built after it.
#pragma once

#include <string>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::http {

// The CAS check of the sign-in services: S_OK when the CAS login of url is valid. Until it is
// set, the check fails (only the LoginWithUI argument then protects the ticket cookie).
using CasLoginCheck = HRESULT (*)(const char* url);
VEK_API void SetCasLoginCheck(CasLoginCheck check);

// The hub's query for the cookies of url (name and flags when given), its parts percent-encoded:
// "/QXHub/GetCookie?Url=...&Params=...&Flags=...".
VEK_API std::string HubCookieQuery(const char* url, const char* name, unsigned long flags);

// The number of cookies stored (tests and the benchmark).
VEK_API int StoredCookieCount();

}  // namespace vek::http

// Reads the legacy cookie cache entry of key into a new NUL-terminated *data. This system has no
// such cache: always E_FAIL with *data null.
VEK_API HRESULT QELSysReadCookieCacheEntry(const char* key, char** data);
