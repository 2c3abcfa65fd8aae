// JSON string escaping and unescaping: the escaped form that the JSON string setters store and
// the decoding that reading a string back applies.
#pragma once

#include <cstddef>

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

// Replaces text by its escaped form: backspace, tab, line feed, form feed, carriage return, '"',
// '/' and '\' become a backslash and b, t, n, f, r, '"', '/', '\'; nothing else changes (no \u
// escapes). S_OK, or E_OUTOFMEMORY with text unchanged. Thread-safe for distinct strings.
VEK_API HRESULT QELSysJSONStringEscape(VEKUnicodeString& text);

// Escapes length bytes as above into a new NUL-terminated buffer of 2 * length + 1 bytes that the
// caller frees with free; *output gets its address, outputLength the bytes written (NUL not
// counted). E_INVALIDARG for a null output (or null input with a length), E_OUTOFMEMORY.
VEK_API HRESULT QELSysJSONStringEscape(char** output, size_t& outputLength, const char* input, size_t length);

// Decodes the escapes of text (\" \/ \\ \b \f \n \r \t and \u with four hexadecimal digits, one
// UTF-16 unit each; a \u with fewer than four units left loses only its backslash). S_OK;
// E_UNEXPECTED for a final lone backslash, a bad \u digit or an unknown
// escape letter, text then holding what was decoded before it; E_OUTOFMEMORY, text unchanged.
VEK_API HRESULT QELSysJSONStringUnescape(VEKUnicodeString& text);
