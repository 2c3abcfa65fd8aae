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

}  // namespace vek::platform::inet
