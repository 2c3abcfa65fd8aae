// The login tickets' room: the ticket exchange over the SIDL channel, the security context's
// selection, the simulation service's ticket and the help pages. It calls the SIDL channel, the
// CAS sign-in, the web logon panel, the HTTP client, the argument store and the path class.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>

namespace vek::tickets {

// The text between the first "<ticket>" and the first "</ticket>" after it; false (ticket empty)
// when either is missing.
VEK_API bool CutTicket(std::string_view body, std::string* ticket);

// The form body of a security context "role.organization.project": "Role=role&Organization=
// organization&Project=project" (the first '.' and the next one split it; fewer parts, fewer
// fields), each value percent-encoded.
VEK_API std::string SecurityContextForm(std::string_view context);

// The file URL of the help page of alias under directory, and in *path the text tested for
// reading (the URL without "file:" or "file:///").
VEK_API std::string HelpPageUrl(std::string_view directory, std::string_view alias, std::string* path);

}  // namespace vek::tickets
