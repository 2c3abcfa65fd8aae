// The web logon room: the interactive sign-in panel, its web panel application and the readers of
// what the sign-in pages answer. It calls the CAS sign-in services, the HTTP client and platform/.
#pragma once

#include <string>
#include <string_view>

#include <veksys/export.h>

namespace vek::logon {

// What the end page of a credential dialog reports: "Success: true", then "Username: ",
// "IdentifierLen: " and "Identifier: " lines, each ended by "\r\n".
struct EndPage {
  bool found = false;    // "Success: " is on the page: the dialog ends
  bool success = false;  // its value is "true"
  std::u16string user;   // empty: not read
  int identifierLength = 0;
  bool hasIdentifier = false;
  std::u16string identifier;  // exactly identifierLength units, line ends included
};

// Reads the end page; a missing label, an empty user, a length that is not a decimal number, is
// negative or reaches past the text stops the reading with what was read so far.
VEK_API EndPage ReadEndPage(std::u16string_view text);

// The value of "xzqr_reauth_url" in a transient-ticket answer; false without the member or its
// closing quote.
VEK_API bool ReadReauthUrl(std::string_view body, std::string* url);

// The text between "<cas:user>" and the "</cas:user>" after it; false when either is missing.
VEK_API bool ReadCasUser(std::string_view body, std::string* user);

// The text after "ticket=" up to the next '&' (or the end); false without "ticket=".
VEK_API bool CutTicket(std::string_view address, std::string* ticket);

// address with a "/" added unless it ends with one.
VEK_API std::string WithSlash(std::string_view address);

// address with "tenant=" + the encoded tenant put into its query: "?tenant=T&" in the place of its
// "?", or "?tenant=T" appended; unchanged when it holds "tenant=" already or tenant is empty.
VEK_API std::string AddTenant(std::string_view address, std::string_view tenant);

// text percent-encoded as a URI component (letters, digits and ! ' ( ) * - . _ ~ stay).
VEK_API std::string EncodeComponent(std::string_view text);

}  // namespace vek::logon
