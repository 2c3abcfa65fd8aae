// Internal pieces of the file information layer shared by the path cache and the file functions:
// the entry points of the optional library KR4GROUP and the attribute query of one name.
#pragma once

#include <veksys/filefunctions.h>
#include <veksys/export.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vek::files {

// "QELGetRealPath" (name, receives the real path as a malloc'd wide text, receives the rights to
// apply to a created file, receives a 32-bit value nobody uses, safe): 0 on success. The last
// argument is 1 for the path cache and for an open about to run a safe-save cycle, else 0; the
// path cache passes null for the two out pointers it does not want.
using RealPathEntry = HRESULT (*)(const char16_t* name, char16_t** realPath, void** rights, uint32_t* value, int safe);
// "HttpInfo" (URL as narrow text, the record to fill).
using HttpInfoEntry = HRESULT (*)(const char* url, _stat64* out);

// The path cache's entry points: resolved once per process, a missing one stays missing.
RealPathEntry RealPathFunction();
HttpInfoEntry HttpInfoFunction();
// QELSysFileStat's "HttpInfo": asked for again on every call until it is found.
HttpInfoEntry HttpInfoFunctionRetried();

// The name to query for n units of text: a bare "X:" (a letter and ':') gives its drive's root,
// written into root; any other text is queried as it is.
std::u16string_view QueryName(const char16_t* text, size_t n, char16_t (&root)[4]);

// GetFileAttributesExW (standard level) over the file-system layer: 0, or the Win32 error (also
// the last error).
DWORD GetFileAttributesExW(std::u16string_view name, WIN32_FILE_ATTRIBUTE_DATA& out);

// HttpInfo of url: its HRESULT, or 0x8007045A without the entry point,
// E_OUTOFMEMORY when the narrow copy fails.
HRESULT QueryUrl(HttpInfoEntry entry, std::u16string_view url, _stat64* out);

}  // namespace vek::files
