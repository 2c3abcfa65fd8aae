// The CAS sign-in's room: the form and ticket readers, the sign-in services, the step-by-step
// sign-in and the authentication checks. It calls the HTTP client, the cookie store and platform/.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace vek::cas {

// The Accept line every sign-in request carries.
inline constexpr const char* kAcceptLine =
    "Accept: text/plain, application/x-ms-application, image/jpeg, application/xaml+xml, image/gif, image/pjpeg, "
    "application/x-ms-xbap, application/vnd\r\n";
inline constexpr const char* kDefaultStopText = "You have successfully logged into the Central Authentication Service";
inline constexpr const char* kCatalog = "VEKPLMxProviderLoginMsg";

// A form value percent-encoded (letters, digits and - . _ ~ stay), so '&', '=', '+' and '%' in a
// credential cannot split or change the form's fields.
VEK_API std::string FormEncode(std::string_view value);
// The form body "username=..&password=..&lt=..&_eventId=submit", each value encoded.
VEK_API std::string LoginFormBody(std::string_view user, std::string_view password, std::string_view ticket);

// The login ticket of a CAS login page: after \"lt\":\" (up to the escaped closing quote), after
// "lt":" or in the value="..." that follows name="lt". False when none is found or it is not closed.
VEK_API bool FindLoginTicket(std::string_view body, std::string* ticket);

// The service address normalised (scheme and host lower-case as given, default port dropped)
// with suffix appended; false for an address that is not http(s)://host...
VEK_API bool NormaliseServiceAddress(const char* address, const char* suffix, std::string* out);

// The "code" of "errorMsgs" in a CAS answer, at most 1,023 characters; false when absent.
VEK_API bool FindCasReason(std::string_view body, std::string* reason);

// A cookie text without its enclosing double quotes (one character each side) or escaped double
// quotes (two each side).
VEK_API std::string StripCookieQuotes(std::string_view cookie);

// The status table: "CASLogon_SERVICE_NOT_FOUND" (-404), "..._TIMEOUT" (-408),
// "..._UNAVAILABLE" (-503), else "ERR_" + step + "_FAILED".
VEK_API std::string StatusKey(HRESULT result, std::string_view step);
VEK_API bool IsTabledStatus(HRESULT result);

// text with every "name=value" cookie value (attributes excepted) as "***".
VEK_API std::string MaskCookieValues(std::string_view text);
// text through the trace masker, then every non-empty secret as "***".
VEK_API std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace vek::cas
