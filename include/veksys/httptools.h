// Small functions every part of the HTTP stack uses: the "HTTP" trace channel and request numbers,
// failures turned into HRESULTs while tracing them, URL and URI-component coding, the URL cracker,
// header-name lower-casing, the exit flags and two predicates. Buffers handed out come from the C
// heap; the caller frees them with free.
#pragma once

#include <veksys/export.h>
#include <veksys/internetnumbers.h>
#include <veksys/wintypes.h>

class QELSysTrace;
class VEKUnicodeString;

// Creates the channel "HTTP" into *slot unless it holds one already; the slot stays empty while
// no trace stream lists "HTTP". Nothing for a null slot.
VEK_API void VEKHttpTraceOpen(QELSysTrace** slot);
// The next request number, from a process-wide counter starting at 0 (the first call gives 1).
// Thread-safe.
VEK_API unsigned int VEKHttpNextRequestId();

// The error returns. Each writes one line to the channel in *trace (nothing when it is empty),
// with URLs, credential headers and secret values masked, and closes the channel afterwards when
// close is set (a slot opened for this call alone).
// code itself when negative, else code | 0x80070000. An error line
// "[%08u]\t<where> (<what> Error 0x<result>)" with the source position.
VEK_API HRESULT ReturnHR(unsigned int requestId, QELSysTrace** trace, const char* where, const char* what, LONG code,
                         bool close);
// error | 0x80070000 over all 32 bits (0x80004005 gives 0x80074005). A warning line of format,
// which takes the request number and then the result.
VEK_API HRESULT ReturnGetLastError(QELSysTrace** trace, bool close, const char* format, unsigned int requestId,
                                   DWORD error);
// E_OUTOFMEMORY. An error line "[%08u]\t<where> (E_OUTOFMEMORY on <what>)" with the source position.
VEK_API HRESULT ReturnOUTOFMEMORY(unsigned int requestId, QELSysTrace** trace, const char* where, const char* what,
                                  bool close);
// session itself. A warning line "[%08u]\t<where> (<what> Session 0x<session>)".
VEK_API HINTERNET ReturnSession(unsigned int requestId, QELSysTrace** trace, const char* where, const char* what,
                                HINTERNET session, bool close);

// URL coding modes: exactly VEKSYS_URL_DECODE decodes; bit 29 copies the URL cut at its first
// '#'; bit 31 encodes, bits 0, 1 and 2 choosing path, query and (with the query) fragment.
constexpr DWORD VEKSYS_URL_DECODE = 0x10000000u;
constexpr DWORD VEKSYS_URL_COPY_NO_FRAGMENT = 0x20000000u;
constexpr DWORD VEKSYS_URL_ENCODE = 0x80000000u;
constexpr DWORD VEKSYS_URL_ENCODE_PATH = 0x1u;
constexpr DWORD VEKSYS_URL_ENCODE_QUERY = 0x2u;
constexpr DWORD VEKSYS_URL_ENCODE_FRAGMENT = 0x4u;

// Codes url by mode into a new buffer *out: S_OK; E_INVALIDARG for a null url or out or (except
// when decoding) a URL not beginning with "http://", "https://" or "ws://"; E_FAIL for a mode
// without bit 29 or 31 (nothing allocated) and for a '%' without two following characters when
// decoding; E_OUTOFMEMORY. *out is null after every failure.
VEK_API int VEKSysCodeUrl(const char* url, char** out, DWORD mode);
// Percent-decodes a parameter value into a new buffer ('+' stays): S_OK, or E_FAIL for a null
// text or out or without memory. The third argument is not used.
VEK_API HRESULT VEKSysDecodeUrlParam(const char* text, char** out, DWORD unused);
// Does nothing and returns 0; *out is left untouched.
VEK_API HRESULT VEKSysCodeUrlParam(const char* text, char** out, DWORD unused);
// Percent-encodes in's UTF-8 bytes into out, keeping letters, digits and ! ' ( ) * - . _ ~: S_OK;
// E_INVALIDARG for an empty in; E_OUTOFMEMORY. The third argument is not used.
VEK_API HRESULT QELEncodeURIComponent(const VEKUnicodeString& in, VEKUnicodeString& out, int unused);

// Cracks url (length bytes) into parts (see URL_COMPONENTSA). With a non-zero mode the URL is
// coded by VEKSysCodeUrl first (its failure is returned) and the parts are copied from the coded
// text; no part may then be asked by pointer (E_INVALIDARG), as the coded text does not outlive
// the call. Results: 0; E_INVALIDARG for a null url or parts or a text without "://";
// 0x80072EE5 for user information without ':' or a host holding a control byte, a blank or DEL;
// 0xFFFFFFFF for a port of more than seven characters. Pointers of pointer mode point into url.
VEK_API int VEKSysCrackUrl(const char* url, DWORD length, DWORD mode, URL_COMPONENTSA* parts);

// Lower-cases (A-Z) the header names of a header block in place: the text before the first ':' of
// every line after the status line (of the only line when the block has one). Values stay.
VEK_API void VEKHttpLowerHeaderNames(char* headers);

// The exit mode: once set, the drivers send nothing. Thread-safe.
VEK_API bool VEKHttpIsInExit();
VEK_API HRESULT VEKHttpSetExitMode();
// Turns the Internet layer's status callbacks off for the rest of the process; returns 0.
VEK_API int HTTPOnExit(int unused);

// True when a verb's result says the service answered: 0 or above, or -499 to -200.
VEK_API bool HasWebServiceAnswered(int result);
// True when the variable QELSysDlgWebView is set, whatever its value (read once per process).
VEK_API bool QELSysDlgWebViewIsSet();
