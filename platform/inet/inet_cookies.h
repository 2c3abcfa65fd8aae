// The cookie jar of the Internet layer: libcurl's cookie engine in one share handle that every
// transfer uses (unless it asks for no cookies), and the cookie calls over it.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include <veksys/wintypes.h>

namespace vek::platform::inet {

// Lets the transfer read and store cookies of the process's jar.
void UseCookieJar(CURL* easy);
// Drops the cookies without expiry (the end of a browser session).
void EndCookieSession();

// One cookie line as Set-Cookie gives it ("name=value; Path=/; ..."), for the URL's host and
// path, in the Netscape line form libcurl takes; 0 or an error number (the line is refused when
// its Domain does not cover the host).
DWORD NetscapeCookieLine(std::string_view host, std::string_view path, bool secureUrl, std::string_view cookie,
                         bool allowHttpOnly, std::string* line);

// The jar's cookies for host and path as a Cookie field's value ("a=1; b=2"), "" for none:
// unexpired, domain and path matching, secure ones only when secure, HttpOnly ones only when
// httpOnly; only those called name when name is neither null nor empty.
std::string JarCookies(std::string_view host, std::string_view path, bool secure, bool httpOnly, const char* name);
// Stores one Set-Cookie value of an answer from host for path; a refused one is dropped.
void StoreAnswerCookie(std::string_view host, std::string_view path, bool secure, std::string_view cookie);

}  // namespace vek::platform::inet
