// COM BSTR strings: UTF-16 units after a 4-byte byte-length prefix and before a NUL unit. A BSTR
// points at the first unit; the prefix lies right before it.
#pragma once

#include <veksys/export.h>
#include <veksys/wintypes.h>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A new BSTR holding the text up to its NUL; null for a null text or without memory. Release it
// with SysFreeString. Thread-safe.
VEK_API BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of length units copied from text (zeroed when text is null), then a NUL; null
// without memory or for a length whose byte count does not fit the prefix.
VEK_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a BSTR of the functions above; nothing for null.
VEK_API void SysFreeString(BSTR text);
// The units and the bytes of a BSTR (from its prefix, NUL not counted); 0 for null.
VEK_API UINT SysStringLen(BSTR text);
VEK_API UINT SysStringByteLen(BSTR text);
