// The functions around the sign-in to the platform's content service: the login ticket of a
// tenant and security context (after a CAS sign-in, or in a signed-in session), the selection of
// the security context on the legacy server's pages, the simulation service's ticket, and the
// local HTML help page of an alias. No state of their own; any thread may call.
#pragma once

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// Signs in through CAS at casUrl with user and password, then QELSysGetLoginTicketAuth. A failed
// sign-in: E_FAIL with message "Error: CAS Authentication failed" and nothing more sent. The
// password goes to the CAS sign-in only.
VEK_API HRESULT QELSysGetLoginTicket(const VEKUnicodeString& casUrl, const VEKUnicodeString& serverUrl,
                                     const VEKUnicodeString& user, const VEKUnicodeString& password,
                                     const VEKUnicodeString& securityContext, const VEKUnicodeString& tenant,
                                     VEKUnicodeString& ticket, VEKUnicodeString& message,
                                     VEKUnicodeString& message2);
// The login ticket of the signed-in session at serverUrl for tenant (empty: "OnPremise") and
// securityContext ("role.organization.project"): the text between "<ticket>" and "</ticket>" of
// the answer, empty when either is missing (E_FAIL then). Adds the process arguments "Ctx" and
// "Url" when absent and selects the context (QELSysSetSecurityContext) on the way. Returns the
// channel's failure, or the last read's S_OK or S_FALSE. The ticket reaches no trace or dump.
// user is not used.
VEK_API HRESULT QELSysGetLoginTicketAuth(const VEKUnicodeString& serverUrl, const VEKUnicodeString& user,
                                         const VEKUnicodeString& securityContext, const VEKUnicodeString& tenant,
                                         VEKUnicodeString& ticket, VEKUnicodeString& message,
                                         VEKUnicodeString& message2);
// Posts the process arguments "Ctx" and "Url" to the legacy server's context selection page, with
// "?tenant=<tenant>&preferred=true" when tenant is not null (also when empty): S_OK when the
// server took it, E_FAIL otherwise or, with nothing sent, when either argument has no value. Values
// are percent-encoded where they would change the query or the form. flags are not used.
VEK_API HRESULT QELSysSetSecurityContext(const char* tenant, unsigned int flags);
// A CAS service ticket for the simulation service "Stelmo" (WebLogonPanel::GetServiceTicket): its
// result; ticket is set only on success. The ticket is neither stored nor traced.
VEK_API HRESULT GetCollabPassword(VEKUnicodeString& ticket);
// The first readable "<dir>\resources\html\<alias>.htm" over the directories of VEKInstallPath
// (";"-separated, read once per process) as a file URL ("file:///D:/...", "file://srv/share/..."
// for a UNC directory, "file:///opt/..." for a Linux one): S_OK with *url malloc'ed (free), else
// E_FAIL with *url null (also without VEKInstallPath); E_FAIL for a null url.
VEK_API HRESULT FindHtmlForAlias(const VEKUnicodeString& alias, char** url);
