// The URL splitter of the Windows Internet layer: cuts a URL text into the parts of a
// URL_COMPONENTSA record, by pointer into the text or by copy into the caller's buffers.
#pragma once

#include <cstddef>

#include <veksys/export.h>
#include <veksys/internetnumbers.h>

namespace vek::platform {

// Splits url[0, length) into parts. For each part of the record, a length of 0 only reports the
// part's length; a length with a null text sets the text to point into url; a length with a
// buffer copies the part and a NUL when the buffer is longer than the part (else buffer and
// length stay as given). Results: S_OK; E_INVALIDARG for a null url or record or a text without
// "://"; HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL) for user information without ':', an
// unclosed IPv6 literal, or a host holding a control byte, a blank or DEL; 0xFFFFFFFF for a port
// text of more than seven characters. Reads no byte outside url[0, length). Thread-safe.
VEK_API HRESULT SplitUrl(const char* url, size_t length, URL_COMPONENTSA* parts);

// The result SplitUrl gives for a port text of more than seven characters.
inline constexpr HRESULT kUrlPortTooLong = static_cast<HRESULT>(0xFFFFFFFFu);

}  // namespace vek::platform
