// The process cookie store: the cookies servers set and requests carry, shared by every HTTP
// driver of the process and handed on to the Internet layer's jar. With the communication hub on,
// the hub keeps the cookies: reads and burns go to it, sets do nothing. All functions are
// thread-safe; texts handed out come from the C heap and are freed by the caller with free.
#pragma once

#include <cstddef>

#include <veksys/export.h>
#include <veksys/wintypes.h>

class QELSysTrace;

// VEKSysSetCookie flags: keep the cookie from the Internet layer (and from the ticket
// protection); keep it from the ticket protection only; hand it on as HttpOnly.
constexpr int VEKSYS_COOKIE_NO_INTERNET = 0x1;
constexpr int VEKSYS_COOKIE_NO_PROTECTION = 0x2;
constexpr int VEKSYS_COOKIE_HTTPONLY = 0x2000;
// VEKSysGetCookie flags: a "Cookie: " header without paths; one header line per cookie; do not
// import the Internet layer's jar first.
constexpr unsigned long VEKSYS_COOKIE_HEADER = 0x1;
constexpr unsigned long VEKSYS_COOKIE_HEADER_PER_COOKIE = 0x2;
constexpr unsigned long VEKSYS_COOKIE_NO_IMPORT = 0x4;

// Stores the Set-Cookie lines of cookies (CR LF apart) for url (http, https, ws, wss): 0;
// E_INVALIDARG for a null argument; E_FAIL for another scheme, a line without '=', a Secure cookie
// for http:// or ws://, or when the last line was refused (a Domain the host does not match or a
// public suffix: such a line is skipped, the others go on); 0x80070000 for a version of more than
// seven characters. A line expired (Max-Age of 0 or less, an Expires date past), without value or
// with "delete" removes the stored cookie of its name, domain and path.
VEK_API int VEKSysSetCookie(const char* url, const char* cookies, int flags);
// The cookies to send to url (the one named name, when given) into a new text *out: 0;
// 0x80070103 with *out null when none fits; E_INVALIDARG for a null url or out; E_FAIL for a URL
// shorter than eight characters or a failed import; the hub's result with the hub on
// (E_ACCESSDENIED when the hub port is another user's).
VEK_API int VEKSysGetCookie(const char* url, const char* name, char** out, unsigned long flags);
// Deletes every cookie and closes the cached Internet sessions and connections: 0 (or the hub's
// answer).
VEK_API int VEKSysBurnCookies();
// Traces every cookie's name and properties on the "COOKIE" channel (never a value): 0.
VEK_API int VEKSysListCookies();
// Imports the current user's legacy cookie cache for url (host and path, no scheme): there is no
// such cache on this system, so nothing is found. E_INVALIDARG for null; E_FAIL for a ':' after
// the host; else S_OK when the URL carried a port, E_FAIL otherwise.
VEK_API long QELSysInsertCookieFromIECache(QELSysTrace** trace, const char* url);
// Imports the Internet layer's cookies for url into the store where they are missing: 0, or
// E_OUTOFMEMORY.
VEK_API int VEKSysGetOSCookie(const char* url, unsigned long flags);

// Splits "name = value ;" of length bytes of text: the name (spaces and '=' trimmed) and the value
// (spaces and ';' trimmed) as start and length; 0, or E_FAIL without '='.
VEK_API HRESULT GetCookieAttr(const char* text, size_t length, const char** nameStart, size_t* nameLength,
                              const char** valueStart, size_t* valueLength, QELSysTrace** trace);
// Lower-cases (A-Z) the attribute names of a cookie line in place, from its first ';' on.
VEK_API void CookieToLower(char* line);
