// QELSysConverter: the library's byte-buffer converters (Base64 of RFC 4648).
#pragma once

#include <cstddef>

#include <veksys/export.h>
#include <veksys/wintypes.h>

namespace QELSysConverter {

// Encodes length bytes in the standard alphabet with "=" padding and no line breaks into a new
// NUL-terminated text (an empty one for length 0) that the caller frees with free. text is null on
// failure: E_FAIL for null data, E_OUTOFMEMORY when the buffer cannot be had. Thread-safe.
VEK_API HRESULT ConvertToBase64(const unsigned char* data, size_t length, char*& text);

// Decodes a NUL-terminated text into new bytes (freed with free) and their count; an empty text gives
// S_OK with no buffer. E_FAIL, with data null and length 0, for a null text, a length that is not a
// multiple of 4 or a character outside the alphabet ("=" only at the end of the last group);
// E_OUTOFMEMORY when the buffer cannot be had. Thread-safe.
VEK_API HRESULT ConvertFromBase64(const char* text, unsigned char*& data, size_t& length);

}  // namespace QELSysConverter
