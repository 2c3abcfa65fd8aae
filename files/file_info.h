// Internal pieces of the file information layer shared by the path cache and the file functions:
// the entry points of the optional library KR4GROUP and the attribute query of one name.
#pragma once

#include <veksys/filefunctions.h>
#include <veksys/export.h>

#include <cstddef>
#include <string_view>

namespace vek::files {

// "QELGetRealPath" (logical name, receives the real path as a malloc'd wide text, 0, 0, 1): the
// three integers are the library's flags, 1 asking for a file-system path.
using RealPathEntry = HRESULT (*)(const char16_t* logicalName, char16_t** realPath, int, int, int);
// "HttpInfo" (URL as narrow text, the record to fill).
using HttpInfoEntry = HRESULT (*)(const char* url, _stat64* out);

// The base name the optional library loads by ("KR4GROUP"). Tests point it at a stand-in before
// the first resolution; later calls change nothing that was already resolved. Thread-safe.
VEK_API void SetOuterLibraryName(const char* baseName);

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
